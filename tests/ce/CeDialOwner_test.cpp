// A user of the machine who takes a block's port before the block listens
// on it gets no handshake (and so no access code) from the blocks that dial
// it; the dialler says so once and goes on trying at its retry period, and
// reaches the block's own listener once the port is free again.
#include <poll.h>
#include <signal.h>

#include "CeTestWorld.h"
#include "support/UserChild.h"

using namespace cetest;

namespace {

// A listener of another user (nobody) at 127.0.0.1:port.  It reports 'L'
// once it listens, then for each connection it accepts whether any byte
// came ('D') or none before the dialler closed it or a second went by ('N').
void squat(uint16_t port, int report, int over) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(l, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(l, 16) != 0) return;
  if (write(report, "L", 1) != 1) return;
  for (;;) {
    struct pollfd p[2] = {{l, POLLIN, 0}, {over, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    if (p[1].revents != 0) return;
    int c = accept(l, nullptr, nullptr);
    if (c < 0) continue;
    struct pollfd in = {c, POLLIN, 0};
    char buf[64];
    ssize_t n = poll(&in, 1, 1000) == 1 ? recv(c, buf, sizeof buf, 0) : 0;
    if (write(report, n > 0 ? "D" : "N", 1) != 1) return;
    close(c);
  }
}

class CeDialOwnerTest : public World {};

}  // namespace

TEST_F(CeDialOwnerTest, AListenerOfAnotherUserGetsNoHandshakeAndTheUnitsOwnDoes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a listener of another user";
  const uint16_t port = testFreePorts(1).at(0);
  TestUserChild squatter(TestUserChild::NOBODY, [port](int report, int over) { squat(port, report, over); });
  ASSERT_EQ("L", squatter.read(1, 10000)) << "the other user's listener";
  CeEntity* a = makeEntity(ENT_A);
  CeConn* client = a->requestConnection(ENT_B, "127.0.0.1", port, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, client);
  const std::string refusal = "WARNING: the listener at 127.0.0.1 port " + std::to_string(port) +
                              " is held by uid 65534, not the unit's user: no handshake given";
  // Three attempts, the clock stepped by the in-progress period between
  // passes; each ends refused, its socket closed, and the next comes after
  // the client's retry period, as after a refused connect.
  auto refused = [&] { return log_.countContaining("INFO: Listener not trusted retry("); };
  std::string reports;
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(runUntil([&] {
      if (refused() >= n || a->findConnected(ENT_B) != nullptr) return true;
      stepMs(500);
      return false;
    })) << log_.text();
    ASSERT_EQ(nullptr, a->findConnected(ENT_B)) << "connected to another user's listener";
    EXPECT_EQ(-1, client->fd);
    EXPECT_EQ(3000u, client->mSensorTimer->mInterval);
    reports += squatter.read(size_t(n) > reports.size() ? size_t(n) - reports.size() : 0, 10000);
  }
  EXPECT_EQ("NNN", reports) << "no byte reaches another user's listener";
  EXPECT_EQ(1, log_.countContaining(refusal)) << log_.text();

  // The port is the block's own again: the handshake goes to it.
  squatter.stop();
  uint16_t own = port;
  int lfd = rawListen(&own);
  ASSERT_EQ(port, own);
  ASSERT_TRUE(runUntil([&] {
    stepMs(500);
    return a->findConnected(ENT_B) != nullptr;
  })) << log_.text();
  int peer = rawAccept(lfd);
  ASSERT_GE(peer, 0);
  std::string auth = rawRead(peer, 16);
  ASSERT_EQ(16u, auth.size());
  EXPECT_EQ(wireAuth(ENT_A).substr(0, 4), auth.substr(0, 4));
  EXPECT_EQ(1, log_.countContaining(refusal));
}
