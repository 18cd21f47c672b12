// Received messages keep the loop's order and budget: whatever a read took
// off the socket, each message reaches its handler from the read group of
// a pass, after that pass's timers, and counts against the budget; sends on
// an idle connection go out at once.
#include <map>

#include "CeTestWorld.h"

using namespace cetest;

namespace {

class CeLoopOrderTest : public World {
 protected:
  // Raw clients of server, one for each of count entities above ENT_A.
  std::vector<int> rawClients(CeConn* server, int count) {
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
      int fd = rawClient(server, ENT_A + 1 + uint32_t(i));
      if (fd < 0) {
        ADD_FAILURE() << "client " << i << " not connected";
        break;
      }
      peers.push_back(fd);
    }
    return peers;
  }

  // Loop passes until the handlers saw `want` messages (the handler counts
  // each in *inPass) or `seconds` ran out; each pass stays within the budget
  // of 101 call-backs.  The messages of the busiest pass; the messages seen
  // and the passes run go to *total and *passes.
  int passesWithinBudget(size_t want, int seconds, int* inPass, size_t* total, int* passes) {
    int busiest = 0;
    *total = 0;
    *passes = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (*total < want && std::chrono::steady_clock::now() < end) {
      *inPass = 0;
      int called = pass(2);
      EXPECT_LE(called, 101);
      EXPECT_LE(*inPass, 101);
      busiest = std::max(busiest, *inPass);
      *total += size_t(*inPass);
      ++*passes;
    }
    return busiest;
  }
};

// What happened, in order: "m<param1>" for a message, "T" for the timer,
// "L" for the loop-back message.
std::vector<std::string> events;

void timerFired(SkSensorTimer*) { events.push_back("T"); }

struct SlotCase {
  const char* name;
  bool timerBelowLoopBack;  // the handler's timer gets a lower slot than the loop-back's delivery timer
};

class CeTimerSlotTest : public CeLoopOrderTest, public ::testing::WithParamInterface<SlotCase> {};

}  // namespace

// Three messages in one segment: message 1's handler arms a 0-ms timer and
// sends itself a loop-back message; both come before message 2, whatever
// the slot of the timer.
TEST_P(CeTimerSlotTest, TimerAndLoopBackOfMessageOneComeBeforeMessageTwo) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* conn = nullptr;
  int fd = rawClient(server, ENT_A, &conn);
  ASSERT_NE(nullptr, conn);
  CeConn* loop = b->requestConnection(ENT_B, "", 0, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, loop);
  stepMs(10);
  pass();
  ASSERT_EQ(CeCONNECTED, loop->state);
  std::vector<SkSensorTimer*> fillers;
  if (!GetParam().timerBelowLoopBack) {
    // Idle timers take every free slot below the loop-back's.
    SkSensorTimer idle(nullptr, 1000, 0, nullptr, 0, 3000, 3);
    idle.mEnabled = 0;
    for (SkSensorTimer* t = nullptr; t == nullptr || t->mId < loop->mSensorTimer->mId;) {
      ASSERT_NE(nullptr, t = SkWorld::sRegisterTimer(&idle));
      fillers.push_back(t);
    }
  }

  events.clear();
  SkSensorTimer* armed = nullptr;
  onMsg = [&](CeMsg* msg, CeEntity*, CeConn* c) {
    if (c == loop) {
      events.push_back("L");
      return;
    }
    events.push_back("m" + std::to_string(msg->head.param1));
    if (msg->head.param1 != 1) return;
    SkSensorTimer t(timerFired, 0, 0, nullptr, 1, 3000, 3);
    armed = SkWorld::sRegisterTimer(&t);
    ASSERT_NE(nullptr, armed);
    CeMsgBuf back;
    fillMsg(&back, TEST_MSG_B, "back", 99);
    EXPECT_EQ(1, loop->send(&back));
  };
  if (!fillers.empty()) SkWorld::sUnregisterTimer(fillers.back());  // the handler's timer lands above the loop-back's
  rawWrite(fd, wireMsg(TEST_MSG_A, "one", 1) + wireMsg(TEST_MSG_A, "two", 2) + wireMsg(TEST_MSG_A, "three", 3));
  ASSERT_TRUE(runUntil([&] { return events.size() >= 5; }));
  ASSERT_NE(nullptr, armed);
  EXPECT_EQ(GetParam().timerBelowLoopBack, armed->mId < loop->mSensorTimer->mId);
  if (GetParam().timerBelowLoopBack)
    EXPECT_EQ((std::vector<std::string>{"m1", "T", "L", "m2", "m3"}), events);
  else
    EXPECT_EQ((std::vector<std::string>{"m1", "L", "T", "m2", "m3"}), events);
  // The segment's messages come from the read group, one per pass.
  settle();
  EXPECT_EQ(5u, events.size());
  EXPECT_EQ(0, SkWorld::sRdPending(conn->fd));
}

