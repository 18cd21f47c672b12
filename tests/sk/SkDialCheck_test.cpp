// A dialler trusts a listener of this machine only when its socket is the
// dialler's own user's or root's, as the kernel tells, whether or not the
// listener has accept()ed the connection yet; a listener holding the
// connection back as a request, whose owner the kernel does not give, is
// not trusted either.  A listener on another host is trusted, whoever
// listens on its port here.
#include "sk/SkDialCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "sk/SkLineOnce.h"
#include "support/ChildRun.h"
#include "support/ChildTest.h"
#include "support/LogCapture.h"
#include "support/OtherHost.h"
#include "support/PrivateNet.h"
#include "support/Sandbox.h"
#include "support/SocketAs.h"

namespace {

constexpr uid_t NOBODY = 65534;

// Whether a dialler whose effective user is `dialler` trusts the listener
// at addr and port: a child connects, runs `connected` (as the dialler) on
// its socket when given, and asks; the listener never accepts.  1 trusted,
// 0 not, -1 when the child could not ask.
int trustedBy(uid_t dialler, const char* addr, uint16_t port,
              const std::function<bool(int fd)>& connected = nullptr) {
  pid_t child = fork();
  if (child == 0) {
    if (seteuid(dialler) != 0) _exit(3);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (fd < 0 || inet_pton(AF_INET, addr, &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0)
      _exit(4);
    if (connected != nullptr && !connected(fd)) _exit(5);
    _exit(skDialTrusted(fd, "nothing sent") == 1 ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  return code <= 1 ? code : -1;
}

// A test whose machine has another host at TestOtherHost::THERE (in a
// child run: the test's network namespace is its own).
class SkDialCheckNet : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateNet(&why) || !other_.start(&why)) GTEST_SKIP() << why;
  }
  TestOtherHost other_;
};

}  // namespace

TEST(SkDialCheck, OnlyTheOwnUsersOrRootsListenerIsTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: listeners and diallers of other users";
  TestSandbox box;
  TestLogCapture log(box);
  skLineOnceReset();
  const struct {
    uid_t listener;
    bool deferAccept;
    uid_t dialler;
    int trusted;
    const char* line;  // the end of the refusal's line after the port (a dialler of root can write the log)
  } cases[] = {
      {NOBODY, false, 0, 0, " is held by uid 65534, not the unit's user: nothing sent"},
      {12345, false, NOBODY, 0, nullptr},
      {NOBODY, false, NOBODY, 1, nullptr},
      {0, false, NOBODY, 1, nullptr},
      {0, false, 0, 1, nullptr},
      // Held back until data comes: the kernel's record of it names root,
      // for a listener of anyone.
      {NOBODY, true, 0, 0, " has not taken the connection, so its user is not known: nothing sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("listener " + std::to_string(c.listener) + (c.deferAccept ? " deferring" : "") + ", dialler " +
                 std::to_string(c.dialler));
    uint16_t port = 0;
    int lfd = testListenAs(c.listener, "127.0.0.1", 0, &port, c.deferAccept);
    ASSERT_GE(lfd, 0) << strerror(errno);
    EXPECT_EQ(c.trusted, trustedBy(c.dialler, "127.0.0.1", port));
    if (c.line != nullptr) {
      std::string line = "WARNING: the listener at 127.0.0.1 port " + std::to_string(port) + c.line;
      EXPECT_EQ(1, log.countContaining(line)) << log.text();
    }
    close(lfd);
  }
}

