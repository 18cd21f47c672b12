// Log datagrams through real loopback sockets.
#include "ulog/ULogNet.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "sk/SkUtil.h"
#include "ulog/ULog.h"
#include "ulog/ULogTestFixture.h"

namespace {

// The name is 17 characters long; zero bytes fill the rest of the field, so whole fields can be
// compared and not just the text.
const std::string NAME_FIELD = std::string("log/DEREZ0.netlog") + std::string(ULOG_NAME_FIELD - 17, '\0');

// A UDP socket on a loopback port of the system's choice.
class Collector {
 public:
  Collector() {
    // Port 0 in the zeroed address lets the kernel choose a free port at bind. Only after that can
    // getsockname tell which one it is, so the order of the calls matters.
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<struct sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Collector() { close(fd_); }
  int port() const { return port_; }
  int fd() const { return fd_; }

  // The next datagram, or "" after 5 s.
  std::string receive() const {
    struct pollfd p = {fd_, POLLIN, 0};
    // The time limit turns a lost datagram into a failed comparison instead of a test that hangs
    // in recv.
    if (poll(&p, 1, 5000) != 1) return "";
    // Larger than any UDP payload over IPv4 (65507 bytes), so recv cannot cut a datagram and hide
    // a wrong length.
    std::string buf(100000, '\0');
    ssize_t n = recv(fd_, &buf[0], buf.size(), 0);
    return n < 0 ? "" : buf.substr(0, static_cast<size_t>(n));
  }

  // True only if poll runs into its 50 ms limit; a waiting datagram gives 1 and an error gives -1.
  bool idle() const {
    struct pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, 50) == 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The count includes the "." and ".." entries and the descriptor opendir itself uses. These are
// the same at each call, so only the difference between two counts means something.
int openDescriptors() {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d) != nullptr) ++count;
  closedir(d);
  return count;
}

class ULogNet : public ULogTest {
 protected:
  void TearDown() override {
    // A test may have put the pipe's writing end into netSock. The loop below closes that one, and
    // closing it here as well could hit a descriptor that has since been reused.
    if (uLogCtx.netSock >= 0 && uLogCtx.netSock != pipeFds_[1]) close(uLogCtx.netSock);
    for (int fd : pipeFds_) {
      if (fd >= 0) close(fd);
    }
    ULogTest::TearDown();
  }

  // A descriptor on which every sendto fails: the writing end of a pipe.
  int notASocket() {
    // Without O_NONBLOCK the read in pipeIsEmpty would block on an empty pipe instead of failing
    // with EAGAIN. A pipe refuses sendto with ENOTSOCK but would accept a plain write, which
    // pipeIsEmpty then reveals.
    EXPECT_EQ(0, pipe2(pipeFds_, O_NONBLOCK));
    return pipeFds_[1];
  }

  bool pipeIsEmpty() const {
    char c;
    // EAGAIN means no data while the writing end is still open. Once that end is closed read
    // returns 0, so this has to be called before TearDown.
    return read(pipeFds_[0], &c, 1) < 0 && errno == EAGAIN;
  }

  Collector collector_;
  int pipeFds_[2] = {-1, -1};
};

// The collectors read the line from byte 80 of a datagram, whatever the
// name in front of it.
TEST_F(ULogNet, DatagramLineStartsAtByteEighty) {
  uLogCtx.netSock = uLogNetEstablishClient("127.0.0.1", collector_.port());
  ASSERT_GE(uLogCtx.netSock, 0);
  uLogCtx.logLev = ULOG_FILE;
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "at eighty"));
  std::string datagram = collector_.receive();
  ASSERT_GT(datagram.size(), 80u);
  // The explicit length keeps the zero byte in the string: 17 characters of name and its
  // terminator make 18. The next check covers the other 62 bytes up to 80.
  EXPECT_EQ(std::string("log/DEREZ0.netlog\0", 18), datagram.substr(0, 18));
  EXPECT_EQ(std::string(80 - 18, '\0'), datagram.substr(18, 80 - 18));
  std::string line = datagram.substr(80);
  EXPECT_EQ("at eighty\n", line.substr(line.size() - 10));
  EXPECT_EQ(line, testReadFile(logFile()));
}

