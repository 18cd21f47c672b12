// The relay block in the test's own process, on a simulated system of an
// NPU, a GWU (the unit under test) and an ECU (which an NPU binds to its
// second link): the system tables, IPC_CONFIG.ini and the hosts file in a
// sandbox, the relay's start-up as its program runs it, local blocks of the
// test that listen where the relay dials them and record the link status
// they hear, a supervisor of the test that connects and sends the start-up
// notification, and the scripted link peer playing the NPUs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"
#include "cm/CmUtil.h"
#include "hedu/Hedu.h"
#include "linkpeer/LinkPeer.h"
#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/Sandbox.h"
#include "system/SimSystem.h"
#include "uswc/USwc.h"

namespace hedutest {

constexpr const char* NPU_ADDR = "127.0.31.1";
constexpr const char* GWU_ADDR = "127.0.31.2";
constexpr const char* NPU2_ADDR = "127.0.31.3";
constexpr const char* GWUALL_ADDR = "127.0.31.4";
// ECU number 1, which an NPU binds to its link record 1.
constexpr const char* ECU_ADDR = "127.0.31.5";

// What one local block heard from the relay.
struct Heard {
  uint32_t msgId;
  uint32_t len;
  std::string body;
};
inline std::map<uint32_t, std::vector<Heard>> heard;  // by the block's entity id

inline void recordHeard(CeMsg* msg, CeEntity* entity, CeConn*) {
  heard[entity->entId].push_back(
      {msg->head.msgId, msg->head.bodyLen, std::string(msg->body, msg->body + msg->head.bodyLen)});
}
inline const CeMsgHandler heardTable[] = {
    {"IPCS_nfIpcStatus", IPCS_nfIpcStatus, 1, recordHeard},
    {"OAMS_nfNpuRestart", OAMS_nfNpuRestart, 1, recordHeard},
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, recordHeard},
    {nullptr, 0, 1, nullptr},
};

inline uint32_t word(const std::string& s, size_t at) {
  uint32_t w = 0;
  if (s.size() >= at + 4) memcpy(&w, s.data() + at, 4);
  return w;
}

// Two free ports in a row, for the relay's port and its link port.
inline std::vector<uint16_t> portsWithLinkPort() {
  std::vector<uint16_t> p = testFreePorts(12);
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i + 1] == p[i] + 1) {
      std::vector<uint16_t> out = {p[i], p[i + 1]};
      for (size_t j = 0; j < p.size() && out.size() < 6; ++j)
        if (j != i && j != i + 1) out.push_back(p[j]);
      return out;
    }
  }
  return {};
}

// The clock of the relay's timers while a test moves it (useTestClock).
inline struct timeval heduTestNow = {0, 0};
inline void heduTestClock(struct timeval* now) { *now = heduTestNow; }

