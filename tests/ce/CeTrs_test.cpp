// Transactions: session ids, look-up, time-out and removal; providers and
// invokers in the dispatch.
#include "ce/CeTrs.h"

#include "CeTestWorld.h"

using namespace cetest;

namespace {

constexpr uint32_t MSG_SERVICE = 0x01020009;
constexpr uint32_t MSG_RESPONSE = 0x02020009;

// Global because a session deletes itself during the time-out walk, so the count has to outlive
// the object. It also outlasts a test, so SetUp zeroes it.
int deletedSessions = 0;

class CountedSess : public CeTrsSess {
 public:
  using CeTrsSess::CeTrsSess;
  ~CountedSess() override { ++deletedSessions; }
};

class RecordingPrv : public CeTrsPrv {
 public:
  RecordingPrv(CeEntity* e, uint32_t id) : CeTrsPrv(e, id, 1, 2, 3, 4, 5, 6) {}
  void handler(CeConn* conn, CeMsg* msg) override {
    EXPECT_EQ(conn->mReadMsg, msg);
    // The length comes from the head, so the copy doesn't depend on a terminating zero in the
    // body.
    bodies.push_back(std::string(msg->body, msg->head.bodyLen));
  }
  std::vector<std::string> bodies;
};

class RecordingInv : public CeTrsInv {
 public:
  RecordingInv(CeEntity* e, uint32_t resId, uint32_t peId) : CeTrsInv(e, 0, resId, 0, 0, peId) {}
  // A response carries its session's id in param1, which is how the test tells which session it
  // was dispatched for.
  void handler(CeConn*, CeMsg* msg) override { sessions.push_back(msg->head.param1); }
  std::vector<uint32_t> sessions;
};

class CeTrsTest : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    deletedSessions = 0;
  }
};

}  // namespace

TEST_F(CeTrsTest, SessionsLiveUntilTheirTimeOut) {
  // Ids count up from 1 in a process, one per session.
  CountedSess* first = new CountedSess(nullptr, 1, 2, 10);
  // Copied out, as is createTime below, because first is deleted by the walk while its id is still
  // looked up afterwards.
  const int32_t id = first->sessId;
  EXPECT_GE(id, 1);
  EXPECT_EQ(1u, first->active);
  EXPECT_EQ(int64_t(clockNow.tv_sec), first->createTime);
  CountedSess* endless = new CountedSess(nullptr, 0, 0, 0);
  EXPECT_EQ(id + 1, endless->sessId);
  CeTrsSess* found = nullptr;
  ASSERT_EQ(1, ceTrsSessFind(id, &found));
  EXPECT_EQ(first, found);
  EXPECT_EQ(0, ceTrsSessFind(id + 99, &found));
  EXPECT_EQ(0, ceTrsSessFind(0, &found));

  CountedSess* later = new CountedSess(nullptr, 0, 0, 10);
  EXPECT_EQ(id + 2, later->sessId);
  const int64_t t = first->createTime;
  // The limit is strict: with a time-out of 10, a session aged exactly 10 seconds stays and one
  // aged 11 goes.
  NotifySessionsOfTimeOut(t + 10);
  EXPECT_EQ(0, deletedSessions);
  NotifySessionsOfTimeOut(t + 11);
  EXPECT_EQ(2, deletedSessions);  // first and later, deleting themselves during the walk
  EXPECT_EQ(0, ceTrsSessFind(id, &found));
  EXPECT_EQ(0, ceTrsSessFind(id + 2, &found));
  // The total includes the sessions the walk deletes: first, endless and later make 3, of which 2
  // timed out.
  EXPECT_EQ(1, log_.countEnding("NotifySessionsOfTimeOut totalNum [3] timeOutNum[2]"));
  // A time-out of 0 means no limit, so endless survives even a million seconds.
  NotifySessionsOfTimeOut(t + 1000000);
  ASSERT_EQ(1, ceTrsSessFind(id + 1, &found));

  delete endless;
  EXPECT_EQ(0, ceTrsSessFind(id + 1, &found));
  EXPECT_EQ(1, log_.countEnding("Destruct CeTrsSess id " + std::to_string(id + 1) + " conn(?" "?-?" "?)"));
  // Ids of deleted sessions are not handed out again: id + 1 is free by now, yet the next session
  // gets id + 3.
  CountedSess* next = new CountedSess(nullptr, 0, 0, 0);
  EXPECT_EQ(id + 3, next->sessId);
  delete next;
}

