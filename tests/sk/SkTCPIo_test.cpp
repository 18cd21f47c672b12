// Framing, sending, queueing and closing of transport connections, through
// real loopback sockets.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gen/GenPool.h"
#include "sk/SkPTm.h"
#include "sk/SkTCPTestWorld.h"

namespace {

using namespace tcptest;

// Runs one transport entity, or two joined together, over loopback and checks what the call-backs
// recorded. A test opens a connection, sends from one end, and turns the loop with runUntil until
// the shared records, events and received, show the expected count; only then does it look at
// bytes, log lines and the connection's own fields. The peer is either a second entity or a plain
// socket, which can send broken headers or leave its data unread. Closing is covered from both
// ends, softly with a tick service and hard without one.
class SkTCPIo : public TcpWorld {};

// Pushes byte by byte so that zero bytes survive: {3, 0, 0, 8} gives four bytes, where a plain
// string literal would end at the first zero.
std::string bytesOf(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

TEST_F(SkTCPIo, OwnerHeaderMessagesBetweenTwoEntities) {
  EntityOptions small;
  small.readBuff = 64;  // the second message needs a larger buffer
  SkTCPEntity* a = entity(small);
  SkTCPEntity* b = entity(small);
  SkTCPConn* listener = server(a);
  ASSERT_NE(nullptr, listener);
  EXPECT_EQ(1, countEvents(skTCPStateLISTEN, a));

  SkTCPConn* client = b->mRequestConnection("127.0.0.1", listener->mPort, nullptr, 1, 0, 0, 100, 1, 0, 0, SK_TCP_IPV_4);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(0, countEvents(skTCPStateCONNECTED)) << "never inside the request";
  // Both entities record into the same event list, so each end is counted by its own entity.
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateCONNECTED, a) == 1 && countEvents(skTCPStateCONNECTED, b) == 1; }));
  SkTCPConn* accepted = lastEvent(skTCPStateCONNECTED, a)->conn;
  EXPECT_EQ(SK_TCP_CHOICE_GCLIENT, accepted->mChoice);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), accepted->mPeerAddr.sin_addr.s_addr);
  // The port the accepting side sees as its peer is the client's local port, which proves that
  // these two objects are the ends of one connection.
  EXPECT_EQ(ntohs(accepted->mPeerAddr.sin_port), ntohs(client->mLocAddr.sin_port));

  const std::string big(1000, 'z');
  // Three cases in one stream: a short body, one far beyond the 64-byte read buffer, and a message
  // that is a header alone.
  for (const std::string& body : {std::string("hello"), big, std::string()}) {
    std::string m = head24Message(7, body);
    ASSERT_EQ(1, client->mSend(m.data(), uint32_t(m.size())));
  }
  std::string back = head24Message(9, "reply");
  ASSERT_EQ(1, accepted->mSend(back.data(), uint32_t(back.size())));
  ASSERT_TRUE(runUntil([&] { return received.size() == 4; }));

  std::vector<std::string> atA;
  // Order is fixed only within one direction; the reply may be recorded anywhere among the three
  // messages to a, so the two are separated by entity.
  for (const Received& r : received) {
    if (r.entity == b) {
      EXPECT_EQ(client, r.conn);
      EXPECT_EQ("reply", r.bytes.substr(HEAD24));
      continue;
    }
    EXPECT_EQ(accepted, r.conn);
    uint32_t tag;
    memcpy(&tag, r.bytes.data(), 4);
    EXPECT_EQ(7u, tag) << "the header as the call-back left it (host order)";
    EXPECT_EQ(int32_t(r.bytes.size() - HEAD24), r.bodyLen);
    atA.push_back(r.bytes.substr(HEAD24));
  }
  EXPECT_EQ((std::vector<std::string>{"hello", big, ""}), atA);
  // The empty message came after the big one, so this also shows that the buffer keeps its grown
  // size.
  EXPECT_EQ(HEAD24 + 1000, accepted->mMsg->mReadBuffSize) << "grown to exactly header and body";

  // A body length above the limit aborts the receiving connection.
  std::string tooLong = head24Message(1, std::string(10, 'x'));
  uint32_t huge = htonl(65001);
  // Overwrites the length field, at offset 12 of the header, in network order. Only ten body bytes
  // follow, so the abort has to come from the header alone and not from waiting for the body.
  memcpy(&tooLong[12], &huge, 4);
  ASSERT_EQ(1, client->mSend(tooLong.data(), uint32_t(tooLong.size())));
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateABORT, a) == 1; }));
  EXPECT_EQ(1, countContaining("socket mReadBodyLen(65001)"));
  EXPECT_EQ(nullptr, accepted->mEntity) << "cleaned after the event";
  // The peer sees the reset: its connection ends too.
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateCLOSE, b) + countEvents(skTCPStateABORT, b) == 1; }));
}

