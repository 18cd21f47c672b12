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
// machine's sockets: ask it only when `from` is one of its addresses
// (skAddrIsOwn), since a listener here can hold the port of another
// host's socket.
enum SkSockFound { SK_SOCK_UNASKED = -1, SK_SOCK_NONE = 0, SK_SOCK_FULL = 1, SK_SOCK_REMNANT = 2 };
// One of SkSockFound; *uid and *inode for a full socket.
int skSockOwner(const struct sockaddr_storage* from, const struct sockaddr_storage* to, uint32_t* uid,
                uint32_t* inode);

// An address as IPv6, IPv4 ones mapped, its port in *port (network order);
// 0 for another family.
int skAddrAsV6(const struct sockaddr_storage* addr, struct in6_addr* out, uint16_t* port);
// Whether an address (IPv4 ones mapped) is one of this machine's, as the
// kernel's routes say in the caller's network namespace: 1 for one it
// delivers here (a local route, carried by an interface or not, the
// loop-back networks among them) or the unspecified address, 0 for another
// host's or one without a route, -1 when the kernel cannot be asked.
int skAddrIsOwn(const struct in6_addr& addr);
