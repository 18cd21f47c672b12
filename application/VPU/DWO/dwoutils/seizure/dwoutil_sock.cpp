// Connect and receive helpers of the messaging-server utilities.  The waits
// use poll, so descriptors of any number work.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dwoutil.h"

namespace {

// A dotted address that reads back as the same text is used as it is;
// anything else is looked up as an IPv4 host name (first address).
bool resolve(const char* host, in_addr& out) {
  in_addr_t a = inet_addr(host);
  if (a != INADDR_NONE) {
    in_addr probe;
    probe.s_addr = a;
    if (strcmp(inet_ntoa(probe), host) == 0) {
      out = probe;
      return true;
    }
  }
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) {
    DWO_LOG(1, "gethostbyname error [%s]", host);
    return false;
  }
  out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

int connectTo(int sd, int port, const char* host) {
  sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (!resolve(host, to.sin_addr)) return -1;
  return connect(sd, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// poll's wait in milliseconds; a negative number of seconds waits without
// limit.  Microseconds round up so a short wait is never zero.
int waitMillis(long seconds, long micros) {
  if (seconds < 0) return -1;
  long ms = seconds * 1000 + (micros > 0 ? (micros + 999) / 1000 : 0);
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// 1 when readable, 0 at the time-out (errno ETIMEDOUT), -1 on failure.
int waitReadable(int sd, int ms) {
  pollfd p;
  p.fd = sd;
  p.events = POLLIN;
  p.revents = 0;
  int rc = poll(&p, 1, ms);
  if (rc == 0) errno = ETIMEDOUT;
  return rc;
}

}  // namespace

int dwo_connect_server(int sd, int port, const char* host, const char* prefix) {
  if (host == nullptr) return -1;
  int rc = connectTo(sd, port, host);
  if (rc != 0 && prefix != nullptr && prefix[0] != '\0') {
    DWO_LOG(1, "connect error.[%s]", host);
    char sub[2048];
    snprintf(sub, sizeof sub, "%s.%s", prefix, host);
    DWO_LOG(1, "szSubHost=[%s]", sub);
    rc = connectTo(sd, port, sub);
    if (rc != 0) DWO_LOG(1, "connect error.[%s]", sub);
  }
  return rc;
}

int dwo_recv(int sd, void* buffer, int size, int timeoutSeconds) {
  DWO_LOG(1, "sd: %d, xnSize: %d, nTimeout: %d", sd, size, timeoutSeconds);
  int rc = waitReadable(sd, waitMillis(timeoutSeconds, 0));
  DWO_LOG(1, "nRet : %d", rc);
  // Nothing arrived in time: reporting the time-out beats a recv that
  // would block on.
  if (rc <= 0) return -1;
  ssize_t n = recv(sd, buffer, size > 0 ? static_cast<size_t>(size) : 0, 0);
  DWO_LOG(1, "size : %d", static_cast<int>(n));
  return static_cast<int>(n);
}

int dwo_recvfrom(int sd, void* buffer, int length, int flags, struct sockaddr* from, socklen_t* fromLength,
                 long seconds, long microseconds) {
  if (waitReadable(sd, waitMillis(seconds, microseconds)) <= 0) return -1;
  return static_cast<int>(recvfrom(sd, buffer, length > 0 ? static_cast<size_t>(length) : 0, flags, from, fromLength));
}
