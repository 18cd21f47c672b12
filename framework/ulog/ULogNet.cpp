#include "ulog/ULogNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "sk/SkUtil.h"
#include "ulog/ULog.h"
#include "ulog/ULogPriv.h"

namespace {

constexpr size_t HOST_NAME_CAP = 256;  // 255 characters and the terminator
constexpr int PORT_MAX = 65535;

std::mutex collectorLock;
struct sockaddr_in collector;  // cleared at program start

// Set while this thread reports a failed send: a send that fails during
// the report is dropped instead of reported again.
thread_local bool reportingSendFailure = false;

void setCollector(const struct sockaddr_in& addr) {
  std::lock_guard<std::mutex> hold(collectorLock);
  collector = addr;
}

struct sockaddr_in getCollector() {
  std::lock_guard<std::mutex> hold(collectorLock);
  return collector;
}

const char* resolverText(int rc) { return rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc); }

// The first IPv4 address of a host name, or the dotted address as it is.
int lookUpHost(const char* host, struct in_addr* out, int* rc) {
  *rc = 0;
  if (inet_pton(AF_INET, host, out) == 1) return 1;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* found = nullptr;
  *rc = getaddrinfo(host, nullptr, &hints, &found);
  if (*rc != 0 || found == nullptr) {
    if (*rc == 0) *rc = EAI_NONAME;
    return 0;
  }
  *out = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 1;
}

// A dotted address is taken only when the resolver knows a host by it:
// a collector address with no host entry is a mistyped one.
int reverseLookUp(const char* host, struct in_addr dotted, struct in_addr* out) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr = dotted;
  char name[NI_MAXHOST];
  int rc = getnameinfo(reinterpret_cast<struct sockaddr*>(&a), sizeof a, name, sizeof name, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR [%s] gethostbyaddr : [%s]", host, resolverText(rc));
    return 0;
  }
  *out = dotted;
  return 1;
}

// The set-up's lookup: a dotted address in any form the resolver reads
// ("127.1" too) is looked up in reverse, a name forward.  Failures are
// logged whatever the settings.
int resolveForSetUp(const char* host, struct in_addr* out) {
  if (strnlen(host, HOST_NAME_CAP) >= HOST_NAME_CAP) {
    uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR [%.255s] gethostbyname : [%s]", host, "host name too long");
    return 0;
  }
  struct in_addr dotted;
  if (inet_aton(host, &dotted) != 0) return reverseLookUp(host, dotted, out);
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc == 0 && found != nullptr) {
    *out = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 1;
  }
  if (found != nullptr) freeaddrinfo(found);
  if (rc == 0) rc = EAI_NONAME;
  uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR [%s] gethostbyname : [%s]", host, resolverText(rc));
  return 0;
}

int portIsValid(int port) {
  if (port >= 0 && port <= PORT_MAX) return 1;
  uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR invalid port (%d)", port);
  return 0;
}

int openUdpSocket() {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR socket open : %s", strerror(errno));
    return -1;
  }
  if (!uLogNetMakeNonBlocking(sock) || !uLogNetMakeReusable(sock)) {
    close(sock);
    return -1;
  }
  return sock;
}

struct sockaddr_in ipv4Addr(struct in_addr addr, int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr = addr;
  return a;
}

int bindAny(int sock, int port) {
  struct in_addr any;
  any.s_addr = htonl(INADDR_ANY);
  struct sockaddr_in local = ipv4Addr(any, port);
  if (bind(sock, reinterpret_cast<struct sockaddr*>(&local), sizeof local) == 0) return 1;
  uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR bind : %s", strerror(errno));
  return 0;
}

// The lost datagram's name field and the error go to the file (and the
// terminal), then the error once more to the terminal and the collector.
// The destinations are chosen per line, so logLev and netSock stay as they
// are for every other thread.
void reportSendFailure(int sock, const char* data, int len, int err) {
  bool tty = (__atomic_load_n(&uLogCtx.logLev, __ATOMIC_RELAXED) & ULOG_TTY) != 0;
  int shown = static_cast<int>(strnlen(data, static_cast<size_t>(len)));
  uLogGenTo(ULogDest{true, tty, -1}, ULOG_CRIT, "%.*s", shown, data);
  uLogGenTo(ULogDest{true, tty, -1}, ULOG_CRIT, "ERROR sendto : %s", strerror(err));
  uLogGenTo(ULogDest{false, tty, sock}, ULOG_CRIT, "ERROR sendto : %s", strerror(err));
}

// A datagram longer than UDP allows is cut to fit; a line keeps its
// newline at the end.
bool sendCut(int sock, struct sockaddr_in to, const char* data, int len) {
  static const char NEWLINE[] = "\n";
  struct iovec parts[2];
  parts[0].iov_base = const_cast<char*>(data);
  parts[0].iov_len = static_cast<size_t>(len);
  size_t count = 1;
  if (len > ULOG_NET_MAX) {
    bool line = data[len - 1] == '\n';
    parts[0].iov_len = static_cast<size_t>(line ? ULOG_NET_MAX - 1 : ULOG_NET_MAX);
    parts[1].iov_base = const_cast<char*>(NEWLINE);
    parts[1].iov_len = 1;
    count = line ? 2 : 1;
  }
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = parts;
  msg.msg_iovlen = count;
  return sendmsg(sock, &msg, 0) >= 0;
}

