// Sending and receiving: queueing behind a peer that stops reading, overflow
// and growth, the size limits both ways, a stream of mixed sizes, write
// failures, destruction inside a handler, and the loop-back connection.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cstdlib>

#include "CeTestWorld.h"
#include "gen/GenPool.h"

using namespace cetest;

namespace {

class CeSendTest : public World {
 protected:
  // Splits what a raw peer read into messages: (param1, bodyLen) each.
  static std::vector<std::pair<uint32_t, uint32_t>> splitStream(const std::string& bytes) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    size_t at = 0;
    while (bytes.size() - at >= CE_MSG_HEAD_LEN) {
      CeMsgHead h;
      memcpy(&h, bytes.data() + at, sizeof h);
      ceMsgHeadToHost(&h);
      if (bytes.size() - at - CE_MSG_HEAD_LEN < h.bodyLen) break;
      out.push_back({h.param1, h.bodyLen});
      at += CE_MSG_HEAD_LEN + h.bodyLen;
    }
    return out;
  }

  // Everything the peer can read within the time, in one string.
  std::string drain(int fd, size_t expected) { return rawRead(fd, expected, 5000); }
};

struct StallCase {
  const char* name;
  bool supervisor;  // fixed 128000-byte queue; a block's grows by 2048
};

class CeStallTest : public CeSendTest, public ::testing::WithParamInterface<StallCase> {};

}  // namespace

TEST_P(CeStallTest, PeerThatStopsReadingQueuesInOrder) {
  const StallCase& c = GetParam();
  CeEntity* a = makeEntity(ENT_A, c.supervisor);
  uint16_t port = 0;
  int lfd = rawListen(&port);
  CeConn* conn = connectTo(a, ENT_B, port);
  ASSERT_NE(nullptr, conn);
  int peer = rawAccept(lfd);
  ASSERT_EQ(16u, rawRead(peer, 16).size());

  const std::string body(30000, 'q');
  CeMsgBuf buf;
  uint32_t accepted = 0;
  size_t bytes = 0;
  GenPool* q = conn->OutgoingMsgs;
  ASSERT_NE(nullptr, q);
  // The socket buffers fill first, then the queue: a fixed queue refuses
  // once full, a growing one takes (at least) 25 messages.
  const int grownCount = 25;
  for (uint32_t seq = 0; seq < 2000 && q->mCurPCount < grownCount; ++seq) {
    fillMsg(&buf, TEST_MSG_A, body, seq);
    if (!conn->send(&buf)) break;
    ++accepted;
    bytes += CE_MSG_HEAD_LEN + body.size();
    pass();
  }
  if (c.supervisor) {
    ASSERT_LT(accepted, 2000u);
    EXPECT_EQ(1, countStates(CeOVER_FLOW, CeClient));
    EXPECT_EQ(1, log_.countContaining("[CeConn::send] OutgoingMsgs->mSetPayload(30048) fail["));
    EXPECT_EQ(128000u, q->mQueueSize);
    // Refused again while the peer stays away; the connection stays.
    fillMsg(&buf, TEST_MSG_A, body, 9999);
    EXPECT_EQ(0, conn->send(&buf));
    EXPECT_EQ(2, countStates(CeOVER_FLOW, CeClient));
  } else {
    EXPECT_EQ(grownCount, q->mCurPCount);
    EXPECT_EQ(0, countStates(CeOVER_FLOW, CeClient));
    EXPECT_GT(q->mQueueSize, 128000u);
    EXPECT_EQ(0u, (q->mQueueSize - 128000u) % 2048u);
  }
  EXPECT_GT(q->mCurPCount, 0);
  EXPECT_EQ(CeCONNECTED, conn->state);

  // The peer reads again: every accepted message, once, in order.
  std::string got = drain(peer, bytes);
  auto msgs = splitStream(got);
  ASSERT_EQ(accepted, msgs.size());
  for (uint32_t i = 0; i < accepted; ++i) {
    ASSERT_EQ(i, msgs[i].first);
    ASSERT_EQ(body.size(), msgs[i].second);
  }
  EXPECT_TRUE(runUntil([&] { return q->mCurPCount == 0 && conn->mWriteMsg->doingWrite == 0; }));
  fillMsg(&buf, TEST_MSG_A, "again", 7);
  EXPECT_EQ(1, conn->send(&buf));
  EXPECT_EQ(CE_MSG_HEAD_LEN + 5, drain(peer, CE_MSG_HEAD_LEN + 5).size());
}

