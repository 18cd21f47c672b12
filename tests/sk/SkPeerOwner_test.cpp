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
