// Link frames a real relay never sends: a header split over several
// segments, an absurd body length, a message for a local block.
#include "HeduFixture.h"

using namespace hedutest;

namespace {

// Every test here starts on a link that is already up: the link-init is answered and DEREZ has
// heard exactly one status, so the tests count statuses from 1.
class HeduFrames : public HeduInProc {
 protected:
  void SetUp() override {
    startRelay(2, "[LINK]\nLINK_INIT_DEAD 30\n");
    npuEnt_ = entOf("NHEDU");
    // Listens before the supervisor starts, so the relay's first dial finds the port open.
    ASSERT_EQ(1, npu_.listen(NPU_ADDR, linkPort_));
    localBlock("DEREZ");
    supervisorStarts();
    conn_ = acceptFrom(npu_);
    ASSERT_GE(conn_, 0);
    LinkFrame init;
    ASSERT_TRUE(readFrame(npu_, conn_, &init));
    answerInit(npu_, conn_, init, npuEnt_);
    ASSERT_TRUE(runUntil([&] { return statusOf("DEREZ").size() == 1; })) << log_.text();
  }
  LinkPeer npu_;
  uint32_t npuEnt_ = 0;
  int conn_ = -1;
};

TEST_F(HeduFrames, AHeaderInPiecesIsOneMessage) {
  LinkHead beat = {npuEnt_, swcOwnEntityID, 7, 0, LINK_HEARTBEAT, 0};
  std::string bytes = linkHeadBytes(beat);
  for (size_t at = 0; at < bytes.size(); at += 5) {
    ASSERT_EQ(1, npu_.sendRaw(conn_, bytes.substr(at, 5)));
    // The pause lets the relay read each 5-byte piece separately; sent back to back, they could
    // arrive as one segment.
    runFor(20);
  }
  // Only this header carries sequence 7, so seq_rx reaches 7 only once the pieces are joined with
  // that field intact.
  ASSERT_TRUE(runUntil([] { return g_GhedLinkInfo[IPC_LINK_MAIN].seq_rx == 7; })) << log_.text();
  EXPECT_FALSE(npu_.peerClosed(conn_));
}

TEST_F(HeduFrames, AnAbsurdBodyLengthEndsTheLink) {
  // 0xFFFFFFF0 is -16 as a signed number, and adding a header length of 16 or more wraps it past
  // zero.
  LinkHead bad = {npuEnt_, swcOwnEntityID, 2, 0xFFFFFFF0u, LINK_HEARTBEAT, 0};
  ASSERT_EQ(1, npu_.sendRaw(conn_, linkHeadBytes(bad)));
  ASSERT_TRUE(runUntil([&] { return npu_.peerClosed(conn_); })) << log_.text();
  EXPECT_TRUE(log_.mentions("socket mReadBodyLen("));
  ASSERT_TRUE(runUntil([&] { return statusOf("DEREZ").size() == 2; }));
  EXPECT_EQ("down 0", statusOf("DEREZ")[1]);
  EXPECT_EQ(30, g_GhedLinkInfo[IPC_LINK_MAIN].init_dead);
}

TEST_F(HeduFrames, AMessageForALocalBlockIsDeliveredAndCountsForLiveness) {
  // The link-init answer took sequence 1, so this message is number 2, as seq_rx and the delivered
  // header both show.
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("DEREZ"), 0x01000099, 0, "abcd"));
  ASSERT_TRUE(runUntil([&] { return relayedTo("DEREZ").size() == 1; })) << log_.text();
  EXPECT_EQ(2u, g_GhedLinkInfo[IPC_LINK_MAIN].seq_rx);
  GhedMsgHead want = {0x01070000, entOf("DEREZ"), 2, 4, 0x01000099, 0};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&want), sizeof want) + "abcd", relayedTo("DEREZ")[0]);
}

}  // namespace
