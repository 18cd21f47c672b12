/*
 * Runs the debug command line's TCP server on the event loop's read and write sensors. cliSrvStart
 * opens the listener and installs cliSink; cliOnAccept hands a connection to cliClientOpen, and
 * cliOnClientRd passes received bytes through cliTakeBytes and cliRunLine to cliCmdProc. Output
 * comes back through cliSink into a queue that cliFlush sends as far as the socket takes it. The
 * state is one shared object, and a failed send or a full queue closes the client in the middle of
 * a command, so code that prints must expect the client to be gone afterwards.
 */
#include "cli_srv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ce/CeEntity.h"
#include "cli.h"
#include "sk/SkSensor.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

struct CliSrv {
  CliSrvConfig cfg{};
  int listenFd = -1;
  uint16_t port = 0;
  SkSensorRdFd* listenSensor = nullptr;
  int clientFd = -1;
  SkSensorRdFd* clientRd = nullptr;
  SkSensorWrFd* clientWr = nullptr;
  char peerAddr[INET_ADDRSTRLEN] = "";
  uint16_t peerPort = 0;
  std::string in;       // bytes of the line not yet ended
  bool skipping = false;  // the rest of an over-long line is thrown away
  std::string out;      // output the client has not taken yet
};

CliSrv cli;

void cliClientClose(const char* why) {
  if (cli.clientFd < 0) return;
  // A local user can connect and close without end: once per address and
  // period, then counted.
  char tail[64];
  if (ceLineOnce(ULOG_INFO, ULOG_CAT_APP, "cli closed", cli.peerAddr, 0, tail, sizeof tail))
    ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI Server : %s:%u client closed (%s)%s", cli.peerAddr, cli.peerPort, why, tail);
  // The sensors go before the descriptor: once closed, its number can be given to another file,
  // which a sensor still registered would then watch.
  if (cli.clientRd != nullptr) SkWorld::sUnregisterRd(cli.clientRd);
  if (cli.clientWr != nullptr) SkWorld::sUnregisterWr(cli.clientWr);
  cli.clientRd = nullptr;
  cli.clientWr = nullptr;
  close(cli.clientFd);
  cli.clientFd = -1;
  cli.in.clear();
  cli.out.clear();
  cli.skipping = false;
  // The next client waits in the backlog until now.
  if (cli.listenSensor != nullptr) cli.listenSensor->mEnable();
}

// Sends what the socket takes now; the rest waits for the write sensor.
void cliFlush() {
  while (cli.clientFd >= 0 && !cli.out.empty()) {
    // Without MSG_NOSIGNAL a send to a peer that has gone raises SIGPIPE, which by default ends
    // the whole process.
    ssize_t sent = send(cli.clientFd, cli.out.data(), cli.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    // A full socket buffer is no error. The loop is left with break, not return, so that the code
    // below enables the write sensor for the rest.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent <= 0) {
      cliClientClose("send failed");
      return;
    }
    cli.out.erase(0, static_cast<size_t>(sent));
  }
  if (cli.clientWr == nullptr) return;
  // Enabled only while bytes wait: a socket with room counts as writable, and the sensor would
  // wake the loop for nothing.
  if (cli.out.empty())
    cli.clientWr->mDisable();
  else
    cli.clientWr->mEnable();
}

void cliSink(void*, const char* line) {
  if (cli.clientFd < 0) return;
  cli.out.append(line);
  cli.out.push_back('\n');
  if (cli.out.size() > CLI_OUT_CAP) {
    // Traces never wait for a slow reader: the loop has calls to serve.
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI Server : %s:%u output over %u bytes, client dropped", cli.peerAddr,
         cli.peerPort, CLI_OUT_CAP);
    cliClientClose("output overflow");
    return;
  }
  cliFlush();
}

// The command as the log shows it: control bytes would break the log line.
void cliLogCommand(const std::string& line) {
  std::string shown(line);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '.';
  ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI %s:%u command \"%s\"", cli.peerAddr, cli.peerPort, shown.c_str());
}

void cliRunLine(std::string line) {
  // The CR goes before the length is tested, so 511 bytes and CR LF pass. 512 bytes without a CR
  // get through cliTakeBytes and are refused just below.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > CLI_LINE_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI %s:%u line of %zu bytes refused", cli.peerAddr, cli.peerPort, line.size());
    cliPrint("Line too long (max %u bytes)", CLI_LINE_MAX);
    return;
  }
  if (line.empty()) return;
  cliLogCommand(line);
  // cliCmdProc works in place, so it gets a writable buffer; the length test above leaves room for
  // the ending zero.
  char buf[CLI_LINE_MAX + 1];
  memcpy(buf, line.data(), line.size());
  buf[line.size()] = '\0';
  cliCmdProc(buf);
}

void cliTakeBytes(const char* data, size_t len) {
  // A command can close the client through its output. The loop then stops, and the rest of the
  // received bytes is not run.
  int fd = cli.clientFd;
  for (size_t i = 0; i < len && cli.clientFd == fd; ++i) {
    if (data[i] == '\n') {
      bool skipped = cli.skipping;
      cli.skipping = false;
      std::string line;
      // The swap takes the line out of cli.in before it runs, so closing the client during the
      // command clears cli.in but not the text being run.
      line.swap(cli.in);
      if (!skipped) cliRunLine(line);
      continue;
    }
    if (cli.skipping) continue;
    cli.in.push_back(data[i]);
    // One byte more than a line may hold: the CR that the LF may follow.
    if (cli.in.size() > CLI_LINE_MAX + 1) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI %s:%u line over %u bytes refused", cli.peerAddr, cli.peerPort, CLI_LINE_MAX);
      cliPrint("Line too long (max %u bytes)", CLI_LINE_MAX);
      cli.in.clear();
      cli.skipping = true;
    }
  }
}

