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

// A peer is on this machine when the kernel delivers the connection's
// packets to it here, as the route that its lookup of them finds says,
// whether or not an interface carries the address: a service address may
// have nothing but a local route, and a policy rule or a source-specific
// route may make an address this machine's for some packets alone (by
// their source, mark, owner, ports, device, or type of service: IPv6's
// traffic class).  A peer routed anywhere else, even through the loop-back
// device, is another host's; one the kernel gives no route is not known to
// be either.
TEST(SkPeerIsHere, TheKernelsRouteForTheConnectionsPacketsDecides) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace with routes of its own";
  TestChildRun r = testRunChildTest("SkPeerIsHereChild.TheKernelsRouteForTheConnectionsPacketsDecides");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

namespace {

// A connection from `own` (its source: 10.95.0.1 and fd95::1 are selected
// by a rule, 10.99.0.1 and fd99::1 by none) to `peer` at peerPort, with the
// other keys of its lookup, and whether the peer is on this machine.
struct ConnCase {
  const char* peer;
  const char* own;
  int boundIf;
  uint32_t mark;
  uint32_t uid;
  uint8_t tos;
  uint16_t peerPort;
  SkPeerPlace here;
};

SkConn connOf(const ConnCase& c) {
  SkConn conn;
  memset(&conn, 0, sizeof conn);
  EXPECT_NE(0u, testAddrOf(c.peer, c.peerPort, &conn.peer)) << c.peer;
  EXPECT_NE(0u, testAddrOf(c.own, 40000, &conn.own)) << c.own;
  conn.boundIf = c.boundIf;
  conn.mark = c.mark;
  conn.uid = c.uid;
  conn.tos = c.tos;
  return conn;
}

}  // namespace

TEST_CHILD_F(TestInPrivateNet, SkPeerIsHereChild, TheKernelsRouteForTheConnectionsPacketsDecides) {
  // Each local network below but the first two is this machine's only
  // through the rule before it; the own addresses are on lo.
  for (const char* ip : {"addr add 10.99.0.1/32 dev lo", "-6 addr add fd99::1/128 dev lo nodad",
                         "addr add 10.95.0.1/32 dev lo", "-6 addr add fd95::1/128 dev lo nodad",
                         "route add local 10.98.0.0/24 dev lo", "-6 route add local fd98::/64 dev lo",
                         "route add 10.97.0.0/24 dev lo", "-6 route add fd97::/64 dev lo",
                         "rule add from 10.95.0.1 lookup 100", "route add local 10.96.0.0/24 dev lo table 100",
                         "-6 rule add from fd95::1 lookup 100", "-6 route add local fd96::/64 dev lo table 100",
                         "rule add fwmark 7 lookup 101", "route add local 10.94.0.0/24 dev lo table 101",
                         "rule add uidrange 65534-65534 lookup 102", "route add local 10.93.0.0/24 dev lo table 102",
                         "rule add ipproto tcp dport 5555 lookup 103", "route add local 10.92.0.0/24 dev lo table 103",
                         "rule add tos 0x10 lookup 104", "route add local 10.91.0.0/24 dev lo table 104",
                         "-6 rule add tos 0x10 lookup 104", "-6 route add local fd91::/64 dev lo table 104",
                         "rule add oif lo lookup 105", "route add local 10.90.0.0/24 dev lo table 105",
                         // Elsewhere by default, and nowhere at all for two networks.
                         "route add default dev lo", "-6 route add default dev lo",
                         "route add unreachable 10.89.0.0/24", "-6 route add prohibit fd89::/64"}) {
    std::string out;
    ASSERT_TRUE(testIp(ip, &out)) << ip << ": " << out;
  }
  const char* v4 = "10.99.0.1";
  const char* v6 = "fd99::1";
  const ConnCase cases[] = {
      {"127.0.0.1", "127.0.0.1", 0, 0, 0, 0, 5000, SK_PEER_HERE},
      {"::1", "::1", 0, 0, 0, 0, 5000, SK_PEER_HERE},
      // What connect() takes for the loop-back, though no route leads there.
      {"::", "::1", 0, 0, 0, 0, 5000, SK_PEER_HERE},
      {"10.98.0.5", v4, 0, 0, 0, 0, 5000, SK_PEER_HERE},
      {"fd98::5", v6, 0, 0, 0, 0, 5000, SK_PEER_HERE},
      {"10.97.0.5", v4, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"fd97::5", v6, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"192.0.2.1", v4, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"2001:db8::1", v6, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"10.96.0.5", "10.95.0.1", 0, 0, 0, 0, 5000, SK_PEER_HERE},
      {"10.96.0.5", v4, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"fd96::5", "fd95::1", 0, 0, 0, 0, 5000, SK_PEER_HERE},
      {"fd96::5", v6, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"10.94.0.5", v4, 0, 7, 0, 0, 5000, SK_PEER_HERE},
      {"10.94.0.5", v4, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"10.93.0.5", v4, 0, 0, 65534, 0, 5000, SK_PEER_HERE},
      {"10.93.0.5", v4, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"10.92.0.5", v4, 0, 0, 0, 0, 5555, SK_PEER_HERE},
      {"10.92.0.5", v4, 0, 0, 0, 0, 5556, SK_PEER_ELSEWHERE},
      {"10.91.0.5", v4, 0, 0, 0, 0x10, 5000, SK_PEER_HERE},
      {"10.91.0.5", v4, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"fd91::5", v6, 0, 0, 0, 0x10, 5000, SK_PEER_HERE},
      {"fd91::5", v6, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      {"10.90.0.5", v4, 1, 0, 0, 0, 5000, SK_PEER_HERE},
      {"10.90.0.5", v4, 0, 0, 0, 0, 5000, SK_PEER_ELSEWHERE},
      // No route for a connection that had one when it was made: the kernel
      // cannot tell, as when the socket's own address has left the machine
      // since (IPv4 refuses such a source), unless the peer's address alone
      // is this machine's.
      {"10.89.0.5", v4, 0, 0, 0, 0, 5000, SK_PEER_UNKNOWN},
      {"fd89::5", v6, 0, 0, 0, 0, 5000, SK_PEER_UNKNOWN},
      {"10.98.0.5", "10.88.0.1", 0, 0, 0, 0, 5000, SK_PEER_HERE},
      {"10.97.0.5", "10.88.0.1", 0, 0, 0, 0, 5000, SK_PEER_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " from " + c.own + " bound to " + std::to_string(c.boundIf) + ", mark " +
                 std::to_string(c.mark) + ", uid " + std::to_string(c.uid) + ", tos " + std::to_string(c.tos) +
                 ", port " + std::to_string(c.peerPort));
    int peerIf = -1;
    EXPECT_EQ(c.here, skPeerIsHere(connOf(c), &peerIf));
  }
}
