// The media-gateway block under test, in two forms:
//
// TephInProc: the block's skeleton state, entity and handlers in the test's
// own process, on the sample unit's system tables in a sandbox, with a
// relay block of the test that connects to it over loopback and records
// what it receives.
//
// TephUnitTest: the TEPH program as a child process on the sample unit's
// files, with the test in the supervisor's place (EZUV) and, when asked,
// listening as the relay (EHEDU) and DSP (EYOSK) blocks.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"
#include "cm/CmCardMsg.h"
#include "cm/CmRelay.h"
#include "sk/SkWorld.h"
#include "teph/config/dsp_para.h"
#include "support/ChildRun.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/PrivateIpc.h"
#include "support/Sandbox.h"
#include "teph/GtephIpc.h"
#include "teph/GtephMain.h"
#include "teph/ipc_main.h"
#include "TephState.h"
#include "unit/SampleUnit.h"
#include "uswc/USwc.h"

namespace tephtest {

struct Received {
  CeMsgHead head;
  std::string body;
};
inline std::vector<Received> relayRx;  // what the test's relay block received
inline std::vector<Received> ezuvRx;   // what the test, as the supervisor, received

inline void record(std::vector<Received>* to, CeMsg* msg) {
  to->push_back({msg->head, std::string(msg->body != nullptr ? msg->body : "", msg->head.bodyLen)});
}
inline void recordRelay(CeMsg* msg, CeEntity*, CeConn*) { record(&relayRx, msg); }
inline void recordEzuv(CeMsg* msg, CeEntity*, CeConn*) { record(&ezuvRx, msg); }
inline const CeMsgHandler relayTable[] = {
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, recordRelay},
    {nullptr, 0, 1, nullptr},
};

inline std::string words(std::initializer_list<uint32_t> w) {
  std::string s;
  for (uint32_t v : w) s.append(reinterpret_cast<const char*>(&v), sizeof v);
  return s;
}

// A card message of `len` bytes whose length field says `claimed`.
inline std::string cardMsg(uint8_t src, uint8_t code, uint16_t port, uint16_t len, int claimed = -1) {
  std::string m(len, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&m[0]);
  msgHdrBuild(p, port, claimed < 0 ? len : uint16_t(claimed));
  p[CARD_OFF_DST] = CARD_TASK_TEPH;
  p[CARD_OFF_SRC] = src;
  p[CARD_OFF_CODE] = code;
  return m;
}

// Sends a message of the entity to a peer over their connected connection.
inline void sendFrom(CeEntity* from, uint32_t to, uint32_t msgId, const std::string& body) {
  CeConn* conn = from->findConnected(to);
  ASSERT_NE(nullptr, conn);
  static CeMsgBuf buf;
  memset(&buf.head, 0, sizeof buf.head);
  buf.head.msgId = msgId;
  buf.head.bodyLen = uint32_t(body.size());
  buf.head.src = from->entId;
  buf.head.dest = to;
  memcpy(buf.body, body.data(), body.size());
  ASSERT_EQ(1, conn->send(&buf));
}

// Passes of the test's event world until pred holds.
inline bool runUntil(const std::function<bool()>& pred, int maxMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    testLoopPass(5);
  }
  return true;
}

inline void initTestWorld() {
  static char name[] = "/usr/bin/TEPHTEST";
  static char* argv[] = {name, nullptr};
  static SkWorld world(1, argv);
  ASSERT_EQ(1, SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0));
}

inline CeEntity* newEntity(uint32_t id) {
  return new CeEntity(id, uint32_t(SampleUnit::UNIT_TYPE), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                      CM_BLK_GROW_SIZE);
}

