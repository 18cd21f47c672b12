#include "ce/CeAuthParty.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "ce/CeEntity.h"
#include "sk/SkPeerOwner.h"

namespace {

CePeerOwnerFn cePeerOwnerFn = cePeerOwner;

}  // namespace

int cePeerOwner(int fd, const struct sockaddr_storage* peer, uint32_t* uid) {
  SkConn conn;
  if (!skConnOf(fd, peer, &conn)) return CE_PEER_REMOTE;
  // Not asked for a peer elsewhere: the kernel knows no socket there, and
  // would answer with a listener here that merely holds its port.
  int peerIf = 0;
  int here = skPeerIsHere(conn, &peerIf);
  if (here == 0) return CE_PEER_REMOTE;
  uint32_t owner = 0, inode = 0;
  int found = skPeerSocket(conn, peerIf, &owner, &inode);
  // A client socket without inode is one its process has let go (closed,
  // or the kernel's time-wait remnant, which reports no owner).
  if (found == SK_SOCK_FULL && inode != 0) {
    *uid = owner;
    return CE_PEER_LOCAL;
  }
  if (found == SK_SOCK_FULL || found == SK_SOCK_REMNANT) return CE_PEER_LOCAL_GONE;
  // No socket here with its addresses, and no word whether they are this
  // machine's: a peer elsewhere.  Neither question answered (descriptors
  // run out, say) tells nothing either way.
  if (here < 0) return found == SK_SOCK_NONE ? CE_PEER_REMOTE : CE_PEER_LOCAL_UNKNOWN;
  return found == SK_SOCK_NONE ? CE_PEER_LOCAL_GONE : CE_PEER_LOCAL_UNKNOWN;
}

void ceSetPeerOwnerFn(CePeerOwnerFn fn) { cePeerOwnerFn = fn != nullptr ? fn : cePeerOwner; }

void ceAuthPartyOf(const CeEntity* entity, int fd, const struct sockaddr_storage* peer, char* out, size_t cap) {
  uint32_t uid = 0;
  int kind = cePeerOwnerFn(fd, peer, &uid);
  if (kind == CE_PEER_LOCAL) {
    snprintf(out, cap, "uid %u", uid);
    return;
  }
  if (kind == CE_PEER_LOCAL_GONE || kind == CE_PEER_LOCAL_UNKNOWN) {
    snprintf(out, cap, "%s", kind == CE_PEER_LOCAL_GONE ? CE_AUTH_LOCAL_GONE : CE_AUTH_LOCAL_UNKNOWN);
    return;
  }
  struct in6_addr a;
  uint16_t port;
  if (entity != nullptr && entity->authKnownPeer != nullptr && skAddrAsV6(peer, &a, &port) &&
      entity->authKnownPeer(&a, entity->authKnownPeerUser)) {
    char text[INET6_ADDRSTRLEN] = "";
    if (IN6_IS_ADDR_V4MAPPED(&a))
      inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &a, text, sizeof text);
    snprintf(out, cap, "peer %s", text);
    return;
  }
  snprintf(out, cap, "%s", CE_AUTH_STRANGERS);
}
