// The maintenance block in the test's own process: the sample unit's
// system tables (with the block, its supervisor GZUV and relay GHEDU) in a
// sandbox, the block's state as its start-up leaves it, peer blocks of the
// test that connect to it over loopback and record what they receive, and
// the board's tools as recording stubs first in PATH.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "cm/CmUtil.h"
#include "farox/FaroxMain.h"
#include "farox/FaroxMsg.h"
#include "farox/FaroxRun.h"
#include "sk/SkPTm.h"
#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/Sandbox.h"
#include "unit/SampleUnit.h"
#include "uswc/USwc.h"

namespace faroxtest {

// What the test's supervisor and configuration block saw, in order:
// "long 1", "gw 1", "rs 2/0" (result/errType) ...
inline std::vector<std::string> zuvRx;
inline std::vector<std::string> wirlRx;
inline std::vector<GwUpgradeResponse> results;

inline uint32_t word0(const CeMsg* msg) {
  uint32_t w = 0;
  if (msg->head.bodyLen >= 4) memcpy(&w, msg->body, 4);
  return w;
}
inline void recordZuv(CeMsg* msg, CeEntity*, CeConn*) {
  const char* what = msg->head.msgId == OAMS_nfLongTimeProcessing ? "long " : "gw ";
  zuvRx.push_back(what + std::to_string(word0(msg)));
}
inline void recordRelay(CeMsg* msg, CeEntity*, CeConn*) {
  GhedMsgHead h;
  if (!cmRelayHeadRead(msg->body, msg->head.bodyLen, &h) || h.bodyLen != sizeof(GwUpgradeResponse)) {
    wirlRx.push_back("bad");
    return;
  }
  GwUpgradeResponse rs;
  memcpy(&rs, msg->body + CM_RELAY_HEAD_LEN, sizeof rs);
  results.push_back(rs);
  const char* what = h.msgId == OAMS_rsSbUpgrade ? "rs " : h.msgId == OAMS_rsLogBackup ? "bk " : "? ";
  wirlRx.push_back(what + std::to_string(int(rs.result)) + "/" + std::to_string(rs.errType));
}

inline const CeMsgHandler zuvTable[] = {
    {"OAMS_nfLongTimeProcessing", OAMS_nfLongTimeProcessing, 1, recordZuv},
    {"OAMS_nfGwUpgrade", OAMS_nfGwUpgrade, 1, recordZuv},
    {nullptr, 0, 1, nullptr},
};
inline const CeMsgHandler relayTable[] = {
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, recordRelay},
    {nullptr, 0, 1, nullptr},
};
inline const CeMsgHandler noTable[] = {{nullptr, 0, 1, nullptr}};

inline void setText(char* field, size_t size, const std::string& text) {
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(size, text.size()));
}

// A server record of an order.
struct Srv {
  std::string host;
  int32_t port;
  int32_t proto;
};

inline GwUpgradeRequest upgradeRequest(const Srv& pri, const Srv& pub, const std::string& path,
                                       const std::string& user = "kvr", const std::string& pass = "s3cret") {
  GwUpgradeRequest rq;
  memset(&rq, 0, sizeof rq);
  rq.boardType = 3;
  setText(rq.priHost, sizeof rq.priHost, pri.host);
  rq.priPort = pri.port;
  rq.priProto = pri.proto;
  setText(rq.pubHost, sizeof rq.pubHost, pub.host);
  rq.pubPort = pub.port;
  rq.pubProto = pub.proto;
  for (char* f : {rq.httpUser, rq.ftpUser}) setText(f, FAROX_CRED_SIZE, user);
  for (char* f : {rq.httpPass, rq.ftpPass}) setText(f, FAROX_CRED_SIZE, pass);
  setText(rq.path, sizeof rq.path, path);
  return rq;
}

inline LogBackupRequest backupRequest(const Srv& pri, const Srv& pub, const std::string& path,
                                      const std::string& user = "kvr", const std::string& pass = "s3cret") {
  LogBackupRequest rq;
  memset(&rq, 0, sizeof rq);
  setText(rq.priHost, sizeof rq.priHost, pri.host);
  rq.priPort = pri.port;
  rq.priProto = pri.proto;
  setText(rq.pubHost, sizeof rq.pubHost, pub.host);
  rq.pubPort = pub.port;
  rq.pubProto = pub.proto;
  setText(rq.user, sizeof rq.user, user);
  setText(rq.pass, sizeof rq.pass, pass);
  setText(rq.path, sizeof rq.path, path);
  return rq;
}

