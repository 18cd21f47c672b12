#include "sk/SkPeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sk/SkNetlink.h"

namespace {

// The loop-back device's index, the same in every network namespace.
constexpr int SK_LOOPBACK_IF = 1;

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

// The error number a netlink answer refuses the request with, 0 for an
// answer that is no refusal.
int skNetlinkError(const struct nlmsghdr* h) {
  if (h->nlmsg_type != NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(struct nlmsgerr))) return 0;
  return -static_cast<const struct nlmsgerr*>(NLMSG_DATA(h))->error;
}

// 1 with the kernel's record, 0 when there is no such socket, -1 when the
// kernel could not be asked or did not answer.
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

// Whether a route of this type delivers here: a local one, or an anycast
// address of the local table (a router's subnet address).
bool skIsDeliveredHere(unsigned char type) { return type == RTN_LOCAL || type == RTN_ANYCAST; }

// Appends an attribute to the netlink request in req, cap bytes of room;
// false when it does not fit.
bool skAddAttr(char* req, size_t cap, unsigned short type, const void* data, size_t len) {
  struct nlmsghdr* h = reinterpret_cast<struct nlmsghdr*>(req);
  const size_t at = NLMSG_ALIGN(h->nlmsg_len);
  if (at + RTA_SPACE(len) > cap) return false;
  struct rtattr attr;
  attr.rta_type = type;
  attr.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
  memset(req + at, 0, RTA_SPACE(len));
  memcpy(req + at, &attr, sizeof attr);
  memcpy(req + at + RTA_LENGTH(0), data, len);
  h->nlmsg_len = static_cast<uint32_t>(at + RTA_SPACE(len));
  return true;
}

// An attribute of a route answer, null when it has none of that type and
// size.
const void* skRouteAttr(const struct nlmsghdr* h, unsigned short type, size_t len) {
  const struct rtmsg* rtm = static_cast<const struct rtmsg*>(NLMSG_DATA(h));
  int left = int(RTM_PAYLOAD(h));
  for (const struct rtattr* a = RTM_RTA(rtm); RTA_OK(a, left); a = RTA_NEXT(a, left))
    if (a->rta_type == type && RTA_PAYLOAD(a) >= len) return RTA_DATA(a);
  return nullptr;
}

// The kernel's route for the connection's packets to its peer (IPv4 ones
// mapped), looked up as the socket's own are, by its source, ports,
// protocol, device, mark, owner and type of service (byKeys), or by the
// peer's address alone: its type in *type and the device of the route that
// matched in *dev (the one carrying a local address, not the loop-back the
// packets take).  1 with it, 0 when the kernel refuses it (no route there,
// or a source no longer this machine's), -1 when it could not be asked or
// did not answer.
// Asked in the caller's network namespace, so its answer is that of the
// connection's sockets.
int skRouteOf(const SkConn& c, bool byKeys, unsigned char* type, int* dev) {
  struct in6_addr peer, own;
  uint16_t peerPort = 0, ownPort = 0;
  if (!skAddrAsV6(&c.peer, &peer, &peerPort) || !skAddrAsV6(&c.own, &own, &ownPort)) return -1;
  const bool v4 = IN6_IS_ADDR_V4MAPPED(&peer);
  const size_t size = v4 ? 4 : 16;
  alignas(struct nlmsghdr) char req[NLMSG_SPACE(sizeof(struct rtmsg)) + 2 * RTA_SPACE(16) + 6 * RTA_SPACE(4)];
  memset(req, 0, sizeof req);
  struct nlmsghdr* nlh = reinterpret_cast<struct nlmsghdr*>(req);
  nlh->nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
  nlh->nlmsg_type = RTM_GETROUTE;
  nlh->nlmsg_flags = NLM_F_REQUEST;
  struct rtmsg rtm;
  memset(&rtm, 0, sizeof rtm);
  rtm.rtm_family = v4 ? AF_INET : AF_INET6;
  rtm.rtm_dst_len = v4 ? 32 : 128;
  // The route that matched, not its copy for these packets: that names
  // the device of the address, where the copy names the loop-back.
  rtm.rtm_flags = RTM_F_FIB_MATCH;
  // IPv6 takes it as the traffic class, as its rules match it.
  if (byKeys) rtm.rtm_tos = c.tos;
  const bool ownKnown = byKeys && !IN6_IS_ADDR_UNSPECIFIED(&own) && IN6_IS_ADDR_V4MAPPED(&own) == v4;
  if (ownKnown) rtm.rtm_src_len = v4 ? 32 : 128;
  memcpy(req + NLMSG_HDRLEN, &rtm, sizeof rtm);
  const uint8_t proto = IPPROTO_TCP;
  const uint32_t oif = byKeys ? uint32_t(c.boundIf) : 0;
  const size_t cap = sizeof req;
  bool ok = skAddAttr(req, cap, RTA_DST, v4 ? &peer.s6_addr[12] : peer.s6_addr, size) &&
            (!ownKnown || skAddAttr(req, cap, RTA_SRC, v4 ? &own.s6_addr[12] : own.s6_addr, size)) &&
            (oif == 0 || skAddAttr(req, cap, RTA_OIF, &oif, sizeof oif)) &&
            skAddAttr(req, cap, RTA_MARK, &c.mark, sizeof c.mark) &&
            skAddAttr(req, cap, RTA_UID, &c.uid, sizeof c.uid) &&
            skAddAttr(req, cap, RTA_IP_PROTO, &proto, sizeof proto) &&
            skAddAttr(req, cap, RTA_SPORT, &ownPort, sizeof ownPort) &&
            skAddAttr(req, cap, RTA_DPORT, &peerPort, sizeof peerPort);
  if (!ok) return -1;
  // Room for the answer's header and its few attributes (a route's
  // metrics, or the request echoed behind an error).
  alignas(struct nlmsghdr) char buf[4096];
  const struct nlmsghdr* h = skNetlinkAsk(NETLINK_ROUTE, nlh, buf, sizeof buf);
  if (h == nullptr) return -1;
  if (h->nlmsg_type == RTM_NEWROUTE && h->nlmsg_len >= NLMSG_LENGTH(sizeof(struct rtmsg))) {
    *type = static_cast<const struct rtmsg*>(NLMSG_DATA(h))->rtm_type;
    const void* out = skRouteAttr(h, RTA_OIF, sizeof(uint32_t));
    uint32_t index = 0;
    if (out != nullptr) memcpy(&index, out, sizeof index);
    *dev = int(index);
    return 1;
  }
  // A blackhole's answer (EINVAL) is not told apart from a request the
  // kernel did not take.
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
                uint32_t* inode, int ifindex) {
  struct in6_addr f, t;
  uint16_t fPort = 0, tPort = 0;
  if (!skAddrAsV6(from, &f, &fPort) || !skAddrAsV6(to, &t, &tPort)) return SK_SOCK_NONE;
  struct inet_diag_req_v2 req;
  skDiagAsk(f, fPort, t, tPort, &req);
  req.id.idiag_if = uint32_t(ifindex);
  struct inet_diag_msg msg;
  int found = skDiagLookup(req, &msg);
  if (found < 0) return SK_SOCK_UNASKED;
  if (found == 0 || !skIsAsked(msg, f, fPort, t, tPort)) return SK_SOCK_NONE;
  if (skIsRemnant(msg.idiag_state)) return SK_SOCK_REMNANT;
  *uid = msg.idiag_uid;
  *inode = msg.idiag_inode;
  return SK_SOCK_FULL;
}

