/*
 * Turns IPv4, IPv6 and Unix-domain socket addresses into text for log lines, and passes hex dumps
 * through from genHexDump. The three address formatters write into the caller's buffer or, when it
 * is null, into a static buffer of their own. A text returned from a static buffer therefore lasts
 * only until the next such call, and two of them from one function cannot share a log line.
 */
#include "sk/SkUtil.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gen/GenErr.h"

namespace {

char inAddrText[SK_UTIL_ADDR_TEXT_SIZE];
char in6AddrText[SK_UTIL_ADDR_TEXT_SIZE];

// Gives 32-bit word index (0 to 3) in host order, so that %08x prints the bytes as an address is
// written: for 2001:db8::1 word 0 prints 20010db8 and word 3 prints 00000001.
uint32_t addrWord(const struct in6_addr& addr, int index) {
  uint32_t word;
  memcpy(&word, addr.s6_addr + 4 * index, sizeof word);
  return ntohl(word);
}

}  // namespace

const char* skUtilInAddrToStr(const struct sockaddr_in* addr, int detail, char* buf) {
  char* out = (buf != nullptr) ? buf : inAddrText;
  if (addr == nullptr) {
    out[0] = '\0';
    return out;
  }
  uint32_t host = ntohl(addr->sin_addr.s_addr);
  unsigned a = (host >> 24) & 0xff, b = (host >> 16) & 0xff, c = (host >> 8) & 0xff, d = host & 0xff;
  int port = ntohs(addr->sin_port);
  if (detail)
    snprintf(out, SK_UTIL_ADDR_TEXT_SIZE, "%d:(%0x)%u.%u.%u.%u/%d", addr->sin_family, host, a, b, c, d, port);
  else if (port != 0)
    snprintf(out, SK_UTIL_ADDR_TEXT_SIZE, "%u.%u.%u.%u/%d", a, b, c, d, port);
  else
    snprintf(out, SK_UTIL_ADDR_TEXT_SIZE, "%u.%u.%u.%u", a, b, c, d);
  return out;
}

const char* skUtilIn6AddrToStr(const struct sockaddr* addr, int longForm, char* buf) {
  char* out = (buf != nullptr) ? buf : in6AddrText;
  out[0] = '\0';
  if (addr == nullptr) return out;
  if (addr->sa_family == AF_INET)
    return skUtilInAddrToStr(reinterpret_cast<const struct sockaddr_in*>(addr), longForm, out);
  if (addr->sa_family != AF_INET6) return out;
  const struct sockaddr_in6* a6 = reinterpret_cast<const struct sockaddr_in6*>(addr);
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text) == nullptr) text[0] = '\0';
  int port = ntohs(a6->sin6_port);
  if (longForm)
    snprintf(out, SK_UTIL_ADDR_TEXT_SIZE, "INET6:%d/Flw:0x%x/%s(%08x.%08x.%08x.%08x)/P:%d/Scp:%d", a6->sin6_family,
             a6->sin6_flowinfo, text, addrWord(a6->sin6_addr, 0), addrWord(a6->sin6_addr, 1),
             addrWord(a6->sin6_addr, 2), addrWord(a6->sin6_addr, 3), port, static_cast<int>(a6->sin6_scope_id));
  else if (port != 0)
    snprintf(out, SK_UTIL_ADDR_TEXT_SIZE, "%s/%d", text, port);
  else
    snprintf(out, SK_UTIL_ADDR_TEXT_SIZE, "%s", text);
  return out;
}

const char* skUtilUnAddrToStr(const struct sockaddr_un* addr, int detail, char* buf) {
  static char unAddrText[SK_UTIL_ADDR_TEXT_SIZE];
  char* out = (buf != nullptr) ? buf : unAddrText;
  if (addr == nullptr) {
    out[0] = '\0';
    return out;
  }
  // The path field need not hold a terminator when it is full.
  int pathLen = static_cast<int>(strnlen(addr->sun_path, sizeof addr->sun_path));
  if (detail)
    snprintf(out, SK_UTIL_ADDR_TEXT_SIZE, "%d:%.*s", addr->sun_family, pathLen, addr->sun_path);
  else
    snprintf(out, SK_UTIL_ADDR_TEXT_SIZE, "%.*s", pathLen, addr->sun_path);
  return out;
}

const char* skUtilIpToStr(uint32_t address) {
  struct in_addr in;
  in.s_addr = address;
  return inet_ntoa(in);
}

const char* skUtilDumpHex(const void* data, unsigned int len, int withHeader) {
  return genHexDump(data, len, withHeader);
}