int makeAddr4(const char* host, struct sockaddr* addr, uint16_t port) {
  struct sockaddr_in* a4 = reinterpret_cast<struct sockaddr_in*>(addr);
  a4->sin_port = htons(port);
  if (!uLogNetGetHostAddr(host, a4)) return 0;
  a4->sin_family = AF_INET;
  return 1;
}

int makeAddr6(const char* host, struct sockaddr* addr, uint16_t port) {
  struct sockaddr_in6* a6 = reinterpret_cast<struct sockaddr_in6*>(addr);
  if (host == nullptr || host[0] == '\0') {
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_scope_id = 0;
  } else {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_RAW;
    struct addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : getaddrinfo() Error [%s:%s]", host, resolverText(rc));
      return 0;
    }
    if (found == nullptr || found->ai_addrlen < sizeof(struct sockaddr_in6)) {
      if (found != nullptr) freeaddrinfo(found);
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR getaddrinfo[%s] Error : Addr None", host);
      return 0;
    }
    memcpy(a6, found->ai_addr, sizeof(struct sockaddr_in6));
    freeaddrinfo(found);
    char text[SK_UTIL_ADDR_TEXT_SIZE];
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "hName,ret,port[%s:%d:%d] V6[%s]", host, rc, port,
         skUtilIn6AddrToStr(addr, 1, text));
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "OK gethostbyname2 or getipnodebyname : hName,ret,port[%s:%d:%d]", host, rc,
         port);
  }
  a6->sin6_port = htons(port);
  return 1;
}

}  // namespace

int uLogNetEstablishClient(const char* host, int remotePort) {
  if (host == nullptr) host = "";
  if (!portIsValid(remotePort)) return -1;
  int sock = openUdpSocket();
  if (sock < 0) return -1;
  struct in_addr addr;
  if (!resolveForSetUp(host, &addr)) {
    close(sock);
    return -1;
  }
  setCollector(ipv4Addr(addr, remotePort));
  if (!bindAny(sock, 0)) {
    close(sock);
    return -1;
  }
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "uLogNetEstablishClient(remotePort=%d) Ok", remotePort);
  return sock;
}

int uLogNetEstablishServer(int listenPort) {
  if (!portIsValid(listenPort)) return -1;
  int sock = openUdpSocket();
  if (sock < 0) return -1;
  struct sockaddr_in none;
  memset(&none, 0, sizeof none);
  setCollector(none);
  char own[HOST_NAME_CAP + 1];
  memset(own, 0, sizeof own);
  gethostname(own, HOST_NAME_CAP);
  struct in_addr ignored;
  if (!resolveForSetUp(own, &ignored) || !bindAny(sock, listenPort)) {
    close(sock);
    return -1;
  }
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "uLogNetEstablishServer(listenPort=%d) Ok", listenPort);
  return sock;
}

// 1 in every case: a lost datagram is reported in the log, never to the
// caller, which is the log writer itself.
int uLogNetSend(int sock, const char* data, int len) {
  if (sock < 0 || data == nullptr || len < 0) return 1;
  struct sockaddr_in to = getCollector();
  if (sendCut(sock, to, data, len)) return 1;
  int err = errno;
  if (reportingSendFailure) return 1;
  reportingSendFailure = true;
  reportSendFailure(sock, data, len, err);
  reportingSendFailure = false;
  return 1;
}

int uLogNetRecv(int sock, char* buf, int size) {
  if (buf == nullptr || size <= 0) return -1;
  struct sockaddr_in from;
  memset(&from, 0, sizeof from);
  socklen_t fromLen = sizeof from;
  ssize_t n = recvfrom(sock, buf, static_cast<size_t>(size), 0, reinterpret_cast<struct sockaddr*>(&from), &fromLen);
  if (n < 0) {
    uLogGen(ULOG_DEB1, __FILE__, __LINE__, "ERROR recvfrom : %s", strerror(errno));
    return -1;
  }
  if (from.sin_family == AF_INET) setCollector(from);
  return static_cast<int>(n);
}

int uLogNetMakeReusable(int sock) {
  int on = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) return 1;
  uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR : uLogNetMakeReusable %s", strerror(errno));
  return 0;
}

int uLogNetMakeNonBlocking(int fd) {
  // The other status flags are kept: clearing O_APPEND of a file, say,
  // would be a side effect nobody asked for.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) return 1;
  uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR : uLogNetMakeNonBlocking %s", strerror(errno));
  return 0;
}

int uLogNetGetHostAddr(const char* host, struct sockaddr_in* addr) {
  if (addr == nullptr) return 0;
  if (host == nullptr || host[0] == '\0') {
    addr->sin_addr.s_addr = htonl(INADDR_ANY);
    return 1;
  }
  int rc = 0;
  if (lookUpHost(host, &addr->sin_addr, &rc)) return 1;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR [%s] gethostbyname : [%s]", host, resolverText(rc));
  return 0;
}

int uLogNetMakeAddr(uint16_t family, const char* host, struct sockaddr* addr, uint16_t port) {
  if (addr == nullptr) return 0;
  switch (family) {
    case AF_INET: return makeAddr4(host, addr, port);
    case AF_INET6: return makeAddr6(host, addr, port);
    case AF_UNSPEC: return makeAddr6(host, addr, port) || makeAddr4(host, addr, port);
    default: return 0;
  }
}