TEST_F(ULogNet, CollectorGetsTheNameFieldAndTheFileLine) {
  uLogCtx.netSock = uLogNetEstablishClient("127.0.0.1", collector_.port());
  ASSERT_GE(uLogCtx.netSock, 0);
  uLogCtx.logLev = ULOG_FILE | ULOG_SEQNO;
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "hello %d", 1));
  std::string datagram = collector_.receive();
  ASSERT_GT(datagram.size(), static_cast<size_t>(ULOG_NAME_FIELD));
  EXPECT_EQ(NAME_FIELD, datagram.substr(0, ULOG_NAME_FIELD));
  EXPECT_EQ("[1] 09:43:33.0412 INF hello 1\n", datagram.substr(ULOG_NAME_FIELD));
  EXPECT_EQ(datagram.substr(ULOG_NAME_FIELD), testReadFile(logFile()));
  // A direct send puts no name field in front: the collector gets exactly the one byte passed in.
  EXPECT_EQ(1, uLogNetSend(uLogCtx.netSock, "x", 1));
  EXPECT_EQ("x", collector_.receive());
}

TEST_F(ULogNet, LineLongerThanUdpAllowsIsCutToFit) {
  uLogCtx.netSock = uLogNetEstablishClient("127.0.0.1", collector_.port());
  ASSERT_GE(uLogCtx.netSock, 0);
  uLogCtx.logLev = ULOG_FILE;
  std::string text(150000, 'x');
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "%s", text.c_str());
  std::string datagram = collector_.receive();
  // Both outputs are cut, each to its own size: the datagram to ULOG_NET_MAX with the name field
  // included, the file line to ULOG_LINE_END less the name field, which the file does not contain.
  ASSERT_EQ(static_cast<size_t>(ULOG_NET_MAX), datagram.size());
  EXPECT_EQ(NAME_FIELD, datagram.substr(0, ULOG_NAME_FIELD));
  EXPECT_EQ('\n', datagram.back());
  EXPECT_EQ(static_cast<size_t>(ULOG_LINE_END - ULOG_NAME_FIELD), testReadFile(logFile()).size());
}

struct FailureCase {
  uint32_t flags;
  // True when the flags include ULOG_FILE. Without it the file gets the failure report but not the
  // line that was lost.
  bool lineInFile;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << "logLev 0x" << std::hex << c.flags; }

class ULogNetFailure : public ULogNet, public ::testing::WithParamInterface<FailureCase> {};

// The lost datagram is reported once: its name field and the error in the
// file, the error once more to the terminal; the settings stay as they were.
TEST_P(ULogNetFailure, SendFailureIsReportedOnce) {
  const FailureCase& c = GetParam();
  int bad = notASocket();
  uLogCtx.netSock = bad;
  uLogCtx.logLev = ULOG_INFO | c.flags;
  // Capturing has to begin before the line is logged and end before the checks, so that the
  // terminal text is complete when it is compared.
  StdoutCapture out(box_->path("/stdout"));
  EXPECT_EQ(1, uLogGen(ULOG_INFO, __FILE__, __LINE__, "lost line"));
  std::string terminal = out.finish();

  const std::string line = "09:43:33.0412 INF lost line\n";
  const std::string error = std::string("09:43:33.0412 CRI ERROR sendto : ") + strerror(ENOTSOCK) + "\n";
  // Two critical lines: first the name from the lost datagram's name field, then the error of
  // sendto.
  const std::string report = "09:43:33.0412 CRI log/DEREZ0.netlog\n" + error;
  EXPECT_EQ((c.lineInFile ? line : "") + report, testReadFile(logFile()));
  // With ULOG_TTY the error stands twice on the terminal, once within the report and once more by
  // itself; the file has it once.
  EXPECT_EQ((c.flags & ULOG_TTY) ? line + report + error : "", terminal);
  EXPECT_EQ(ULOG_INFO | c.flags, uLogCtx.logLev);
  // A failed send neither closes nor replaces the socket, so the descriptor in the context is
  // still the pipe's end.
  EXPECT_EQ(bad, uLogCtx.netSock);
  EXPECT_TRUE(pipeIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Settings, ULogNetFailure,
                         ::testing::Values(FailureCase{0, false}, FailureCase{ULOG_FILE | ULOG_TTY, true}));

TEST_F(ULogNet, DirectSendReturnsOneEvenWhenItFails) {
  // 17 characters of name, the zero byte, the 4 of "line" and the literal's own terminator make 23
  // bytes. The report shows the name only up to the first zero.
  EXPECT_EQ(1, uLogNetSend(notASocket(), "log/DEREZ0.netlog\0line", 23));
  EXPECT_EQ(1, uLogNetSend(-1, "x", 1));
  EXPECT_EQ(1, uLogNetSend(pipeFds_[1], nullptr, 1));
  // The name shown stops at the data's end even without a zero byte.
  EXPECT_EQ(1, uLogNetSend(pipeFds_[1], "abcdef", 3));
  std::string file = testReadFile(logFile());
  EXPECT_NE(std::string::npos, file.find("CRI log/DEREZ0.netlog\n"));
  EXPECT_NE(std::string::npos, file.find("CRI abc\n"));
  // Only 3 of the 6 characters were passed, so a "d" in the file would mean that the report read
  // past the given length.
  EXPECT_EQ(std::string::npos, file.find("abcd"));
}

TEST_F(ULogNet, CollectorAddressInAnyFormTheResolverReads) {
  // A dotted address goes the resolver's way too: its short form works.
  uLogCtx.netSock = uLogNetEstablishClient("127.1", collector_.port());
  ASSERT_GE(uLogCtx.netSock, 0);
  uLogCtx.logLev = ULOG_FILE;
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "short");
  std::string datagram = collector_.receive();
  ASSERT_GT(datagram.size(), 80u);
  EXPECT_EQ("short\n", datagram.substr(datagram.size() - 6));
  close(uLogCtx.netSock);
  // Resetting the field after the close keeps TearDown from closing the same number again. It also
  // leaves the next failure with no socket to write to, so its message is read from the file
  // alone.
  uLogCtx.netSock = -1;
  EXPECT_EQ(-1, uLogNetEstablishClient("no-such-host.invalid", collector_.port()));
  EXPECT_NE(std::string::npos, testReadFile(logFile()).find("ERROR [no-such-host.invalid] gethostbyname : ["));
}