INSTANTIATE_TEST_SUITE_P(Slots, CeTimerSlotTest,
                         ::testing::Values(SlotCase{"TimerBelowLoopBack", true}, SlotCase{"TimerAboveLoopBack", false}),
                         [](const ::testing::TestParamInfo<SlotCase>& info) { return info.param.name; });

// While whole messages wait in a connection's buffer the loop only polls,
// and once they are out it waits again.
TEST_F(CeLoopOrderTest, BufferedMessagesKeepTheWaitAPoll) {
  // No room for a second call-back in a pass, so the second message stays
  // buffered behind the first.
  SkWorld::sMaxEventsPerRound = 0;
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* conn = nullptr;
  int fd = rawClient(server, ENT_A, &conn);
  ASSERT_NE(nullptr, conn);
  rawWrite(fd, wireMsg(TEST_MSG_A, "one", 1) + wireMsg(TEST_MSG_A, "two", 2));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 1; }));
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  EXPECT_EQ(0, timeout.tv_sec);
  EXPECT_EQ(0, timeout.tv_usec);
  // Not readable any more: the message waits in user space.
  struct timeval zero = {0, 0};
  int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &zero);
  EXPECT_EQ(0, ready);
  EXPECT_EQ(1, SkWorld::sDispatch(&rd, &wr, &ex, &timeout, ready));
  ASSERT_EQ(2u, msgsSeen.size());
  EXPECT_EQ(2u, msgsSeen[1].head.param1);
  timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  // No longer a poll: the wait is for ever, or until the sweep of the line
  // counts the passes held back (seconds away).
  EXPECT_TRUE(SkWorld::sWaitIsForever(&timeout) || timeout.tv_sec >= 1)
      << timeout.tv_sec << " s " << timeout.tv_usec << " us";
}

// 150 connections with three messages each in one segment: every pass runs
// at most 101 descriptor call-backs, and every message arrives in order.
TEST_F(CeLoopOrderTest, BufferedInputCountsAgainstTheBudget) {
  const int conns = 150;
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  std::vector<int> peers = rawClients(server, conns);
  ASSERT_EQ(size_t(conns), peers.size());
  std::map<uint32_t, std::vector<uint32_t>> bySender;
  int inPass = 0;
  onMsg = [&](CeMsg* msg, CeEntity*, CeConn* c) {
    bySender[c->remoteEntId].push_back(msg->head.param1);
    ++inPass;
  };
  for (int fd : peers)
    rawWrite(fd, wireMsg(TEST_MSG_A, "a", 1) + wireMsg(TEST_MSG_A, "bb", 2) + wireMsg(TEST_MSG_A, "ccc", 3));

  size_t total = 0;
  int passes = 0;
  int busiest = passesWithinBudget(size_t(conns) * 3, 10, &inPass, &total, &passes);
  ASSERT_EQ(size_t(conns) * 3, total);
  EXPECT_EQ(101, busiest) << "the budget, not the connection count, bounds a pass";
  EXPECT_GE(passes, 5);
  ASSERT_EQ(size_t(conns), bySender.size());
  for (const auto& entry : bySender) EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), entry.second) << entry.first;
}

