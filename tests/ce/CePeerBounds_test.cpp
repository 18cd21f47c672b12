// What a local peer cannot do to a block's messaging: fill its descriptors
// with sockets that never shake hands, or hold its buffers with a message
// that never ends.

#include "CeTestWorld.h"

using namespace cetest;

namespace {

class CePeerBoundsTest : public World {
 protected:
  // A child process that connects `count` sockets to the port and holds
  // them without a word; its descriptors stay out of this process's select
  // range.  The returned pipe becomes readable once all are connected.
  int idlePeers(uint16_t port, int count) {
    int ready[2];
    EXPECT_EQ(0, pipe(ready));
    if (forkPeer() == 0) {
      close(ready[0]);
      for (int i = 0; i < count; ++i) {
        if (peerConnect(port) < 0) _exit(1);
      }
      if (write(ready[1], "r", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    return keep(ready[0]);
  }

  uint32_t pendingHandshakes(CeEntity* e) const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < e->authConns->mHighWaterId; ++i)
      if (e->authConns->mArray[i]->mUsed) ++n;
    return n;
  }
};

}  // namespace

TEST_F(CePeerBoundsTest, IdleSocketsDoNotKeepABlockOut) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  int ready = idlePeers(server->portNum, 1000);
  // The listener accepts them while they come; the oldest of one party
  // (the user) make room for the newest.  No handshake time-out runs: the clock stands.
  ASSERT_TRUE(runUntil(
      [&] {
        struct pollfd p = {ready, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
      },
      60000));
  settle(50);
  EXPECT_LE(pendingHandshakes(b), CE_AUTH_PENDING_PER_PARTY);

  // With the clock standing, the handshake gets through without a time-out
  // clearing the idle sockets first.
  CeConn* legit = nullptr;
  rawClient(server, ENT_A, &legit);
  ASSERT_NE(nullptr, legit);
  rawConnect(server->portNum);  // more idle sockets take nothing from it
  settle();
  EXPECT_EQ(legit, b->findConnected(ENT_A));
  // The closed ones are named with the peer's address, once per party and reason.
  EXPECT_EQ(1, log_.countContaining("ERROR:Auth from 127.0.0.1/")) << log_.text();
  EXPECT_EQ(1, log_.countContaining("refused: closed unchecked: too many sockets of this party wait for their "
                                    "handshake"));
}

// Nine configured peers, eight idle sockets each: the listener keeps 64,
// and the ninth peer's sockets take their room from the peers holding the
// most, never from one holding fewer (a tie with the newcomer's own party
// takes its own oldest).
TEST_F(CePeerBoundsTest, OneListenerHoldsAtMostItsShareOfPendingSockets) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  ceSetPeerOwnerFn([](int, const struct sockaddr_storage*, uint32_t*) {
    return int(CE_PEER_REMOTE);
  });
  b->authKnownPeer = [](const struct in6_addr*, void*) { return 1; };
  std::vector<int> fds;
  for (int host = 2; host < 11; ++host)
    for (int i = 0; i < 8; ++i) {
      fds.push_back(rawConnect(server->portNum, ("127.0.0." + std::to_string(host)).c_str()));
      settle(2);
    }
  settle(20);
  EXPECT_EQ(CE_AUTH_PENDING_PER_LISTENER, pendingHandshakes(b));
  // Eight closed, at most one of each peer, each peer's line once.
  int closed = 0;
  for (size_t host = 0; host < 9; ++host) {
    int ofHost = 0;
    for (size_t i = host * 8; i < host * 8 + 8; ++i) ofHost += rawPeek(fds[i]) == "RESET" ? 1 : 0;
    EXPECT_LE(ofHost, 1) << "peer 127.0.0." << host + 2;
    closed += ofHost;
  }
  EXPECT_EQ(8, closed);
  EXPECT_EQ(closed, log_.countContaining("refused: closed unchecked: too many sockets wait for their handshake"));
  rawWrite(fds.back(), wireAuth(ENT_A));
  EXPECT_TRUE(runUntil([&] { return b->findConnected(ENT_A) != nullptr; }));
}

TEST_F(CePeerBoundsTest, MessageStuckHalfwayClosesItsConnectionAfterTheTimeOut) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* conn = nullptr;
  int fd = rawClient(server, ENT_A, &conn);
  ASSERT_NE(nullptr, conn);
  const std::string whole = wireMsg(TEST_MSG_A, std::string(100, 'x'));
  // Half a header; nine seconds later the rest and the start of the next
  // message, whose body then stops.  Only the second one's age counts.
  rawWrite(fd, whole.substr(0, 30));
  settle();
  stepMs(9000);
  rawWrite(fd, whole.substr(30) + whole.substr(0, 60));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 1; }));
  stepMs(9000);
  settle();
  EXPECT_FALSE(sawState(conn, CeDESTROYED));
  stepMs(1000);
  ASSERT_TRUE(runUntil([&] { return sawState(conn, CeDESTROYED); }));
  EXPECT_EQ(1, log_.countContaining("from 127.0.0.1: message incomplete for 10000 ms, connection closed"))
      << log_.text();
  EXPECT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET"; }));
}

// Accepted sockets past the entity's limit are closed at once, with one
// line however many come, so select's descriptor range keeps room for the
// block's own files and clients.
TEST_F(CePeerBoundsTest, AcceptedSocketsPastTheLimitAreClosedAtOnce) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  for (uint32_t i = 0; i < CE_ACCEPTED_MAX; ++i) {
    CeConn* conn = nullptr;
    rawClient(server, 0x02000000u | ((i + 1) << 8), &conn);
    ASSERT_NE(nullptr, conn) << i;
  }
  for (int i = 0; i < 5; ++i) {
    int fd = rawConnect(server->portNum);
    rawWrite(fd, wireAuth(0x01F00100));
    EXPECT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET" || rawPeek(fd) == "EOF"; })) << i;
    closeFd(fd);
  }
  EXPECT_EQ(nullptr, b->findConn(0x01F00100));
  EXPECT_EQ(1, log_.countContaining("ERROR:Accept on port " + std::to_string(server->portNum) + " refused: " +
                                    std::to_string(CE_ACCEPTED_MAX) + " sockets accepted already"))
      << log_.text();
  // The entity holds the sockets it accepted up to its limit, no more: the
  // refused ones left nothing behind.
  EXPECT_EQ(CE_ACCEPTED_MAX, b->connList->mCount);
}
