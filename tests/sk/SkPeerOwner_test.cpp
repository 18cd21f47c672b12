// The kernel's answer for a connected socket is taken only when it is that
// socket's: asked for one it does not have, the kernel gives a listener on
// the socket's own address and port instead, whose owner is someone else's.
#include "sk/SkPeerOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/ChildRun.h"
#include "support/ChildTest.h"
#include "support/PrivateNet.h"
#include "support/SocketAs.h"

namespace {

constexpr uid_t NOBODY = 65534;

int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

// A client of root is asked for from the accepted end, then resets its
// connection (gone at once, no time-wait remnant) and another user listens
// on the address and port the client sent from.
TEST(SkPeerOwner, AListenerOnAGoneClientsPortIsNotTheClient) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a listener of another user";
  uint16_t port = 0;
  int server = testListenAs(0, "127.0.0.1", 0, &port);
  ASSERT_GE(server, 0) << strerror(errno);
  int client = connectTo(port);
  ASSERT_GE(client, 0) << strerror(errno);
  int accepted = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0) << strerror(errno);
  struct sockaddr_storage peer, own;
  socklen_t peerLen = sizeof peer, ownLen = sizeof own;
  ASSERT_EQ(0, getpeername(accepted, reinterpret_cast<struct sockaddr*>(&peer), &peerLen));
  ASSERT_EQ(0, getsockname(accepted, reinterpret_cast<struct sockaddr*>(&own), &ownLen));
  uint32_t uid = 12345, inode = 0;
  EXPECT_EQ(SK_SOCK_FULL, skSockOwner(&peer, &own, &uid, &inode));
  EXPECT_EQ(0u, uid);

  struct linger reset = {1, 0};
  ASSERT_EQ(0, setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset));
  close(client);
  uint16_t clientPort = ntohs(reinterpret_cast<const struct sockaddr_in*>(&peer)->sin_port), bound = 0;
  int squatter = testListenAs(NOBODY, "127.0.0.1", clientPort, &bound);
  ASSERT_GE(squatter, 0) << strerror(errno);
  uid = 12345;
  EXPECT_EQ(SK_SOCK_NONE, skSockOwner(&peer, &own, &uid, &inode));
  EXPECT_EQ(12345u, uid) << "no owner given";
  close(squatter);
  close(accepted);
  close(server);
}

// An address is this machine's when the kernel delivers what is sent to it
// here, as a route of its local table says, whether or not an interface
// carries it: a service address may have nothing but a local route.  An
// address routed anywhere else, even through the loop-back device, or not
// routed at all, is another host's.
TEST(SkAddrIsOwn, TheKernelsLocalRoutesDecide) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace with routes of its own";
  TestChildRun r = testRunChildTest("SkAddrIsOwnChild.TheKernelsLocalRoutesDecide");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

namespace {

class SkAddrIsOwnNet : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateNet(&why)) GTEST_SKIP() << why;
  }
};


}  // namespace

TEST_CHILD_F(SkAddrIsOwnNet, SkAddrIsOwnChild, TheKernelsLocalRoutesDecide) {
  for (const char* route : {"route add local 10.98.0.0/24 dev lo", "-6 route add local fd98::/64 dev lo",
                            "route add 10.97.0.0/24 dev lo", "-6 route add fd97::/64 dev lo"}) {
    std::string out;
    ASSERT_TRUE(testIp(route, &out)) << route << ": " << out;
  }
  const struct {
    const char* addr;
    int own;
  } cases[] = {
      {"127.0.0.1", 1}, {"::1", 1},
      // What connect() takes for the loop-back, though no route leads there.
      {"::", 1},
      {"10.98.0.5", 1}, {"fd98::5", 1},
      {"10.97.0.5", 0}, {"fd97::5", 0},
      {"192.0.2.1", 0}, {"2001:db8::1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    struct sockaddr_storage st;
    memset(&st, 0, sizeof st);
    struct sockaddr_in* a4 = reinterpret_cast<struct sockaddr_in*>(&st);
    struct sockaddr_in6* a6 = reinterpret_cast<struct sockaddr_in6*>(&st);
    if (inet_pton(AF_INET, c.addr, &a4->sin_addr) == 1)
      st.ss_family = AF_INET;
    else if (inet_pton(AF_INET6, c.addr, &a6->sin6_addr) == 1)
      st.ss_family = AF_INET6;
    struct in6_addr a;
    uint16_t port = 0;
    ASSERT_EQ(1, skAddrAsV6(&st, &a, &port));
    EXPECT_EQ(c.own, skAddrIsOwn(a));
  }
}
