// The fault-injection test mode on a GWU's relay: the draws of the
// generator from its start state, drops by percentage, delays of whole
// messages in both directions, the file read every second, and a file the
// relay must not trust.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "HeduFixture.h"

using namespace hedutest;

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 11 + 5) & 0xFF);
  return s;
}

class HeduMaltroMode : public HeduInProc {
 protected:
  void start(const std::string& ini, mode_t mode = 0600) {
    startRelay(2, "[LINK]\nLINK_INIT_DEAD 30\n");
    sb_.makeDir("/tmp");
    maltro_ = sb_.path("/tmp/MALTRO.ini");
    if (!ini.empty()) {
      testWriteFile(maltro_, ini);
      chmod(maltro_.c_str(), mode);
    }
    ASSERT_EQ(1, npu_.listen(NPU_ADDR, linkPort_));
    teph_ = localBlock("ETEPH");
    vorn_ = localBlock("DEREZ");
    supervisorStarts();
    conn_ = acceptFrom(npu_);
    ASSERT_GE(conn_, 0) << log_.text();
    LinkFrame init;
    ASSERT_TRUE(readFrame(npu_, conn_, &init));
    npu_.sendNext(conn_, entOf("NHEDU"), init.head.src, LINK_RS_INIT, 0);
    ASSERT_TRUE(runUntil([&] { return statusOf("ETEPH").size() == 1; }, 5000)) << log_.text();
  }
  void waitRead(const std::string& line) {
    ASSERT_TRUE(runUntil([&] { return log_.mentions(line); }, 3000)) << log_.text();
  }
  // Relayed frames (not heartbeats) that arrive until `quietMs` pass without one.
  std::vector<LinkFrame> drain(int quietMs) {
    std::vector<LinkFrame> out;
    LinkFrame f;
    while (runUntil([&] { return npu_.tryRead(conn_, &f); }, quietMs))
      if (f.head.msgId != LINK_HEARTBEAT) out.push_back(f);
    return out;
  }
  LinkPeer npu_;
  int conn_ = -1;
  CeEntity* teph_ = nullptr;
  CeEntity* vorn_ = nullptr;
  std::string maltro_;
};

TEST_F(HeduMaltroMode, DropsFollowTheGeneratorFromItsStartState) {
  start("[IPC]\nIPC_TX_ERR 30\nIPC_RX_ERR 0\nIPC_DELAY 0\n");
  waitRead("IPC_TX_ERR = 30");
  const uint32_t n = 2000;
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x03080000 + i, 0, "m"));
    if (i % 50 == 49) runFor(5);
  }
  std::vector<LinkFrame> got = drain(700);
  int dropped = log_.countContaining("[cb_rqIPCMsgRelay] TX Message dropped");
  EXPECT_EQ(n, got.size() + uint32_t(dropped));
  // 30 of the 101 draws drop: within five standard deviations of n * 30/101.
  double p = 30.0 / 101.0, mean = n * p, sd = std::sqrt(n * p * (1 - p));
  EXPECT_NEAR(double(dropped), mean, 5 * sd);

  // Every decision took the next value of the generator from state 0, and
  // each drop had a draw below 30.
  uint32_t state = 0;
  int belowThirty = 0;
  std::vector<std::string> draws = log_.linesFrom("random value : ");
  ASSERT_GT(draws.size(), n);
  for (const std::string& d : draws) {
    state = state * 1103515245u + 12345u;
    int want = int((state >> 16) & 0x7FFF) % 101;
    ASSERT_EQ("random value : " + std::to_string(want), d);
  }
  for (const std::string& line : log_.lines()) {
    size_t at = line.find("[cb_rqIPCMsgRelay] Tx random value : ");
    if (at != std::string::npos && std::stoi(line.substr(at + 37)) < 30) ++belowThirty;
  }
  EXPECT_EQ(dropped, belowThirty);
  // What went out kept its order.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].head.msgId, got[i].head.msgId);
}

