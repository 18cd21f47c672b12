// Connect and receive helpers against loopback servers made by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "dwoutil.h"
#include "support/LoopTest.h"
#include "support/PrivateMount.h"
#include "support/Sandbox.h"

namespace {

// Gives back a listening TCP socket that the caller closes, or -1 when bind or listen fails, with
// the socket already closed by then.
int listenOn(const char* address, uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Without this option bind can fail on a port that still has connections in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The steady clock is used because a change of the wall clock would falsify the waits measured
// below. Parts of a millisecond are dropped.
long msSince(std::chrono::steady_clock::time_point t0) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

int tcpSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

class DwoSock : public ::testing::Test {
 protected:
  // The order matters: the server listens before the client connects, and the kernel completes
  // that connect from the listen queue before accept is called, so one thread can play both sides.
  void SetUp() override {
    sandbox_.makeDir("/GW/config/dwo");
    _get_base_dir_and_set_log_file("test.log", "", "");
    gn_log_print_console = 0;
    gnLogLevel = 3;
    port_ = testFreePorts(1).at(0);
    server_ = listenOn("127.0.0.1", port_);
    ASSERT_GE(server_, 0);
    client_ = tcpSocket();
    ASSERT_EQ(0, dwo_connect_server(client_, port_, "127.0.0.1", ""));
    peer_ = accept(server_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    // Descriptors start at -1, so a SetUp stopped halfway closes only what it opened. A test that
    // closes one of them itself must put -1 back.
    for (int fd : {server_, client_, peer_})
      if (fd >= 0) close(fd);
  }
  TestSandbox sandbox_;
  uint16_t port_ = 0;
  int server_ = -1, client_ = -1, peer_ = -1;
};

TEST_F(DwoSock, ReceiveTimesOutThenGetsDataThenEnd) {
  char buf[16];
  auto t0 = std::chrono::steady_clock::now();
  // Cleared first, so that ETIMEDOUT below can only come from this call.
  errno = 0;
  EXPECT_EQ(-1, dwo_recv(client_, buf, sizeof buf, 1)) << "a silent server is a time-out, not a blocked recv";
  EXPECT_EQ(ETIMEDOUT, errno);
  long waited = msSince(t0);
  EXPECT_GE(waited, 900);
  EXPECT_LT(waited, 3000) << "a second, a few at most on a loaded machine";
  ASSERT_EQ(5, write(peer_, "hello", 5));
  EXPECT_EQ(5, dwo_recv(client_, buf, sizeof buf, 1));
  EXPECT_EQ("hello", std::string(buf, 5));
  close(peer_);
  // TearDown would otherwise close this number a second time, perhaps after it was given to
  // something else.
  peer_ = -1;
  EXPECT_EQ(0, dwo_recv(client_, buf, sizeof buf, -1)) << "end of stream";
}

// An fd_set for select holds descriptors 0 to 1023, so a wait built on it cannot take 1500. This
// test makes sure that dwo_recv can.
TEST_F(DwoSock, DescriptorAbove1024) {
  struct rlimit rl;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
  if (rl.rlim_max < 1600) GTEST_SKIP() << "hard descriptor limit below 1600 here (raising it needs root)";
  if (rl.rlim_cur < 1600) {
    // A process may raise its soft limit up to the hard one without privileges. The new limit
    // stays for the tests that run later in this process.
    rl.rlim_cur = 1600;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
  }
  // Both numbers share one connection, so what the peer writes can be read through 1500, and
  // client_ is left for TearDown.
  int high = dup3(client_, 1500, O_CLOEXEC);
  ASSERT_EQ(1500, high);
  char buf[8];
  // Nothing has been sent yet, so a wait of 0 has to come back with -1.
  EXPECT_EQ(-1, dwo_recv(high, buf, sizeof buf, 0));
  ASSERT_EQ(2, write(peer_, "ok", 2));
  EXPECT_EQ(2, dwo_recv(high, buf, sizeof buf, 1));
  close(high);
}

TEST_F(DwoSock, ReceiveFromWaitsInMicroseconds) {
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(0, bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t len = sizeof a;
  // Bound to port 0, the socket got its port from the kernel; reading it back turns a into the
  // address that sendto uses below.
  getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
  char buf[16];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, dwo_recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen, 0, 200000));
  long waited = msSince(t0);
  EXPECT_GE(waited, 190) << "200000 microseconds are waited for";
  EXPECT_LT(waited, 1000) << "microseconds, not milliseconds (a few times 200 ms at most)";
  int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(3, sendto(out, "abc", 3, 0, reinterpret_cast<sockaddr*>(&a), sizeof a));
  EXPECT_EQ(3, dwo_recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen, 1, 0));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), from.sin_addr.s_addr);
  close(out);
  close(udp);
}

TEST_F(DwoSock, ConnectByNameAndPrefixFallback) {
  // Names come from a hosts file of the test's own, with no DNS behind it.
  std::string hosts = sandbox_.path("/hosts"), nss = sandbox_.path("/nsswitch.conf");
  testWriteFile(hosts, "127.0.0.1 kvr-srv pfx.kvr-gone pfx.kvr-down\n127.0.0.2 kvr-down\n");
  testWriteFile(nss, "hosts: files\n");
  std::string failures, why;
  uint16_t port = port_;
  bool ran = testInPrivateMounts(
      [&]() -> std::string {
        if (!testBindFile(hosts, "/etc/hosts") || !testBindFile(nss, "/etc/nsswitch.conf")) return "bind failed";
        std::string f;
        struct {
          const char* host;
          const char* prefix;
          int rc;
        } cases[] = {{"kvr-srv", "", 0},       {"kvr-gone", "pfx", 0}, {"kvr-down", "pfx", 0},
                     {"kvr-gone", "", -1},     {"kvr-down", "", -1},   {"kvr-gone", "other", -1},
                     {"127.0.0.1", "pfx", 0}};
        // The four connections that succeed are never accepted; they wait in the listen queue,
        // which was opened with a backlog of 4. More such cases would need a larger one.
        for (const auto& c : cases) {
          int s = tcpSocket();
          int rc = dwo_connect_server(s, port, c.host, c.prefix);
          // Failures are collected as text, so one bad case does not hide the others.
          if (rc != c.rc) f += std::string(c.host) + "/" + c.prefix + " gave " + std::to_string(rc) + "; ";
          close(s);
        }
        std::string log = testReadFile(dwo_log_file_name(0));
        for (const char* line : {"gethostbyname error [kvr-gone]", "szSubHost=[pfx.kvr-down]",
                                 "connect error.[kvr-down]", "gethostbyname error [other.kvr-gone]"})
          if (log.find(line) == std::string::npos) f += std::string("no log line ") + line + "; ";
        return f;
      },
      &failures, &why);
  if (!ran) GTEST_SKIP() << why;
  EXPECT_EQ("", failures);
}

}  // namespace