// A type-0 entity's accepted connection fed by a plain client socket.
class SkTCPTpkt : public TcpWorld {
 protected:
  // The order matters: the client needs the port of the listening connection, and conn_ is the
  // accepted end of peer_.
  void start(uint32_t type, uint32_t readBuff = 1024) {
    EntityOptions o;
    o.type = type;
    o.readBuff = readBuff;
    e_ = entity(o);
    SkTCPConn* s = server(e_);
    ASSERT_NE(nullptr, s);
    peer_ = plainClient(s->mPort);
    conn_ = acceptOne(e_);
    ASSERT_NE(nullptr, conn_);
  }
  SkTCPEntity* e_ = nullptr;
  SkTCPConn* conn_ = nullptr;
  int peer_ = -1;
};

TEST_F(SkTCPTpkt, LengthFieldCutsMessages) {
  start(SK_TCP_TYPE_TPKT);
  // The length field counts its own four header bytes: 8 leaves a body of 4 and 4 leaves none.
  // Both messages go in one write, so the length must separate them.
  writeAll(peer_, bytesOf({3, 0, 0, 8, 'a', 'b', 'c', 'd', 3, 0, 0, 4}));
  ASSERT_TRUE(runUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(8u, received[0].bytes.size());
  EXPECT_EQ(4, received[0].bodyLen);
  uint16_t total;
  memcpy(&total, &received[0].bytes[2], 2);
  EXPECT_EQ(8, total) << "bytes 2-3 handed on in host order";
  EXPECT_EQ("abcd", received[0].bytes.substr(4));
  EXPECT_EQ(0, received[1].bodyLen) << "a length field of 4 is an empty body";

  // A total of 3 is shorter than the header itself: 3 - 4 gives the -1 in the log, and nothing is
  // handed to the owner.
  writeAll(peer_, bytesOf({3, 0, 0, 3}));
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateABORT) == 1; }));
  EXPECT_EQ(1, countContaining("socket mReadBodyLen(-1)"));
  EXPECT_EQ(2u, received.size());
}

TEST_F(SkTCPTpkt, HeaderOneBytePerRead) {
  start(SK_TCP_TYPE_TPKT);
  const std::string m = bytesOf({3, 0, 0, 6, 'h', 'i'});
  for (size_t i = 0; i < 4; ++i) {
    writeAll(peer_, m.substr(i, 1));
    // Waiting after each byte keeps the bytes from being joined in one read. The rest falls 3, 2,
    // 1, 0; even at 0 nothing is delivered, because the two body bytes are still to come.
    ASSERT_TRUE(runUntil([&] { return conn_->mMsg->mReadHeadRestLen == 3 - i; }));
    EXPECT_TRUE(received.empty());
  }
  writeAll(peer_, m.substr(4));
  ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
  EXPECT_EQ("hi", received[0].bytes.substr(4));
}

