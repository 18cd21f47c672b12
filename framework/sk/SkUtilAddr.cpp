// Socket address records from host names and address texts.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "sk/SkUtil.h"
#include "ulog/ULog.h"

namespace {

int setV6FromHostName(const char* host, struct sockaddr_storage* rec, uint16_t port) {
  struct sockaddr_in6* a6 = reinterpret_cast<struct sockaddr_in6*>(rec);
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
    struct addrinfo* result = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR : getaddrinfo() Error [%s:%s]", host, gai_strerror(rc));
      return 0;
    }
    if (result == nullptr || result->ai_addr == nullptr || result->ai_family != AF_INET6) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR getaddrinfo[%s] Error : Addr None", host);
      if (result != nullptr) freeaddrinfo(result);
      return 0;
    }
    size_t len = result->ai_addrlen < sizeof(struct sockaddr_in6) ? result->ai_addrlen : sizeof(struct sockaddr_in6);
    memcpy(a6, result->ai_addr, len);
    freeaddrinfo(result);
    char text[SK_UTIL_ADDR_TEXT_SIZE];
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "hName,ret,port[%s:%d:%d] V6[%s]", host, 0, port,
         skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(a6), 1, text));
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "OK gethostbyname2 or getipnodebyname : hName,ret,port[%s:%d:%d]", host, 0, port);
  }
  a6->sin6_port = htons(port);
  return 1;
}

int setV4FromHostName(const char* host, struct sockaddr_storage* rec, uint16_t port) {
  struct sockaddr_in* a4 = reinterpret_cast<struct sockaddr_in*>(rec);
  a4->sin_port = htons(port);
  if (!skUtilSetAddrFromHostName(host, a4)) return 0;
  a4->sin_family = AF_INET;
  return 1;
}

}  // namespace

int skUtilSetAddrFromHostName(const char* host, struct sockaddr_in* rec) {
  if (rec == nullptr) return 0;
  if (host == nullptr || host[0] == '\0') {
    rec->sin_addr.s_addr = htonl(INADDR_ANY);
    return 1;
  }
  in_addr_t addr = inet_addr(host);
  if (addr != INADDR_NONE) {
    rec->sin_addr.s_addr = addr;
    return 1;
  }
  struct hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    int err = errno;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR [%s] gethostbyname : [%s]", host, strerror(err));
    return 0;
  }
  memcpy(&rec->sin_addr, entry->h_addr_list[0], sizeof rec->sin_addr);
  return 1;
}

int skUtilSetStAddrFromHostName(uint16_t family, const char* host, struct sockaddr_storage* rec, uint16_t port) {
  if (rec == nullptr) return 0;
  switch (family) {
    case AF_INET:
      return setV4FromHostName(host, rec, port);
    case AF_INET6:
      return setV6FromHostName(host, rec, port);
    case AF_UNSPEC:
      return setV6FromHostName(host, rec, port) || setV4FromHostName(host, rec, port);
  }
  return 0;
}

int skUtilSetAddrUn(const char* path, struct sockaddr_un* rec) {
  if (path == nullptr || rec == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skUtilSetAddrUn()");
    return 0;
  }
  memset(rec->sun_path, 0, sizeof rec->sun_path);
  size_t len = strlen(path);
  if (len >= sizeof rec->sun_path) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skUtilSetAddrUn: path of %zu characters does not fit %zu", len,
         sizeof rec->sun_path - 1);
    return 0;
  }
  memcpy(rec->sun_path, path, len);
  return 1;
}
