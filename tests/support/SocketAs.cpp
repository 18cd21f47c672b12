/*
 * Makes TCP sockets that the kernel books to a chosen user, then binds, listens or connects them
 * as the caller. Only the socket call itself runs under the other file-system user. Failures come
 * back as -1 with the errno of the call that failed, which the cleanup steps take care to keep.
 */
#include "support/SocketAs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int socketAs(uid_t owner, int flags, int family = AF_INET) {
  // setfsuid returns the earlier user, which is put back right after the socket exists, whether or
  // not it could be made.
  int before = setfsuid(owner);
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  int saved = errno;
  setfsuid(uid_t(before));
  errno = saved;
  return fd;
}

// close may overwrite errno, so the cause is set aside first; the constant -1 lets callers return
// this directly.
int closeKeepingErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

}  // namespace

int testListenAs(uid_t owner, const char* addr, uint16_t port, uint16_t* bound, bool deferAccept) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, addr, &a.sin_addr) != 1) {
    errno = EINVAL;
    return -1;
  }
  int fd = socketAs(owner, 0);
  if (fd < 0) return -1;
  int seconds = 30;
  socklen_t len = sizeof a;
  // getsockname comes last and overwrites a: with port 0 the kernel picks the port at bind, and
  // only then can it be reported.
  if ((deferAccept && setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0) ||
      bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0)
    return closeKeepingErrno(fd);
  *bound = ntohs(a.sin_port);
  return fd;
}

int testConnectingAs(uid_t owner, const struct sockaddr_in& from, const struct sockaddr_in& to) {
  int fd = socketAs(owner, SOCK_NONBLOCK);
  if (fd < 0) return -1;
  int on = 1;
  // IP_TRANSPARENT must be set before bind, which would otherwise refuse an address that is not
  // local. On a non-blocking socket EINPROGRESS means the connection is under way, so it counts as
  // success.
  if (setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const struct sockaddr*>(&from), sizeof from) != 0 ||
      (connect(fd, reinterpret_cast<const struct sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS))
    return closeKeepingErrno(fd);
  return fd;
}

int testSocketAs(uid_t owner, int family) { return socketAs(owner, 0, family); }

socklen_t testAddrOf(const char* addr, uint16_t port, struct sockaddr_storage* out) {
  memset(out, 0, sizeof *out);
  struct sockaddr_in* a4 = reinterpret_cast<struct sockaddr_in*>(out);
  struct sockaddr_in6* a6 = reinterpret_cast<struct sockaddr_in6*>(out);
  // Both pointers view the same storage; the family whose text parses decides which layout is
  // filled in and which length is returned.
  if (inet_pton(AF_INET, addr, &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    return sizeof *a4;
  }
  if (inet_pton(AF_INET6, addr, &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    return sizeof *a6;
  }
  return 0;
}