TEST_F(CeTrsTest, ProvidersInvokersAndDisconnects) {
  CeEntity* b = makeEntity(ENT_B);
  b->unknownMsgFn = recordMsg;
  CeConn* server = listenOn(b);
  CeConn* conn = nullptr;
  int fd = rawClient(server, ENT_A, &conn);

  RecordingPrv prv(b, MSG_SERVICE);
  EXPECT_EQ(1u, prv.valid);
  // A refused duplicate is still constructed; only valid == 0 shows that it was not registered,
  // and the first provider keeps the messages.
  RecordingPrv second(b, MSG_SERVICE);
  EXPECT_EQ(0u, second.valid);
  EXPECT_TRUE(log_.mentions("already has providedservice with same id"));
  RecordingInv inv(b, MSG_RESPONSE, ENT_A);
  EXPECT_EQ(1u, inv.valid);
  // Invokers are keyed by response id and peer together, so the same response id is accepted for
  // another peer and refused only for the same pair.
  RecordingInv otherPeer(b, MSG_RESPONSE, 0x01000900);
  EXPECT_EQ(1u, otherPeer.valid);
  RecordingInv dupInv(b, MSG_RESPONSE, ENT_A);
  EXPECT_EQ(0u, dupInv.valid);

  CountedSess* live = new CountedSess(conn, 7, 8, 0);
  CountedSess* gone = new CountedSess(conn, 0, 0, 0);
  uint32_t goneId = uint32_t(gone->sessId);
  EXPECT_EQ(b, live->entity);
  delete gone;

  rawWrite(fd, wireMsg(MSG_SERVICE, "serve") + wireMsg(MSG_RESPONSE, "", uint32_t(live->sessId)) +
                   wireMsg(MSG_RESPONSE, "", goneId));
  ASSERT_TRUE(runUntil([&] { return prv.bodies.size() == 1 && inv.sessions.size() == 1 && msgsSeen.size() == 1; }));
  EXPECT_EQ("serve", prv.bodies[0]);
  EXPECT_TRUE(second.bodies.empty());
  EXPECT_EQ(uint32_t(live->sessId), inv.sessions[0]);
  EXPECT_TRUE(otherPeer.sessions.empty());
  // A response for a deleted session falls to the default hook.
  EXPECT_EQ(goneId, msgsSeen[0].head.param1);

  // Removed from the catalogs, the objects receive nothing more.
  b->CeTrsPrvCatalogRemove(MSG_SERVICE);
  b->CeTrsInvCatalogRemove(MSG_RESPONSE, ENT_A);
  rawWrite(fd, wireMsg(MSG_SERVICE, "late") + wireMsg(MSG_RESPONSE, "", uint32_t(live->sessId)));
  // One message from the first write plus these two: without an invoker, even a response for a
  // live session goes to the default hook.
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 3; }));
  EXPECT_EQ(1u, prv.bodies.size());
  EXPECT_EQ(1u, inv.sessions.size());

  CountedSess* elsewhere = new CountedSess(nullptr, 0, 0, 0);
  // A disconnect only marks the connection's sessions inactive and deletes none, so live can still
  // be read and the test must delete it.
  NotifySessionsOfDisconnect(conn, 0);
  EXPECT_EQ(0u, live->active);
  EXPECT_EQ(1u, elsewhere->active);
  delete live;
  delete elsewhere;
}
