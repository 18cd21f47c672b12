/*
 * Checks the address texts, socket options, host name lookups and profiling counters of SkUtil
 * against real sockets and the log. Small builders turn a literal address and port into a record,
 * and the text helpers turn a record back into a string, so an address check is mostly one string
 * comparison. The socket tests read each option back from the kernel instead of relying on the
 * return value, then count the log lines the call left. Where one test checks the log of two calls
 * separately, it clears the log between them.
 */
#include "sk/SkUtil.h"
#include "sk/SkLineOnce.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Only the port is put into network order; flow and scope are stored as given. An expected
// Flw:0x12345 therefore means that the text prints the flow field without converting it.
struct sockaddr_in6 ipv6(const char* text, uint16_t port, uint32_t flow, uint32_t scope) {
  struct sockaddr_in6 a;
  memset(&a, 0, sizeof a);
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  a.sin6_port = htons(port);
  a.sin6_flowinfo = flow;
  a.sin6_scope_id = scope;
  return a;
}

struct sockaddr_in ipv4(const char* text, uint16_t port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  a.sin_port = htons(port);
  return a;
}

// The result is copied into the returned string before buf goes out of scope, so callers never
// hold a pointer to it.
std::string text6(const struct sockaddr_in6& a, int longForm) {
  char buf[SK_UTIL_ADDR_TEXT_SIZE];
  return skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&a), longForm, buf);
}

std::string text4(const struct sockaddr_in& a, int longForm) {
  char buf[SK_UTIL_ADDR_TEXT_SIZE];
  return skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&a), longForm, buf);
}

TEST(SkUtilIn6AddrToStr, IPv6Forms) {
  struct sockaddr_in6 a = ipv6("2001:db8::1:2", 5060, 0x12345, 3);
  // The long form repeats the address as four 32-bit words in hex: the tail ::1:2 is the two
  // groups 0001 and 0002, which print as 00010002. The leading 10 is the value of AF_INET6 on
  // Linux.
  EXPECT_EQ("INET6:10/Flw:0x12345/2001:db8::1:2(20010db8.00000000.00000000.00010002)/P:5060/Scp:3", text6(a, 1));
  // The short form leaves out flow and scope even when they are set.
  EXPECT_EQ("2001:db8::1:2/5060", text6(a, 0));
  // Port 0 also drops the slash, so the text is the bare address.
  EXPECT_EQ("2001:db8::1:2", text6(ipv6("2001:db8::1:2", 0, 0, 0), 0));
}

TEST(SkUtilIn6AddrToStr, LongestTextFits) {
  // Every field has its widest value: eight full groups that cannot be shortened to ::, a
  // five-digit port and all 32 bits of flow. The scope is printed as a signed number, so
  // 0xffffffff comes out as -1.
  struct sockaddr_in6 a = ipv6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, 0xffffffff, 0xffffffff);
  std::string t = text6(a, 1);
  EXPECT_EQ("INET6:10/Flw:0xffffffff/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
            "(ffffffff.ffffffff.ffffffff.ffffffff)/P:65535/Scp:-1",
            t);
  // Strictly less, because the terminating zero needs a byte of the buffer too.
  EXPECT_LT(t.size(), SK_UTIL_ADDR_TEXT_SIZE);
}

TEST(SkUtilIn6AddrToStr, IPv4FamilyUsesTheIPv4Text) {
  EXPECT_EQ("2:(c0a80001)192.168.0.1/8080", text4(ipv4("192.168.0.1", 8080), 1));
  EXPECT_EQ("192.168.0.1/8080", text4(ipv4("192.168.0.1", 8080), 0));
  EXPECT_EQ("10.0.0.7", text4(ipv4("10.0.0.7", 0), 0));
  EXPECT_EQ("2:(a000007)10.0.0.7/0", text4(ipv4("10.0.0.7", 0), 1));
}

