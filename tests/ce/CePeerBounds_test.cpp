// What a local peer cannot do to a block's messaging: fill its descriptors
// with sockets that never shake hands, or hold its buffers with a message
// that never ends.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>

#include "CeTestWorld.h"

using namespace cetest;

namespace {

class CePeerBoundsTest : public World {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    World::TearDown();
  }

  // A child process that connects `count` sockets to the port and holds
  // them without a word; its descriptors stay out of this process's select
  // range.  The returned pipe becomes readable once all are connected.
  int idlePeers(uint16_t port, int count) {
    int ready[2];
    EXPECT_EQ(0, pipe(ready));
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) _exit(1);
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

  pid_t child_ = -1;
};

}  // namespace

TEST_F(CePeerBoundsTest, IdleSocketsDoNotKeepABlockOut) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  int ready = idlePeers(server->portNum, 1000);
  // The listener accepts them while they come; the oldest of one host make
  // room for the newest.  No handshake time-out runs: the clock stands.
  ASSERT_TRUE(runUntil(
      [&] {
        struct pollfd p = {ready, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
      },
      60000));
  settle(50);
  EXPECT_LE(pendingHandshakes(b), CE_AUTH_PENDING_PER_HOST);

  // The block gets in within a few passes, not behind the idle ones: on
  // loopback its socket and handshake are ready at once.
  int fd = rawConnect(server->portNum);
  rawWrite(fd, wireAuth(ENT_A));
  int passes = 0;
  while (b->findConnected(ENT_A) == nullptr && passes < 5000) {
    pass(2);
    ++passes;
  }
  CeConn* legit = b->findConnected(ENT_A);
  ASSERT_NE(nullptr, legit);
  EXPECT_LE(passes, 20);
  rawConnect(server->portNum);  // more idle sockets take nothing from it
  settle();
  EXPECT_EQ(legit, b->findConnected(ENT_A));
  // The closed ones are named with the peer's address, once per host and reason.
  EXPECT_EQ(1, log_.countContaining("ERROR:Auth from 127.0.0.1/")) << log_.text();
  EXPECT_EQ(1, log_.countContaining("refused: closed unauthenticated: too many sockets of this host wait for their "
                                    "handshake"));
}

TEST_F(CePeerBoundsTest, OneListenerHoldsAtMostItsShareOfPendingSockets) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  // Nine hosts of the loopback net, eight sockets each: the listener keeps
  // 64, closing the oldest of all, the first host's, for the ninth host.
  std::vector<int> fds;
  for (int host = 2; host < 11; ++host)
    for (int i = 0; i < 8; ++i) {
      fds.push_back(rawConnect(server->portNum, ("127.0.0." + std::to_string(host)).c_str()));
      settle(2);
    }
  settle(20);
  EXPECT_EQ(CE_AUTH_PENDING_PER_LISTENER, pendingHandshakes(b));
  for (size_t i = 0; i < fds.size(); ++i) EXPECT_EQ(i < 8 ? "RESET" : "", rawPeek(fds[i])) << i;
  EXPECT_EQ(1, log_.countContaining("refused: closed unauthenticated: too many sockets wait for their handshake"));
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