INSTANTIATE_TEST_SUITE_P(Queues, CeStallTest,
                         ::testing::Values(StallCase{"supervisor", true}, StallCase{"block", false}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

TEST_F(CeSendTest, LargestBodiesBothWays) {
  CeEntity* a = makeEntity(ENT_A);
  uint16_t port = 0;
  int lfd = rawListen(&port);
  CeConn* conn = connectTo(a, ENT_B, port);
  ASSERT_NE(nullptr, conn);
  int peer = rawAccept(lfd);
  ASSERT_EQ(16u, rawRead(peer, 16).size());

  // A block sends at most its buffer length less the header.
  CeMsgBuf* buf = new CeMsgBuf;
  fillMsg(buf, TEST_MSG_A, std::string(CE_BUFF_LEN_BLOCK - CE_MSG_HEAD_LEN, 'm'), 1);
  EXPECT_EQ(1, conn->send(buf));
  auto msgs = splitStream(rawRead(peer, CE_BUFF_LEN_BLOCK));
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(40032u, msgs[0].second);
  fillMsg(buf, TEST_MSG_A, std::string(CE_BUFF_LEN_BLOCK - CE_MSG_HEAD_LEN + 1, 'm'), 2);
  EXPECT_EQ(0, conn->send(buf));
  EXPECT_EQ(1, log_.countEnding("ERROR:bodyLen large(40081)"));
  EXPECT_EQ(40033u, buf->head.bodyLen) << "a refused header stays in host order";
  delete buf;

  // It receives every body the system may send: the supervisor's largest.
  std::string largest(CE_MSG_BODY_MAX, 'S');
  largest[0] = 'F';
  largest[CE_MSG_BODY_MAX - 1] = 'L';
  rawWrite(peer, wireMsg(TEST_MSG_B, largest));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 1; }));
  EXPECT_EQ(largest, msgsSeen[0].body);

  // One byte more cannot come from any sender: the stream is given up.
  rawWrite(peer, wireMsg(TEST_MSG_B, largest + "x"));
  ASSERT_TRUE(runUntil([&] { return sawState(conn, CeDESTROYED); }));
  EXPECT_EQ(1u, msgsSeen.size());
  EXPECT_EQ(1, log_.countContaining("ERROR:head.bodyLen large fd("));
  // The id as it came off the wire: 0x06070002 in network order, read on a
  // little-endian host, is 0x02000706.
  EXPECT_TRUE(log_.mentions("id(33556230) len(50033)"));
}

TEST_F(CeSendTest, SupervisorReceivesNoBodyAboveTheSystemMaximum) {
  CeEntity* sup = makeEntity(ENT_B, true);
  CeConn* server = listenOn(sup);
  CeConn* conn = nullptr;
  int fd = rawClient(server, ENT_A, &conn);
  ASSERT_NE(nullptr, conn);
  EXPECT_EQ(CE_MSG_BODY_MAX, conn->readBuffLen);
  rawWrite(fd, wireMsg(TEST_MSG_B, std::string(CE_MSG_BODY_MAX, 'S')));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 1; }));
  EXPECT_EQ(CE_MSG_BODY_MAX, msgsSeen[0].body.size());
  // Its own write buffer (50080) allows no larger body on the way in.
  rawWrite(fd, wireMsg(TEST_MSG_B, std::string(CE_MSG_BODY_MAX + 1, 'S')));
  ASSERT_TRUE(runUntil([&] { return sawState(conn, CeDESTROYED); }));
  EXPECT_EQ(1u, msgsSeen.size());
  EXPECT_TRUE(log_.mentions("len(50033)"));
}

