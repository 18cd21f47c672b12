// Status-id servers: ranges of ports that accept only while activated.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sk/SkTCPTestWorld.h"

namespace {

using namespace tcptest;

// Checks servers that bind a range of ports at once but accept on a port only after it has been
// activated. A test requests the server, takes a port with mRequestActiveServerConn, which uses up
// one id, and then connects plain clients. Once the activation's quota of peers is accepted, the
// port reports state 8 and its id is free for another activation. The tests follow this cycle
// through recorded events, log lines and the port's own fields.
class SkTCPStServerTest : public TcpWorld {
 protected:
  void SetUp() override {
    // Has to be set before the base SetUp, which would otherwise run with the earlier value.
    useStFd_ = 1;
    TcpWorld::SetUp();
    ports_ = testFreePortRange(3);
    // A skip in SetUp also keeps the test body from running, so the tests may index ports_ 0 to 2
    // unchecked.
    if (ports_.size() != 3u) GTEST_SKIP() << "no three consecutive free loopback ports";
    EntityOptions o;
    o.stConns = 2;
    e_ = entity(o);
  }

  int bindOnly(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Bound but never listening: that is enough to make another bind to this address and port
    // fail.
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    fds_.push_back(fd);
    return fd;
  }

  // A non-blocking connect that the kernel may leave waiting in a backlog.
  int pendingClient(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The result is ignored, since a non-blocking connect normally returns before it is complete;
    // the tests watch the accepting side instead.
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds_.push_back(fd);
    return fd;
  }

  std::vector<uint16_t> ports_;
  SkTCPEntity* e_ = nullptr;
};

TEST_F(SkTCPStServerTest, BusyPortIsSkipped) {
  bindOnly(ports_[1]);
  SkTCPStServer* srv = e_->mRequestStServer("127.0.0.1", ports_[0], ports_[2], 0, 5, 0, 0, 0, SK_TCP_IPV_4);
  ASSERT_NE(nullptr, srv);
  EXPECT_EQ(2, srv->mServerCount);
  EXPECT_EQ(1, countContaining("skTCPInitalizeStServerFn() Fail"));
  // One event for each port that came up, and none for the busy one.
  EXPECT_EQ(2, countEvents(skTCPStateINIT));
  // Ids 0 and 1 are the first and the last port.
  SkTCPConn* first = e_->mRequestActiveServerConn(1, 0);
  SkTCPConn* second = e_->mRequestActiveServerConn(1, 0);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(ports_[0], first->mPort);
  EXPECT_EQ(ports_[2], second->mPort);
  EXPECT_EQ(nullptr, e_->mRequestActiveServerConn(1, 0)) << "every id taken";
  EXPECT_EQ(1, countContaining("No Available SkTCPStIdInfo stConnsArray"));
  // Every id is still taken, so only the log text shows that this refusal is due to the zero.
  EXPECT_EQ(nullptr, e_->mRequestActiveServerConn(0, 0));
  EXPECT_EQ(1, countContaining("Invalid 0 input for mRequestActiveServerConn()"));
}

TEST_F(SkTCPStServerTest, QuotaStopsAcceptingUntilReactivated) {
  SkTCPStServer* srv = e_->mRequestStServer("127.0.0.1", ports_[0], ports_[0], 0, 0, 0, 0, 0, SK_TCP_IPV_4);
  ASSERT_NE(nullptr, srv);
  ASSERT_EQ(1, srv->mServerCount);
  SkTCPConn* port = e_->mRequestActiveServerConn(srv, 2, 1);
  ASSERT_NE(nullptr, port);
  EXPECT_EQ(port, lastEvent(skTCPStateLISTEN)->conn);
  // One client more than the quota of 2: the third stays in the kernel's backlog.
  for (int i = 0; i < 3; ++i) pendingClient(ports_[0]);
  ASSERT_TRUE(runUntil([&] { return countEvents(8) == 1; }));
  // Keeps the loop running past the quota, so that a wrongly accepted third peer would be counted.
  runFor(100);
  EXPECT_EQ(2, countEvents(skTCPStateCONNECTED)) << "the quota, and no third";
  EXPECT_EQ(8, port->mState);
  EXPECT_EQ(0u, srv->mTable->mGetHoldNum()) << "the id is free again";

  // Activated again: the waiting peer is taken.
  ASSERT_EQ(port, e_->mRequestActiveServerConn(1, 1));
  // No client connects anew: the third connection can only be the one left waiting, so the
  // listening socket outlived the pause.
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateCONNECTED) == 3; }));
  ASSERT_TRUE(runUntil([&] { return countEvents(8) == 2; }));
  const Event* accepted = lastEvent(skTCPStateCONNECTED);
  EXPECT_EQ(SK_TCP_CHOICE_GCLIENT, accepted->conn->mChoice);
  EXPECT_EQ(htonl(INADDR_LOOPBACK), accepted->conn->mPeerAddr.sin_addr.s_addr);
}

TEST_F(SkTCPStServerTest, QuotaWithoutKeepListeningRefusesPeers) {
  SkTCPStServer* srv = e_->mRequestStServer("127.0.0.1", ports_[0], ports_[1], 0, 0, 0, 0, 0, SK_TCP_IPV_4);
  ASSERT_NE(nullptr, srv);
  SkTCPConn* port = e_->mRequestActiveServerConn(srv, 1, 0);
  ASSERT_NE(nullptr, port);
  plainClient(port->mPort);
  ASSERT_TRUE(runUntil([&] { return countEvents(8) == 1; }));
  // The socket was made anew and does not listen.
  int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fds_.push_back(late);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port->mPort);
  EXPECT_NE(0, connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a));
  // The remade socket may have another descriptor number; the sensor has to follow it, or the loop
  // would watch the old one.
  EXPECT_EQ(port->mFd, port->mSensorStFd->mFd);
  // Ids are taken in rotation: the next activation gets the other port.
  SkTCPConn* next = e_->mRequestActiveServerConn(srv, 1, 0);
  ASSERT_NE(nullptr, next);
  // The first port's id came free when its quota was reached, yet it is not handed out again at
  // once.
  EXPECT_EQ(ports_[1], next->mPort);
}

}  // namespace