TEST_F(SkTCPTpkt, RawDeliversWhatOneReadReturns) {
  // With a buffer of 8 a read takes 7 bytes, so the ten bytes arrive as 7 and then 3.
  start(SK_TCP_TYPE_RAW, 8);
  writeAll(peer_, "0123456789");
  ASSERT_TRUE(runUntil([&] { return received.size() == 2; }));
  EXPECT_EQ("0123456", received[0].bytes) << "at most the buffer size - 1";
  EXPECT_EQ("789", received[1].bytes);
  EXPECT_EQ(0, received[0].bodyLen);

  close(peer_);
  // The fixture's list still holds the number just closed; it is blanked because the kernel may
  // give the same number to another descriptor.
  for (int& fd : fds_)
    if (fd == peer_) fd = -1;
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateCLOSE) == 1; }));
}

TEST_F(SkTCPTpkt, UnknownFramingAbortsAtTheFirstHeader) {
  // Type 3 does not stop the entity from listening and accepting; the connection fails only when
  // header bytes arrive.
  start(3);
  writeAll(peer_, std::string(HEAD24, '\0'));
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateABORT) == 1; }));
  EXPECT_EQ(1, countContaining("ERROR: unknown entity type"));
}

// A peer that stops reading: the transport keeps order across its write
// buffer and queue, reports a full queue without closing, and a soft close
// delivers what was queued before the write side ends.
class SkTCPBusy : public TcpWorld {
 protected:
  void SetUp() override {
    TcpWorld::SetUp();
    ptm_ = skPTmOpen(SK_PTM_10MSEC, 0, 0, 0, -1, -1, 0);
    ASSERT_NE(nullptr, ptm_);
  }
  void TearDown() override {
    // The tick service is closed last: the entities got this pointer through their options, so it
    // must stay valid while the base tears down.
    TcpWorld::TearDown();
    skPTmClose(ptm_);
  }

  // One message of n bytes continuing the stream's byte pattern.
  std::string next(size_t n) {
    std::string m;
    // The letter depends on the position in the whole stream: after 60000 accepted bytes the next
    // is 'a' + 60000 % 26 = 'a' + 18, an 's'.
    for (size_t i = 0; i < n; ++i) m.push_back(char('a' + (sent_.size() + m.size()) % 26));
    return m;
  }
  int send(SkTCPConn* c, size_t n) {
    std::string m = next(n);
    int rc = c->mSend(m.data(), uint32_t(m.size()));
    // Only accepted messages count. After a refusal the next message starts at the same position,
    // so sent_ stays exactly what the peer must read.
    if (rc == 1) sent_ += m;
    return rc;
  }

  SkPTmEntity* ptm_ = nullptr;
  std::string sent_;
};

TEST_F(SkTCPBusy, QueueKeepsOrderReportsOverflowAndSoftCloseFlushes) {
  EntityOptions o;
  o.type = SK_TCP_TYPE_RAW;
  o.queue = 8192;
  o.ptm = ptm_;
  SkTCPEntity* e = entity(o);
  SkTCPConn* s = server(e, 1);
  ASSERT_NE(nullptr, s);
  int peer = plainClient(s->mPort, 4096);
  SkTCPConn* c = acceptOne(e);
  ASSERT_NE(nullptr, c);

  // Fill the socket until a write stays unfinished.
  for (int i = 0; i < 1000 && !c->mMsg->mWritePending; ++i) ASSERT_EQ(1, send(c, 60000));
  ASSERT_TRUE(c->mMsg->mWritePending);
  EXPECT_TRUE(c->mSensorWrFd->mEnabled);
  // The unsent rest of the current message lies in the write buffer, not in the queue, so the
  // queue is still empty.
  EXPECT_EQ(0, c->mMsg->mOutgoingMsg->mCurPCount);

  ASSERT_EQ(1, send(c, 1000));
  EXPECT_EQ(1, c->mMsg->mOutgoingMsg->mCurPCount) << "the next message is queued";
  // Too long for a queue entry: refused whole, never cut.
  EXPECT_EQ(0, send(c, 70000));
  EXPECT_EQ(1, countEvents(skTCPStateOVERFLOW));
  // Starts at 1 for the message queued above. The refusal that ends the loop reports the second
  // overflow.
  int queued = 1;
  while (send(c, 1000) == 1) ++queued;
  EXPECT_EQ(2, countEvents(skTCPStateOVERFLOW)) << "the full queue";
  EXPECT_GT(queued, 2);
  // An overflow costs the refused message, not the connection.
  EXPECT_EQ(skTCPStateCONNECTED, c->mState);
  EXPECT_EQ(e, c->mEntity);

  // The soft close waits for what is queued; the peer reads it all, in
  // order, and then an orderly end, not a reset.
  skTCPCloseConn(e, c);
  EXPECT_NE(0, c->mSoftTmID);
  EXPECT_EQ(0, c->mSend("x", 1)) << "nothing new once closing";
  std::string got;
  bool ended = runUntil(
      [&] {
        char buf[65536];
        // Must not block: the transport is driven by this same thread and could send nothing more.
        // Zero is the orderly end; a reset gives -1, so ended would stay false until the time
        // limit.
        ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, size_t(n));
        return n == 0;
      },
      5000);
  ASSERT_TRUE(ended) << got.size() << " of " << sent_.size();
  // Compared as a truth value so that a failure does not print both long streams.
  EXPECT_TRUE(got == sent_) << "stream differs from what was accepted";

  // The peer's close ends the soft close at once, with no event.
  size_t before = events.size();
  close(peer);
  for (int& fd : fds_)
    if (fd == peer) fd = -1;
  ASSERT_TRUE(runUntil([&] { return c->mEntity == nullptr; }));
  EXPECT_EQ(before, events.size());
}