TEST_F(CeSendTest, MixedSizesArriveWholeAndInOrder) {
  CeEntity* a = makeEntity(ENT_A);
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* conn = connectTo(a, ENT_B, server->portNum);
  ASSERT_NE(nullptr, conn);
  srand(7);
  const uint32_t total = 3000;
  std::vector<std::string> sent;
  CeMsgBuf* buf = new CeMsgBuf;
  uint32_t seq = 0;
  while (seq < total) {
    // Bursts of messages inside one pass, then the loop runs.
    for (int burst = rand() % 40; burst >= 0 && seq < total; --burst, ++seq) {
      size_t len = (rand() % 5 == 0) ? size_t(rand() % 20000) : size_t(rand() % 200);
      std::string body(len, char('a' + seq % 26));
      if (len > 0) body[0] = char(seq & 0x7F);
      fillMsg(buf, seq % 2 ? TEST_MSG_A : TEST_MSG_B, body, seq);
      ASSERT_EQ(1, conn->send(buf)) << seq;
      sent.push_back(body);
    }
    pass();
  }
  delete buf;
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == total; }, 10000)) << msgsSeen.size();
  for (uint32_t i = 0; i < total; ++i) {
    ASSERT_EQ(i, msgsSeen[i].head.param1);
    ASSERT_EQ(sent[i], msgsSeen[i].body) << i;
  }
}

// A block that queues thousands of 4 KiB messages in one handler (a table
// dump): its queue grows by doubling, not by a copy of itself every few
// messages, so the sender stays quick and the peer gets every message in
// order.  With growth by single steps the growths run into the thousands.
TEST_F(CeSendTest, FloodOfLargeMessagesQueuedInThousandsArrivesInOrder) {
  CeEntity* a = makeEntity(ENT_A);
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* conn = connectTo(a, ENT_B, server->portNum);
  ASSERT_NE(nullptr, conn);
  GenPool* q = conn->OutgoingMsgs;
  // More than the loopback socket buffers hold, so thousands wait queued.
  const uint32_t total = 6000;
  const uint32_t bodyLen = 4096;
  const uint64_t record = bodyLen + CE_MSG_HEAD_LEN + GEN_POOL_HEAD_SIZE;
  CeMsgBuf* buf = new CeMsgBuf;
  std::string body(bodyLen, '\0');
  // Growths seen here (the ring's size changed under a send), and the bytes
  // each had to copy: the messages the queue held before that send.
  uint32_t growths = 0;
  uint64_t copied = 0;
  for (uint32_t seq = 0; seq < total; ++seq) {
    memset(&body[0], int('a' + seq % 26), bodyLen);
    fillMsg(buf, TEST_MSG_A, body, seq);
    const uint32_t sizeBefore = q->mQueueSize;
    const uint64_t heldBefore = uint64_t(q->mCurPCount) * record;
    ASSERT_EQ(1, conn->send(buf)) << seq;
    if (q->mQueueSize != sizeBefore) {
      ++growths;
      copied += heldBefore;
    }
    ASSERT_LE(growths, 10u) << "after message " << seq;
  }
  delete buf;
  EXPECT_GT(q->mCurPCount, 2000);
  EXPECT_LE(copied, 2 * uint64_t(total) * record);
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == total; }, 60000)) << msgsSeen.size();
  for (uint32_t i = 0; i < total; ++i) {
    ASSERT_EQ(i, msgsSeen[i].head.param1);
    ASSERT_EQ(std::string(bodyLen, char('a' + i % 26)), msgsSeen[i].body) << i;
  }
  EXPECT_EQ(CeCONNECTED, conn->state);
  EXPECT_FALSE(log_.mentions("accepted messages unwritten"));
}

