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
  const SkPeerPlace place = skPeerIsHere(conn, &peerIf);
  if (place == SK_PEER_ELSEWHERE) return CE_PEER_REMOTE;
  uint32_t owner = 0, inode = 0;
  switch (skPeerSocket(conn, peerIf, &owner, &inode)) {
    case SK_SOCK_FULL:
      // A client socket without inode is one its process has let go.
      if (inode == 0) return CE_PEER_LOCAL_GONE;
      *uid = owner;
      return CE_PEER_LOCAL;
    case SK_SOCK_REMNANT:
      // The kernel's time-wait remnant of a socket closed, no owner kept.
      return CE_PEER_LOCAL_GONE;
    case SK_SOCK_NONE:
      // No socket here with its addresses: gone, from an address of this
      // machine; from one not known to be, a peer elsewhere.
      return place == SK_PEER_HERE ? CE_PEER_LOCAL_GONE : CE_PEER_REMOTE;
    default:
      // Its owner could not be asked for (descriptors run out, say).
      return CE_PEER_LOCAL_UNKNOWN;
  }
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
