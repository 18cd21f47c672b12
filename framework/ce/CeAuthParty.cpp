#include "ce/CeAuthParty.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ce/CeEntity.h"

namespace {

CePeerOwnerFn cePeerOwnerFn = cePeerOwner;

// An address as IPv6, IPv4 ones mapped; its port in *port (network order).
bool ceAsV6(const struct sockaddr_storage* a, struct in6_addr* out, uint16_t* port) {
  if (a->ss_family == AF_INET6) {
    const struct sockaddr_in6* a6 = reinterpret_cast<const struct sockaddr_in6*>(a);
    *out = a6->sin6_addr;
    *port = a6->sin6_port;
    return true;
  }
  if (a->ss_family != AF_INET) return false;
  const struct sockaddr_in* a4 = reinterpret_cast<const struct sockaddr_in*>(a);
  memset(out, 0, sizeof *out);
  out->s6_addr[10] = 0xff;
  out->s6_addr[11] = 0xff;
  memcpy(&out->s6_addr[12], &a4->sin_addr, 4);
  *port = a4->sin_port;
  return true;
}

// Asks sock_diag for the TCP socket whose own end is `from` and whose other
// end is `to`: 1 with its state, owner and inode, 0 when there is none, -1
// when the kernel could not be asked.
int ceDiagLookup(const struct in6_addr& from, uint16_t fromPort, const struct in6_addr& to, uint16_t toPort,
                 struct inet_diag_msg* out) {
  struct {
    struct nlmsghdr nlh;
    struct inet_diag_req_v2 req;
  } ask;
  memset(&ask, 0, sizeof ask);
  ask.nlh.nlmsg_len = sizeof ask;
  ask.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.nlh.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = fromPort;
  ask.req.id.idiag_dport = toPort;
  ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (IN6_IS_ADDR_V4MAPPED(&from) && IN6_IS_ADDR_V4MAPPED(&to)) {
    ask.req.sdiag_family = AF_INET;
    memcpy(ask.req.id.idiag_src, &from.s6_addr[12], 4);
    memcpy(ask.req.id.idiag_dst, &to.s6_addr[12], 4);
  } else {
    ask.req.sdiag_family = AF_INET6;
    memcpy(ask.req.id.idiag_src, &from, 16);
    memcpy(ask.req.id.idiag_dst, &to, 16);
  }
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  int result = -1;
  alignas(struct nlmsghdr) char buf[1024];
  if (sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel) ==
      ssize_t(sizeof ask)) {
    ssize_t n = recv(nl, buf, sizeof buf, 0);
    const struct nlmsghdr* h = reinterpret_cast<const struct nlmsghdr*>(buf);
    if (n >= ssize_t(sizeof *h) && NLMSG_OK(h, size_t(n))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof *out)) {
        memcpy(out, NLMSG_DATA(h), sizeof *out);
        result = 1;
      } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(struct nlmsgerr))) {
        const struct nlmsgerr* e = static_cast<const struct nlmsgerr*>(NLMSG_DATA(h));
        result = e->error == -ENOENT ? 0 : -1;
      }
    }
  }
  close(nl);
  return result;
}

// Whether an address is one of this machine's: the loop-back networks or
// an address of one of its interfaces.
bool ceAddrIsOwn(const struct in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127)) return true;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool own = false;
  for (struct ifaddrs* i = list; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    struct sockaddr_storage st;
    memset(&st, 0, sizeof st);
    if (i->ifa_addr->sa_family == AF_INET)
      memcpy(&st, i->ifa_addr, sizeof(struct sockaddr_in));
    else if (i->ifa_addr->sa_family == AF_INET6)
      memcpy(&st, i->ifa_addr, sizeof(struct sockaddr_in6));
    else
      continue;
    struct in6_addr x;
    uint16_t port;
    own = ceAsV6(&st, &x, &port) && memcmp(&x, &a, sizeof x) == 0;
  }
  freeifaddrs(list);
  return own;
}

}  // namespace

int cePeerOwner(const struct sockaddr_storage* peer, const struct sockaddr_storage* own, uint32_t* uid) {
  struct in6_addr p, o;
  uint16_t pPort = 0, oPort = 0;
  if (!ceAsV6(peer, &p, &pPort) || !ceAsV6(own, &o, &oPort)) return CE_PEER_REMOTE;
  struct inet_diag_msg msg;
  int found = ceDiagLookup(p, pPort, o, oPort, &msg);
  // A socket without inode is one its process has let go (closed, or the
  // kernel's time-wait remnant, which reports no owner).
  if (found == 1 && msg.idiag_inode != 0) {
    *uid = msg.idiag_uid;
    return CE_PEER_LOCAL;
  }
  if (found == 1) return CE_PEER_LOCAL_GONE;
  if (!ceAddrIsOwn(p)) return CE_PEER_REMOTE;
  return found == 0 ? CE_PEER_LOCAL_GONE : CE_PEER_LOCAL_UNKNOWN;
}

void ceSetPeerOwnerFn(CePeerOwnerFn fn) { cePeerOwnerFn = fn != nullptr ? fn : cePeerOwner; }

void ceAuthPartyOf(const CeEntity* entity, int fd, const struct sockaddr_storage* peer, char* out, size_t cap) {
  struct sockaddr_storage own;
  memset(&own, 0, sizeof own);
  socklen_t len = sizeof own;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&own), &len) != 0) own.ss_family = AF_UNSPEC;
  uint32_t uid = 0;
  int kind = cePeerOwnerFn(peer, &own, &uid);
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
  if (entity != nullptr && entity->authKnownPeer != nullptr && ceAsV6(peer, &a, &port) &&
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
