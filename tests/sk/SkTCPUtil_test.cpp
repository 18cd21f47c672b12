/*
 * Checks the parts of the TCP layer that work without a running event loop: the names of choices
 * and states, the printed forms of a connection, the resetting close, the growth notices and the
 * list of entities. Connections are mostly filled in by hand, so the expected texts can be written
 * out in full, while loopback pairs give the close tests a real peer. The tests on SkTCPLog
 * compare the ends of captured log lines. skTCPLastState and skTCPEntityList are global to the
 * process, so the tests that change them also put them back.
 */
#include "sk/SkTCP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gen/GenPool.h"
#include "sk/SkTestLog.h"
#include "sk/SkUtil.h"

namespace {

// Takes the port in host order and stores it in network order. The record is zeroed first so that
// its padding and unset fields have known values.
struct sockaddr_in ipv4(const char* text, uint16_t port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  a.sin_port = htons(port);
  return a;
}

// Formats with %p, as the expected log line needs the pointer in the same form as the library
// prints it.
std::string ptrText(const void* p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

TEST(SkTCPTexts, ChoiceAndStateTables) {
  struct Case {
    int32_t value;
    const char* text;
  };
  // The values just outside 1 to 3 on both sides, and a negative one, must all fall back to the
  // same text.
  const Case choices[] = {{1, "Server"}, {2, "GClient"}, {3, "Client"}, {0, "Unknown"}, {4, "Unknown"}, {-1, "Unknown"}};
  for (const Case& c : choices) {
    // Exactly the documented capacity, on the heap so an overrun is caught.
    std::vector<char> buf(SK_TCP_CHOICE_TEXT_SIZE);
    EXPECT_STREQ(c.text, skTCPChoiceStr(c.value, buf.data())) << c.value;
  }
  // 8 is a gap inside the range: 7 and 9 have names, so a plain upper bound check would not be
  // enough to find the unknown values.
  const Case states[] = {{0, "skTCPStateINIT"},     {1, "skTCPStateCONNECTED"}, {2, "skTCPStateLISTEN"},
                         {3, "skTCPStateCLOSE"},    {4, "skTCPStateABORT"},     {5, "skTCPStateCANCEL"},
                         {6, "skTCPStateOVERFLOW"}, {7, "skTCPStateFDMAX"},     {8, "Unknown"},
                         {9, "skTCPStateBADDATA"},  {10, "Unknown"},            {-1, "Unknown"}};
  for (const Case& c : states) {
    std::vector<char> buf(SK_TCP_STATE_TEXT_SIZE);
    EXPECT_STREQ(c.text, skTCPStateStr(c.value, buf.data())) << c.value;
  }
  // With a null buffer the caller still gets the text, so the buffer is optional.
  EXPECT_STREQ("Client", skTCPChoiceStr(3, nullptr));
}

TEST(SkTCPConnRecord, ResetGivesTheDefaults) {
  SkTCPConn conn;
  // Filling the record with a non-zero pattern first makes a field that mInit() forgets show up,
  // instead of passing because the memory happened to be zero.
  memset(static_cast<void*>(&conn), 0xab, sizeof conn);
  conn.mInit();
  EXPECT_EQ(nullptr, conn.mEntity);
  EXPECT_EQ(-1, conn.mFd);
  EXPECT_EQ(skTCPStateINIT, conn.mState);
  EXPECT_EQ(0, conn.mChoice);
  EXPECT_EQ(0, conn.mArrId);
  EXPECT_EQ(0, conn.mIPvMode);
  EXPECT_EQ(0, conn.mPort);
  EXPECT_STREQ("", conn.mHost);
  EXPECT_EQ(nullptr, conn.mMsg);
  EXPECT_EQ(nullptr, conn.mSensorRdFd);
  EXPECT_EQ(AI_PASSIVE, conn.mHints.ai_flags);
  EXPECT_EQ(AF_UNSPEC, conn.mHints.ai_family);
  EXPECT_EQ(SOCK_STREAM, conn.mHints.ai_socktype);
  EXPECT_EQ(0, conn.mHints.ai_protocol);
  EXPECT_EQ(nullptr, conn.mHints.ai_addr);
  EXPECT_STREQ("choice(Unknown) state(skTCPStateINIT) local(0.0.0.0) peer(0.0.0.0) fd(-1) aidx(0)", conn.mPrint());
}

TEST(SkTCPConnRecord, DescriptionAndAddressTexts) {
  SkTCPConn conn;
  conn.mInit();
  conn.mChoice = SK_TCP_CHOICE_CLIENT;
  conn.mState = skTCPStateCONNECTED;
  conn.mLocAddr = ipv4("127.0.0.1", 4000);
  conn.mPeerAddr = ipv4("10.0.0.2", 80);
  conn.mFd = 7;
  conn.mArrId = 3;
  conn.mIPvMode = SK_TCP_IPV_4;
  EXPECT_STREQ("choice(Client) state(skTCPStateCONNECTED) local(127.0.0.1/4000) peer(10.0.0.2/80) fd(7) aidx(3)",
               conn.mPrint());
  EXPECT_STREQ("2:(7f000001)127.0.0.1/4000", conn.mLocalStr());
  EXPECT_STREQ("2:(a000002)10.0.0.2/80", conn.mPeerStr());

  // Outside IPv4 mode the general records are shown in detail; the
  // description still shows the IPv4 records.
  SkTCPConn c6;
  c6.mInit();
  c6.mIPvMode = SK_TCP_IPV_6;
  struct sockaddr_in6* p6 = reinterpret_cast<struct sockaddr_in6*>(&c6.mPeerStAddr);
  p6->sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::1", &p6->sin6_addr);
  p6->sin6_port = htons(5060);
  // The 10 after INET6 is the value of AF_INET6 on Linux, so this text is bound to that platform.
  EXPECT_STREQ("INET6:10/Flw:0x0/::1(00000000.00000000.00000000.00000001)/P:5060/Scp:0", c6.mPeerStr());
  EXPECT_STREQ("", c6.mLocalStr());  // family 0 has no text
  EXPECT_STREQ("choice(Unknown) state(skTCPStateINIT) local(0.0.0.0) peer(0.0.0.0) fd(-1) aidx(0)", c6.mPrint());
}

// A connected pair on loopback: the accepted end and the client end.
struct LoopbackPair {
  // -1 marks an end that is not open, and the destructor skips it. A test that closes an end
  // itself must set it to -1, or the same number is closed a second time.
  int client = -1, accepted = -1;
  LoopbackPair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose a free port. getsockname() then writes the chosen one back
    // into the same record, which connect() uses.
    struct sockaddr_in a = ipv4("127.0.0.1", 0);
    socklen_t len = sizeof a;
    if (bind(l, reinterpret_cast<struct sockaddr*>(&a), len) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) {
      close(l);
      return;
    }
    client = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can play both ends, because the kernel completes the connection in the listen
    // backlog before accept() is called. If connect() fails, accepted stays -1, which the tests
    // check for before going on.
    if (connect(client, reinterpret_cast<struct sockaddr*>(&a), len) == 0) accepted = accept(l, nullptr, nullptr);
    close(l);
  }
  ~LoopbackPair() {
    if (client >= 0) close(client);
    if (accepted >= 0) close(accepted);
  }
};

class SkTCPLog : public SkLogTest {};

TEST_F(SkTCPLog, MakeCloseResetsThePeer) {
  LoopbackPair pair;
  ASSERT_GE(pair.accepted, 0);
  // Data the closing end never sent on is dropped with the reset.
  ASSERT_EQ(3, send(pair.client, "abc", 3, 0));
  // The trace prints this global as its state, so a value other than 0 proves that it is read. It
  // goes back to 0 afterwards because a later test expects state(0).
  skTCPLastState = 7;
  skTCPMakeClose(pair.accepted);
  EXPECT_EQ(1, countEnding("skTCPMakeClose(" + std::to_string(pair.accepted) + "), state(7)"));
  skTCPLastState = 0;
  // The call has already closed this descriptor, so the pair must not close it again.
  pair.accepted = -1;
  char buf[8];
  errno = 0;
  // A reset makes recv() fail with ECONNRESET; an orderly end would return 0. errno is cleared
  // beforehand so that the code can only come from this call.
  EXPECT_EQ(-1, recv(pair.client, buf, sizeof buf, 0));
  EXPECT_EQ(ECONNRESET, errno);
}

// The counterpart of the reset test: after close() with nothing unread, the peer reads 0, the
// normal end of the stream.
TEST_F(SkTCPLog, PlainCloseEndsOrderlyForComparison) {
  LoopbackPair pair;
  ASSERT_GE(pair.accepted, 0);
  close(pair.accepted);
  pair.accepted = -1;
  char buf[8];
  EXPECT_EQ(0, recv(pair.client, buf, sizeof buf, 0));
}

TEST_F(SkTCPLog, MakeCloseOfNoDescriptorOnlyTraces) {
  skTCPMakeClose(-1);
  ASSERT_EQ(1u, logLines().size());
  EXPECT_EQ(1, countEnding("skTCPMakeClose(-1), state(0)"));
  // The line is an event-world trace: without that category nothing.
  uLogCtx.procMask = ULOG_CAT_APP;
  // The count stays at 1 after this second call, so the masked category added no line.
  skTCPMakeClose(-1);
  EXPECT_EQ(1u, logLines().size());
}

TEST_F(SkTCPLog, SlotArrayGrowNotice) {
  SkTCPEntity entity;
  // Two slots that grow by three: the third mSet() finds both taken and enlarges the array from 2
  // to 5, which gives exactly one notice.
  SkTCPConnArray array(2, 3, nullptr, &entity, skTCPConnArrayGrowNotifyFn, 0);
  SkTCPConn conn;
  conn.mInit();
  for (int i = 0; i < 3; ++i) ASSERT_NE(nullptr, array.mSet(&conn));
  EXPECT_EQ(1, countEnding("SkTCP entity(" + ptrText(&entity) + ") ConnArray Grow (2) =>(5)"));
}

struct GrowCall {
  SkTCPEntity* entity;
  SkTCPConn* conn;
  uint32_t oldSize;
};
// The grow hook is a plain function pointer without a context argument, so its calls are collected
// in a global that the test clears before use.
std::vector<GrowCall> growCalls;
void recordGrow(SkTCPEntity* entity, SkTCPConn* conn, uint32_t oldSize) {
  growCalls.push_back({entity, conn, oldSize});
}

// Fills a queue of 100 bytes growing by 100 until it has grown once.
void growQueue(GenPool* pool) {
  // The two bodies come to only 80 bytes, yet the second one makes the queue of 100 grow, so each
  // entry takes more room than its body. A failed ASSERT here leaves only this helper, not the
  // calling test.
  char body[40] = {};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(1, pool->mSetPayload(body, sizeof body, nullptr, nullptr, 0));
  ASSERT_EQ(200u, pool->mQueueSize);
}

TEST_F(SkTCPLog, QueueGrowNotices) {
  SkTCPEntity entity;
  SkTCPConn conn;
  conn.mInit();
  conn.mEntity = &entity;
  conn.mChoice = SK_TCP_CHOICE_GCLIENT;
  conn.mState = skTCPStateCONNECTED;
  conn.mFd = 12;
  conn.mArrId = 1;
  conn.mPeerAddr = ipv4("127.0.0.1", 7000);

  {  // a connection without a grow hook: the line with its description
    GenPool pool(100, 10, 100, 0, 0, 0, nullptr, 0, skTCPOutgoingMsgGrowNotifyFn);
    // The notice finds the connection through mOwnerPtr, and from there the entity and its hook.
    // The next block leaves it unset to get the "Unknown" line.
    pool.mOwnerPtr = &conn;
    growQueue(&pool);
    EXPECT_EQ(1, countEnding("TCP[choice(GClient) state(skTCPStateCONNECTED) local(0.0.0.0) peer(127.0.0.1/7000) "
                             "fd(12) aidx(1)] OutgoingMsg Grow (100) => (200)"));
  }
  {  // no connection
    clearLog();
    GenPool pool(100, 10, 100, 0, 0, 0, nullptr, 0, skTCPOutgoingMsgGrowNotifyFn);
    growQueue(&pool);
    EXPECT_EQ(1, countEnding(" Unknown TCP OutgoingMsg Grow (100) = > (200)"));
  }
  {  // the entity's hook replaces the line
    clearLog();
    growCalls.clear();
    entity.mGrowFn = recordGrow;
    // Each block needs a new pool, since the notice from 100 to 200 comes only with the first
    // growth.
    GenPool pool(100, 10, 100, 0, 0, 0, nullptr, 0, skTCPOutgoingMsgGrowNotifyFn);
    pool.mOwnerPtr = &conn;
    growQueue(&pool);
    ASSERT_EQ(1u, growCalls.size());
    EXPECT_EQ(&entity, growCalls[0].entity);
    EXPECT_EQ(&conn, growCalls[0].conn);
    EXPECT_EQ(100u, growCalls[0].oldSize);
    EXPECT_TRUE(logLines().empty());
  }
}

TEST_F(SkTCPLog, PrintConnsListsTheUsedSlots) {
  SkTCPEntity entity;
  SkTCPConnArray array(4, 4, nullptr, &entity, nullptr, 0);
  entity.mConnArray = &array;
  SkTCPConn conn;
  conn.mInit();
  conn.mChoice = SK_TCP_CHOICE_SERVER;
  conn.mState = skTCPStateLISTEN;
  snprintf(conn.mHost, sizeof conn.mHost, "%s", "unit-a");
  conn.mPort = 5000;
  conn.mFd = 9;
  // mSet() stores a copy and returns the record in the slot. That is why conn can be changed and
  // set again, and why the expected lines use the returned addresses.
  SkTCPConn* first = array.mSet(&conn);
  conn.mChoice = SK_TCP_CHOICE_GCLIENT;
  conn.mState = skTCPStateCONNECTED;
  conn.mPeerAddr = ipv4("127.0.0.1", 41000);
  conn.mFd = 10;
  array.mSet(&conn);
  conn.mFd = 11;
  SkTCPConn* third = array.mSet(&conn);
  // Slots count from 0, so this frees the second one, with descriptor 10. The printout must step
  // over the hole and still reach the third.
  ASSERT_EQ(1, array.mReset(1));

  entity.mPrintConns();
  std::vector<std::string> lines = linesFrom("state(");
  ASSERT_EQ(2u, lines.size());
  char addr[32];
  // The line shows the address in bare hex without a 0x prefix, so ptrText() does not fit here.
  snprintf(addr, sizeof addr, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(first)));
  EXPECT_EQ(std::string("state(skTCPStateLISTEN),choice(Server),conn(") + addr + "),H(unit-a),P(5000),Peer(0.0.0.0),fd(9)",
            lines[0]);
  snprintf(addr, sizeof addr, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(third)));
  EXPECT_EQ(std::string("state(skTCPStateCONNECTED),choice(GClient),conn(") + addr +
                "),H(unit-a),P(5000),Peer(127.0.0.1/41000),fd(11)",
            lines[1]);
}