// A loopback address no host entry names: a well-formed address is not
// enough, and nothing reaches a collector listening on every address.
TEST_F(ULogNet, DottedCollectorWithoutHostEntryIsRefused) {
  int any = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(any, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  ASSERT_EQ(0, bind(any, reinterpret_cast<struct sockaddr*>(&a), sizeof a));
  socklen_t len = sizeof a;
  getsockname(any, reinterpret_cast<struct sockaddr*>(&a), &len);
  struct sockaddr_in probe = {};
  probe.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.77", &probe.sin_addr);
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail when there is no name, where it would otherwise return the
  // digits. A host that does have an entry for this address cannot show the refusal, so the test
  // stops here.
  ASSERT_NE(0, getnameinfo(reinterpret_cast<struct sockaddr*>(&probe), sizeof probe, name, sizeof name, nullptr, 0,
                           NI_NAMEREQD))
      << "this host's resolver has an entry for 127.0.0.77";

  uLogCtx.logLev = ULOG_FILE;
  uLogCtx.netSock = uLogNetEstablishClient("127.0.0.77", ntohs(a.sin_port));
  EXPECT_EQ(-1, uLogCtx.netSock);
  EXPECT_NE(std::string::npos, testReadFile(logFile()).find("ERROR [127.0.0.77] gethostbyaddr : ["));
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "unsent");
  struct pollfd p = {any, POLLIN, 0};
  // The line was logged with netSock at -1, so nothing may arrive within the 50 ms.
  EXPECT_EQ(0, poll(&p, 1, 50));
  close(any);
}