class HeduInProc : public testing::Test {
 protected:
  // The unit under test: its type and system name; the link settings.
  void startRelay(int unitType, const std::string& config, const std::string& hosts = "") {
    static char name[] = "/usr/bin/HEDU";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    ASSERT_EQ(1, SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0));
    ceMsgNoteReset();
    std::vector<uint16_t> p = portsWithLinkPort();
    ASSERT_EQ(6u, p.size());
    ports_ = {p[2], p[3], p[4], p[5], p[0]};
    linkPort_ = p[1];
    unitType_ = unitType;
    sysName_ = unitType == 1 ? NPU_ADDR : GWU_ADDR;
    setenv("KVR_HOSTNAME", sysName_.c_str(), 1);
    SimSystem sys(ports_);
    sys.addUnit(NPU_ADDR, 1);
    sys.addUnit(GWU_ADDR, 2);
    sys.addUnit(ECU_ADDR, 3);
    sys.load(NPU_ADDR, "NHEDU", "HEDU 0");
    sys.load(GWU_ADDR, "GHEDU", "HEDU 0");
    for (const char* b : {"DEREZ", "ETEPH", "EFAROX"}) sys.load(GWU_ADDR, b, std::string("SIMPROBE 0 ") + b);
    sb_.makeDir("/GW/config");
    sb_.makeDir("/GW/fail");
    sb_.makeDir("/etc");
    testWriteFile(sb_.path("/GW/config/SYS_INFO.ini"), sys.sysInfoText());
    testWriteFile(sb_.path("/GW/config/IPC_CONFIG.ini"),
                  std::string("[HOST]\nNPU2_HOST ") + NPU2_ADDR + "\n" + config);
    testWriteFile(sb_.path("/etc/hosts"), hosts.empty() ? "127.0.0.1 localhost\n" : hosts);
    heduReset();
    ASSERT_EQ(1, uSwcInit(HEDU_BLK_NAME, 0));
    cmBlockReset(heduBlockDef(), 0);
    uSwcSetSysName();
    ASSERT_EQ(1, cmBlockInitSysBlkInfo());
    ASSERT_EQ(1, cmBlockInitEntity());
    ASSERT_EQ(1, cmBlk.entity->registerMsgHandler(heduBlockDef()->handlers));
    ASSERT_EQ(1, heduStartRest());
  }

  void TearDown() override {
    for (CeEntity* e : peers_) delete e;
    peers_.clear();
    if (cmBlk.firstTimer != nullptr) skPTmClose(cmBlk.firstTimer);
    cmBlk.firstTimer = nullptr;
    delete cmBlk.entity;
    cmBlk.entity = nullptr;
    heduTerm();
    ceConnReapNow();
    skTmClose();
    SkWorld::term();
    heduReset();
    uSwcFreeSysTable();
    uSwcFreeBlkTable();
    heard.clear();
    unsetenv("KVR_HOSTNAME");
    skTimeSetClock(nullptr);
  }

  // From now on the relay's timers run on a clock the test moves by
  // kTestClockStepMs each pass of runUntil and runFor: a timer's behaviour is
  // measured on that clock (testClockSeconds), the same however loaded the
  // machine; the real-time limits of runUntil stay as hang guards.
  static constexpr int kTestClockStepMs = 10;
  void useTestClock() {
    skTimeNow(&heduTestNow);
    skTimeSetClock(heduTestClock);
    testClock_ = true;
  }
  static double testClockSeconds() { return double(heduTestNow.tv_sec) + double(heduTestNow.tv_usec) / 1e6; }
  void passOnce() {
    if (testClock_) {
      int64_t us = int64_t(heduTestNow.tv_usec) + kTestClockStepMs * 1000;
      heduTestNow.tv_sec += time_t(us / 1000000);
      heduTestNow.tv_usec = suseconds_t(us % 1000000);
    }
    testLoopPass(testClock_ ? 1 : 2);
  }

  uint32_t entOf(const char* blk) const { return cmUtilGetBlkEntID(blk, 0); }

  // A local block of the test listening where the relay dials it.
  CeEntity* localBlock(const char* blk) {
    uint32_t id = entOf(blk);
    CeEntity* e = new CeEntity(id, uint32_t(unitType_), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                               CM_BLK_GROW_SIZE);
    peers_.push_back(e);
    e->registerMsgHandler(heardTable);
    SwcBlkInfo info;
    uSwcGetBlkInfo(blk, &info);
    EXPECT_NE(nullptr, e->serverInitialize("localhost", info.ports[0], 0, CE_IPV_4));
    return e;
  }
  // The supervisor of the test: connects and greets the relay.
  void supervisorStarts() {
    uint32_t id = entOf("EZUV");
    zuv_ = new CeEntity(id, uint32_t(unitType_), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                        CM_BLK_GROW_SIZE);
    peers_.push_back(zuv_);
    zuv_->registerMsgHandler(heardTable);
    ASSERT_NE(nullptr, zuv_->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4));
    ASSERT_TRUE(runUntil([&] { return zuv_->findConnected(swcOwnEntityID) != nullptr; }));
    sendStartup();
  }
  void sendStartup() {
    static CeMsgBuf buf;
    memset(&buf.head, 0, sizeof buf.head);
    buf.head.msgId = OAMS_nfStartup;
    buf.head.src = zuv_->entId;
    buf.head.dest = swcOwnEntityID;
    ASSERT_EQ(1, zuv_->findConnected(swcOwnEntityID)->send(&buf));
    ASSERT_TRUE(runUntil([] { return heduStarted == 1; }));
  }

  // A block's IPCS_rqMsgRelay to the relay: the relay header (host order)
  // and the inner body; `extra` bytes ride behind the inner body.
  int relayFrom(CeEntity* blk, uint32_t dest, uint32_t msgId, uint32_t linkNum, const std::string& inner,
                const std::string& extra = "") {
    CeConn* conn = blk->findConnected(swcOwnEntityID);
    if (conn == nullptr) return 0;
    static CeMsgBuf buf;
    GhedMsgHead head = {blk->entId, dest, 0, uint32_t(inner.size()), msgId, linkNum};
    std::string body = std::string(reinterpret_cast<const char*>(&head), sizeof head) + inner + extra;
    memset(&buf.head, 0, sizeof buf.head);
    buf.head.msgId = IPCS_rqMsgRelay;
    buf.head.bodyLen = uint32_t(body.size());
    buf.head.src = blk->entId;
    buf.head.dest = swcOwnEntityID;
    memcpy(buf.body, body.data(), body.size());
    return conn->send(&buf);
  }
  // The relayed messages a block heard, each its whole body.
  std::vector<std::string> relayedTo(const char* blk) {
    std::vector<std::string> out;
    for (const Heard& h : heard[entOf(blk)])
      if (h.msgId == IPCS_rqMsgRelay) out.push_back(h.body);
    return out;
  }

  bool runUntil(const std::function<bool()>& pred, int maxMs = 20000) {  // a hang guard
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      passOnce();
    }
    return true;
  }
  void runFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) passOnce();
  }
  double secondsSince(std::chrono::steady_clock::time_point t) const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }

  // The next frame of a peer connection, running the relay meanwhile.
  bool readFrame(LinkPeer& peer, int conn, LinkFrame* f, int maxMs = 3000) {
    return runUntil([&] { return peer.tryRead(conn, f); }, maxMs);
  }
  int acceptFrom(LinkPeer& peer, int maxMs = 5000) {
    int c = -1;
    runUntil([&] { return (c = peer.tryAccept()) >= 0; }, maxMs);
    return c;
  }
  // The NPU's answer to the link-init frame.
  void answerInit(LinkPeer& peer, int conn, const LinkFrame& init, uint32_t npuEnt) {
    ASSERT_EQ(1, peer.sendNext(conn, npuEnt, init.head.src, LINK_RS_INIT, init.head.linkNum));
  }
  // Link status messages one block heard: "up 0", "down 1" ...
  std::vector<std::string> statusOf(const char* blk) {
    std::vector<std::string> out;
    for (const Heard& h : heard[entOf(blk)])
      if (h.msgId == IPCS_nfIpcStatus)
        out.push_back(std::string(word(h.body, 0) == 1 ? "up " : "down ") + std::to_string(word(h.body, 4)));
    return out;
  }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
  SimSysPorts ports_{};
  uint16_t linkPort_ = 0;
  int unitType_ = 0;
  std::string sysName_;
  std::vector<CeEntity*> peers_;
  CeEntity* zuv_ = nullptr;
  bool testClock_ = false;
};

}  // namespace hedutest