// The whole messages one read took off a connection reach their handlers
// in the same pass while nothing else is due: one pass, not one each.
TEST_F(CeLoopOrderTest, ReadAheadMessagesOfOneConnectionGoInOnePass) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  int fd = rawClient(server, ENT_A);
  std::string segment;
  for (uint32_t i = 1; i <= 50; ++i) segment += wireMsg(TEST_MSG_A, std::string(i, 'x'), i);
  rawWrite(fd, segment);
  ASSERT_TRUE(runUntil([&] { return !msgsSeen.empty(); }));
  ASSERT_EQ(50u, msgsSeen.size());
  for (uint32_t i = 1; i <= 50; ++i) EXPECT_EQ(i, msgsSeen[i - 1].head.param1);
  EXPECT_EQ(0, SkWorld::sRdPending(fd));
}

// 150 connections with 50 messages each in one segment: no pass runs more
// than 101 call-backs, every connection's messages arrive in order, and the
// 0-ms timer that a connection's first message arms runs before its second.
TEST_F(CeLoopOrderTest, ManyConnectionsFullOfMessagesKeepBudgetOrderAndTimers) {
  const int conns = 150;
  const uint32_t perConn = 50;
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  std::vector<int> peers = rawClients(server, conns);
  ASSERT_EQ(size_t(conns), peers.size());
  // Per sender: its message numbers, 0 for its timer.
  static std::map<uintptr_t, std::vector<uint32_t>> seen;
  seen.clear();
  int inPass = 0;
  onMsg = [&](CeMsg* msg, CeEntity*, CeConn* c) {
    seen[c->remoteEntId].push_back(msg->head.param1);
    ++inPass;
    if (msg->head.param1 != 1) return;
    SkSensorTimer t([](SkSensorTimer* timer) { seen[reinterpret_cast<uintptr_t>(timer->mUserPtr)].push_back(0); },
                    0, 0, reinterpret_cast<void*>(uintptr_t(c->remoteEntId)), 1, 3000, 3);
    ASSERT_NE(nullptr, SkWorld::sRegisterTimer(&t));
  };
  for (int fd : peers) {
    std::string segment;
    for (uint32_t i = 1; i <= perConn; ++i) segment += wireMsg(TEST_MSG_A, "m", i);
    rawWrite(fd, segment);
  }

  size_t total = 0;
  int passes = 0;
  int busiest = passesWithinBudget(size_t(conns) * perConn, 20, &inPass, &total, &passes);
  ASSERT_EQ(size_t(conns) * perConn, total);
  EXPECT_EQ(101, busiest);
  settle();
  std::vector<uint32_t> want = {1, 0};
  for (uint32_t i = 2; i <= perConn; ++i) want.push_back(i);
  ASSERT_EQ(size_t(conns), seen.size());
  for (const auto& entry : seen) ASSERT_EQ(want, entry.second) << std::hex << entry.first;
}

// A handler that sends more in one pass than the write record holds: the
// peer gets every message whole and in order.
TEST_F(CeLoopOrderTest, APassThatSendsMoreThanTheWriteRecordHoldsKeepsOrder) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  int fd = rawClient(server, ENT_A);
  const uint32_t count = 300, bodyLen = 1000;
  onMsg = [&](CeMsg*, CeEntity*, CeConn* c) {
    CeMsgBuf* reply = new CeMsgBuf;
    for (uint32_t i = 1; i <= count; ++i) {
      fillMsg(reply, TEST_MSG_B, std::string(bodyLen, char('a' + i % 26)), i);
      EXPECT_EQ(1, c->send(reply)) << i;
    }
    delete reply;
  };
  rawWrite(fd, wireMsg(TEST_MSG_A, "go", 1));
  const size_t each = CE_MSG_HEAD_LEN + bodyLen;
  std::string bytes = rawRead(fd, count * each, 10000);
  ASSERT_EQ(count * each, bytes.size());
  for (uint32_t i = 1; i <= count; ++i) {
    CeMsgHead h;
    memcpy(&h, bytes.data() + (i - 1) * each, sizeof h);
    ceMsgHeadToHost(&h);
    ASSERT_EQ(i, h.param1);
    ASSERT_EQ(bodyLen, h.bodyLen);
    ASSERT_EQ(char('a' + i % 26), bytes[(i - 1) * each + CE_MSG_HEAD_LEN]) << i;
  }
}

