// A GWU's relay against the scripted NPU: the first link header, link-init,
// the link status its local blocks hear, the link heartbeat, the liveness
// watch, the switch-over to the secondary NPU and back, and the GWU-all
// fallback.
#include <arpa/inet.h>

#include "HeduFixture.h"

using namespace hedutest;

namespace {

class HeduGwu : public HeduInProc {
 protected:
  void start(const std::string& config = "") {
    startRelay(2, config);
    npuEnt_ = entOf("NHEDU");
    ASSERT_EQ(1, npu_.listen(NPU_ADDR, linkPort_));
  }
  // Brings the link up: accepts, reads the link-init, answers.
  int linkUp(LinkPeer& peer, LinkFrame* init = nullptr) {
    int c = acceptFrom(peer);
    EXPECT_GE(c, 0) << log_.text();
    LinkFrame f;
    EXPECT_TRUE(readFrame(peer, c, &f));
    EXPECT_EQ(LINK_RQ_INIT, f.head.msgId);
    answerInit(peer, c, f, npuEnt_);
    if (init != nullptr) *init = f;
    return c;
  }
  LinkPeer npu_;
  uint32_t npuEnt_ = 0;
};

TEST_F(HeduGwu, FirstHeaderLinkInitAndStatusToEveryLocalBlock) {
  start();
  for (const char* b : {"DEREZ", "ETEPH", "EFAROX"}) localBlock(b);
  supervisorStarts();
  // Dialled at the start-up notification; connected before any link was up:
  // no status yet.
  ASSERT_TRUE(runUntil([] {
    return cmBlk.table[HEDU_ROW_VORN].conn && cmBlk.table[HEDU_ROW_TEPH].conn && cmBlk.table[HEDU_ROW_FAROX].conn;
  })) << log_.text();
  runFor(100);
  for (const char* b : {"EZUV", "DEREZ", "ETEPH", "EFAROX"}) EXPECT_TRUE(statusOf(b).empty()) << b;

  LinkFrame init;
  int c = linkUp(npu_, &init);
  // src, dest NHEDU, sequence 1001, bodyLen 0, link-init, link number 0.
  LinkHead want = {swcOwnEntityID, npuEnt_, 1001, 0, LINK_RQ_INIT, 0};
  EXPECT_EQ(linkHeadBytes(want), init.wire);
  EXPECT_EQ(0x02050000u, swcOwnEntityID);
  EXPECT_EQ(0x01050000u, npuEnt_);

  ASSERT_TRUE(runUntil([&] { return statusOf("EFAROX").size() == 1; })) << log_.text();
  for (const char* b : {"EZUV", "DEREZ", "ETEPH", "EFAROX"}) {
    SCOPED_TRACE(b);
    ASSERT_EQ(1u, heard[entOf(b)].size());
    const Heard& h = heard[entOf(b)][0];
    EXPECT_EQ(IPCS_nfIpcStatus, h.msgId);
    EXPECT_EQ(108u, h.len);
    EXPECT_EQ(1u, word(h.body, 0));
    EXPECT_EQ(0u, word(h.body, 4));
    EXPECT_EQ(std::string(NPU_ADDR), std::string(h.body.c_str() + 8));
    EXPECT_EQ(std::string(100 - strlen(NPU_ADDR), '\0'), h.body.substr(8 + strlen(NPU_ADDR)));
  }
  EXPECT_EQ(1, g_GhedLinkInfo[IPC_LINK_MAIN].connected);
  (void)c;
}

TEST_F(HeduGwu, LaterBlockGetsStatusAtOnceAndHeartbeatsRise) {
  start();
  supervisorStarts();
  int c = linkUp(npu_);
  ASSERT_TRUE(runUntil([&] { return statusOf("EZUV").size() == 1; })) << log_.text();
  // The line-card block starts listening only now: the relay's connection
  // comes up and the block hears the state at once.
  localBlock("DEREZ");
  ASSERT_TRUE(runUntil([&] { return statusOf("DEREZ").size() == 1; }, 5000)) << log_.text();
  EXPECT_EQ("up 0", statusOf("DEREZ")[0]);

  // Heartbeats every second, numbered on from the link-init.
  useTestClock();
  std::vector<LinkFrame> beats;
  std::vector<double> at;
  double t0 = testClockSeconds();
  ASSERT_TRUE(runUntil([&] {
    LinkFrame f;
    while (npu_.tryRead(c, &f)) {
      beats.push_back(f);
      at.push_back(testClockSeconds() - t0);
    }
    return beats.size() >= 8;
  }, 60000));
  for (size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(LINK_HEARTBEAT, beats[i].head.msgId);
    EXPECT_EQ(npuEnt_, beats[i].head.dest);
    EXPECT_EQ(1002 + i, beats[i].head.seq);
  }
  // The last few arrived while the test watched: one a second.
  double spacing = (at[7] - at[5]) / 2;
  EXPECT_NEAR(1.0, spacing, 0.05);
}

TEST_F(HeduGwu, SilentPeerIsDroppedWithinTheDeadTimeAndRedialledAfterInitDead) {
  start("[LINK]\nLINK_WARN_TIME 1\nLINK_DEAD_TIME 2\nLINK_INIT_DEAD 2\n");
  localBlock("DEREZ");
  supervisorStarts();
  int c = linkUp(npu_);
  ASSERT_TRUE(runUntil([&] { return statusOf("DEREZ").size() == 1; })) << log_.text();
  // The peer says nothing more: dropped after the tick that finds the
  // count at the dead time (3 ticks after the last receipt).
  useTestClock();
  double t0 = testClockSeconds();
  ASSERT_TRUE(runUntil([&] { return npu_.peerClosed(c); }, 60000)) << log_.text();
  double dropped = testClockSeconds() - t0;
  EXPECT_GT(dropped, 2.5);
  EXPECT_LT(dropped, 4.5);
  EXPECT_TRUE(log_.mentions("RX OAMS_rqHeartbeat - warn : link_num=0"));
  EXPECT_TRUE(log_.mentions("RX OAMS_rqHeartbeat - error : link_num=0"));
  ASSERT_TRUE(runUntil([&] { return statusOf("DEREZ").size() == 2; }));
  EXPECT_EQ("down 0", statusOf("DEREZ")[1]);
  // The next connection after LINK_INIT_DEAD + 1 ticks of LINK_SETUP.
  t0 = testClockSeconds();
  int again = acceptFrom(npu_, 60000);
  ASSERT_GE(again, 0);
  double redial = testClockSeconds() - t0;
  EXPECT_GT(redial, 1.5);
  EXPECT_LT(redial, 4.5);
  LinkFrame f;
  ASSERT_TRUE(readFrame(npu_, again, &f));
  EXPECT_EQ(LINK_RQ_INIT, f.head.msgId);
  EXPECT_EQ(1001u, f.head.seq) << "numbering restarts with the link";
}

TEST_F(HeduGwu, SwitchOverToTheSecondaryNpuAndBack) {
  start("[LINK]\nLINK_INIT_DEAD 1\n");
  supervisorStarts();
  LinkPeer npu2;
  ASSERT_EQ(1, npu2.listen(NPU2_ADDR, linkPort_));
  int c1 = linkUp(npu_);
  ASSERT_TRUE(runUntil([&] { return statusOf("EZUV").size() == 1; })) << log_.text();

  // The primary NPU goes away: the unit links to the secondary.
  npu_.closeAll();
  npu_.stopListening();
  int c2 = -1;
  ASSERT_TRUE(runUntil([&] { return (c2 = npu2.tryAccept()) >= 0; }, 8000)) << log_.text();
  LinkFrame init;
  ASSERT_TRUE(readFrame(npu2, c2, &init));
  EXPECT_EQ(LINK_RQ_INIT, init.head.msgId);
  EXPECT_EQ(0u, init.head.linkNum) << "the unit's own link number";
  answerInit(npu2, c2, init, npuEnt_);
  ASSERT_TRUE(runUntil([&] { return statusOf("EZUV").size() == 3; })) << log_.text();
  EXPECT_EQ((std::vector<std::string>{"up 0", "down 0", "up 1"}), statusOf("EZUV"));
  // The supervisor hears of the NPU change, with the unit's link type,
  // before the new link's status.
  std::vector<Heard>& zuv = heard[entOf("EZUV")];
  ASSERT_EQ(4u, zuv.size());
  EXPECT_EQ(OAMS_nfNpuRestart, zuv[2].msgId);
  EXPECT_EQ(4u, zuv[2].len);
  EXPECT_EQ(uint32_t(heduOwnLinkType), word(zuv[2].body, 0));
  EXPECT_EQ(std::string(NPU2_ADDR), std::string(zuv[3].body.c_str() + 8));

  // The primary is back: the unit links to it again and gives up the
  // secondary.
  ASSERT_EQ(1, npu_.listen(NPU_ADDR, linkPort_));
  int back = acceptFrom(npu_, 8000);
  ASSERT_GE(back, 0) << log_.text();
  ASSERT_TRUE(runUntil([&] { return npu2.peerClosed(c2); })) << log_.text();
  LinkFrame again;
  ASSERT_TRUE(readFrame(npu_, back, &again));
  answerInit(npu_, back, again, npuEnt_);
  ASSERT_TRUE(runUntil([&] { return statusOf("EZUV").size() == 5; })) << log_.text();
  EXPECT_EQ((std::vector<std::string>{"up 0", "down 0", "up 1", "down 1", "up 0"}), statusOf("EZUV"));
  int restarts = 0;
  for (const Heard& h : heard[entOf("EZUV")]) restarts += h.msgId == OAMS_nfNpuRestart;
  EXPECT_EQ(2, restarts);
  EXPECT_EQ(1, g_GhedLinkInfo[IPC_LINK_MAIN].connected);
  EXPECT_EQ(HEDU_LINK_NEVER, g_GhedLinkInfo[IPC_LINK_MAIN2].connected);
  EXPECT_EQ(-1, g_GhedLinkInfo[IPC_LINK_MAIN2].timer_id[GHED_TIMER_IDX_LINK_SETUP]) << "the secondary stops";
  (void)c1;
}

TEST_F(HeduGwu, LossOfTheSecondaryWhilePrimaryIsDownReportsDown) {
  start("[LINK]\nLINK_INIT_DEAD 1\n");
  supervisorStarts();
  LinkPeer npu2;
  ASSERT_EQ(1, npu2.listen(NPU2_ADDR, linkPort_));
  npu_.stopListening();
  int c2 = acceptFrom(npu2, 8000);
  ASSERT_GE(c2, 0) << log_.text();
  LinkFrame init;
  ASSERT_TRUE(readFrame(npu2, c2, &init));
  answerInit(npu2, c2, init, npuEnt_);
  ASSERT_TRUE(runUntil([&] { return !statusOf("EZUV").empty() && statusOf("EZUV").back() == "up 1"; }))
      << log_.text();
  npu2.closeAll();
  ASSERT_TRUE(runUntil([&] { return statusOf("EZUV").back() == "down 1"; })) << log_.text();
}

}  // namespace