void cliOnClientRd(SkSensorRdFd*) {
  char buf[CLI_LINE_MAX];
  ssize_t got = recv(cli.clientFd, buf, sizeof buf, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    char tail[64];
    if (ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "cli recv", cli.peerAddr, 0, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI Recv Error from %s%s", cli.peerAddr, tail);
    cliClientClose(got == 0 ? "peer closed" : strerror(errno));
    return;
  }
  cliTakeBytes(buf, static_cast<size_t>(got));
}

void cliOnClientWr(SkSensorWrFd*) { cliFlush(); }

int cliClientOpen(int fd, const sockaddr_in& peer) {
  // Set first, because cliClientClose returns at once without a descriptor; the failure path below
  // relies on it to close fd and drop a sensor that did register.
  cli.clientFd = fd;
  // A fixed kernel buffer: left to grow on its own it takes megabytes from
  // a client that stopped reading, and the output cap would never apply.
  int sndBuf = static_cast<int>(CLI_SNDBUF);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndBuf, sizeof sndBuf) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI Server : send buffer not set (%s)", strerror(errno));
  inet_ntop(AF_INET, &peer.sin_addr, cli.peerAddr, sizeof cli.peerAddr);
  cli.peerPort = ntohs(peer.sin_port);
  SkSensorRdFd rd(cliOnClientRd, fd, 1, nullptr, nullptr);
  cli.clientRd = SkWorld::sRegisterRd(&rd);
  SkSensorWrFd wr(cliOnClientWr, fd, 1, nullptr, nullptr);
  cli.clientWr = SkWorld::sRegisterWr(&wr);
  if (cli.clientRd == nullptr || cli.clientWr == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI Server : client sensors not registered");
    cliClientClose("no sensors");
    return 0;
  }
  cli.clientWr->mDisable();
  // A second connection waiting in the backlog keeps the listener readable, so its sensor rests
  // until cliClientClose enables it again.
  cli.listenSensor->mDisable();
  char tail[64];
  if (ceLineOnce(ULOG_INFO, ULOG_CAT_APP, "cli connected", cli.peerAddr, 0, tail, sizeof tail))
    ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI Server : %s:%u client connected%s", cli.peerAddr, cli.peerPort, tail);
  return 1;
}

void cliOnAccept(SkSensorRdFd*) {
  if (cli.clientFd >= 0) return;  // served one at a time; the next one waits
  sockaddr_in peer{};
  socklen_t peerLen = sizeof peer;
  int fd = accept4(cli.listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI Server : accept failed (%s)", strerror(errno));
    return;
  }
  cliClientOpen(fd, peer);
}

int cliListenFail(int fd, const char* what) {
  // Logged before close, which may itself change errno.
  ULOG(ULOG_MIN, ULOG_CAT_APP, "%s (%s)", what, strerror(errno));
  if (fd >= 0) close(fd);
  return 0;
}

int cliListenOpen() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(cli.cfg.port));
  // The cast above would turn 70000 into 4464, so the range is tested here before addr is used.
  // inet_pton takes only a dotted IPv4 address, not a host name.
  if (cli.cfg.port < 0 || cli.cfg.port > 65535 || inet_pton(AF_INET, cli.cfg.address, &addr.sin_addr) != 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CLI bad address %s port %d", cli.cfg.address, cli.cfg.port);
    return 0;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return cliListenFail(fd, "CLI can't open stream socket");
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return cliListenFail(fd, "setsockopt failed");
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return cliListenFail(fd, "CLI can't bind local address");
  if (listen(fd, 5) != 0) return cliListenFail(fd, "CLI can't listening connect");
  sockaddr_in bound{};
  socklen_t boundLen = sizeof bound;
  // With port 0 in the configuration the kernel picks the port, and this call tells which.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  SkSensorRdFd rec(cliOnAccept, fd, 1, nullptr, nullptr);
  cli.listenSensor = SkWorld::sRegisterRd(&rec);
  if (cli.listenSensor == nullptr) return cliListenFail(fd, "CLI Service start Error.");
  // Stored only once everything has worked, so a failed start leaves listenFd at -1 and
  // cliSrvStart can be called again.
  cli.listenFd = fd;
  cli.port = ntohs(bound.sin_port);
  return 1;
}

}  // namespace

int cliSrvStart() {
  if (cli.listenFd >= 0) return 1;
  cliSrvReadConfig(&cli.cfg);
  if (cli.cfg.enable == 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI disabled");
    return 0;
  }
  if (strcmp(cli.cfg.address, "127.0.0.1") != 0)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "CLI listens on %s, beyond loopback", cli.cfg.address);
  if (!cliListenOpen()) return 0;
  cliSetSink(cliSink, nullptr);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "CLI waiting connection request on %s:%u", cli.cfg.address, cli.port);
  return 1;
}

void cliSrvStop() {
  // The client goes first, while the listen sensor that cliClientClose enables again is still
  // registered.
  cliClientClose("server stopped");
  cliSetSink(nullptr, nullptr);
  if (cli.listenSensor != nullptr) SkWorld::sUnregisterRd(cli.listenSensor);
  cli.listenSensor = nullptr;
  if (cli.listenFd >= 0) close(cli.listenFd);
  cli.listenFd = -1;
  cli.port = 0;
}

// Points at the live configuration, which cliSrvStart reads anew whenever it is called without an
// open listener.
const CliSrvConfig* cliSrvConfig() { return &cli.cfg; }
uint16_t cliSrvPort() { return cli.port; }
int cliSrvConnected() { return cli.clientFd >= 0 ? 1 : 0; }
