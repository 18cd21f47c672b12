#include "sk/SkPeerOwner.h"

#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void skDiagAsk(const struct in6_addr& from, uint16_t fromPort, const struct in6_addr& to, uint16_t toPort,
               struct inet_diag_req_v2* req) {
  memset(req, 0, sizeof *req);
  req->sdiag_protocol = IPPROTO_TCP;
  req->idiag_states = ~0u;
  req->id.idiag_sport = fromPort;
  req->id.idiag_dport = toPort;
  req->id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req->id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (IN6_IS_ADDR_V4MAPPED(&from) && IN6_IS_ADDR_V4MAPPED(&to)) {
    req->sdiag_family = AF_INET;
    memcpy(req->id.idiag_src, &from.s6_addr[12], 4);
    memcpy(req->id.idiag_dst, &to.s6_addr[12], 4);
  } else {
    req->sdiag_family = AF_INET6;
    memcpy(req->id.idiag_src, &from, 16);
    memcpy(req->id.idiag_dst, &to, 16);
  }
}

// 1 with the kernel's record, 0 when there is no such socket, -1 when the
// kernel could not be asked.
int skDiagLookup(const struct inet_diag_req_v2& req, struct inet_diag_msg* out) {
  struct {
    struct nlmsghdr nlh;
    struct inet_diag_req_v2 req;
  } ask;
  memset(&ask, 0, sizeof ask);
  ask.nlh.nlmsg_len = sizeof ask;
  ask.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.nlh.nlmsg_flags = NLM_F_REQUEST;
  ask.req = req;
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

// The kernel's own state of a request socket (not in the user headers);
// sock_diag reports such sockets as SYN_RECV.
constexpr uint8_t SK_TCP_NEW_SYN_RECV = 12;

// The kernel's records of a connection request (the handshake's last ACK
// not taken yet: in flight, a full accept queue, or a listener that defers
// it until data comes) and of a time-wait remnant carry no owner of their
// own.
bool skIsRemnant(uint8_t state) {
  return state == TCP_SYN_RECV || state == TCP_TIME_WAIT || state == SK_TCP_NEW_SYN_RECV;
}

// An address of a kernel record as IPv6, IPv4 ones mapped; 0 for another
// family.
int skDiagAddr(uint8_t family, const uint32_t raw[4], struct in6_addr* out) {
  struct sockaddr_storage st;
  memset(&st, 0, sizeof st);
  st.ss_family = family;
  if (family == AF_INET)
    memcpy(&reinterpret_cast<struct sockaddr_in*>(&st)->sin_addr, raw, 4);
  else if (family == AF_INET6)
    memcpy(&reinterpret_cast<struct sockaddr_in6*>(&st)->sin6_addr, raw, 16);
  uint16_t port = 0;
  return skAddrAsV6(&st, out, &port);
}

// Whether the kernel's record is of the socket asked for.  Asked for a
// connection it has no socket of, the kernel answers with a listener on
// the asked socket's own port (one on the wild-card address takes any
// address), which is not that socket and whose owner is not its owner.
bool skIsAsked(const struct inet_diag_msg& msg, const struct in6_addr& from, uint16_t fromPort,
               const struct in6_addr& to, uint16_t toPort) {
  struct in6_addr src, dst;
  return msg.id.idiag_sport == fromPort && msg.id.idiag_dport == toPort &&
         skDiagAddr(msg.idiag_family, msg.id.idiag_src, &src) && skDiagAddr(msg.idiag_family, msg.id.idiag_dst, &dst) &&
         memcmp(&src, &from, sizeof src) == 0 && memcmp(&dst, &to, sizeof dst) == 0;
}

}  // namespace

int skAddrAsV6(const struct sockaddr_storage* a, struct in6_addr* out, uint16_t* port) {
  if (a->ss_family == AF_INET6) {
    const struct sockaddr_in6* a6 = reinterpret_cast<const struct sockaddr_in6*>(a);
    *out = a6->sin6_addr;
    *port = a6->sin6_port;
    return 1;
  }
  if (a->ss_family != AF_INET) return 0;
  const struct sockaddr_in* a4 = reinterpret_cast<const struct sockaddr_in*>(a);
  memset(out, 0, sizeof *out);
  out->s6_addr[10] = 0xff;
  out->s6_addr[11] = 0xff;
  memcpy(&out->s6_addr[12], &a4->sin_addr, 4);
  *port = a4->sin_port;
  return 1;
}

int skSockOwner(const struct sockaddr_storage* from, const struct sockaddr_storage* to, uint32_t* uid,
                uint32_t* inode) {
  struct in6_addr f, t;
  uint16_t fPort = 0, tPort = 0;
  if (!skAddrAsV6(from, &f, &fPort) || !skAddrAsV6(to, &t, &tPort)) return SK_SOCK_NONE;
  struct inet_diag_req_v2 req;
  skDiagAsk(f, fPort, t, tPort, &req);
  struct inet_diag_msg msg;
  int found = skDiagLookup(req, &msg);
  if (found < 0) return SK_SOCK_UNASKED;
  if (found == 0 || !skIsAsked(msg, f, fPort, t, tPort)) return SK_SOCK_NONE;
  if (skIsRemnant(msg.idiag_state)) return SK_SOCK_REMNANT;
  *uid = msg.idiag_uid;
  *inode = msg.idiag_inode;
  return SK_SOCK_FULL;
}

int skAddrIsOwn(const struct in6_addr& a) {
  if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return 1;
  if (IN6_IS_ADDR_V4MAPPED(&a) && (a.s6_addr[12] == 127 || memcmp(&a.s6_addr[12], "\0\0\0\0", 4) == 0)) return 1;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int own = 0;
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
    own = skAddrAsV6(&st, &x, &port) && memcmp(&x, &a, sizeof x) == 0;
  }
  freeifaddrs(list);
  return own;
}