// Copies the list in order from its head. A list that has not been created yet counts as empty.
std::vector<SkTCPEntity*> listed() {
  std::vector<SkTCPEntity*> out;
  if (skTCPEntityList == nullptr) return out;
  for (auto* node = skTCPEntityList->mHead; node != nullptr; node = node->mNext) out.push_back(node->mVal);
  return out;
}

TEST(SkTCPEntityList, AddAndDelete) {
  SkTCPEntity a, b;
  // Entities may already be listed, so the expectations build on this snapshot instead of an empty
  // list. New entries are expected at the tail.
  std::vector<SkTCPEntity*> before = listed();
  skTCPEntityListAdd(&a);
  skTCPEntityListAdd(&b);
  ASSERT_NE(nullptr, skTCPEntityList);
  std::vector<SkTCPEntity*> expected = before;
  expected.push_back(&a);
  expected.push_back(&b);
  EXPECT_EQ(expected, listed());

  skTCPEntityListDel(&a);
  expected = before;
  expected.push_back(&b);
  EXPECT_EQ(expected, listed());

  // Deleting an entity that was never added must leave the list as it is.
  SkTCPEntity stranger;
  skTCPEntityListDel(&stranger);
  EXPECT_EQ(expected, listed());

  // Every entry equal to the entity goes.
  skTCPEntityListAdd(&b);
  // b is listed twice here, and one call removes both entries. Nothing may stay behind, as a and b
  // live on this test's stack.
  skTCPEntityListDel(&b);
  EXPECT_EQ(before, listed());
}

}  // namespace
