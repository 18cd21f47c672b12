// SIMPROBE: a small block program on the framework for process tests of
// the supervisor.  Started as "SIMPROBE <instance> <block name>".
//
// It records into $KVR_ROOT/sim/<block>.rec, one line per event:
//   start <time> pid= ppid= fds= null= blocked= ignored= args=
//         (what it inherited: its open descriptors, how many of 0-2 are
//         /dev/null, its blocked signals, its ignored signals - the only
//         actions other than the default that survive exec)
//   rx <time> id=<hex> len= from= w0= w1= w2= w3= body=<hex>
//                                         a framework message received
//   sig <time> no=<signal>                a signal received
//   exit <time> status=                   an exit on command
// and reads commands from $KVR_ROOT/sim/<block>.ctl every 100 ms:
//   mute / unmute       stop or resume answering heartbeats
//   longtime <0|1>      announce the end or start of long-time processing
//   send <hex id> [w..] send a message with those body words to the supervisor
//   drop                shut the supervisor's connection down, keep running
//   stuck <bytes>       open a loopback TCP connection to itself, send that
//                       many bytes and never read them (records "stuck fd=")
//   exit <status>       exit with that status
//   dial <block>        connect to that block (instance 0) as a block of the
//                       unit does (records "dial ok=")
//   relay <block> <hex id> <dest block> <link> <hex body>
//                       send IPCS_rqMsgRelay to that connected block: the
//                       relay header (host order: own entity, the
//                       destination's entity, sequence 0, body length,
//                       the id, the link number), then the body
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sstream>
#include <string>
#include <vector>

#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmRelay.h"
#include "cm/CmUtil.h"
#include "cm/CmUtilOams.h"
#include "sk/SkSensor.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"
#include "uswc/USwc.h"

namespace {

constexpr int SIM_FD_SCAN = 4096;
constexpr uint32_t SIM_POLL_MS = 100;

std::string simBlock = "SIMPROBE";
std::string simDir;
long simCtlOffset = 0;
bool simMuted = false;
CeEntity* simEntity = nullptr;
uint32_t simSupervisor = 0;  // entity id of the peer that sent the last request

constexpr uint32_t SIM_OAMS_nfStartup = 0x03000002;
constexpr uint32_t SIM_OAMS_nfLongTimeProcessing = 0x0300000A;
constexpr int SIM_RX_WORDS = 4;
constexpr uint32_t SIM_RX_HEX_MAX = 900;  // body bytes recorded in hex

double simTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

// One record line, written with a single append.
__attribute__((format(printf, 2, 3))) void simRec(const char* kind, const char* fmt, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  char line[2200];
  int n = snprintf(line, sizeof line, "%s %.6f %s\n", kind, simTime(), text);
  if (n <= 0) return;
  std::string path = simDir + "/" + simBlock + ".rec";
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1) < 0) {
    // nothing more to do in a test program
  }
  close(fd);
}

std::string simJoin(const std::vector<int>& values) {
  std::string text;
  for (int v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text.empty() ? "-" : text;
}

// What the program inherited, read before it opens anything itself.
void simRecordStart(int argc, char** argv) {
  std::vector<int> fds;
  for (int fd = 0; fd < SIM_FD_SCAN; ++fd)
    if (fcntl(fd, F_GETFD) != -1) fds.push_back(fd);
  struct stat devNull, st;
  int nulls = 0;
  if (stat("/dev/null", &devNull) == 0) {
    for (int fd = 0; fd < 3; ++fd)
      if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == devNull.st_rdev) ++nulls;
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  std::vector<int> blockedList, ignored;
  for (int sig = 1; sig <= 64; ++sig) {
    if (sigismember(&blocked, sig) == 1) blockedList.push_back(sig);
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN)
      ignored.push_back(sig);
  }
  std::string args;
  for (int i = 0; i < argc; ++i) args += (i ? "," : "") + std::string(argv[i]);
  simRec("start", "pid=%d ppid=%d fds=%s null=%d blocked=%s ignored=%s args=%s", int(getpid()), int(getppid()),
         simJoin(fds).c_str(), nulls, simJoin(blockedList).c_str(), simJoin(ignored).c_str(), args.c_str());
}

// A message to the supervisor over the connection it opened.
void simSend(uint32_t msgId, const std::vector<uint32_t>& words) {
  CeConn* conn = simEntity != nullptr ? simEntity->findConn(simSupervisor) : nullptr;
  if (conn == nullptr || conn->state != CeCONNECTED) {
    simRec("tx", "id=%08x fail=noconn", msgId);
    return;
  }
  CeMsgBuf buf;
  memset(&buf.head, 0, sizeof buf.head);
  buf.head.msgId = msgId;
  buf.head.bodyLen = uint32_t(words.size() * 4);
  buf.head.src = swcOwnEntityID;
  buf.head.dest = simSupervisor;
  if (!words.empty()) memcpy(buf.body, words.data(), words.size() * 4);
  int ok = conn->send(&buf);
  simRec("tx", "id=%08x ok=%d", msgId, ok);
}