TEST(SkUtilIn6AddrToStr, OtherFamilyIsEmpty) {
  struct sockaddr_un u;
  memset(&u, 0, sizeof u);
  u.sun_family = AF_UNIX;
  // The buffer starts with text in it, so a call that returned it untouched would fail the check.
  char buf[SK_UTIL_ADDR_TEXT_SIZE] = "old text";
  EXPECT_STREQ("", skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&u), 1, buf));
  EXPECT_STREQ("", skUtilIn6AddrToStr(nullptr, 1, buf));
}

TEST(SkUtilIn6AddrToStr, WithoutBufferTheNextCallOverwrites) {
  struct sockaddr_in6 a = ipv6("::1", 1, 0, 0);
  struct sockaddr_in6 b = ipv6("::2", 2, 0, 0);
  const char* first = skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&a), 0, nullptr);
  EXPECT_STREQ("::1/1", first);
  const char* second = skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&b), 0, nullptr);
  // Both calls return the same storage, so first now reads ::2/2 as well. That is why first is
  // compared before the second call; a caller that needs two texts at once has to pass its own
  // buffers.
  EXPECT_EQ(first, second);
  EXPECT_STREQ("::2/2", second);
}

}  // namespace

// ---------------------------------------------------------------------------
// Socket options, address records and the other helpers, through real
// sockets on loopback and the log file in a sandbox.

#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sk/SkTestLog.h"

namespace {

int intOpt(int fd, int level, int name) {
  // Starts at -1 so that a failed getsockopt, which only records a failure and goes on, cannot
  // pass for an option that reads 0 or 1.
  int value = -1;
  socklen_t len = sizeof value;
  EXPECT_EQ(0, getsockopt(fd, level, name, &value, &len));
  return value;
}

// A descriptor closed at the end of the scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    // A failed socket() leaves -1 here, and tests may go on or skip the case with it, so only a
    // real descriptor is closed.
    if (fd >= 0) close(fd);
  }
};

// Uses the short form, which does not name the family, so tests that care about it check ss_family
// as well.
std::string textOf(const struct sockaddr_storage& rec) {
  char buf[SK_UTIL_ADDR_TEXT_SIZE];
  return skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&rec), 0, buf);
}

// Each test sees the transport's once-per-key lines afresh.
class SkUtilSock : public SkLogTest {
 protected:
  SkUtilSock() { skLineOnceReset(); }
};

