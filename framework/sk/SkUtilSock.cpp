// Socket options by bit mask, the interface index and the family of a bound
// socket.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sk/SkLineOnce.h"
#include "sk/SkUtil.h"
#include "ulog/ULog.h"

namespace {

int setIntOpt(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value);
}

// Logs what the kernel made of a buffer size (it may double or cap it); a
// failed read does not fail the caller.  Every accepted socket comes here,
// as often as anyone who reaches a listener likes to connect: the line goes
// out once per option and value (or error), then only counts.
void reportBufSize(int fd, int name, const char* optName) {
  int value = 0;
  socklen_t len = sizeof value;
  char tail[64];
  if (getsockopt(fd, SOL_SOCKET, name, &value, &len) != 0) {
    int err = errno;
    if (skLineOnce(ULOG_CRIT, ULOG_CAT_APP, optName, strerror(err), tail, sizeof tail))
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "getsockopt(fd(%d) %s) Fail. err(%d,%s)%s", fd, optName, err, strerror(err), tail);
    return;
  }
  char valueText[16];
  snprintf(valueText, sizeof valueText, "%d", value);
  if (skLineOnce(ULOG_INFO, ULOG_CAT_APP, optName, valueText, tail, sizeof tail))
    ULOG(ULOG_INFO, ULOG_CAT_APP, "fd(%d) %s: (%d)%s", fd, optName, value, tail);
}

struct OptStep {
  int bit;
  const char* failText;  // printf format with the system error text
};

constexpr OptStep optSteps[] = {
    {SK_UTIL_FD_NONBLOCK, "ERROR: NonBlocking [%s]"}, {SK_UTIL_FD_REUSE, "ERROR: MakeReusable [%s]"},
    {SK_UTIL_FD_LINGER, "ERROR: SO_LINGER [%s]"},     {SK_UTIL_FD_NODELAY, "ERROR: TCP_NODELAY [%s]"},
    {SK_UTIL_FD_CLOEXEC, "ERROR: FD_CLOEXEC [%s]"},   {SK_UTIL_FD_SNDBUF, "ERROR: SO_SNDBUF [%s]"},
    {SK_UTIL_FD_RCVBUF, "ERROR: SO_RCVBUF [%s]"},
};

int applyStep(int fd, int bit) {
  switch (bit) {
    case SK_UTIL_FD_NONBLOCK:
      return fcntl(fd, F_SETFL, O_NONBLOCK);
    case SK_UTIL_FD_REUSE:
      return setIntOpt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    case SK_UTIL_FD_LINGER: {
      struct linger lg = {1, 0};
      return setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    case SK_UTIL_FD_NODELAY:
      return setIntOpt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    case SK_UTIL_FD_CLOEXEC:
      return fcntl(fd, F_SETFD, FD_CLOEXEC);
    case SK_UTIL_FD_SNDBUF:
      if (setIntOpt(fd, SOL_SOCKET, SO_SNDBUF, SK_UTIL_SOCK_BUF_SIZE) != 0) return -1;
      reportBufSize(fd, SO_SNDBUF, "SO_SNDBUF");
      return 0;
    case SK_UTIL_FD_RCVBUF:
      if (setIntOpt(fd, SOL_SOCKET, SO_RCVBUF, SK_UTIL_SOCK_BUF_SIZE) != 0) return -1;
      reportBufSize(fd, SO_RCVBUF, "SO_RCVBUF");
      return 0;
  }
  return 0;
}

int applyBits(int fd, int bits) {
  for (const OptStep& step : optSteps) {
    if ((bits & step.bit) == 0) continue;
    if (applyStep(fd, step.bit) != 0) {
      // A peer that resets its connection at once can make these fail for
      // every socket it opens.
      int err = errno;
      char tail[64];
      if (skLineOnce(ULOG_CRIT, ULOG_CAT_APP, step.failText, strerror(err), tail, sizeof tail)) {
        char text[160];
        snprintf(text, sizeof text, step.failText, strerror(err));
        ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s%s", text, tail);
      }
      return 0;
    }
  }
  return 1;
}

}  // namespace

int skUtilSetTCPFd(int fd, int bits, int family) {
  if (!applyBits(fd, bits)) return 0;
  if (family == AF_INET6 && setIntOpt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1) != 0) {
    // It fails on every accepted socket (the option is for unbound ones).
    int err = errno;
    char tail[64];
    if (skLineOnce(ULOG_INFO, ULOG_CAT_APP, "IPV6_V6ONLY", strerror(err), tail, sizeof tail))
      ULOG(ULOG_INFO, ULOG_CAT_APP, "setsockopt(fd(%d) IPV6_V6ONLY) Fail. err(%d,%s)%s", fd, err, strerror(err), tail);
  }
  return 1;
}

int skUtilSetFd(int fd, int bits) { return applyBits(fd, bits & ~SK_UTIL_FD_NODELAY); }

int skUtilGetIfIdx(int fd, const char* interfaceName) {
  struct ifreq req;
  memset(&req, 0, sizeof req);
  if (interfaceName != nullptr) strncpy(req.ifr_name, interfaceName, IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFINDEX, &req) != 0) {
    int err = errno;
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skUtilGetIfIdx> ioctl(%d) Fail. Rsn(%s)", fd, strerror(err));
    return 0;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "skUtilGetIfIdx> if_index(%d)", req.ifr_ifindex);
  return req.ifr_ifindex;
}

int skUtilIsIPv6(int fd) {
  struct sockaddr_storage own;
  socklen_t len = sizeof own;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&own), &len) != 0) {
    int err = errno;
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skUtilIsIPv6> getsockname(%d) Fail. Rsn(%s)", fd, strerror(err));
    return 0;
  }
  return own.ss_family == AF_INET6 ? 1 : 0;
}
