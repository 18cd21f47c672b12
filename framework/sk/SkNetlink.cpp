#include "sk/SkNetlink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// The system's monotonic clock, not the event world's: a test that steps
// that one by hand would never see this wait end.
int64_t skNetlinkNowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A netlink socket of protocol connected to the kernel: the kernel then
// refuses it any other sender's message.  -1 when none can be made.
int skNetlinkOpen(int protocol) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  if (nl < 0) return -1;
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (connect(nl, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel) == 0) return nl;
  close(nl);
  return -1;
}

// Whether a message received is the kernel's whole answer to request seq.
bool skNetlinkIsAnswer(const struct sockaddr_nl& from, const char* buf, ssize_t n, uint32_t seq) {
  const struct nlmsghdr* h = reinterpret_cast<const struct nlmsghdr*>(buf);
  // Other processes' messages are kept out by the connect() to the kernel
  // (pid 0) in skNetlinkOpen, not here: the kernel refuses a connected
  // netlink socket anyone else's.  This only drops a netlink sender other
  // than the kernel on a socket handed in unconnected; a sender of another
  // family (a socket pair standing for the kernel) is not looked at.
  if (from.nl_family == AF_NETLINK && from.nl_pid != 0) return false;
  return n >= ssize_t(sizeof *h) && NLMSG_OK(h, size_t(n)) && h->nlmsg_seq == seq;
}

// The socket kept for route questions, with what it was made in (the
// process, the network namespace) and its inode, which tells that its
// descriptor is still that socket.  It answers for the process's network
// namespace only: one kept for a thread's own would keep that namespace
// alive after the thread.
struct SkKeptRoute {
  std::mutex lock;
  int fd = -1;
  pid_t pid = 0;
  struct stat sock;
  ino_t netns = 0;
  uint32_t seq = 0;
};

SkKeptRoute& skKeptRoute() {
  static SkKeptRoute kept;
  return kept;
}

// The network namespace at path, 0 when it cannot be read (no /proc): the
// socket is then taken to be in it.  No descriptor is needed.
ino_t skNetnsAt(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

// The process's network namespace: its main thread's.
ino_t skNetnsOfProcess() { return skNetnsAt("/proc/self/ns/net"); }

// The calling thread's, the one the kernel answers a socket made now for:
// a thread may have entered one of its own.  A kernel without thread-self
// gives the process's.
ino_t skNetnsOfThread() {
  const ino_t own = skNetnsAt("/proc/thread-self/ns/net");
  return own != 0 ? own : skNetnsOfProcess();
}

// Whether descriptor fd is still the socket k made.
bool skIsKeptSocket(const SkKeptRoute& k) {
  struct stat st;
  return fstat(k.fd, &st) == 0 && st.st_dev == k.sock.st_dev && st.st_ino == k.sock.st_ino;
}

// With k's lock held: whether the kept socket is ready to answer for the
// calling thread's network namespace, made (again) when the one kept is no
// longer this process's own.  A thread in a namespace other than the
// process's gets false, and asks on a socket of its own.
bool skKeptRouteReady(SkKeptRoute& k) {
  const pid_t pid = getpid();
  const ino_t netns = skNetnsOfThread();
  if (k.fd >= 0 && k.pid == pid && k.netns == netns && skIsKeptSocket(k)) return true;
  const ino_t processNetns = skNetnsOfProcess();
  if (processNetns != 0 && netns != processNetns) return false;
  // A forked child lets its parent's socket go; a descriptor closed
  // behind our back may be another file's now, which is left alone.
  if (k.fd >= 0 && skIsKeptSocket(k)) close(k.fd);
  k.fd = skNetlinkOpen(NETLINK_ROUTE);
  if (k.fd < 0) return false;
  if (fstat(k.fd, &k.sock) != 0) {
    close(k.fd);
    k.fd = -1;
    return false;
  }
  k.pid = pid;
  k.netns = netns;
  return true;
}

}  // namespace

const struct nlmsghdr* skNetlinkAskOn(int nl, uint32_t seq, struct nlmsghdr* ask, char* buf, size_t cap) {
  ask->nlmsg_seq = seq;
  const size_t len = ask->nlmsg_len;
  ssize_t sent;
  while ((sent = send(nl, ask, len, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent != ssize_t(len)) return nullptr;
  // One deadline for the whole wait: a stream of messages that are not the
  // answer must not make it longer.
  const int64_t end = skNetlinkNowMs() + SK_NETLINK_WAIT_MS;
  for (int64_t left = SK_NETLINK_WAIT_MS; left > 0; left = end - skNetlinkNowMs()) {
    struct pollfd p = {nl, POLLIN, 0};
    int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno != EINTR) return nullptr;
    if (ready <= 0) continue;
    struct sockaddr_nl from;
    socklen_t fromLen = sizeof from;
    memset(&from, 0, sizeof from);
    ssize_t n = recvfrom(nl, buf, cap, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&from), &fromLen);
    // ENOBUFS: the kernel dropped messages for want of room; the answer
    // may still come.
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != ENOBUFS) return nullptr;
    if (n >= 0 && skNetlinkIsAnswer(from, buf, n, seq)) return reinterpret_cast<const struct nlmsghdr*>(buf);
  }
  return nullptr;
}

const struct nlmsghdr* skNetlinkAsk(int protocol, struct nlmsghdr* ask, char* buf, size_t cap) {
  if (protocol == NETLINK_ROUTE) {
    // Another thread asking at the same time would take this one's answer
    // off the socket: that thread keeps it, and this one asks on a socket
    // of its own, as one in another network namespace does.
    SkKeptRoute& k = skKeptRoute();
    std::unique_lock<std::mutex> hold(k.lock, std::try_to_lock);
    if (hold.owns_lock() && skKeptRouteReady(k)) return skNetlinkAskOn(k.fd, ++k.seq, ask, buf, cap);
  }
  int nl = skNetlinkOpen(protocol);
  if (nl < 0) return nullptr;
  const struct nlmsghdr* answer = skNetlinkAskOn(nl, 1, ask, buf, cap);
  close(nl);
  return answer;
}

int skNetlinkKeepRoute() {
  SkKeptRoute& k = skKeptRoute();
  std::lock_guard<std::mutex> hold(k.lock);
  return skKeptRouteReady(k) ? 1 : 0;
}