// The server set-up insists that the own host name resolves over IPv4.
bool ownNameResolves() {
  // Zeroed, and gethostname is given one byte less, so the name is terminated even if it is cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return false;
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

TEST_F(ULogNet, ServerReceivesAndAnswersItsSender) {
  if (!ownNameResolves()) GTEST_SKIP() << "the host name does not resolve over IPv4 (no entry in /etc/hosts)";
  int server = uLogNetEstablishServer(0);
  ASSERT_GE(server, 0);
  struct sockaddr_in a = {};
  socklen_t len = sizeof a;
  getsockname(server, reinterpret_cast<struct sockaddr*>(&a), &len);
  // getsockname supplies the port the kernel chose for 0. The host part is set to loopback to give
  // the collector an address it can send to.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(4, sendto(collector_.fd(), "ping", 4, 0, reinterpret_cast<struct sockaddr*>(&a), sizeof a));
  struct pollfd p = {server, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  char buf[16];
  EXPECT_EQ(4, uLogNetRecv(server, buf, sizeof buf));
  EXPECT_EQ("ping", std::string(buf, 4));
  // uLogNetSend takes no destination. The answer reaches the collector because its ping was
  // received on this socket just before, so uLogNetRecv has to come first.
  EXPECT_EQ(1, uLogNetSend(server, "pong", 4));
  EXPECT_EQ("pong", collector_.receive());
  // Non-blocking: nothing waiting is a failure, and so is a missing buffer.
  EXPECT_EQ(-1, uLogNetRecv(server, buf, sizeof buf));
  EXPECT_EQ(-1, uLogNetRecv(server, nullptr, 16));
  close(server);
}

// What a program started by the block finds open: the targets of its
// descriptors.
std::string descriptorsOfAChild() {
  // $$ is the shell's own process number, so the loop lists what the shell inherited. The final
  // true keeps a readlink that fails from setting the exit status.
  return commandOutput("for f in /proc/$$/fd/*; do readlink \"$f\"; done; true");
}

// Builds the text that /proc shows as the link target of a socket descriptor, with the socket's
// inode number in brackets, so it can be searched for in the child's list.
std::string socketName(int fd) {
  struct stat st = {};
  fstat(fd, &st);
  return "socket:[" + std::to_string(st.st_ino) + "]";
}

TEST_F(ULogNet, OtherProgramsInheritNoLogDescriptors) {
  // ULOG_ONCEOPEN keeps the log file open between lines; without it there would be no log
  // descriptor for a child to inherit.
  uLogCtx.logLev = ULOG_FILE | ULOG_ONCEOPEN;
  uLogCtx.netSock = uLogNetEstablishClient("127.0.0.1", collector_.port());
  ASSERT_GE(uLogCtx.netSock, 0);
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "kept open");
  ASSERT_GE(uLogCtx.logFd, 0);
  FILE* stream = uLogFileOpen("/GW/log/stream.txt", 1000);
  FILE* numbered = uLogFileOpenNum("/GW/log/numbered.txt", 1000, 2, nullptr);
  ASSERT_TRUE(stream != nullptr && numbered != nullptr);

  std::string seen = descriptorsOfAChild();
  // This is the control: the collector's socket is made without SOCK_CLOEXEC and has to show up.
  // Otherwise an empty list would satisfy the two checks after it.
  EXPECT_NE(std::string::npos, seen.find(socketName(collector_.fd())));  // the test's own socket is inherited
  EXPECT_EQ(std::string::npos, seen.find(socketName(uLogCtx.netSock))) << seen;
  // The log and both streams lie in this directory, so one search covers all three.
  EXPECT_EQ(std::string::npos, seen.find("/GW/log/")) << seen;
  uLogFileClose(stream);
  uLogFileClose(numbered);
}

TEST_F(ULogNet, ClientSetUpFailuresAreLoggedAndLeakNothing) {
  uLogCtx.logLev = ULOG_FILE;
  // Logging to the file without ULOG_ONCEOPEN leaves no descriptor behind, so any difference in
  // the count comes from the two failed set-ups.
  int before = openDescriptors();
  EXPECT_EQ(-1, uLogNetEstablishClient("127.0.0.1", 70000));
  EXPECT_EQ(-1, uLogNetEstablishClient(std::string(300, 'h').c_str(), 5000));
  EXPECT_EQ(before, openDescriptors());
  // The port 70000 is above the 65535 a port can hold. Of the 300 characters of the host name the
  // message shows only the first 255.
  EXPECT_EQ("09:43:33.0412 CRI ERROR invalid port (70000)\n09:43:33.0412 CRI ERROR [" + std::string(255, 'h') +
                "] gethostbyname : [host name too long]\n",
            testReadFile(logFile()));
  EXPECT_TRUE(collector_.idle());
}

TEST_F(ULogNet, PrefixWriterMakesItsSocketAndNumbersItsLines) {
  snprintf(uLogCtx.destAddr, sizeof uLogCtx.destAddr, "%s", "127.0.0.1");
  // No socket exists yet: the first uLogFmtPrefix makes one from destAddr and destPort, so both
  // must be set before the call.
  uLogCtx.destPort = collector_.port();
  EXPECT_EQ(1, uLogFmtPrefix("log/other.netlog", "hi %d", 3));
  ASSERT_GE(uLogCtx.netSock, 0);
  std::string datagram = collector_.receive();
  EXPECT_STREQ("log/other.netlog", datagram.c_str());
  EXPECT_EQ("[1] 1212 09:43:33.0412 DEREZ 0 hi 3\n", datagram.substr(ULOG_NAME_FIELD));
  int sock = uLogCtx.netSock;
  uLogFmtPrefix("log/other.netlog", "again");
  // The second line goes out through the same socket, and its number moves on to 2.
  EXPECT_EQ(sock, uLogCtx.netSock);
  EXPECT_EQ("[2] 1212 09:43:33.0412 DEREZ 0 again\n", collector_.receive().substr(ULOG_NAME_FIELD));
  EXPECT_FALSE(testFileExists(logFile()));
}

TEST_F(ULogNet, RawWriterSendsItsOwnNameAndTheBareText) {
  uLogCtx.netSock = uLogNetEstablishClient("127.0.0.1", collector_.port());
  ASSERT_GE(uLogCtx.netSock, 0);
  EXPECT_EQ(1, uLogRaw("raw/name", "abc %d", 7));
  std::string datagram = collector_.receive();
  EXPECT_STREQ("raw/name", datagram.c_str());
  // The text arrives as formatted, with no time stamp, level, number or newline added.
  EXPECT_EQ("abc 7", datagram.substr(ULOG_NAME_FIELD));
}

struct AddrCase {
  uint16_t family;
  const char* host;
  uint16_t port;
  int result;
  const char* text;  // short text of the address made
};

void PrintTo(const AddrCase& c, std::ostream* os) { *os << c.family << " " << c.host << " " << c.port; }

class ULogNetAddr : public ULogTest, public ::testing::WithParamInterface<AddrCase> {};

TEST_P(ULogNetAddr, MakesTheAddress) {
  const AddrCase& c = GetParam();
  uLogCtx.logLev = ULOG_FILE | ULOG_DEB3 | ULOG_CRIT;
  // Starts zeroed, so the refused family 7 leaves no stray bytes that the text function could turn
  // into an address.
  struct sockaddr_storage addr = {};
  EXPECT_EQ(c.result, uLogNetMakeAddr(c.family, c.host, reinterpret_cast<struct sockaddr*>(&addr), c.port));
  char text[SK_UTIL_ADDR_TEXT_SIZE];
  EXPECT_STREQ(c.text, skUtilIn6AddrToStr(reinterpret_cast<struct sockaddr*>(&addr), 0, text));
}

// AF_UNSPEC takes the family from the form of the host text, an empty host gives the wildcard
// address, and a port of 0 is left out of the short text.
INSTANTIATE_TEST_SUITE_P(
    Families, ULogNetAddr,
    ::testing::Values(AddrCase{AF_INET, "127.0.0.1", 80, 1, "127.0.0.1/80"}, AddrCase{AF_INET, "", 0, 1, "0.0.0.0"},
                      AddrCase{AF_INET6, "::1", 5060, 1, "::1/5060"}, AddrCase{AF_INET6, "", 7, 1, "::/7"},
                      AddrCase{AF_UNSPEC, "::1", 9, 1, "::1/9"},
                      AddrCase{AF_UNSPEC, "127.0.0.1", 9, 1, "127.0.0.1/9"}, AddrCase{7, "::1", 9, 0, ""}));

TEST_F(ULogTest, IPv6LookupWritesItsDebugLines) {
  uLogCtx.logLev = ULOG_FILE | ULOG_DEB3;
  struct sockaddr_in6 addr = {};
  ASSERT_EQ(1, uLogNetMakeAddr(AF_INET6, "::1", reinterpret_cast<struct sockaddr*>(&addr), 5060));
  EXPECT_EQ(
      "09:43:33.0412 DB3 hName,ret,port[::1:0:5060] V6[INET6:10/Flw:0x0/::1(00000000.00000000.00000000.00000001)/P:0/"
      "Scp:0]\n"
      "09:43:33.0412 DB3 OK gethostbyname2 or getipnodebyname : hName,ret,port[::1:0:5060]\n",
      testReadFile(logFile()));
}

TEST(ULogNetHost, AddressPartOnly) {
  struct sockaddr_in a;
  // The fill pattern reveals which fields are written. The port must still read 0x5a5a afterwards,
  // a value that is the same in either byte order.
  memset(&a, 0x5a, sizeof a);
  EXPECT_EQ(1, uLogNetGetHostAddr("", &a));
  EXPECT_EQ(htonl(INADDR_ANY), a.sin_addr.s_addr);
  EXPECT_EQ(0x5a5a, a.sin_port);
  EXPECT_EQ(1, uLogNetGetHostAddr("10.1.2.3", &a));
  EXPECT_EQ(inet_addr("10.1.2.3"), a.sin_addr.s_addr);
  EXPECT_EQ(0, uLogNetGetHostAddr("10.1.2.3", nullptr));
}

TEST(ULogNetFlags, NonBlockingKeepsTheOtherFlags) {
  TestSandbox box;
  // O_APPEND is set beforehand so that a call which replaced the flags instead of adding to them
  // would lose it and fail the check.
  int fd = open((box.root() + "/f").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(1, uLogNetMakeNonBlocking(fd));
  EXPECT_EQ(O_APPEND | O_NONBLOCK, fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK));
  close(fd);
  // The number no longer names an open descriptor, so both functions have to report failure with
  // 0.
  EXPECT_EQ(0, uLogNetMakeNonBlocking(fd));
  EXPECT_EQ(0, uLogNetMakeReusable(fd));
}

}  // namespace