// A connection that goes while messages wait on it names how many that
// send() accepted never reach the peer: those queued, and those of the
// write record, the one the socket took in part included.  The count is
// the peer's: what send() accepted less the whole messages it received.
TEST_F(CeSendTest, ConnectionGoneCountsTheAcceptedMessagesItLoses) {
  CeEntity* a = makeEntity(ENT_A);
  uint16_t port = 0;
  int lfd = rawListen(&port);
  CeConn* conn = connectTo(a, ENT_B, port);
  ASSERT_NE(nullptr, conn);
  int peer = rawAccept(lfd);
  ASSERT_EQ(16u, rawRead(peer, 16).size());
  CeMsgBuf* buf = new CeMsgBuf;
  GenPool* q = conn->OutgoingMsgs;
  int accepted = 0;
  for (uint32_t seq = 0; seq < 2000 && q->mCurPCount < 7; ++seq) {
    fillMsg(buf, TEST_MSG_A, std::string(30000, 'l'), seq);
    ASSERT_EQ(1, conn->send(buf));
    ++accepted;
    pass();
  }
  delete buf;
  const int queued = q->mCurPCount;
  ASSERT_EQ(7, queued);

  // The peer takes all the kernel holds for it (no pass runs, so the
  // connection writes nothing more): until the sender's socket has nothing
  // left unsent or unacknowledged and nothing waits to be read.  Then it
  // goes with a reset.
  std::string got;
  bool drained = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !drained && std::chrono::steady_clock::now() < end;) {
    char chunk[65536];
    ssize_t r = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
    if (r > 0) {
      got.append(chunk, size_t(r));
      continue;
    }
    int unsent = -1, unread = -1;
    ASSERT_EQ(0, ioctl(conn->fd, SIOCOUTQ, &unsent));
    ASSERT_EQ(0, ioctl(peer, FIONREAD, &unread));
    drained = unsent == 0 && unread == 0;
    struct pollfd more = {peer, POLLIN, 0};
    if (!drained) poll(&more, 1, 20);
  }
  ASSERT_TRUE(drained) << "the sender's socket still holds bytes after 30 s";
  const int received = int(splitStream(got).size());
  const int lost = accepted - received;
  ASSERT_GT(lost, queued) << "the write record holds at least the message the socket took in part";
  struct linger hard = {1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  closeFd(peer);
  ASSERT_TRUE(runUntil([&] { return conn->state == CeDESTROYED; }));
  char line[160];
  snprintf(line, sizeof line,
           "127.0.0.1: connection gone with %d accepted messages unwritten (%d queued, %d in the write record): lost",
           lost, queued, lost - queued);
  EXPECT_EQ(1, log_.countContaining(line)) << line << "\n" << log_.text();
}

TEST_F(CeSendTest, FailedWriteDestroysAndSendSaysSo) {
  CeEntity* a = makeEntity(ENT_A);
  uint16_t port = 0;
  int lfd = rawListen(&port);
  CeConn* conn = connectTo(a, ENT_B, port);
  ASSERT_NE(nullptr, conn);
  int peer = rawAccept(lfd);
  struct linger hard = {1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  closeFd(peer);
  // The reset has arrived once the socket reports it (no pass may run
  // here: the read handler would take the connection down first).
  struct pollfd reset = {conn->fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&reset, 1, 2000));

  CeMsgBuf buf;
  fillMsg(&buf, TEST_MSG_A, "lost");
  EXPECT_EQ(0, conn->send(&buf));
  // Reported at once, gone from the entity, the object still readable.
  EXPECT_TRUE(sawState(conn, CeDESTROYED));
  EXPECT_EQ(CeDESTROYED, conn->state);
  EXPECT_EQ(nullptr, a->findConn(ENT_B));
  EXPECT_EQ(0, conn->send(&buf));
  EXPECT_TRUE(log_.mentions("ERROR:not CONNECTED"));
  conn->destroy();
  EXPECT_EQ(1, log_.countContaining("ALREADY DESTROYED"));
  EXPECT_EQ(1, countStates(CeDESTROYED, CeClient));
}

