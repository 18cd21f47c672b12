// The NPU side: a unit's link-init binds its connection to the record its
// link number names when the tables give its address that unit type; other
// link-inits, silent and foreign connections are refused, a rightful binder
// takes the record over, and idle connections are capped.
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

// A link-init that cannot bind leaves its connection unbound: one line per
// address and reason however often it comes, the record untouched, and the
// bind wait closes the connection.
TEST_F(HeduNpu, LinkInitsThatCannotBindStayUnboundUntilTheBindWait) {
  int up = bind(0);
  LinkFrame rs;
  ASSERT_TRUE(readFrame(unit_, up, &rs));
  struct Case {
    const char* what;
    const char* from;
    uint32_t src;
    uint32_t link;
  };
  const Case cases[] = {
      {"link number 2", GWU_ADDR, gwuEnt_, 2},
      {"an ECU's link-init from the GWU's address", GWU_ADDR, entOf("EHEDU") | 0x03000000u, 1},
      {"a GWU for the ECU's link", GWU_ADDR, gwuEnt_, 1},
      {"a GWU's link-init from the ECU's address", ECU_ADDR, gwuEnt_, 0},
  };
  std::vector<int> conns;
  for (const Case& c : cases) {
    conns.push_back(dial(c.from));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(1, unit_.sendNext(conns.back(), c.src, entOf("NHEDU"), LINK_RQ_INIT, c.link));
  }
  auto t0 = std::chrono::steady_clock::now();
  runFor(300);
  for (size_t i = 0; i < conns.size(); ++i) EXPECT_FALSE(unit_.peerClosed(conns[i])) << cases[i].what;
  EXPECT_EQ(nullptr, g_GhedLinkInfo[IPC_LINK_MAIN2].tcp_conn);
  EXPECT_EQ(-1, g_GhedLinkInfo[IPC_LINK_MAIN2].systemType);
  ASSERT_TRUE(runUntil([&] {
    for (int c : conns)
      if (!unit_.peerClosed(c)) return false;
    return true;
  }, 4000)) << log_.text();
  EXPECT_GT(secondsSince(t0), 0.5);
  EXPECT_EQ(1, log_.countContaining("link_num(2) error"));
  EXPECT_EQ(2, log_.countContaining("link_num(1) error"));
  EXPECT_EQ(1, log_.countContaining("link_num(0) error"));
  EXPECT_TRUE(log_.mentions("link-init of system 3 from 127.0.31.2 for link_num(1) not bound"));
  // The link bound first stayed up through all of it.
  EXPECT_FALSE(unit_.peerClosed(up));
  EXPECT_EQ(1, g_GhedLinkInfo[IPC_LINK_MAIN].connected);
  EXPECT_EQ((std::vector<std::string>{"up 0"}), statusOf("EZUV"));
}

// A binder that passes takes the record over: the unit reconnecting wins
// over the half-open connection it left.
TEST_F(HeduNpu, ARightfulBinderTakesTheRecordOver) {
  int old = bind(0);
  LinkFrame rs;
  ASSERT_TRUE(readFrame(unit_, old, &rs));
  int fresh = bind(0);
  ASSERT_TRUE(readFrame(unit_, fresh, &rs)) << log_.text();
  EXPECT_EQ(LINK_RS_INIT, rs.head.msgId);
  EXPECT_EQ(1u, rs.head.seq) << "a new link numbers from 1";
  ASSERT_TRUE(runUntil([&] { return unit_.peerClosed(old); })) << log_.text();
  EXPECT_TRUE(log_.mentions("link_num=0 taken over: conn of 127.0.31.2 replaced by 127.0.31.2"));
  ASSERT_TRUE(runUntil([&] { return statusOf("EZUV").size() == 3; })) << log_.text();
  EXPECT_EQ((std::vector<std::string>{"up 0", "down 0", "up 0"}), statusOf("EZUV"));
  EXPECT_EQ(1, g_GhedLinkInfo[IPC_LINK_MAIN].connected);
}

TEST_F(HeduNpu, SilentForeignAndFloodingConnections) {
  int up = bind(0);
  LinkFrame rs;
  ASSERT_TRUE(readFrame(unit_, up, &rs));

  // Silent: closed after LINK_INIT_TOUT.  From an address of no system of
  // the tables, dialled after it: refused as it is accepted, so it is
  // closed while the silent one still waits for its link-init (left to the
  // time-out, it would be closed after the silent one).
  int silent = dial();
  int foreign = dial("127.0.31.77");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return unit_.peerClosed(foreign); }, 10000)) << log_.text();
  EXPECT_FALSE(unit_.peerClosed(silent)) << "the foreign connection waited out the link-init time-out";
  EXPECT_TRUE(log_.mentions("connection from 127.0.31.77 refused"));
  ASSERT_TRUE(runUntil([&] { return unit_.peerClosed(silent); }, 10000)) << log_.text();
  EXPECT_GT(secondsSince(t0), 0.5);

  // Frames on a connection no link-init bound: one line for all of them.
  int chatty = dial();
  for (int i = 0; i < 300; ++i) unit_.sendNext(chatty, gwuEnt_, entOf("NHEDU"), LINK_HEARTBEAT, 0);
  runFor(300);
  EXPECT_EQ(1, log_.countContaining("linkInfo == NULL, rx_msg->head.link_num=0")) << log_.text();

  // Idle connections of one address: only the newest 8 wait, and a unit of
  // that address still binds.  The bind wait is made long here, so only
  // that rule closes them however slowly a loaded machine accepts them: the
  // oldest 12 are closed as the newer ones come.
  g_GhedConfig.initTout = 600;
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(dial());
  ASSERT_TRUE(runUntil([&] {
    for (size_t i = 0; i + 8 < idle.size(); ++i)
      if (!unit_.peerClosed(idle[i])) return false;
    return true;
  })) << log_.text();
  size_t open = 0;
  for (int c : idle) open += unit_.peerClosed(c) ? 0 : 1;
  EXPECT_EQ(8u, open);
  EXPECT_TRUE(unit_.peerClosed(idle.front()));
  EXPECT_FALSE(unit_.peerClosed(idle.back()));
  int rightful = bind(0);
  ASSERT_TRUE(readFrame(unit_, rightful, &rs)) << log_.text();
  EXPECT_EQ(LINK_RS_INIT, rs.head.msgId);

  // A message of the bound link from another system's source is dropped.
  unit_.sendNext(rightful, 0x03050000, entOf("NHEDU"), LINK_RQ_INIT, 0);
  ASSERT_TRUE(runUntil([&] { return log_.mentions("from system 3 dropped"); })) << log_.text();
  EXPECT_FALSE(unit_.peerClosed(rightful));
  EXPECT_EQ(1, g_GhedLinkInfo[IPC_LINK_MAIN].connected);
}

}  // namespace
