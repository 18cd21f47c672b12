// Socket helpers of the event world: socket options by bit mask, socket
// address records from host names and texts, addresses as log texts, the
// hex dump, and a small elapsed-time profiler.
//
// Success is 1 and failure 0; failures are logged (level bit in logLev, APP
// bit in procMask) with the system error text where there is one.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>

// Room for any address text below; a caller's buffer must hold this much.
constexpr size_t SK_UTIL_ADDR_TEXT_SIZE = 160;

// Option bits of skUtilSetTCPFd / skUtilSetFd, applied in this order.  Every
// caller passes SK_UTIL_FD_ALL.
constexpr int SK_UTIL_FD_NONBLOCK = 0x1;  // status flags become exactly O_NONBLOCK
constexpr int SK_UTIL_FD_REUSE = 0x2;     // SO_REUSEADDR
constexpr int SK_UTIL_FD_LINGER = 0x4;    // linger on, time 0: a close resets the peer
constexpr int SK_UTIL_FD_NODELAY = 0x8;   // TCP_NODELAY, skUtilSetTCPFd only
constexpr int SK_UTIL_FD_CLOEXEC = 0x10;  // FD_CLOEXEC
constexpr int SK_UTIL_FD_SNDBUF = 0x20;   // SO_SNDBUF of SK_UTIL_SOCK_BUF_SIZE
constexpr int SK_UTIL_FD_RCVBUF = 0x40;   // SO_RCVBUF of SK_UTIL_SOCK_BUF_SIZE
constexpr int SK_UTIL_FD_ALL = -1;
constexpr int SK_UTIL_SOCK_BUF_SIZE = 2097152;

// Applies the options of `bits` one by one; the first that fails is logged
// at CRIT and ends the call with 0 (the ones before it stay applied).  With
// family AF_INET6 skUtilSetTCPFd then sets IPV6_V6ONLY, whose failure is only
// logged.
int skUtilSetTCPFd(int fd, int bits, int family);
int skUtilSetFd(int fd, int bits);

// The kernel index of a network interface (0 on failure), and whether the
// socket's own address is an IPv6 one.
int skUtilGetIfIdx(int fd, const char* interfaceName);
int skUtilIsIPv6(int fd);

// Fills only the address of an IPv4 record: null or empty host gives the
// any-address, a dotted text is taken as it is, anything else is looked up.
int skUtilSetAddrFromHostName(const char* host, struct sockaddr_in* rec);

// Fills a whole record for a host and port.  family AF_INET or AF_INET6;
// AF_UNSPEC tries IPv6 first and IPv4 after it.  Any other family gives 0.
int skUtilSetStAddrFromHostName(uint16_t family, const char* host, struct sockaddr_storage* rec, uint16_t port);

// Clears the path of a Unix-domain record and copies the path in (the family
// is not written).  A path that does not fit the field with its terminator
// is refused with a log line.
int skUtilSetAddrUn(const char* path, struct sockaddr_un* rec);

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

// A Unix-domain address: "%d:%s" (family, path) with detail, else the path.
const char* skUtilUnAddrToStr(const struct sockaddr_un* addr, int detail, char* buf);

// The dotted text of an IPv4 address in network order (the C library's own
// buffer, as inet_ntoa has it).
const char* skUtilIpToStr(uint32_t address);

// The hex text of genHexDump; "NULL Input" for null data.
const char* skUtilDumpHex(const void* data, unsigned int len, int withHeader);

// Elapsed-time profiler of 20 entries (index 0..19; others are refused with
// a log line).  Times are wall-clock seconds and microseconds.
constexpr int SK_UTIL_PROF_COUNT = 20;
struct SkUtilProfEntry {
  int32_t count;  // reports asked for
  int32_t startSec, startUsec;
  int32_t sumSec, sumUsec;      // since the last report line
  int32_t totalSec, totalUsec;  // since the program started
};
extern SkUtilProfEntry skUtilProfTable[SK_UTIL_PROF_COUNT];

void skUtilProfStart(int index);
void skUtilProfEnd(int index);
// Logs the entry at CRIT when its count is a multiple of `every` (every
// below 1 logs nothing), clears its interval sum, and counts the call.
void skUtilProfPrint(int index, int every, const char* name);

// Empties a 256-character process-wide text buffer and returns it.
constexpr size_t SK_UTIL_TEXT_BUF_SIZE = 256;
char* skUtilClearTextBuf(void* unused);

// The socket-delay option, 0 until skUtilInitParams finds it.
extern int32_t bSocketDelay;
// Reads SocketDelay of section OPTIONS from $QK_HOME/BASE/config/COM/
// SYS_INFO.ini (QK_HOME unset: ".") into bSocketDelay when the key is there;
// 1 in every case.
int skUtilInitParams();