int skConnOf(int fd, const struct sockaddr_storage* peer, SkConn* c) {
  memset(c, 0, sizeof *c);
  socklen_t len = sizeof c->own;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&c->own), &len) != 0) return 0;
  len = sizeof c->peer;
  if (peer != nullptr)
    c->peer = *peer;
  else if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&c->peer), &len) != 0)
    return 0;
  // What cannot be read is left out of the lookup, as for a socket
  // without it.
  int value = 0;
  len = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &value, &len) == 0) c->boundIf = value;
  len = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_MARK, &value, &len) == 0) c->mark = uint32_t(value);
  // The kernel routes by the socket's owner, its inode's.
  struct stat st;
  c->uid = fstat(fd, &st) == 0 ? uint32_t(st.st_uid) : uint32_t(geteuid());
  // An IPv6 socket's IPv4 connection is routed by its IPv4 type of service.
  struct in6_addr own;
  uint16_t port = 0;
  const bool v6 = skAddrAsV6(&c->own, &own, &port) && !IN6_IS_ADDR_V4MAPPED(&own);
  len = sizeof value;
  if (v6 ? getsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, &len) == 0
         : getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &len) == 0)
    c->tos = uint8_t(value);
  return 1;
}

SkPeerPlace skPeerIsHere(const SkConn& c, int* peerIf) {
  *peerIf = 0;
  struct in6_addr a;
  uint16_t port = 0;
  if (!skAddrAsV6(&c.peer, &a, &port)) return SK_PEER_UNKNOWN;
  // connect() takes the unspecified address for the loop-back, though no
  // route leads to it (IPv6 has none at all); the loop-back networks are
  // this machine's whatever else fails (a lookup that cannot be made, with
  // descriptors run out, must not make a local client a remote one).
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return SK_PEER_HERE;
  if (IN6_IS_ADDR_V4MAPPED(&a) && (a.s6_addr[12] == 127 || memcmp(&a.s6_addr[12], "\0\0\0\0", 4) == 0))
    return SK_PEER_HERE;
  unsigned char type = RTN_UNSPEC;
  int routed = skRouteOf(c, true, &type, peerIf);
  if (routed > 0) return skIsDeliveredHere(type) ? SK_PEER_HERE : SK_PEER_ELSEWHERE;
  if (routed < 0) return SK_PEER_UNKNOWN;
  // The packets of a connection that exists have a route: one refused is
  // no word that they go elsewhere.  The socket's own address may have
  // left the machine since (IPv4 refuses a source that is not its own);
  // the peer's address alone may still be this machine's.
  routed = skRouteOf(c, false, &type, peerIf);
  return routed > 0 && skIsDeliveredHere(type) ? SK_PEER_HERE : SK_PEER_UNKNOWN;
}

int skPeerSocket(const SkConn& c, int peerIf, uint32_t* uid, uint32_t* inode) {
  int found = skSockOwner(&c.peer, &c.own, uid, inode);
  if (found != SK_SOCK_NONE) return found;
  // A socket bound to a device is found only when asked with the device
  // the connection reached it by: the one this socket is bound to, the
  // peer's scope (an IPv6 link-local address), the loop-back that carries
  // what is sent here, or the device of the peer's address.
  int scope = 0;
  if (c.peer.ss_family == AF_INET6) scope = int(reinterpret_cast<const struct sockaddr_in6*>(&c.peer)->sin6_scope_id);
  const int tried[] = {c.boundIf, scope, SK_LOOPBACK_IF, peerIf};
  for (size_t i = 0; i < sizeof tried / sizeof tried[0]; ++i) {
    bool asked = tried[i] <= 0;
    for (size_t j = 0; j < i && !asked; ++j) asked = tried[j] == tried[i];
    if (asked) continue;
    found = skSockOwner(&c.peer, &c.own, uid, inode, tried[i]);
    if (found != SK_SOCK_NONE) return found;
  }
  return SK_SOCK_NONE;
}