TEST_F(SkUtilSock, AllOptionsReadBackOnATCPSocket) {
  Fd s(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_GE(s.fd, 0);
  ASSERT_EQ(1, skUtilSetTCPFd(s.fd, SK_UTIL_FD_ALL, AF_INET));
  EXPECT_EQ(O_NONBLOCK, fcntl(s.fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(FD_CLOEXEC, fcntl(s.fd, F_GETFD));
  EXPECT_EQ(1, intOpt(s.fd, SOL_SOCKET, SO_REUSEADDR));
  EXPECT_EQ(1, intOpt(s.fd, IPPROTO_TCP, TCP_NODELAY));
  // Starts with the opposite of what is expected, so values left unwritten would show. On with a
  // time of 0 means that close() resets the connection and drops unsent data instead of waiting.
  struct linger lg = {0, 5};
  socklen_t len = sizeof lg;
  ASSERT_EQ(0, getsockopt(s.fd, SOL_SOCKET, SO_LINGER, &lg, &len));
  EXPECT_EQ(1, lg.l_onoff);
  EXPECT_EQ(0, lg.l_linger);
  // The kernel may double or cap the sizes; the INFO lines report what it
  // made of them.
  int snd = intOpt(s.fd, SOL_SOCKET, SO_SNDBUF), rcv = intOpt(s.fd, SOL_SOCKET, SO_RCVBUF);
  // The expected line is built from the size just read back, not from the size asked for, which
  // makes the check independent of the host's limits.
  EXPECT_EQ(1, countEnding("fd(" + std::to_string(s.fd) + ") SO_SNDBUF: (" + std::to_string(snd) + ")"));
  EXPECT_EQ(1, countEnding("fd(" + std::to_string(s.fd) + ") SO_RCVBUF: (" + std::to_string(rcv) + ")"));
  EXPECT_EQ(0, countContaining("ERROR"));
}

TEST_F(SkUtilSock, IPv6FamilySetsV6OnlyAndItsFailureIsOnlyLogged) {
  Fd s6(socket(AF_INET6, SOCK_STREAM, 0));
  if (s6.fd >= 0) {
    ASSERT_EQ(1, skUtilSetTCPFd(s6.fd, SK_UTIL_FD_ALL, AF_INET6));
    EXPECT_EQ(1, intOpt(s6.fd, IPPROTO_IPV6, IPV6_V6ONLY));
  }
  // On an IPv4 socket the IPv6 step fails: one INFO line, result still 1,
  // and no other option was touched.
  Fd s4(socket(AF_INET, SOCK_STREAM, 0));
  int flags = fcntl(s4.fd, F_GETFL);
  // With no option bits set, the IPv6 step is the only one left, and it runs because of the family
  // argument. The unchanged flags and SO_REUSEADDR at 0 below confirm that.
  EXPECT_EQ(1, skUtilSetTCPFd(s4.fd, 0, AF_INET6));
  EXPECT_EQ(1, countContaining("setsockopt(fd(" + std::to_string(s4.fd) + ") IPV6_V6ONLY) Fail. err("));
  EXPECT_EQ(flags, fcntl(s4.fd, F_GETFL));
  EXPECT_EQ(0, intOpt(s4.fd, SOL_SOCKET, SO_REUSEADDR));
}

TEST_F(SkUtilSock, FailingStepStopsTheRestAndKeepsTheEarlierOnes) {
  // TCP_NODELAY fails on a datagram socket.
  Fd u(socket(AF_INET, SOCK_DGRAM, 0));
  // The checks below pin the order of the steps. Non-blocking mode and SO_REUSEADDR come before
  // TCP_NODELAY and stay set after it fails; close-on-exec and the buffer sizes come later and are
  // never reached. A caller that gets 0 therefore holds a half-configured socket.
  EXPECT_EQ(0, skUtilSetTCPFd(u.fd, SK_UTIL_FD_ALL, AF_INET));
  EXPECT_EQ(1, countContaining("ERROR: TCP_NODELAY ["));
  EXPECT_EQ(1, countContaining("ERROR"));
  EXPECT_EQ(O_NONBLOCK, fcntl(u.fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(1, intOpt(u.fd, SOL_SOCKET, SO_REUSEADDR));
  EXPECT_EQ(0, fcntl(u.fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(0, countContaining("SO_SNDBUF"));

  // The same socket takes every option of skUtilSetFd, which has no
  // TCP_NODELAY step.
  clearLog();
  EXPECT_EQ(1, skUtilSetFd(u.fd, SK_UTIL_FD_ALL));
  EXPECT_EQ(FD_CLOEXEC, fcntl(u.fd, F_GETFD));
  EXPECT_EQ(0, countContaining("ERROR"));

  EXPECT_EQ(0, skUtilSetFd(-1, SK_UTIL_FD_ALL));
  // Only the non-blocking step complains about the bad descriptor, since it is first and its
  // failure ends the call.
  EXPECT_EQ(1, countContaining("ERROR: NonBlocking [Bad file descriptor]"));
}

TEST_F(SkUtilSock, NonBlockingReplacesTheOtherStatusFlags) {
  std::string path = box_.path("/GW/log/append.txt");
  Fd f(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
  ASSERT_NE(0, fcntl(f.fd, F_GETFL) & O_APPEND);
  // F_SETFL replaces the whole set of status flags, and the helper passes O_NONBLOCK without
  // merging in the old ones. A caller that needs O_APPEND has to set it again afterwards.
  EXPECT_EQ(1, skUtilSetFd(f.fd, SK_UTIL_FD_NONBLOCK));
  EXPECT_EQ(0, fcntl(f.fd, F_GETFL) & O_APPEND);
  EXPECT_NE(0, fcntl(f.fd, F_GETFL) & O_NONBLOCK);
}

TEST_F(SkUtilSock, InterfaceIndexAndFamilyOfABoundSocket) {
  Fd s(socket(AF_INET, SOCK_DGRAM, 0));
  // The loopback interface is called lo on Linux. Interface indexes start at 1, which leaves 0
  // free to report failure.
  int idx = skUtilGetIfIdx(s.fd, "lo");
  EXPECT_GT(idx, 0);
  EXPECT_EQ(1, countEnding("skUtilGetIfIdx> if_index(" + std::to_string(idx) + ")"));
  EXPECT_EQ(0, skUtilGetIfIdx(s.fd, "nosuchif0"));
  EXPECT_EQ(1, countContaining("skUtilGetIfIdx> ioctl(" + std::to_string(s.fd) + ") Fail. Rsn("));
  // A name longer than the request's field is cut, not copied past it.
  EXPECT_EQ(0, skUtilGetIfIdx(s.fd, "an-interface-name-far-too-long-for-the-field"));

  struct sockaddr_in a4 = ipv4("127.0.0.1", 0);
  ASSERT_EQ(0, bind(s.fd, reinterpret_cast<struct sockaddr*>(&a4), sizeof a4));
  EXPECT_EQ(0, skUtilIsIPv6(s.fd));
  Fd s6(socket(AF_INET6, SOCK_DGRAM, 0));
  if (s6.fd >= 0) {
    struct sockaddr_in6 a6 = ipv6("::1", 0, 0, 0);
    ASSERT_EQ(0, bind(s6.fd, reinterpret_cast<struct sockaddr*>(&a6), sizeof a6));
    EXPECT_EQ(1, skUtilIsIPv6(s6.fd));
  }
  // A failed lookup also gives 0, so 0 alone does not prove an IPv4 socket; the log line tells the
  // two apart.
  EXPECT_EQ(0, skUtilIsIPv6(-1));
  EXPECT_EQ(1, countContaining("skUtilIsIPv6> getsockname(-1) Fail. Rsn("));
}

class SkUtilAddr : public SkLogTest {};

TEST_F(SkUtilAddr, IPv4AddressFromHostName) {
  struct Case {
    const char* host;
    const char* text;
  } cases[] = {{nullptr, "0.0.0.0"}, {"", "0.0.0.0"}, {"10.1.2.3", "10.1.2.3"}, {"localhost", "127.0.0.1"},
               {"255.255.255.255", "255.255.255.255"}};
  for (const Case& c : cases) {
    // The record starts with an address that no case expects, so a call that returned 1 without
    // writing would be noticed.
    struct sockaddr_in rec = ipv4("192.0.2.9", 4321);
    rec.sin_family = AF_UNIX;  // family and port are left alone
    ASSERT_EQ(1, skUtilSetAddrFromHostName(c.host, &rec)) << (c.host ? c.host : "null");
    EXPECT_STREQ(c.text, skUtilIpToStr(rec.sin_addr.s_addr));
    EXPECT_EQ(AF_UNIX, rec.sin_family);
    EXPECT_EQ(4321, ntohs(rec.sin_port));
  }
  EXPECT_EQ(0, countContaining("ERROR"));

  struct sockaddr_in rec = ipv4("192.0.2.9", 1);
  EXPECT_EQ(0, skUtilSetAddrFromHostName("no such host!", &rec));
  EXPECT_EQ(1, countContaining("ERROR [no such host!] gethostbyname : ["));
  // A failed lookup leaves the previous address in the record.
  EXPECT_STREQ("192.0.2.9", skUtilIpToStr(rec.sin_addr.s_addr));
}

TEST_F(SkUtilAddr, RecordsOfEachFamily) {
  struct Case {
    uint16_t family;
    const char* host;
    uint16_t port;
    int family_out;
    const char* text;
  } cases[] = {
      {AF_INET, "127.0.0.1", 5000, AF_INET, "127.0.0.1/5000"},
      {AF_INET, "localhost", 0, AF_INET, "127.0.0.1"},
      {AF_INET, nullptr, 7, AF_INET, "0.0.0.0/7"},
      {AF_INET6, "::1", 80, AF_INET6, "::1/80"},
      {AF_INET6, nullptr, 0, AF_INET6, "::"},
      {AF_UNSPEC, "", 9, AF_INET6, "::/9"},  // IPv6 is tried first
      {AF_UNSPEC, "::1", 9, AF_INET6, "::1/9"},
  };
  for (const Case& c : cases) {
    struct sockaddr_storage rec;
    // The fill pattern exposes fields that the call does not write: a forgotten scope id would
    // read 0x5a5a5a5a instead of the 0 checked below.
    memset(&rec, 0x5a, sizeof rec);
    ASSERT_EQ(1, skUtilSetStAddrFromHostName(c.family, c.host, &rec, c.port)) << c.family << (c.host ? c.host : "");
    EXPECT_EQ(c.family_out, rec.ss_family);
    EXPECT_EQ(c.text, textOf(rec));
    if (c.family_out == AF_INET6) {
      EXPECT_EQ(0u, reinterpret_cast<struct sockaddr_in6*>(&rec)->sin6_scope_id);
    }
  }
  EXPECT_EQ(0, countContaining("ERROR"));
}

TEST_F(SkUtilAddr, UnspecifiedFamilyFallsBackToIPv4AfterOneLine) {
  struct sockaddr_storage rec;
  memset(&rec, 0, sizeof rec);
  // The IPv6 attempt cannot resolve an IPv4 literal and logs an ERROR line before the IPv4 attempt
  // succeeds. With AF_UNSPEC, such a line can thus go with a result of 1.
  ASSERT_EQ(1, skUtilSetStAddrFromHostName(AF_UNSPEC, "127.0.0.1", &rec, 6000));
  EXPECT_EQ(AF_INET, rec.ss_family);
  EXPECT_EQ("127.0.0.1/6000", textOf(rec));
  EXPECT_EQ(1, countContaining("ERROR : getaddrinfo() Error [127.0.0.1:"));

  // localhost resolves to whichever loopback the host table has.
  ASSERT_EQ(1, skUtilSetStAddrFromHostName(AF_UNSPEC, "localhost", &rec, 1));
  std::string t = textOf(rec);
  EXPECT_TRUE(t == "::1/1" || t == "127.0.0.1/1") << t;
}

TEST_F(SkUtilAddr, Failures) {
  struct sockaddr_storage rec;
  EXPECT_EQ(0, skUtilSetStAddrFromHostName(AF_INET6, "no such host!", &rec, 1));
  EXPECT_EQ(1, countContaining("ERROR : getaddrinfo() Error [no such host!:"));
  clearLog();
  // Both families fail: the IPv6 line, then the IPv4 one.
  EXPECT_EQ(0, skUtilSetStAddrFromHostName(AF_UNSPEC, "no such host!", &rec, 1));
  EXPECT_EQ(2, countContaining("ERROR"));
  clearLog();
  EXPECT_EQ(0, skUtilSetStAddrFromHostName(AF_UNIX, "127.0.0.1", &rec, 1));
  EXPECT_EQ(0, skUtilSetStAddrFromHostName(AF_INET, "127.0.0.1", nullptr, 1));
  EXPECT_EQ(0, skUtilSetAddrFromHostName("127.0.0.1", nullptr));
  // An unsupported family or a null record is refused without a log line, unlike a failed lookup,
  // so the return value is the only sign.
  EXPECT_TRUE(logLines().empty());
}

// A record made from a host name reaches a real listener on loopback.
TEST_F(SkUtilAddr, RecordsConnectOverLoopback) {
  struct Case {
    int family;
    const char* listenOn;
    uint16_t askFamily;
    const char* host;
  } cases[] = {{AF_INET, "127.0.0.1", AF_INET, "localhost"},
               {AF_INET, "127.0.0.1", AF_UNSPEC, "127.0.0.1"},
               {AF_INET6, "::1", AF_INET6, "::1"}};
  for (const Case& c : cases) {
    Fd l(socket(c.family, SOCK_STREAM, 0));
    if (l.fd < 0) continue;  // no IPv6 on this host
    struct sockaddr_storage own;
    memset(&own, 0, sizeof own);
    // Port 0 lets the kernel choose a free port at bind(); getsockname() then writes the chosen
    // one into own.
    ASSERT_EQ(1, skUtilSetStAddrFromHostName(c.family, c.listenOn, &own, 0));
    socklen_t len = c.family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    ASSERT_EQ(0, bind(l.fd, reinterpret_cast<struct sockaddr*>(&own), len));
    ASSERT_EQ(0, listen(l.fd, 1));
    ASSERT_EQ(0, getsockname(l.fd, reinterpret_cast<struct sockaddr*>(&own), &len));
    // The port sits at the same offset in the IPv4 and IPv6 records, so this cast reads it
    // correctly for both.
    uint16_t port = ntohs(reinterpret_cast<struct sockaddr_in*>(&own)->sin_port);

    struct sockaddr_storage peer;
    ASSERT_EQ(1, skUtilSetStAddrFromHostName(c.askFamily, c.host, &peer, port));
    Fd s(socket(peer.ss_family, SOCK_STREAM, 0));
    EXPECT_EQ(0, connect(s.fd, reinterpret_cast<struct sockaddr*>(&peer), len)) << c.host << " " << strerror(errno);
    Fd a(accept(l.fd, nullptr, nullptr));
    EXPECT_GE(a.fd, 0);
  }
}

TEST_F(SkUtilAddr, UnixDomainRecordsAndTexts) {
  struct sockaddr_un rec;
  memset(&rec, 0x5a, sizeof rec);
  rec.sun_family = AF_UNIX;
  ASSERT_EQ(1, skUtilSetAddrUn("/GW/run/sock", &rec));
  char buf[SK_UTIL_ADDR_TEXT_SIZE];
  EXPECT_STREQ("1:/GW/run/sock", skUtilUnAddrToStr(&rec, 1, buf));
  EXPECT_STREQ("/GW/run/sock", skUtilUnAddrToStr(&rec, 0, nullptr));
  // The fill left 0x5a in this last byte, so a zero here shows that the call also cleared or ended
  // the field beyond the short path.
  EXPECT_EQ('\0', rec.sun_path[sizeof rec.sun_path - 1]);

  // The path field has 108 bytes on Linux. A path of 107 characters plus its terminator just fits;
  // one of 108 is refused.
  std::string longest(sizeof rec.sun_path - 1, 'p');
  EXPECT_EQ(1, skUtilSetAddrUn(longest.c_str(), &rec));
  EXPECT_EQ(longest, skUtilUnAddrToStr(&rec, 0, buf));
  std::string tooLong(sizeof rec.sun_path, 'q');
  EXPECT_EQ(0, skUtilSetAddrUn(tooLong.c_str(), &rec));
  EXPECT_EQ(1, countContaining("skUtilSetAddrUn: path of 108 characters does not fit 107"));
  EXPECT_EQ("", std::string(skUtilUnAddrToStr(&rec, 0, buf)));  // refused: the field is left empty

  // A full field without a terminator is printed without reading past it.
  memset(rec.sun_path, 'r', sizeof rec.sun_path);
  EXPECT_EQ(std::string(sizeof rec.sun_path, 'r'), skUtilUnAddrToStr(&rec, 0, buf));

  EXPECT_EQ(0, skUtilSetAddrUn(nullptr, &rec));
  EXPECT_EQ(0, skUtilSetAddrUn("/x", nullptr));
  // Either null argument gives the same message, and both calls are counted together.
  EXPECT_EQ(2, countEnding("Invalid NULL Input for skUtilSetAddrUn()"));
}

TEST(SkUtilText, IpTextAndHexDump) {
  // The argument is in network order, as in s_addr, hence the htonl().
  EXPECT_STREQ("192.168.0.1", skUtilIpToStr(htonl(0xc0a80001)));
  EXPECT_STREQ("NULL Input", skUtilDumpHex(nullptr, 4, 1));
  const unsigned char bytes[] = {1, 2, 3, 4, 0xab};
  // Bytes are grouped in fours, so the fifth stands alone after a space. The flag only adds the
  // heading with the length.
  EXPECT_STREQ("Hex Len (5)\n01020304 ab", skUtilDumpHex(bytes, sizeof bytes, 1));
  EXPECT_STREQ("01020304 ab", skUtilDumpHex(bytes, sizeof bytes, 0));
}

TEST(SkUtilText, InAddrToStrForms) {
  EXPECT_EQ("192.168.0.1", text4(ipv4("192.168.0.1", 0), 0));
  EXPECT_EQ("192.168.0.1/5000", text4(ipv4("192.168.0.1", 5000), 0));
  char buf[SK_UTIL_ADDR_TEXT_SIZE];
  struct sockaddr_in a = ipv4("192.168.0.1", 5000);
  EXPECT_STREQ("2:(c0a80001)192.168.0.1/5000", skUtilInAddrToStr(&a, 1, buf));
}

class SkUtilProf : public SkLogTest {};

TEST_F(SkUtilProf, PrintsEveryNthCallWithTheIntervalSum) {
  skUtilProfStart(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  skUtilProfEnd(3);
  // The line shows the count before it is raised, and prints when that is a multiple of 10. Calls
  // 0 to 20 therefore give lines at 0, 10 and 20, and the count ends at 21.
  for (int i = 0; i < 21; ++i) skUtilProfPrint(3, 10, "job");
  std::vector<std::string> lines = linesFrom("===== [");
  ASSERT_EQ(3u, lines.size());
  // At least the 20 ms slept; a busy machine may add to it.
  EXPECT_EQ(0u, lines[0].find("===== [job                 ](cnt:000000) : diffTime(000."));
  double first = 0;
  // The 9 skips the nine characters of "diffTime(" so that sscanf starts at the number.
  ASSERT_EQ(1, sscanf(lines[0].c_str() + lines[0].find("diffTime(") + 9, "%lf", &first));
  EXPECT_GE(first, 0.02);
  // The first line clears the interval sum; the total stays.
  EXPECT_NE(std::string::npos, lines[1].find("(cnt:000010) : diffTime(000.000000) sumTime[000.0"));
  // No second interval was timed, so diffTime is zero here while sumTime still carries the first
  // one.
  EXPECT_EQ(std::string::npos, lines[1].find("sumTime[000.000000]"));
  EXPECT_NE(std::string::npos, lines[2].find("(cnt:000020)"));
  EXPECT_EQ(21, skUtilProfTable[3].count);

  // SK_UTIL_PROF_COUNT is 20, one past the last valid index, so this and -1 test both edges of the
  // range.
  skUtilProfStart(SK_UTIL_PROF_COUNT);
  skUtilProfPrint(-1, 1, "bad");
  EXPECT_EQ(1, countContaining("skUtilProfStart: index(20) out of range (0..19)"));
  EXPECT_EQ(1, countContaining("skUtilProfPrint: index(-1) out of range (0..19)"));
  skUtilProfPrint(4, 0, "never");  // every 0: counted, never printed
  EXPECT_EQ(0, countContaining("never"));
  EXPECT_EQ(1, skUtilProfTable[4].count);
}

}  // namespace
