// TCP sockets of another user of the machine, for tests that play a local
// stranger on a port: the kernel takes a socket's owner from the
// file-system user of the process that makes it.  Need root for an owner
// other than the caller's.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

// A listener on addr (IPv4 text) and port (0: any), made as owner, with the
// port taken in *bound; deferAccept holds each connection back until data
// comes.  -1 on failure, errno set.
int testListenAs(uid_t owner, const char* addr, uint16_t port, uint16_t* bound, bool deferAccept = false);

// A socket of owner here that carries the addresses of another
// connection: bound to `from` (which need not be this machine's: it is
// made transparent, so it needs root's privilege) and connecting to `to`,
// left trying.  -1 on failure, errno set.
int testConnectingAs(uid_t owner, const struct sockaddr_in& from, const struct sockaddr_in& to);

// A TCP socket of owner of the family (AF_INET or AF_INET6); -1 on
// failure, errno set.
int testSocketAs(uid_t owner, int family);

// addr (IPv4 or IPv6 text) with port as a socket address in *out; its
// length, 0 for text of neither family.
socklen_t testAddrOf(const char* addr, uint16_t port, struct sockaddr_storage* out);