TEST_F(SkTCPBusy, SoftCloseEndsHardAfterItsWait) {
  EntityOptions o;
  o.type = SK_TCP_TYPE_RAW;
  o.ptm = ptm_;
  SkTCPEntity* e = entity(o);
  e->mSoftTicks = 5;  // 50 ms instead of 2 s
  SkTCPConn* s = server(e, 1);
  int peer = plainClient(s->mPort);
  SkTCPConn* c = acceptOne(e);
  ASSERT_NE(nullptr, c);
  skTCPCloseConn(e, c);
  char buf[8];
  // Nothing is queued here, so the peer reads the end of the stream without any data before it.
  EXPECT_TRUE(runUntil([&] { return recv(peer, buf, sizeof buf, MSG_DONTWAIT) == 0; })) << "write side shut at once";
  writeAll(peer, "late");
  ASSERT_TRUE(runUntil([&] { return received.size() == 1; })) << "reading goes on while closing";
  // The peer keeps its socket open, so only the soft-close timer can bring this about.
  ASSERT_TRUE(runUntil([&] { return c->mEntity == nullptr; }));
  EXPECT_EQ(2u, events.size()) << "listen and connect only";
  // A server connection never closes softly.
  skTCPCloseConn(e, s);
  EXPECT_EQ(nullptr, s->mEntity);
}

TEST_F(SkTCPIo, SendRefusals) {
  SkTCPEntity* e = entity();
  SkTCPConn* s = server(e);
  int peer = plainClient(s->mPort);
  (void)peer;
  SkTCPConn* c = acceptOne(e);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, c->mSend("x", 0));
  EXPECT_EQ(1, countContaining("sendLen is 0"));
  EXPECT_EQ(0, s->mSend("x", 1)) << "a listening connection is not connected";
  EXPECT_EQ(1, countContaining("not connected"));
  // Closing from inside the event call-back: the clean after it only logs.
  onEvent = [&](const Event& ev) {
    if (ev.state == skTCPStateCLOSE) skTCPCloseConn(ev.entity, ev.conn);
  };
  close(peer);
  for (int& fd : fds_)
    if (fd == peer) fd = -1;
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateCLOSE) == 1; }));
  EXPECT_EQ(nullptr, c->mEntity);
  // The connection was closed in the call-back and cleaned again after it; a count of 1 shows that
  // it left the array once and the listener stayed.
  EXPECT_EQ(1, e->mConnArray->mHoldEleNum) << "only the listener";
}

}  // namespace
