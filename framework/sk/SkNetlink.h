// Questions to the kernel over netlink, each with one answer: a route
// lookup, a socket's record.  The kernel answers a request before its send
// returns, so an answer is waited for only briefly: one that does not come
// in that time never will, and the question is left unanswered.
//
// The route question is asked over a socket kept for it, so that it can be
// asked with every descriptor of the process taken: whether a client is
// this machine's must not depend on a free one.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

// How long a question waits for its answer in all, messages that are not
// its answer included.
constexpr int SK_NETLINK_WAIT_MS = 100;

// The answer to the request `ask` (its sequence number set here to seq)
// sent over nl, a socket connected to the kernel: its first message, in buf
// (cap bytes), or null when the request could not be sent or no whole
// message of the kernel's with that number came within SK_NETLINK_WAIT_MS.
// Other messages are dropped: a late answer to an earlier question, or a
// message of another process.
const struct nlmsghdr* skNetlinkAskOn(int nl, uint32_t seq, struct nlmsghdr* ask, char* buf, size_t cap);

// The kernel's answer to `ask` over a netlink socket of protocol, as
// skNetlinkAskOn gives it, for the calling thread's network namespace:
// NETLINK_ROUTE's over the kept socket (made on its first use, or by
// skNetlinkKeepRoute) when the thread is in the process's namespace, any
// other's over a socket of its own, null when none can be made.
const struct nlmsghdr* skNetlinkAsk(int protocol, struct nlmsghdr* ask, char* buf, size_t cap);

// Makes the socket kept for route questions now, while descriptors are
// free; 1 when it is ready, 0 when it cannot be made.  It is made again
// when it can no longer be this process's own: in a forked child (which
// shares its parent's), once the process is in another network namespace
// (the kernel answers for the socket's), or when its descriptor was closed
// behind its back.  It is kept for the process's (its main thread's)
// namespace only: a thread in another gets 0 here, and asks on a socket of
// its own.
int skNetlinkKeepRoute();