// A receive queue that stays full: both ends live in this process and the
// reading end is never read.
void simStuckSocket(size_t bytes) {
  int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int in = -1;
  if (lst >= 0 && out >= 0 && bind(lst, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(lst, 1) == 0 &&
      getsockname(lst, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      connect(out, reinterpret_cast<sockaddr*>(&addr), len) == 0)
    in = accept4(lst, nullptr, nullptr, SOCK_CLOEXEC);
  if (lst >= 0) close(lst);
  std::string data(bytes, 'q');
  if (in < 0 || write(out, data.data(), data.size()) != ssize_t(data.size())) {
    simRec("stuck", "fail=1");
    return;
  }
  simRec("stuck", "fd=%d out=%d", in, out);
}

void simDial(const std::string& blk) {
  SwcBlkInfo info;
  int ok = 0;
  if (simEntity != nullptr && uSwcGetBlkInfo(blk.c_str(), &info)) {
    const char* host = strcasecmp(info.sysName, swcCurSysName) == 0 ? "localhost" : info.sysName;
    ok = simEntity->requestConnection(cmUtilGetBlkEntID(blk.c_str(), 0), host, info.ports[0], nullptr, 0, 0,
                                      CE_IPV_4) != nullptr;
  }
  simRec("dial", "blk=%s ok=%d", blk.c_str(), ok);
}

std::string simUnhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

void simRelay(std::istringstream& words) {
  std::string blk, id, dest, hex;
  uint32_t link = 0;
  words >> blk >> id >> dest >> link >> hex;
  uint32_t relay = cmUtilGetBlkEntID(blk.c_str(), 0);
  CeConn* conn = simEntity != nullptr ? simEntity->findConnected(relay) : nullptr;
  std::string inner = simUnhex(hex);
  static CeMsgBuf buf;
  if (conn == nullptr || CM_RELAY_HEAD_LEN + inner.size() > sizeof buf.body) {
    simRec("relay", "id=%s fail=noconn", id.c_str());
    return;
  }
  memset(&buf.head, 0, sizeof buf.head);
  buf.head.msgId = IPCS_rqMsgRelay;
  buf.head.bodyLen = uint32_t(CM_RELAY_HEAD_LEN + inner.size());
  buf.head.src = swcOwnEntityID;
  buf.head.dest = relay;
  GhedMsgHead head = {swcOwnEntityID, cmUtilGetBlkEntID(dest.c_str(), 0), 0, uint32_t(inner.size()),
                      uint32_t(strtoul(id.c_str(), nullptr, 16)), link};
  memcpy(buf.body, &head, sizeof head);
  if (!inner.empty()) memcpy(buf.body + CM_RELAY_HEAD_LEN, inner.data(), inner.size());
  simRec("relay", "id=%s ok=%d", id.c_str(), conn->send(&buf));
}

void simCommand(const std::string& line) {
  simRec("ctl", "cmd=%s", line.c_str());
  std::istringstream words(line);
  std::string cmd;
  words >> cmd;
  if (cmd == "mute") {
    simMuted = true;
  } else if (cmd == "unmute") {
    simMuted = false;
  } else if (cmd == "longtime") {
    uint32_t flag = 0;
    words >> flag;
    simSend(SIM_OAMS_nfLongTimeProcessing, {flag});
  } else if (cmd == "send") {
    std::string id;
    words >> id;
    std::vector<uint32_t> body;
    for (uint32_t w; words >> w;) body.push_back(w);
    simSend(uint32_t(strtoul(id.c_str(), nullptr, 16)), body);
  } else if (cmd == "drop") {
    CeConn* conn = simEntity != nullptr ? simEntity->findConn(simSupervisor) : nullptr;
    simRec("drop", "ok=%d", conn != nullptr && conn->fd >= 0 && shutdown(conn->fd, SHUT_RDWR) == 0 ? 1 : 0);
  } else if (cmd == "stuck") {
    size_t bytes = 0;
    words >> bytes;
    simStuckSocket(bytes);
  } else if (cmd == "dial") {
    std::string blk;
    words >> blk;
    simDial(blk);
  } else if (cmd == "relay") {
    simRelay(words);
  } else if (cmd == "exit") {
    int status = 0;
    words >> status;
    simRec("exit", "status=%d", status);
    exit(status);
  }
}

void simPollControl(SkSensorTimer*) {
  std::string path = simDir + "/" + simBlock + ".ctl";
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) return;
  if (fseek(f, simCtlOffset, SEEK_SET) == 0) {
    char line[8192];  // a relayed record of 836 bytes as words
    while (fgets(line, sizeof line, f) != nullptr) {
      size_t len = strlen(line);
      if (len == 0 || line[len - 1] != '\n') break;  // the rest of the line comes later
      simCtlOffset += long(len);
      line[len - 1] = '\0';
      simCommand(line);
    }
  }
  fclose(f);
}

void simOnSignal(SkSensorSig* sensor) {
  simRec("sig", "no=%d", int(sensor->mSigNo));
  if (sensor->mSigNo != SIGILL) exit(0);
}

void simRecordRx(const CeMsg* msg, CeConn* conn) {
  if (conn != nullptr) simSupervisor = conn->remoteEntId;
  std::string words;
  uint32_t len = msg->head.bodyLen;
  for (uint32_t n = 0; n < SIM_RX_WORDS && msg->body != nullptr && 4 * (n + 1) <= len; ++n) {
    uint32_t w;
    memcpy(&w, msg->body + 4 * n, 4);
    words += " w" + std::to_string(n) + "=" + std::to_string(w);
  }
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (uint32_t n = 0; n < len && n < SIM_RX_HEX_MAX && msg->body != nullptr; ++n) {
    uint8_t c = uint8_t(msg->body[n]);
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
  }
  simRec("rx", "id=%08x len=%u from=%08x%s body=%s", msg->head.msgId, len, conn != nullptr ? conn->remoteEntId : 0u,
         words.c_str(), hex.empty() ? "-" : hex.c_str());
}

void simOnHeartbeat(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  simRecordRx(msg, conn);
  if (!simMuted) cmUtilProcHeartbeat(msg, entity, conn);
}

void simOnSwVer(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  simRecordRx(msg, conn);
  cmUtilProcSwVer(msg, entity, conn);
}

void simOnLogLevel(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  simRecordRx(msg, conn);
  cmUtilProcRqLogLevel(msg, entity, conn);
}

void simOnChgLogLev(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  simRecordRx(msg, conn);
  cmUtilProcChgLogLev(msg, entity, conn);
}

void simOnOther(CeMsg* msg, CeEntity*, CeConn* conn) { simRecordRx(msg, conn); }

const CeMsgHandler simHandlers[] = {
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, simOnHeartbeat},
    {"OAMS_nfStartup", SIM_OAMS_nfStartup, 1, simOnOther},
    {"OAMS_rqSwVer", OAMS_rqSwVer, 1, simOnSwVer},
    {"OAMS_rqLogLevel", OAMS_rqLogLevel, 1, simOnLogLevel},
    {"OAMS_ctChgLogLev", OAMS_ctChgLogLev, 1, simOnChgLogLev},
    {nullptr, 0, 1, nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  const char* root = getenv("KVR_ROOT");
  simDir = std::string(root != nullptr ? root : ".") + "/sim";
  if (argc >= 3) simBlock = argv[2];
  // Commands written for an earlier process of this block are not for this
  // one: taken before the start record, which tests wait for.
  struct stat ctl;
  if (stat((simDir + "/" + simBlock + ".ctl").c_str(), &ctl) == 0) simCtlOffset = long(ctl.st_size);
  simRecordStart(argc, argv);
  if (argc < 3) return 1;
  int instance = atoi(argv[1]);
  uLogOpen(simBlock.c_str(), instance, nullptr);
  if (!uSwcInit(simBlock.c_str(), instance)) {
    simRec("exit", "status=1 reason=uSwcInit");
    return 1;
  }
  SkWorld world(argc, argv);
  if (!SkWorld::init(1, 200, 10, 200, 10, 100, 0, 0, 0)) return 1;
  for (int sig : {SIGILL, SIGINT, SIGTERM, SIGHUP}) {
    SkSensorSig sensor(simOnSignal, sig, 0);
    SkWorld::sRegisterSig(&sensor);
  }
  simEntity = new CeEntity(swcOwnEntityID, uint32_t(swcCurSysID), CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL,
                           CE_BUFF_LEN_BLOCK, CE_ENTITY_GROW_BLOCK);
  simEntity->unknownMsgFn = simOnOther;
  simEntity->registerMsgHandler(simHandlers);
  if (simEntity->serverInitialize("localhost", swcOwnPort, 0, uint32_t(swcIpVersion)) == nullptr) {
    simRec("exit", "status=1 reason=listen");
    return 1;
  }
  SkSensorTimer poll(simPollControl, SIM_POLL_MS, SIM_POLL_MS, nullptr, 0, 3000, 3);
  SkWorld::sRegisterTimer(&poll);
  SkWorld::sRun();
  return 0;
}