// A listener on another host is trusted as it was before any listener was
// checked: the kernel knows no socket of it, and a socket here that holds
// its port is no part of that connection, be it a listener on the same
// port (on the wild-card address, so it takes a connection to any address
// of this machine) or one carrying the connection's very addresses.  The
// squatting listener, reached at an address of this machine, is still
// refused, also at one that no interface carries and only a local route
// makes this machine's.
TEST(SkDialCheck, AListenerOnAnotherHostIsTrustedWhateverHoldsItsPortHere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces and sockets of another user";
  TestChildRun r = testRunChildTest("SkDialCheckChild.AListenerOnAnotherHostIsTrustedWhateverHoldsItsPortHere");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

namespace {

// A listener of the other host at TestOtherHost::THERE; its port in *port.
int listenThere(const TestOtherHost& other, uint16_t* port) {
  int fd = other.socketThere(SOCK_STREAM);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  inet_pton(AF_INET, TestOtherHost::THERE, &a.sin_addr);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A socket of nobody here with the dialled connection's addresses, the
// other way round, as the kernel's record of the listener's end would
// have them.
bool mirrorAsNobody(int fd) {
  struct sockaddr_in peer, own;
  socklen_t peerLen = sizeof peer, ownLen = sizeof own;
  return getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLen) == 0 &&
         getsockname(fd, reinterpret_cast<struct sockaddr*>(&own), &ownLen) == 0 &&
         testConnectingAs(NOBODY, peer, own) >= 0;
}


}  // namespace

TEST_CHILD_F(SkDialCheckNet, SkDialCheckChild, AListenerOnAnotherHostIsTrustedWhateverHoldsItsPortHere) {
  TestSandbox box;
  TestLogCapture log(box);
  skLineOnceReset();
  std::string ipOut;
  ASSERT_TRUE(testAddLocalRoute(&ipOut)) << ipOut;
  uint16_t squatted = 0, mirrored = 0, bound = 0;
  int there = listenThere(other_, &squatted);
  ASSERT_GE(there, 0) << strerror(errno);
  int thereToo = listenThere(other_, &mirrored);
  ASSERT_GE(thereToo, 0) << strerror(errno);
  int squatter = testListenAs(NOBODY, "0.0.0.0", squatted, &bound);
  ASSERT_GE(squatter, 0) << strerror(errno);

  const struct {
    const char* addr;
    bool mirror;
    int trusted;
  } cases[] = {
      {TestOtherHost::THERE, false, 1},
      {TestOtherHost::THERE, true, 1},
      {"127.0.0.1", false, 0},
      {TestOtherHost::HERE, false, 0},
      {TEST_LOCAL_ROUTED, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + (c.mirror ? ", mirrored here" : ""));
    const uint16_t port = c.mirror ? mirrored : squatted;
    EXPECT_EQ(c.trusted, trustedBy(0, c.addr, port, c.mirror ? mirrorAsNobody : nullptr));
    std::string line = std::string("WARNING: the listener at ") + c.addr + " port " + std::to_string(port) +
                       " is held by uid 65534, not the unit's user: nothing sent";
    EXPECT_EQ(c.trusted ? 0 : 1, log.countContaining(line)) << log.text();
  }
  EXPECT_FALSE(log.mentions(TestOtherHost::THERE)) << log.text();
  close(squatter);
  close(thereToo);
  close(there);
}

// Whether a listener is this machine's is asked as the dialler's own
// packets are routed, by their source among the rest: another user's
// listener at an address that a policy rule makes local for that source
// alone is refused like one at the loop-back.  A listener bound to a device
// is found on it: root's is trusted, another user's refused for its owner.
TEST(SkDialCheck, ALocalListenerIsJudgedByItsOwnerHoweverItsConnectionIsRouted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces and sockets of another user";
  TestChildRun r = testRunChildTest("SkDialCheckChild.ALocalListenerIsJudgedByItsOwnerHoweverItsConnectionIsRouted");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

namespace {

// A listener of owner on addr (IPv4 or IPv6 text), bound to device when
// given; its port in *port, -1 when it could not be made.
int listenOn(uid_t owner, const char* addr, const char* device, uint16_t* port) {
  struct sockaddr_storage a;
  socklen_t len = testAddrOf(addr, 0, &a);
  int fd = len != 0 ? testSocketAs(owner, a.ss_family) : -1;
  if (fd < 0 ||
      (device != nullptr && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, socklen_t(strlen(device))) != 0) ||
      bind(fd, reinterpret_cast<struct sockaddr*>(&a), len) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(reinterpret_cast<struct sockaddr_in*>(&a)->sin_port);
  return fd;
}

// Whether this process trusts the listener at addr and port, dialled from
// `from` when given: 1 trusted, 0 not, -1 when it could not dial.
int trustedFrom(const char* from, const char* addr, uint16_t port) {
  struct sockaddr_storage to, source;
  socklen_t toLen = testAddrOf(addr, port, &to);
  socklen_t sourceLen = from != nullptr ? testAddrOf(from, 0, &source) : 0;
  int fd = toLen != 0 ? socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  int trusted = -1;
  if (fd >= 0 && (from == nullptr || bind(fd, reinterpret_cast<struct sockaddr*>(&source), sourceLen) == 0) &&
      connect(fd, reinterpret_cast<struct sockaddr*>(&to), toLen) == 0)
    trusted = skDialTrusted(fd, "nothing sent");
  if (fd >= 0) close(fd);
  return trusted;
}

}  // namespace

TEST_CHILD_F(TestInPrivateNet, SkDialCheckChild, ALocalListenerIsJudgedByItsOwnerHoweverItsConnectionIsRouted) {
  TestSandbox box;
  TestLogCapture log(box);
  skLineOnceReset();
  // Elsewhere by the address alone: only the dialler's source makes it
  // local.
  for (const char* ip : {"-6 addr add fd95::1/128 dev lo nodad", "-6 rule add from fd95::1 lookup 100",
                         "-6 route add local fd96::/64 dev lo table 100", "-6 route add default dev lo"}) {
    std::string out;
    ASSERT_TRUE(testIp(ip, &out)) << ip << ": " << out;
  }
  const char* held = " is held by uid 65534, not the unit's user: nothing sent";
  const struct {
    uid_t listener;
    const char* bindTo;
    const char* device;
    const char* from;
    const char* dialled;
    int trusted;
  } cases[] = {
      {NOBODY, "::", nullptr, "fd95::1", "fd96::5", 0},
      {0, "127.0.0.1", "lo", nullptr, "127.0.0.1", 1},
      {NOBODY, "127.0.0.1", "lo", nullptr, "127.0.0.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("listener of ") + std::to_string(c.listener) + " on " + c.bindTo +
                 (c.device != nullptr ? std::string(" bound to ") + c.device : "") + ", dialled at " + c.dialled);
    uint16_t port = 0;
    int lfd = listenOn(c.listener, c.bindTo, c.device, &port);
    ASSERT_GE(lfd, 0) << strerror(errno);
    EXPECT_EQ(c.trusted, trustedFrom(c.from, c.dialled, port));
    std::string line = std::string("WARNING: the listener at ") + c.dialled + " port " + std::to_string(port);
    EXPECT_EQ(c.trusted ? 0 : 1, log.countContaining(line + held)) << log.text();
    close(lfd);
  }
}