class TephInProc : public testing::Test {
 protected:
  void SetUp() override {
    resetBlockState();
    ceMsgNoteReset();
    initTestWorld();
    setenv("KVR_HOSTNAME", SampleUnit::SYS_NAME, 1);
    ports_ = testFreePorts(SampleUnit::PORT_COUNT);
    ASSERT_EQ(size_t(SampleUnit::PORT_COUNT), ports_.size());
    SampleUnit unit(ports_);
    std::string why;
    unit.setDebug(true);  // the tests read the blocks' debug lines
    ASSERT_EQ(1, unit.write(sb_.root(), "", "", "", &why)) << why;
    relayRx.clear();
    qevIpcLinkDown = 0;
    ASSERT_EQ(1, uSwcInit(TEPH_BLK_NAME, 0));
    cmBlockReset(tephBlockDef(), 0);
    ASSERT_EQ(1, cmBlockInitLinkType());
    ASSERT_EQ(1, uSwcSetSysName());
    ASSERT_EQ(1, cmBlockInitSysBlkInfo());
    ASSERT_EQ(1, cmBlockInitEntity());
    ASSERT_EQ(1, cmBlk.entity->registerMsgHandler(tephBlockDef()->handlers));
  }

  void TearDown() override {
    delete relay_;
    relay_ = nullptr;
    delete cmBlk.entity;
    cmBlk.entity = nullptr;
    ceConnReapNow();
    SkWorld::term();
    uSwcFreeSysTable();
    uSwcFreeBlkTable();
    unsetenv("KVR_HOSTNAME");
  }

  uint32_t rowId(int32_t row) const { return cmBlk.table[row].info.entityID; }

  // The test's relay block, connected to the block's listener and held in
  // the block's relay row.
  void connectRelay() {
    relay_ = newEntity(rowId(TEPH_ROW_RELAY));
    relay_->registerMsgHandler(relayTable);
    ASSERT_NE(nullptr, relay_->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4));
    ASSERT_TRUE(runUntil([&] {
      return cmBlk.table[TEPH_ROW_RELAY].conn != nullptr && relay_->findConnected(swcOwnEntityID) != nullptr;
    }));
  }
  void relaySend(uint32_t msgId, const std::string& body) { sendFrom(relay_, swcOwnEntityID, msgId, body); }
  // A body behind a relay header whose inner length is `innerLen`.
  static std::string relayBody(const std::string& inner, uint32_t innerLen) {
    std::string body(CM_RELAY_HEAD_LEN, '\0');
    cmRelayHeadWrite(&body[0], 0x030A0100, swcOwnEntityID, innerLen, 0);
    return body + inner;
  }
  void settle() {
    for (int i = 0; i < 20; ++i) testLoopPass(2);
  }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
  std::vector<uint16_t> ports_;
  CeEntity* relay_ = nullptr;
};

// The block in this process, in an IPC namespace of the test's own so that
// the DSP queues it opens are not the machine's; skipped without one.  A
// test's SetUp calls this one first and stops when it skipped or failed.
class TephInProcIpc : public TephInProc {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    TephInProc::SetUp();
  }
};

class TephUnitTest : public testing::Test {
 protected:
  TephUnitTest() : ports_(testFreePorts(SampleUnit::PORT_COUNT)), unit_(ports_) {}

  void SetUp() override {
    testPrivateIpcClear();  // the program finds no queue of an earlier test under its keys
    ASSERT_EQ(size_t(SampleUnit::PORT_COUNT), ports_.size());
    setenv("KVR_HOSTNAME", SampleUnit::SYS_NAME, 1);
    ezuvRx.clear();
  }

  void TearDown() override {
    for (CeEntity* e : entities_) delete e;
    entities_.clear();
    if (worldUp_) {
      ceConnReapNow();
      SkWorld::term();
    }
    if (teph_ > 0) {
      kill(teph_, SIGTERM);
      int status = 0;
      waitpid(teph_, &status, 0);
    }
    unsetenv("KVR_HOSTNAME");
  }

  void writeUnit() {
    std::string why;
    unit_.setDebug(true);  // the tests read the blocks' debug lines
    ASSERT_EQ(1, unit_.write(sb_.root(), "", "", KVR_TEPH_BIN, "", &why)) << why;
  }

  uint32_t entId(const std::string& name) const {
    for (const SampleBlock& b : unit_.blocks())
      if (b.name == name) return uint32_t(SampleUnit::UNIT_TYPE) << 24 | uint32_t(b.blkId) << 8;
    return 0;
  }
  uint16_t portOf(const std::string& name) const {
    for (const SampleBlock& b : unit_.blocks())
      if (b.name == name) return b.port;
    return 0;
  }