// A server process of the test, ended (by its own id) with the fixture.
class TestServer {
 public:
  TestServer() = default;
  ~TestServer() { stop(); }
  // Ready once its port takes a TCP connection (udp: once a socket of it is
  // bound to the loopback port).  inChild runs in the child before the exec.
  bool start(const std::vector<std::string>& argv, uint16_t port, bool udp = false,
             const std::function<void()>& inChild = nullptr) {
    pid_ = fork();
    if (pid_ == 0) {
      if (inChild) inChild();
      std::vector<char*> a;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execvp(a[0], a.data());
      _exit(127);
    }
    // Python takes seconds to start on a loaded machine.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (udp && udpBound(port)) return true;
      int fd = udp ? -1 : socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (fd >= 0) close(fd);
      if (up) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      usleep(20000);
    }
    return false;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static bool udpBound(uint16_t port) {
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X ", port);
    std::string table = testReadFile("/proc/net/udp");
    return table.find(want) != std::string::npos;
  }
  pid_t pid_ = -1;
};

class FaroxInProc : public testing::Test {
 protected:
  void SetUp() override {
    ceMsgNoteReset();
    oldPath_ = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
    static char name[] = "/usr/bin/FAROX";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    ASSERT_EQ(1, SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0));
    setenv("KVR_HOSTNAME", SampleUnit::SYS_NAME, 1);
    ports_ = testFreePorts(10);
    ASSERT_EQ(10u, ports_.size());
    SampleUnit unit(ports_);
    unit.addFarox("", ports_[6]);
    // Loaded by the unit's own system, so the connect rule reaches it
    // (the test never starts the unit).
    unit.block("GHEDU")->command = "FAKEPEER 0 GHEDU";
    std::string why;
    unit.setDebug(true);  // the tests read the blocks' debug lines
    ASSERT_EQ(1, unit.write(sb_.root(), "", "", "", &why)) << why;
    installStubs();
    resetState();
    ASSERT_EQ(1, uSwcInit(FAROX_BLK_NAME, 0));
    cmBlockReset(faroxBlockDef(), 0);
    ASSERT_EQ(1, cmBlockInitLinkType());
    uSwcSetSysName();
    ASSERT_EQ(1, cmBlockInitSysBlkInfo());
    ASSERT_EQ(1, cmBlockInitEntity());
    ASSERT_EQ(1, cmBlk.entity->registerMsgHandler(faroxBlockDef()->handlers));
    faroxInitBoard();
  }

  void TearDown() override {
    for (CeEntity* e : peers_) delete e;
    peers_.clear();
    if (cmBlk.firstTimer != nullptr) skPTmClose(cmBlk.firstTimer);
    cmBlk.firstTimer = nullptr;
    delete cmBlk.entity;
    cmBlk.entity = nullptr;
    ceConnReapNow();
    SkWorld::term();
    resetState();
    unsetenv("KVR_HOSTNAME");
    unsetenv("KVR_FAROX_CA_FILE");
    setenv("PATH", oldPath_.c_str(), 1);
  }

  static void resetState() {
    uSwcFreeSysTable();
    uSwcFreeBlkTable();
    zuvRx.clear();
    wirlRx.clear();
    results.clear();
  }

  // The board's tools that must not really run: recording stubs first in
  // PATH (the transfer tools and their servers are real, FaroxRealServers.h).
  void installStubs() {
    std::string bin = sb_.makeDir("/bin");
    sb_.makeDir("/tmp");
    sb_.makeDir("/sim");
    for (const char* tool : {"sync", "pkill", "upgrade"}) link(KVR_SIM_STUB_BIN, bin + "/" + tool);
    link(KVR_SIM_STUB_BIN, sb_.path("/GW/config/restart_system.sh"));
    link(std::string(KVR_FAROX_TEST_DIR) + "/stub_reboot.sh", bin + "/reboot");
    setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
    faroxToolTimeoutSec = 20;
  }
  static void link(const std::string& target, const std::string& at) {
    unlink(at.c_str());  // the sample unit's own stubs give way
    ASSERT_EQ(0, symlink(target.c_str(), at.c_str())) << at; }

  CeEntity* connectPeer(uint32_t id, const CeMsgHandler* table) {
    CeEntity* e = new CeEntity(id, uint32_t(swcCurSysID), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                               CM_BLK_GROW_SIZE);
    peers_.push_back(e);
    e->registerMsgHandler(table);
    EXPECT_NE(nullptr, e->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4));
    EXPECT_TRUE(runUntil([&] { return e->findConnected(swcOwnEntityID) != nullptr; }));
    settle();
    return e;
  }
  // The relay as the block meets it in this unit (loaded by the block's
  // system, with a lower id): a listener of the test that the block dials.
  CeEntity* dialledRelay(const CeMsgHandler* table) {
    const SwcBlkInfo& info = cmBlk.table[FAROX_ROW_RELAY].info;
    CeEntity* e = new CeEntity(info.entityID, uint32_t(swcCurSysID), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL,
                               CM_BLK_BUFF_LEN, CM_BLK_GROW_SIZE);
    peers_.push_back(e);
    e->registerMsgHandler(table);
    EXPECT_NE(nullptr, e->serverInitialize("localhost", info.ports[0], 0, CE_IPV_4));
    cmBlockConnectPeers("test");
    EXPECT_TRUE(runUntil([&] {
      return cmBlk.table[FAROX_ROW_RELAY].conn != nullptr && e->findConnected(swcOwnEntityID) != nullptr;
    })) << log_.text();
    settle();
    return e;
  }
  // The supervisor connected into its row, the relay dialled into its.
  void connectRows() {
    zuv_ = connectPeer(cmBlk.table[FAROX_ROW_SUPERVISOR].info.entityID, zuvTable);
    relay_ = dialledRelay(relayTable);
    ASSERT_TRUE(runUntil([] {
      return cmBlk.table[FAROX_ROW_SUPERVISOR].conn != nullptr && cmBlk.table[FAROX_ROW_RELAY].conn != nullptr;
    }));
  }

  // An order as the relay delivers it, from the source entity given.
  void relayOrder(uint32_t innerId, const void* record, size_t len, uint32_t src) {
    std::string body(CM_RELAY_HEAD_LEN, '\0');
    cmRelayHeadWrite(&body[0], src, swcOwnEntityID, uint32_t(len), innerId);
    body.append(static_cast<const char*>(record), len);
    sendFrom(relay_, IPCS_rqMsgRelay, body);
  }
  void sendFrom(CeEntity* peer, uint32_t msgId, const std::string& body) {
    CeConn* conn = peer->findConnected(swcOwnEntityID);
    ASSERT_NE(nullptr, conn);
    static CeMsgBuf buf;
    memset(&buf.head, 0, sizeof buf.head);
    buf.head.msgId = msgId;
    buf.head.bodyLen = uint32_t(body.size());
    buf.head.src = peer->entId;
    buf.head.dest = swcOwnEntityID;
    memcpy(buf.body, body.data(), body.size());
    ASSERT_EQ(1, conn->send(&buf));
  }
  static uint32_t wirlId() { return cmUtilGetBlkEntID("WIRL", 0); }
  // Sends an upgrade order relayed from WIRL and waits for its last answer.
  void relayUpgrade(const GwUpgradeRequest& rq, size_t answers) {
    relayOrder(OAMS_rqSbUpgrade, &rq, sizeof rq, wirlId());
    EXPECT_TRUE(runUntil([&] { return wirlRx.size() >= answers; }, 60000)) << log_.text();
    settle();
  }

  void pass(int waitMs) { testLoopPass(waitMs); }
  bool runUntil(const std::function<bool()>& pred, int maxMs = 20000) {  // a hang guard
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pass(2);
    }
    return true;
  }
  void settle(int passes = 20) {
    for (int i = 0; i < passes; ++i) pass(2);
  }
  std::string calls() const { return testReadFile(sb_.path("/sim/stub.calls")); }
  std::string tmp(const std::string& name) const { return sb_.path("/tmp/") + name; }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
  std::vector<uint16_t> ports_;
  std::vector<CeEntity*> peers_;
  CeEntity* zuv_ = nullptr;
  CeEntity* relay_ = nullptr;
  std::string oldPath_;
};

}  // namespace faroxtest
