// Who stands behind an accepted connection, for the handshake throttle
// (CeAuthThrottle.h tells why a party and not an address).
//
// The kernel is asked first: when a socket of this machine is the other
// end of the connection, the party is the user owning it ("uid N"), from
// sock_diag.  A peer on this machine whose socket is already gone is
// "local, owner gone": the kernel keeps no owner for a closed socket, so
// its user cannot be known; its handshake is refused unchecked, since its
// sender can never get the answer and a check would only give its user
// tries outside its own party.  A local peer whose owner the kernel could
// not be asked for is "local, owner unknown".  Whether a peer is local is
// asked over a socket kept for that question, which a listener makes when
// it starts: a client on another host is remote even when its accepted
// socket took the process's last descriptor.  A remote peer's party is
// "peer ADDRESS" when the entity's configured-peer test knows the address,
// else "strangers".
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

class CeEntity;

constexpr size_t CE_AUTH_PARTY_SIZE = 64;
constexpr const char* CE_AUTH_STRANGERS = "strangers";
constexpr const char* CE_AUTH_LOCAL_GONE = "local, owner gone";
constexpr const char* CE_AUTH_LOCAL_UNKNOWN = "local, owner unknown";

// What is known of the local end of a connection: CE_PEER_REMOTE, or a
// socket of this machine with its owner (CE_PEER_LOCAL) or without one
// (CE_PEER_LOCAL_GONE), or one the kernel could not be asked about
// (CE_PEER_LOCAL_UNKNOWN).
enum CePeerKind { CE_PEER_REMOTE = 0, CE_PEER_LOCAL = 1, CE_PEER_LOCAL_GONE = 2, CE_PEER_LOCAL_UNKNOWN = 3 };
using CePeerOwnerFn = int (*)(int fd, const struct sockaddr_storage* peer, uint32_t* uid);

// The kernel's answer for the connection of the accepted socket fd with its
// peer at `peer`: one of CePeerKind, *uid for a local one.
int cePeerOwner(int fd, const struct sockaddr_storage* peer, uint32_t* uid);
// Replaces the kernel's answer (tests that play remote peers from the
// loop-back); null puts the kernel back.
void ceSetPeerOwnerFn(CePeerOwnerFn fn);

// Whether an address (IPv4 ones mapped) is one of a remote peer the unit is
// configured to talk to.
using CeKnownPeerFn = int (*)(const struct in6_addr* addr, void* user);

// The party of an accepted socket, in out (CE_AUTH_PARTY_SIZE bytes).
void ceAuthPartyOf(const CeEntity* entity, int fd, const struct sockaddr_storage* peer, char* out, size_t cap);
