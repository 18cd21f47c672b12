// The NPU side: a unit's link-init binds its connection to the record its
// link number names; other link numbers, second binders, silent and
// foreign connections are refused.
#include "HeduFixture.h"

using namespace hedutest;

namespace {

class HeduNpu : public HeduInProc {
 protected:
  void SetUp() override {
    startRelay(1, "[LINK]\nLINK_INIT_TOUT 1\n");
    supervisorStarts();
    gwuEnt_ = entOf("GHEDU");
  }
  int dial(const std::string& from = GWU_ADDR) {
    int c = -1;
    runUntil([&] { return (c = unit_.connect(NPU_ADDR, linkPort_, from)) >= 0; });
    return c;
  }
  int bind(uint32_t linkNum) {
    int c = dial();
    EXPECT_GE(c, 0);
    EXPECT_EQ(1, unit_.sendNext(c, gwuEnt_, entOf("NHEDU"), LINK_RQ_INIT, linkNum));
    return c;
  }
  LinkPeer unit_;
  uint32_t gwuEnt_ = 0;
};

TEST_F(HeduNpu, LinkInitBindsAndIsAnswered) {
  int c = bind(0);
  LinkFrame rs;
  ASSERT_TRUE(readFrame(unit_, c, &rs)) << log_.text();
  LinkHead want = {swcOwnEntityID, gwuEnt_, 1, 0, LINK_RS_INIT, 0};
  EXPECT_EQ(linkHeadBytes(want), rs.wire);
  ASSERT_TRUE(runUntil([&] { return statusOf("EZUV").size() == 1; }));
  EXPECT_EQ("up 0", statusOf("EZUV")[0]);
  EXPECT_EQ(2, g_GhedLinkInfo[IPC_LINK_MAIN].systemType);
  LinkFrame beat;
  ASSERT_TRUE(readFrame(unit_, c, &beat, 2500));
  EXPECT_EQ(LINK_HEARTBEAT, beat.head.msgId);
  EXPECT_EQ(2u, beat.head.seq);
}

TEST_F(HeduNpu, RefusedConnections) {
  int up = bind(0);
  LinkFrame rs;
  ASSERT_TRUE(readFrame(unit_, up, &rs));

  // Link number 2: one line, then closed.
  int two = bind(2);
  unit_.sendNext(two, gwuEnt_, entOf("NHEDU"), LINK_RQ_INIT, 2);
  ASSERT_TRUE(runUntil([&] { return unit_.peerClosed(two); })) << log_.text();
  EXPECT_EQ(1, log_.countContaining("link_num(2) error"));

  // A second binder of the record that is up.
  int second = bind(0);
  ASSERT_TRUE(runUntil([&] { return unit_.peerClosed(second); })) << log_.text();
  EXPECT_TRUE(log_.mentions("second binder"));

  // Silent: closed after LINK_INIT_TOUT.
  int silent = dial();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return unit_.peerClosed(silent); }, 4000)) << log_.text();
  EXPECT_GT(secondsSince(t0), 0.5);

  // From an address of no system of the tables: closed at once.
  int foreign = dial("127.0.31.77");
  ASSERT_TRUE(runUntil([&] { return unit_.peerClosed(foreign); }, 500)) << log_.text();
  EXPECT_TRUE(log_.mentions("connection from 127.0.31.77 refused"));

  // A message of the bound link from another system's source is dropped.
  unit_.sendNext(up, 0x03050000, entOf("NHEDU"), LINK_RQ_INIT, 0);
  ASSERT_TRUE(runUntil([&] { return log_.mentions("from system 3 dropped"); })) << log_.text();
  EXPECT_FALSE(unit_.peerClosed(up));
  EXPECT_EQ(1, g_GhedLinkInfo[IPC_LINK_MAIN].connected);
}

}  // namespace
