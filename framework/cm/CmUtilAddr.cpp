/*
 * Converts between IPv4 or IPv6 addresses, host names and their texts. Dotted texts go through
 * ipParse, which never asks the resolver; cmUtilGetIpStrFromHost falls back to ipResolve only when
 * that parse fails. Inside, IPv4 addresses are 32-bit values in host order, so they are swapped
 * where they enter from a socket structure. Three functions return static buffers without locking
 * and must not be called from several threads at once.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cm/CmUtil.h"
#include "sk/SkUtil.h"
#include "ulog/ULog.h"

namespace {

constexpr int IP_FIELD_COUNT = 4;
constexpr int IP_FIELD_DIGITS_MAX = 3;
constexpr uint32_t IP_FIELD_MAX = 255;

// One field of one to three digits, 0 - 255, ended by the terminator; on
// success *text points behind the terminator.
bool ipField(const char** text, char terminator, uint32_t* value) {
  const char* p = *text;
  uint32_t v = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // The digit limit also keeps v below 1000, so it cannot overflow. Leading zeros count as
    // digits and are read as decimal: 010 gives 10, 0010 is refused.
    if (++digits > IP_FIELD_DIGITS_MAX) return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (digits == 0 || v > IP_FIELD_MAX || *p != terminator) return false;
  *value = v;
  *text = p + 1;
  return true;
}

// A dotted text in the strict form, the first field in the top byte.
bool ipParse(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  uint32_t result = 0;
  for (int i = 0; i < IP_FIELD_COUNT; ++i) {
    uint32_t field = 0;
    // Asking for a NUL after the fourth field refuses trailing text, and asking for a dot after
    // the others refuses 1.2.3. The pointer left behind the final NUL is not read again.
    if (!ipField(&text, i + 1 < IP_FIELD_COUNT ? '.' : '\0', &field)) return false;
    result = result << 8 | field;
  }
  *address = result;
  return true;
}

void ipWrite(uint32_t address, char* out) {
  snprintf(out, CM_IP_TEXT_SIZE, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
           address & 0xFF);
}

// A numeric form the resolver would take (1.2.3, 0x7f.1, 010.0.0.1) but
// the strict dotted form refuses: it is read as nothing rather than as an
// address other than the one the writer may have meant.
bool ipLooseNumeric(const char* host) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // With this flag the resolver does no name lookup, so success means the text itself was numeric.
  // Callers have already tried the strict form.
  hints.ai_flags = AI_NUMERICHOST;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetIpStrFromHost] [%s] is not a dotted IPv4 address", host);
  return true;
}

// The first IPv4 address of a host name, in host order.
bool ipResolve(const char* host, uint32_t* address) {
  // Must precede the real lookup, which would accept 1.2.3 as 1.2.0.3.
  if (ipLooseNumeric(host)) return false;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Naming one socket type avoids getting the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    // For EAI_SYSTEM the reason lies in errno; other codes have their own texts.
    const char* why = rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc);
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetIpStrFromHost] gethostbyname(%s) Fail: [%s]", host, why);
    if (found != nullptr) freeaddrinfo(found);
    return false;
  }
  *address = ntohl(reinterpret_cast<const struct sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return true;
}

// Separate buffers, though cmUtilGetAddrStr also overwrites the first one because it calls
// cmUtilGetSockAddr.
char sockAddrText[CM_ADDR_TEXT_SIZE];
char addrStrText[CM_ADDR_TEXT_SIZE];
char sockAddrInText[CM_ADDR_TEXT_SIZE];

int familyOfMode(int mode) {
  if (mode == 1) return AF_INET6;
  if (mode == 2) return AF_INET;
  return AF_UNSPEC;
}

}  // namespace

void cmUtilGetIpStrFromHost(const char* host, char* out) {
  if (host == nullptr || out == nullptr) return;
  uint32_t address = 0;
  // An empty host skips both steps and leaves the address 0, written as 0.0.0.0. A failed lookup
  // returns before out is touched.
  if (host[0] != '\0' && !ipParse(host, &address) && !ipResolve(host, &address)) return;
  ipWrite(address, out);
}

int64_t cmUtilIpStrToU32(const char* text) {
  uint32_t address = 0;
  if (ipParse(text, &address)) return address;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "[cmUtilIpStrToU32] [%s] is not a dotted IPv4 address",
       text != nullptr ? text : "(null)");
  return CM_IP_INVALID;
}

int cmUtilIsValidIpv4Str(const char* text) {
  uint32_t address = 0;
  return ipParse(text, &address) ? 1 : 0;
}

int cmUtil_IsValidAddr(uint16_t family, const char* host) {
  if (host == nullptr || host[0] == '\0') {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[cmUtil_IsValidAddr] Invalid hostname!!!");
    return 0;
  }
  // Other families, AF_UNSPEC included, are refused before any lookup.
  if (family != AF_INET && family != AF_INET6) return 0;
  struct sockaddr_storage found;
  memset(&found, 0, sizeof found);
  if (!skUtilSetStAddrFromHostName(family, host, &found, 0)) return 0;
  return found.ss_family == family ? 1 : 0;
}

const char* cmUtilGetSockAddr(const struct sockaddr* addr) {
  // Cleared first, so that a null address or another family returns an empty text and not the
  // previous result.
  sockAddrText[0] = '\0';
  if (addr == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[cmUtilGetSockAddr] addr is NULL!!!");
    return sockAddrText;
  }
  if (addr->sa_family == AF_INET) {
    const struct sockaddr_in* in4 = reinterpret_cast<const struct sockaddr_in*>(addr);
    ipWrite(ntohl(in4->sin_addr.s_addr), sockAddrText);
  } else if (addr->sa_family == AF_INET6) {
    const struct sockaddr_in6* in6 = reinterpret_cast<const struct sockaddr_in6*>(addr);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, sockAddrText, sizeof sockAddrText) == nullptr) sockAddrText[0] = '\0';
  }
  return sockAddrText;
}

const char* cmUtilGetAddrStr(const char* host, int mode) {
  addrStrText[0] = '\0';
  if (host == nullptr || host[0] == '\0') {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[cmUtil_IsValidAddr] Invalid hostname!!!");
    return addrStrText;
  }
  struct sockaddr_storage found;
  memset(&found, 0, sizeof found);
  // A failed lookup returns the text emptied at the top.
  if (!skUtilSetStAddrFromHostName(static_cast<uint16_t>(familyOfMode(mode)), host, &found, 0)) return addrStrText;
  const char* text = cmUtilGetSockAddr(reinterpret_cast<const struct sockaddr*>(&found));
  // Copied so that a later cmUtilGetSockAddr call does not change this result; both buffers have
  // the same size, so the text fits.
  memcpy(addrStrText, text, strlen(text) + 1);
  return addrStrText;
}

const char* cmUtilSockAddrInToStr(const struct sockaddr_in* addr) {
  sockAddrInText[0] = '\0';
  if (addr != nullptr) ipWrite(ntohl(addr->sin_addr.s_addr), sockAddrInText);
  return sockAddrInText;
}

void cmUtilHexDump(const void* bytes, char* out, int count) {
  if (out == nullptr) return;
  static const char DIGITS[] = "0123456789abcdef";
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  int i = 0;
  // A null input or a count of 0 or less skips the loop, and the NUL then goes to out[0]. The
  // bytes 0x0A 0xFF give "0aff", with the NUL at index 4.
  for (; b != nullptr && i < count; ++i) {
    out[2 * i] = DIGITS[b[i] >> 4];
    out[2 * i + 1] = DIGITS[b[i] & 0x0F];
  }
  out[2 * i] = '\0';
}
