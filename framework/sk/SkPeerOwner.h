// Who holds the socket at the other end of a TCP connection on this
// machine: the kernel tells through sock_diag, for any user's sockets.
// Listeners ask it of an accepted socket (whose client is it?) and
// diallers of a connected one (whose listener did it reach?).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// What the kernel says of the socket whose own end is `from` and whose other
// end is `to`.  A full socket has an owner, even one its process has not
// accept()ed yet (no inode then: the kernel copied the listener's owner into
// it).  A request or time-wait remnant reports owner 0 though it belongs to
// nobody, so it is told apart and its owner never taken.  A record of
// another socket (the listener on `from`'s port the kernel gives when it
// has no such connection) is no socket.  The kernel knows only this
// machine's sockets: ask it only when `from` is on this machine
// (skPeerIsHere), since a listener here can hold the port of another
// host's socket.
enum SkSockFound { SK_SOCK_UNASKED = -1, SK_SOCK_NONE = 0, SK_SOCK_FULL = 1, SK_SOCK_REMNANT = 2 };
// One of SkSockFound; *uid and *inode for a full socket.
// ifindex: the device the socket may be bound to (0: an unbound one only).
int skSockOwner(const struct sockaddr_storage* from, const struct sockaddr_storage* to, uint32_t* uid,
                uint32_t* inode, int ifindex = 0);

// An address as IPv6, IPv4 ones mapped, its port in *port (network order);
// 0 for another family.
int skAddrAsV6(const struct sockaddr_storage* addr, struct in6_addr* out, uint16_t* port);

// A connected TCP socket as the kernel routes its packets: its own end and
// its peer's, and the rest of its route lookup's keys (the device it is
// bound to, its mark, its owner, its type of service), which policy rules
// and source-specific routes may select by.
struct SkConn {
  struct sockaddr_storage own;
  struct sockaddr_storage peer;
  int boundIf;     // 0: none
  uint32_t mark;
  uint32_t uid;
  uint8_t tos;     // IPv4's type of service, IPv6's traffic class
};
// The connection of socket fd with its peer at `peer` (as accept() gave it;
// null: getpeername's); 0 when its addresses cannot be read.
int skConnOf(int fd, const struct sockaddr_storage* peer, SkConn* conn);

// Whether the connection's peer is on this machine, as the kernel routes
// the socket's packets in the caller's network namespace: SK_PEER_HERE
// when it delivers them here (a local route, carried by an interface or
// not, the loop-back networks and the unspecified address among them),
// SK_PEER_ELSEWHERE for another host's, SK_PEER_UNKNOWN when the kernel
// cannot be asked, does not answer or cannot tell (it refuses the
// connection's packets any route, which it had when it was made).  The
// question carries every key of the socket's own route lookup: asked by
// the address alone, a route that policy or the source selects would be
// missed.  It is asked over the socket kept for route questions
// (SkNetlink.h), so it needs no free descriptor once that socket is made
// (by a listener when it starts, else at the first question).  *peerIf, with SK_PEER_HERE: a device the peer's socket
// here may be bound to (0 when none is known).
enum SkPeerPlace { SK_PEER_HERE, SK_PEER_ELSEWHERE, SK_PEER_UNKNOWN };
SkPeerPlace skPeerIsHere(const SkConn& conn, int* peerIf);

// The SkSockFound of the peer's socket of a connection whose peer is on
// this machine (skPeerIsHere), as skSockOwner tells, looked for on each
// device it may be bound to: the kernel finds a socket bound to a device
// only when asked with that device.
int skPeerSocket(const SkConn& conn, int peerIf, uint32_t* uid, uint32_t* inode);