  void startTeph() {
    std::string path = sb_.path("/bin/TEPH");
    std::string out = sb_.path("/sim/TEPH.out");
    teph_ = fork();
    if (teph_ == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      if (chdir(sb_.root().c_str()) != 0) _exit(126);
      execl(path.c_str(), path.c_str(), "0", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  void startWorld() {
    if (worldUp_) return;
    initTestWorld();
    worldUp_ = true;
  }
  // The test listens as a peer block of TEPH and records what it receives.
  CeEntity* listenAs(const std::string& name) {
    startWorld();
    CeEntity* e = newEntity(entId(name));
    entities_.push_back(e);
    EXPECT_NE(nullptr, e->serverInitialize("localhost", portOf(name), 0, CE_IPV_4)) << name;
    return e;
  }
  // Whether a socket listens on 127.0.0.1 at the port (from /proc/net/tcp).
  static bool listening(uint16_t port) {
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    std::ifstream in("/proc/net/tcp");
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      if (f >> slot >> local >> remote >> state && local == want && state == "0A") return true;
    }
    return false;
  }
  // The test connects to TEPH as its supervisor once TEPH listens (a client
  // that finds no listener retries only seconds later).
  void connectSupervisor() {
    startWorld();
    ASSERT_TRUE(runUntil([&] { return listening(portOf("ETEPH")); }, 5000));
    ezuv_ = newEntity(entId("EZUV"));
    entities_.push_back(ezuv_);
    ezuv_->unknownMsgFn = recordEzuv;
    ASSERT_NE(nullptr, ezuv_->requestConnection(entId("ETEPH"), "127.0.0.1", portOf("ETEPH"), nullptr, 0, 0, CE_IPV_4));
    ASSERT_TRUE(runUntil([&] { return ezuv_->findConnected(entId("ETEPH")) != nullptr; }, 8000));
  }
  void toTeph(uint32_t msgId, const std::string& body) { sendFrom(ezuv_, entId("ETEPH"), msgId, body); }

  // The nth message of that id the supervisor received, waiting for it.
  const Received* awaitRx(uint32_t msgId, size_t nth = 1, int maxMs = 5000) {
    const Received* found = nullptr;
    runUntil(
        [&] {
          size_t seen = 0;
          for (const Received& r : ezuvRx)
            if (r.head.msgId == msgId && ++seen == nth) found = &r;
          return found != nullptr;
        },
        maxMs);
    return found;
  }
  // A heartbeat round trip: everything sent before it has been served.
  void sync() {
    size_t before = 0;
    for (const Received& r : ezuvRx) before += r.head.msgId == OAMS_rqHeartbeat;
    toTeph(OAMS_rqHeartbeat, "");
    ASSERT_NE(nullptr, awaitRx(OAMS_rqHeartbeat, before + 1));
  }

  int tephLogCount(const std::string& part) const {
    std::istringstream in(testReadFile(sb_.path("/GW/log/ETEPH.log")));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

  TestSandbox sb_;
  std::vector<uint16_t> ports_;
  SampleUnit unit_;
  pid_t teph_ = 0;
  CeEntity* ezuv_ = nullptr;
  std::vector<CeEntity*> entities_;
  bool worldUp_ = false;
};

// Bodies of the parameter messages the configuration block sends at
// start-up: a DSP parameter set and the tone table.
inline std::string dspParaBody() {
  const int b[32] = {0x5A, 1, 0, 1, 2, 0x02, 0x58, 0, 0x75, 0x30, 0x75, 0x30, 2, 20, 20, 30,
                     1,    0, 32, 64, 0, 0,   32,   32, 30, 150, 1,    250,  1,    3,  5,  0};
  std::string s;
  for (int v : b) s.push_back(char(v));
  return s;
}

inline std::string toneParaBody() {
  std::string s;
  for (int t = 0; t < QEV_TONE_COUNT; ++t)
    for (int v : {350 + t, 440, 1000, 250, 500, 500, 0, 0}) s += std::string{char(v >> 8), char(v & 0xFF)};
  return s;
}

}  // namespace tephtest
