// What a dialler sends first on a new connection (the messaging handshake
// with its access code, a relay's link-init) goes only to a listener it can
// trust.  Anyone on this machine can bind one of the unit's ports before
// the unit does and wait there: a listener on this machine is trusted only
// when its socket belongs to the blocks' own user (the effective user) or
// to root.  A listener elsewhere is trusted as before, whoever listens on
// the same port here; one on this machine whose owner the kernel cannot
// tell is not, nor one at an address not known to be elsewhere.
#pragma once

// 1 when the listener at the other end of the connected socket fd may be
// given the first bytes; 0 when not, after one MAJ line per listener and
// reason an hour (then counted) naming the port, the user holding it or
// why it is not known, and ending with `refusal` (what the caller holds
// back).  The caller closes the socket and tries again later.
int skDialTrusted(int fd, const char* refusal);