TEST_F(CeSendTest, HandlerThatDropsItsOwnConnectionStopsItsStream) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* conn = nullptr;
  int fd = rawClient(server, ENT_A, &conn);
  ASSERT_NE(nullptr, conn);
  onMsg = [&](CeMsg* msg, CeEntity* e, CeConn* c) {
    if (msg->head.param1 != 2) return;
    e->requestDisConn(c);
    // Still a valid object after its destruction: the caller goes on.
    CeMsgBuf reply;
    fillMsg(&reply, TEST_MSG_B, "late");
    EXPECT_EQ(0, c->send(&reply));
    EXPECT_EQ(CeDESTROYED, c->state);
  };
  rawWrite(fd, wireMsg(TEST_MSG_A, "one", 1) + wireMsg(TEST_MSG_A, "two", 2) + wireMsg(TEST_MSG_A, "three", 3));
  // Unlinked at once; the object itself may already be freed when the pass
  // that destroyed it is over.
  ASSERT_TRUE(runUntil([&] { return b->findConn(ENT_A) == nullptr; }));
  settle();
  ASSERT_EQ(2u, msgsSeen.size());
  EXPECT_EQ(2u, msgsSeen[1].head.param1);
  // requestDisConn does not tell the state hook.
  EXPECT_FALSE(sawState(conn, CeDESTROYED));
  EXPECT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET"; }));
}

TEST_F(CeSendTest, LoopBackDeliversOneMessagePerPassInOrder) {
  CeEntity* a = makeEntity(ENT_A);
  CeConn* loop = a->requestConnection(ENT_A, "", 0, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, loop);
  EXPECT_EQ(CeLoopBack, loop->choice);
  EXPECT_EQ(nullptr, a->requestConnection(ENT_A, "", 0, nullptr, 0, 0, CE_IPV_4));

  CeMsgBuf buf;
  fillMsg(&buf, TEST_MSG_A, "early");
  stepMs(CE_LOOP_START_MS - 1);
  pass();
  EXPECT_EQ(0, loop->send(&buf));
  EXPECT_TRUE(log_.mentions("ERROR:not CONNECTED"));
  stepMs(1);
  pass();
  EXPECT_TRUE(sawState(loop, CeCONNECTED));

  onMsg = [&](CeMsg* msg, CeEntity*, CeConn* c) {
    if (msg->head.param1 != 100) return;
    for (uint32_t i = 1; i <= 3; ++i) {
      CeMsgBuf next;
      fillMsg(&next, TEST_MSG_B, std::string(i, char('0' + i)), i);
      EXPECT_EQ(1, c->send(&next));
    }
  };
  fillMsg(&buf, TEST_MSG_A, "go", 100);
  buf.head.rest[5] = 0x5A;
  ASSERT_EQ(1, loop->send(&buf));
  EXPECT_EQ(100u, buf.head.param1) << "a loop-back send leaves the header in host order";
  EXPECT_TRUE(msgsSeen.empty()) << "never inside the send call";

  pass();
  ASSERT_EQ(1u, msgsSeen.size());
  EXPECT_EQ(loop, msgsSeen[0].conn);
  EXPECT_EQ(ENT_A, msgsSeen[0].head.src);
  EXPECT_EQ(0x5A, msgsSeen[0].head.rest[5]);
  for (uint32_t i = 1; i <= 3; ++i) {
    pass();
    ASSERT_EQ(1u + i, msgsSeen.size());
    EXPECT_EQ(i, msgsSeen[i].head.param1);
    EXPECT_EQ(std::string(i, char('0' + i)), msgsSeen[i].body);
  }
  settle();
  EXPECT_EQ(4u, msgsSeen.size());
  EXPECT_EQ(0, loop->mSensorTimer->mEnabled);

  // The loop-back limit is the write buffer, like any other connection.
  CeMsgBuf* big = new CeMsgBuf;
  fillMsg(big, TEST_MSG_A, std::string(CE_BUFF_LEN_BLOCK - CE_MSG_HEAD_LEN + 1, 'x'));
  EXPECT_EQ(0, loop->send(big));
  EXPECT_TRUE(log_.mentions("ERROR : bodyLen(40081) larger than writebuff(40080)"));
  delete big;
}

