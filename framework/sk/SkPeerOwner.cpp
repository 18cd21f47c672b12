#include "sk/SkPeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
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

// Sends one request (its header's sequence number set here) to the kernel
// over netlink and takes the kernel's answer to it into buf: the answer's
// first message, or null when the kernel could not be asked or the message
// is not whole.  Only the kernel's own answer counts (sender port 0, the
// request's number): another process may send to a netlink socket too.
const struct nlmsghdr* skNetlinkAsk(int protocol, struct nlmsghdr* ask, char* buf, size_t cap) {
  static const uint32_t kSeq = 1;
  ask->nlmsg_seq = kSeq;
  const size_t len = ask->nlmsg_len;
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  if (nl < 0) return nullptr;
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  const struct nlmsghdr* answer = nullptr;
  if (sendto(nl, ask, len, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel) == ssize_t(len)) {
    for (int tries = 0; answer == nullptr && tries < 8; ++tries) {
      struct sockaddr_nl from;
      socklen_t fromLen = sizeof from;
      memset(&from, 0, sizeof from);
      ssize_t n = recvfrom(nl, buf, cap, 0, reinterpret_cast<struct sockaddr*>(&from), &fromLen);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      const struct nlmsghdr* h = reinterpret_cast<const struct nlmsghdr*>(buf);
      if (from.nl_pid != 0 || n < ssize_t(sizeof *h) || !NLMSG_OK(h, size_t(n)) || h->nlmsg_seq != kSeq) continue;
      answer = h;
    }
  }
  close(nl);
  return answer;
}

// The error number a netlink answer refuses the request with, 0 for an
// answer that is no refusal.
int skNetlinkError(const struct nlmsghdr* h) {
  if (h->nlmsg_type != NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(struct nlmsgerr))) return 0;
  return -static_cast<const struct nlmsgerr*>(NLMSG_DATA(h))->error;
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
  alignas(struct nlmsghdr) char buf[1024];
  const struct nlmsghdr* h = skNetlinkAsk(NETLINK_SOCK_DIAG, &ask.nlh, buf, sizeof buf);
  if (h == nullptr) return -1;
  if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof *out)) {
    memcpy(out, NLMSG_DATA(h), sizeof *out);
    return 1;
  }
  return skNetlinkError(h) == ENOENT ? 0 : -1;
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

// The type of the kernel's route to an address (IPv4 ones mapped), in
// *type: 1 with it, 0 when the kernel has no route there (unreachable or
// prohibited), -1 when it could not be asked.  Asked in the caller's
// network namespace, so its answer is that of the connection's sockets.
int skRouteType(const struct in6_addr& a, unsigned char* type) {
  const bool v4 = IN6_IS_ADDR_V4MAPPED(&a);
  const size_t size = v4 ? 4 : 16;
  struct {
    struct nlmsghdr nlh;
    struct rtmsg rtm;
    alignas(RTA_ALIGNTO) char attr[RTA_SPACE(16)];
  } ask;
  memset(&ask, 0, sizeof ask);
  ask.nlh.nlmsg_len = NLMSG_LENGTH(sizeof ask.rtm) + RTA_SPACE(size);
  ask.nlh.nlmsg_type = RTM_GETROUTE;
  ask.nlh.nlmsg_flags = NLM_F_REQUEST;
  ask.rtm.rtm_family = v4 ? AF_INET : AF_INET6;
  ask.rtm.rtm_dst_len = v4 ? 32 : 128;
  struct rtattr* dst = reinterpret_cast<struct rtattr*>(ask.attr);
  dst->rta_type = RTA_DST;
  dst->rta_len = RTA_LENGTH(size);
  memcpy(RTA_DATA(dst), v4 ? &a.s6_addr[12] : a.s6_addr, size);
  // Room for the answer's header and its few attributes (a route's
  // metrics, or the request echoed behind an error).
  alignas(struct nlmsghdr) char buf[4096];
  const struct nlmsghdr* h = skNetlinkAsk(NETLINK_ROUTE, &ask.nlh, buf, sizeof buf);
  if (h == nullptr) return -1;
  if (h->nlmsg_type == RTM_NEWROUTE && h->nlmsg_len >= NLMSG_LENGTH(sizeof(struct rtmsg))) {
    *type = static_cast<const struct rtmsg*>(NLMSG_DATA(h))->rtm_type;
    return 1;
  }
  // Without a route the kernel delivers nothing there, here least of all:
  // its local routes are looked up first.  A blackhole's answer (EINVAL)
  // is not told apart from a request it did not take.
  int e = skNetlinkError(h);
  return e == ENETUNREACH || e == EHOSTUNREACH || e == EACCES ? 0 : -1;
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
  // connect() takes the unspecified address for the loop-back, though no
  // route leads to it (IPv6 has none at all); the loop-back networks are
  // this machine's whatever else fails (a lookup that cannot be made, with
  // descriptors run out, must not make a local client a remote one).
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return 1;
  if (IN6_IS_ADDR_V4MAPPED(&a) && (a.s6_addr[12] == 127 || memcmp(&a.s6_addr[12], "\0\0\0\0", 4) == 0)) return 1;
  unsigned char type = RTN_UNSPEC;
  int routed = skRouteType(a, &type);
  if (routed <= 0) return routed;
  // An anycast address of the local table (a router's subnet address) is
  // delivered here as well.
  return type == RTN_LOCAL || type == RTN_ANYCAST ? 1 : 0;
}
