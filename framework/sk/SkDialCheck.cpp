#include "sk/SkDialCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sk/SkLineOnce.h"
#include "sk/SkPeerOwner.h"
#include "ulog/ULog.h"

namespace {

// A listener's socket still being made when the connect completed (the
// handshake's last ACK in flight): asked again a few times, a millisecond
// apart, before it counts as unknown.
constexpr int SK_DIAL_ASKS = 5;
constexpr long SK_DIAL_ASK_PAUSE_NS = 1000000;

int skDialOwner(const SkConn& conn, int peerIf, uint32_t* uid) {
  uint32_t inode = 0;
  int found = skPeerSocket(conn, peerIf, uid, &inode);
  for (int i = 1; i < SK_DIAL_ASKS && found == SK_SOCK_REMNANT; ++i) {
    struct timespec pause = {0, SK_DIAL_ASK_PAUSE_NS};
    nanosleep(&pause, nullptr);
    found = skPeerSocket(conn, peerIf, uid, &inode);
  }
  return found;
}

// Why a listener is not trusted, in why; null when it is.
const char* skDialDoubt(int fd, char* why, size_t cap) {
  SkConn conn;
  if (!skConnOf(fd, nullptr, &conn)) return "has a connection whose addresses cannot be read";
  int peerIf = 0;
  const SkPeerPlace place = skPeerIsHere(conn, &peerIf);
  // A listener elsewhere is trusted as before any was checked, and the
  // kernel is not asked: it knows no socket there, and would answer with a
  // listener here that merely holds the same port.  One not known to be
  // elsewhere is judged as one here: by its socket's owner.
  if (place == SK_PEER_ELSEWHERE) return nullptr;
  uint32_t uid = 0;
  switch (skDialOwner(conn, peerIf, &uid)) {
    case SK_SOCK_FULL:
      if (uid == uint32_t(geteuid()) || uid == 0) return nullptr;
      snprintf(why, cap, "is held by uid %u, not the unit's user", unsigned(uid));
      return why;
    case SK_SOCK_REMNANT:
      return "has not taken the connection, so its user is not known";
    case SK_SOCK_NONE:
      return place == SK_PEER_HERE ? "has no socket the kernel knows of, so its user is not known"
                                   : "cannot be checked: the kernel cannot tell whether its address is this machine's";
    default:
      return "cannot be checked: the kernel could not be asked who holds it";
  }
}

unsigned skPeerPort(int fd) {
  struct sockaddr_storage peer;
  socklen_t len = sizeof peer;
  memset(&peer, 0, sizeof peer);
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) != 0) return 0;
  struct in6_addr a;
  uint16_t port = 0;
  return skAddrAsV6(&peer, &a, &port) ? unsigned(ntohs(port)) : 0;
}

}  // namespace

int skDialTrusted(int fd, const char* refusal) {
  char why[96];
  const char* doubt = skDialDoubt(fd, why, sizeof why);
  if (doubt == nullptr) return 1;
  char addr[INET6_ADDRSTRLEN];
  skPeerText(fd, addr, sizeof addr);
  unsigned port = skPeerPort(fd);
  // Keyed by listener and reason: a squatter cannot fill the log by
  // holding the port, and a change of its holder is written.
  char who[sizeof addr + sizeof why + 16];
  snprintf(who, sizeof who, "%s port %u %s", addr, port, doubt);
  char tail[64];
  if (skLineOnce(ULOG_MAJ, ULOG_CAT_APP, "dial refused", who, tail, sizeof tail))
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "WARNING: the listener at %s port %u %s: %s%s", addr, port, doubt,
         refusal != nullptr ? refusal : "refused", tail);
  return 0;
}