// A send from an idle connection whose socket takes only part of the
// message (or nothing: the header branch) keeps the rest for the write
// handler; the peer still reads every message whole and in order.
class CePartialTest : public CeSendTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CePartialTest, DirectWriteThatIsCutShortCompletesLater) {
  const uint32_t bodyLen = GetParam();
  CeEntity* a = makeEntity(ENT_A);
  uint16_t port = 0;
  int lfd = rawListen(&port);
  int small = 4096;
  setsockopt(lfd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  CeConn* conn = connectTo(a, ENT_B, port);
  ASSERT_NE(nullptr, conn);
  int peer = rawAccept(lfd);
  ASSERT_EQ(16u, rawRead(peer, 16).size());
  setsockopt(conn->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

  CeMsgBuf* buf = new CeMsgBuf;
  uint32_t seq = 0;
  bool cut = false;
  // Each send from an idle connection: written directly until the socket
  // is full.
  while (!cut && seq < 20000) {
    stepMs(1);
    pass();
    ASSERT_FALSE(conn->writePending());
    ++seq;
    fillMsg(buf, TEST_MSG_A, std::string(bodyLen, char('a' + seq % 26)), seq);
    ASSERT_EQ(1, conn->send(buf));
    cut = conn->writePending();
  }
  ASSERT_TRUE(cut) << "the socket never filled";
  // What the socket did not take waits in the write record.
  EXPECT_GE(conn->mWriteMsg->mWriteRestLen, 1u);
  EXPECT_LE(conn->mWriteMsg->mWriteRestLen, CE_MSG_HEAD_LEN + bodyLen);
  // A body larger than the socket's buffer is cut inside the body; small
  // messages find it full (nothing written: the header branch).
  if (bodyLen > uint32_t(small)) {
    EXPECT_LT(conn->mWriteMsg->mWriteRestLen, CE_MSG_HEAD_LEN + bodyLen);
  }
  // A few more behind it, queued in order.
  for (int i = 0; i < 3; ++i) {
    ++seq;
    fillMsg(buf, TEST_MSG_A, std::string(bodyLen, char('a' + seq % 26)), seq);
    ASSERT_EQ(1, conn->send(buf));
  }
  delete buf;
  std::string bytes = rawRead(peer, size_t(seq) * (CE_MSG_HEAD_LEN + bodyLen), 10000);
  ASSERT_EQ(size_t(seq) * (CE_MSG_HEAD_LEN + bodyLen), bytes.size());
  size_t at = 0;
  for (uint32_t i = 1; i <= seq; ++i) {
    CeMsgHead h;
    memcpy(&h, bytes.data() + at, sizeof h);
    ceMsgHeadToHost(&h);
    ASSERT_EQ(i, h.param1);
    ASSERT_EQ(bodyLen, h.bodyLen);
    ASSERT_EQ(std::string(bodyLen, char('a' + i % 26)), bytes.substr(at + CE_MSG_HEAD_LEN, bodyLen)) << i;
    at += CE_MSG_HEAD_LEN + bodyLen;
  }
  settle();
  EXPECT_FALSE(conn->writePending());
  EXPECT_EQ(CeCONNECTED, conn->state);
}

INSTANTIATE_TEST_SUITE_P(Bodies, CePartialTest, ::testing::Values(0u, 1500u, 30000u));

// The line of a body above the limit names its peer and is limited per
// peer: one peer's refusal must not hide another's for the period.
TEST_F(CeSendTest, OversizedBodyLinesAreKeptApartPerPeer) {
  const char* peers[] = {"peer-one", "peer-two"};
  for (uint32_t i = 0; i < 2; ++i) {
    int p[2];
    ASSERT_EQ(0, pipe(p));
    CeMsgHead h{};
    h.bodyLen = 1000;
    ceMsgHeadToNet(&h);
    ASSERT_EQ(ssize_t(sizeof h), write(p[1], &h, sizeof h));
    CeMsg msg;
    EXPECT_EQ(-1, msg.read(p[0], 100, peers[i], 0x10 + i));
    close(p[0]);
    close(p[1]);
  }
  EXPECT_EQ(2, log_.countContaining("ERROR:head.bodyLen large fd("));
  EXPECT_EQ(1, log_.countContaining("from peer-one entId(10)"));
  EXPECT_EQ(1, log_.countContaining("from peer-two entId(11)"));
}