// Two sends in one pass on an idle connection are both on the wire before
// the sender's next pass; behind a busy socket they queue and keep order.
TEST_F(CeLoopOrderTest, SendsOfOnePassOnAnIdleConnectionGoOutAtOnce) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* conn = nullptr;
  int fd = rawClient(server, ENT_A, &conn);
  ASSERT_NE(nullptr, conn);
  onMsg = [&](CeMsg*, CeEntity*, CeConn* c) {
    for (uint32_t i = 1; i <= 2; ++i) {
      CeMsgBuf reply;
      fillMsg(&reply, TEST_MSG_B, std::string(i * 5, 'r'), i);
      EXPECT_EQ(1, c->send(&reply));
    }
    EXPECT_FALSE(c->writePending());
  };
  rawWrite(fd, wireMsg(TEST_MSG_A, "ask", 7));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 1; }));
  // No further pass: the peer reads both replies now.
  std::string want = wireMsg(TEST_MSG_B, "rrrrr", 1) + wireMsg(TEST_MSG_B, "rrrrrrrrrr", 2);
  std::string got;
  for (int i = 0; i < 100 && got.size() < want.size(); ++i) {
    struct pollfd p = {fd, POLLIN, 20};
    if (poll(&p, 1, 20) != 1) continue;
    char buf[512];
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.append(buf, size_t(r));
  }
  // src and dest of the replies are the fixture's; compare what matters.
  ASSERT_EQ(want.size(), got.size());
  for (size_t at = 0, i = 1; i <= 2; ++i) {
    CeMsgHead h;
    memcpy(&h, got.data() + at, sizeof h);
    ceMsgHeadToHost(&h);
    EXPECT_EQ(i, h.param1);
    EXPECT_EQ(std::string(i * 5, 'r'), got.substr(at + CE_MSG_HEAD_LEN, h.bodyLen));
    at += CE_MSG_HEAD_LEN + h.bodyLen;
  }

  // Busy: the peer stops reading; what the socket does not take queues in
  // order and arrives whole once the peer reads again.
  onMsg = nullptr;
  CeMsgBuf* buf = new CeMsgBuf;
  uint32_t seq = 0;
  auto sendNext = [&] {
    ++seq;
    fillMsg(buf, TEST_MSG_B, std::string(20000, char('a' + seq % 26)), seq);
    return conn->send(buf);
  };
  while (!conn->writePending() && seq < 5000) ASSERT_EQ(1, sendNext());
  ASSERT_TRUE(conn->writePending());
  for (int i = 0; i < 2; ++i) ASSERT_EQ(1, sendNext());
  delete buf;
  std::string bytes = rawRead(fd, size_t(seq) * (CE_MSG_HEAD_LEN + 20000), 10000);
  ASSERT_EQ(size_t(seq) * (CE_MSG_HEAD_LEN + 20000), bytes.size());
  for (uint32_t i = 1, at = 0; i <= seq; ++i, at += CE_MSG_HEAD_LEN + 20000) {
    CeMsgHead h;
    memcpy(&h, bytes.data() + at, sizeof h);
    ceMsgHeadToHost(&h);
    ASSERT_EQ(i, h.param1);
    ASSERT_EQ(char('a' + i % 26), bytes[at + CE_MSG_HEAD_LEN]) << i;
  }
}
