// Socket helpers of the event world: socket addresses as log texts.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

// Room for any address text below; a caller's buffer must hold this much.
constexpr size_t SK_UTIL_ADDR_TEXT_SIZE = 160;

// An IPv4 address as text: with detail "%d:(%0x)%d.%d.%d.%d/%d" (family,
// address as one hexadecimal number, octets, port), without it the dotted
// address and "/port" when the port is not 0.  buf null: a buffer of this
// function's own, overwritten by the next call.
const char* skUtilInAddrToStr(const struct sockaddr_in* addr, int detail, char* buf);

// An IPv4 or IPv6 socket address as text (the IPv4 form above for family
// AF_INET, empty for other families).  IPv6 with longForm:
// "INET6:%d/Flw:0x%x/%s(%08x.%08x.%08x.%08x)/P:%d/Scp:%d"; without it the
// address and "/port" when the port is not 0.
const char* skUtilIn6AddrToStr(const struct sockaddr* addr, int longForm, char* buf);