TEST_F(HeduMaltroMode, DelaysCarryWholeMessagesBothWays) {
  start("[IPC]\nIPC_TX_ERR 0\nIPC_RX_ERR 0\nIPC_DELAY 3\n");
  waitRead("IPC_DELAY = 3");
  // The delay counts tenths of a second: 0.3 s, one timer per message.
  ASSERT_NE(nullptr, g_pMALTROTmEntity);
  EXPECT_EQ(SK_PTM_100MSEC, g_pMALTROTmEntity->mUnit);
  std::string big = pattern(4000);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x03080001, 0, big));
  LinkFrame f;
  do {
    ASSERT_TRUE(runUntil([&] { return npu_.tryRead(conn_, &f); }, 20000)) << log_.text();
  } while (f.head.msgId == LINK_HEARTBEAT);
  EXPECT_GE(secondsSince(t0), 0.2);
  EXPECT_EQ(big, f.body);
  EXPECT_EQ(0x03080001u, f.head.msgId);
  EXPECT_EQ(1, log_.countContaining("MALTROTxCallMsgTimer Attach OK. skPTmSet OK. tmID("));

  // Received: delayed as well, and handed on whole.
  t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(1, npu_.sendNext(conn_, entOf("NHEDU"), entOf("DEREZ"), 0x03080002, 0, big));
  ASSERT_TRUE(runUntil([&] { return relayedTo("DEREZ").size() == 1; }, 20000)) << log_.text();
  EXPECT_GE(secondsSince(t0), 0.2);
  EXPECT_EQ(big, relayedTo("DEREZ")[0].substr(HEDU_HEAD_LEN));

  // Without the timer service no delay can be armed: reported as not sent.
  skPTmClose(g_pMALTROTmEntity);
  g_pMALTROTmEntity = nullptr;
  GhedMsgHead beat = {swcOwnEntityID, entOf("NHEDU"), 0, 0, OAMS_rqHeartbeat, 0};
  EXPECT_EQ(0, gheduUtilSendMsgToGhedLink(&g_GhedLinkInfo[IPC_LINK_MAIN], &beat, nullptr, 1));
}

TEST_F(HeduMaltroMode, RemovingTheFileRestoresDelivery) {
  start("[IPC]\nIPC_TX_ERR 0\n");
  waitRead("IPC_TX_ERR = 0");
  // Everything dropped from now on (the link came up before).
  testWriteFile(maltro_, "[IPC]\nIPC_TX_ERR 101\nIPC_RX_ERR 101\n");
  waitRead("IPC_RX_ERR = 101");
  EXPECT_TRUE(log_.mentions("cannot read IPC_DELAY : set 0(Default)"));
  ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x03080003, 0, "gone"));
  ASSERT_EQ(1, npu_.sendNext(conn_, entOf("NHEDU"), entOf("DEREZ"), 0x03080004, 0, "gone"));
  ASSERT_TRUE(runUntil([&] { return log_.mentions("[gheduTcpMsgHandler] RX Message dropped"); })) << log_.text();
  EXPECT_TRUE(drain(300).empty());

  ASSERT_EQ(0, unlink(maltro_.c_str()));
  waitRead("cannot read IPC_TX_ERR : set 0(Default)");
  ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x03080005, 0, "back"));
  ASSERT_EQ(1, npu_.sendNext(conn_, entOf("NHEDU"), entOf("DEREZ"), 0x03080006, 0, "back"));
  std::vector<LinkFrame> got = drain(500);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("back", got[0].body);
  ASSERT_TRUE(runUntil([&] { return relayedTo("DEREZ").size() == 1; })) << log_.text();
  EXPECT_EQ("back", relayedTo("DEREZ")[0].substr(HEDU_HEAD_LEN));
}

TEST_F(HeduMaltroMode, AFileOthersMayWriteLeavesTheModeOff) {
  start("[IPC]\nIPC_TX_ERR 101\n", 0622);
  EXPECT_TRUE(log_.mentions("[cb_nfStartup] MALTRO mode Disable"));
  ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x03080007, 0, "through"));
  std::vector<LinkFrame> got = drain(300);
  ASSERT_EQ(1u, got.size());
  EXPECT_FALSE(log_.mentions("random value"));
}

}  // namespace
