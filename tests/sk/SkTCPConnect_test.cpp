// Client establishment and server listening of the transport, through real
// loopback sockets; retry periods run on a clock the test steps.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sk/SkTCPTestWorld.h"

namespace {

using namespace tcptest;

// Global because the clock is a plain function pointer and has no other way to reach the time the
// test has set.
struct timeval stepped = {1700000000, 0};
void steppedClock(struct timeval* now) { *now = stepped; }

// Timers run on the stepped clock while the sockets stay real. A test moves the clock with
// stepMs(), lets timerPass() run what has become due, and uses settle() where the kernel needs
// real time to finish a connect.
class SkTCPStepped : public TcpWorld {
 protected:
  void SetUp() override {
    TcpWorld::SetUp();
    // The previous test left the time advanced, so it is reset before the clock is installed. sNow
    // is refreshed last, since the base class set it up on the real clock.
    stepped = {1700000000, 0};
    skTimeSetClock(steppedClock);
    skTimeNow(&SkWorld::sNow);
  }
  void TearDown() override {
    // The world comes down on the same clock its timers were set with; the clock is changed after
    // that.
    TcpWorld::TearDown();
    skTimeSetClock(nullptr);
  }
  static void stepMs(int64_t ms) {
    // Goes through microseconds so that the carry into seconds comes out right: 1500 ms from
    // 1700000000 s gives 1700000001 s and 500000 us. The 64-bit cast keeps the product from
    // overflowing where time_t is narrower.
    int64_t us = int64_t(stepped.tv_sec) * 1000000 + stepped.tv_usec + ms * 1000;
    stepped = {time_t(us / 1000000), suseconds_t(us % 1000000)};
  }
  static void timerPass() {
    // With all three sets empty no descriptor counts as ready, so the pass is left with the work
    // that depends on time.
    SkFdSet rd, wr, ex;
    skFdZero(&rd);
    skFdZero(&wr);
    skFdZero(&ex);
    struct timeval t = SkWorld::SK_WAIT_FOREVER;
    SkWorld::sDispatch(&rd, &wr, &ex, &t, 0);
  }
  // Waits (real time) until the socket's connect has an outcome.
  static void settle(const SkTCPConn* c) {
    // Between two sockets mFd is -1. poll() would skip a negative descriptor and sleep out its
    // full second.
    if (c->mFd < 0) return;
    struct pollfd p = {c->mFd, POLLOUT, 0};
    (void)poll(&p, 1, 1000);
  }
  // Steps to the retry timer's next expiry and runs it.
  static void nextStep(SkTCPConn* c) {
    // The outcome has to be there before the timer step looks at the socket again. The connection
    // must still have its timer, so this is not for use after the final event.
    settle(c);
    stepMs(c->mSensorTimer->mInterval);
    timerPass();
  }
  static uint16_t closedPort() { return testFreePorts(1).at(0); }
};

TEST_F(SkTCPStepped, ClosedPortIsRetriedWithoutEnd) {
  SkTCPEntity* e = entity();
  // The period is given in hundredths of a second: 100 becomes the interval of 1000 ms that the
  // loop looks for. The 0 before it sets no limit on retries.
  SkTCPConn* c = e->mRequestConnection("127.0.0.1", closedPort(), "", 1, 0, 0, 100, 20, 0, 0, SK_TCP_IPV_4);
  ASSERT_NE(nullptr, c);
  timerPass();  // the first step comes at once
  int periods = 0;
  for (int i = 0; i < 80; ++i) {
    // This interval marks the rest between two sockets, so periods counts finished attempts and
    // not turns of the loop. At two steps an attempt, 80 turns give about 40, well above the 30
    // asked for.
    if (c->mSensorTimer->mInterval == 1000) {
      ASSERT_EQ(-1, c->mFd) << "the refused socket is closed";
      ++periods;
    }
    nextStep(c);
  }
  EXPECT_GE(periods, 30) << "past the 19 in-progress retries of one socket";
  EXPECT_GE(countContaining("connect[Connection refused]"), periods);
  EXPECT_TRUE(events.empty()) << "no event while retrying";
  EXPECT_EQ(e, c->mEntity);
}

TEST_F(SkTCPStepped, RetryBudgetEndsWithCancel) {
  SkTCPEntity* e = entity();
  SkTCPConn* c = e->mRequestConnection("127.0.0.1", closedPort(), nullptr, 1, 0, 3, 150, 20, 0, 0, SK_TCP_IPV_4);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(1500, c->mRetryTout);
  timerPass();
  // Has to stop at the first event, because nextStep() reads the timer of a connection that has
  // been released by then. The bound of 20 keeps a missing event from looping forever.
  for (int i = 0; i < 20 && events.empty(); ++i) nextStep(c);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(skTCPStateCANCEL, events[0].state);
  EXPECT_EQ(3, countContaining("connect[Connection refused]"));
  EXPECT_EQ(nullptr, c->mEntity);
}

TEST_F(SkTCPStepped, ConnectInProgressFollowsTheBackOff) {
  // A listener with a full accept queue leaves further connects in progress.
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fds_.push_back(lfd);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(lfd, 0));
  ASSERT_EQ(0, getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len));
  // On Linux a backlog of 0 still admits one connection. This client takes that place and is never
  // accepted, so the queue stays full.
  plainClient(ntohs(a.sin_port));

  SkTCPEntity* e = entity();
  SkTCPConn* c = e->mRequestConnection("127.0.0.1", ntohs(a.sin_port), "", 1, 0, 0, 100, 20, 0, 0, SK_TCP_IPV_4);
  ASSERT_NE(nullptr, c);
  timerPass();
  // The second round shows that a new socket starts the back-off table again at its first step.
  for (int round = 0; round < 2; ++round) {
    const int fd = c->mFd;
    for (int k = 0; k < SK_TCP_INPROGRESS_STEPS; ++k) {
      ASSERT_EQ(skTCPInprogressBackoff[k], c->mSensorTimer->mInterval) << "step " << k;
      ASSERT_EQ(fd, c->mFd) << "connect() again on the same socket";
      // nextStep() would not do here: this connect has no outcome to wait for, so settle() would
      // spend a real second on every step.
      stepMs(c->mSensorTimer->mInterval);
      timerPass();
    }
    // The socket's budget is used: a new socket after the retry period.
    EXPECT_EQ(round + 1, countContaining("inprogress(19:19)"));
    EXPECT_EQ(1000u, c->mSensorTimer->mInterval);
    EXPECT_EQ(-1, c->mFd);
    nextStep(c);
  }
  EXPECT_TRUE(events.empty()) << "retry without end never gives up";
}

TEST_F(SkTCPStepped, ServerRetryListensOnceThePortIsFree) {
  uint16_t port = closedPort();
  int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(blocker, 1));

  SkTCPEntity* e = entity();
  SkTCPConn* s = e->mRequestServer("", port, 0, 0, 1, 0, SK_TCP_IPV_4);
  ASSERT_NE(nullptr, s);
  for (int i = 0; i < 2; ++i) {
    stepMs(2000);
    timerPass();
  }
  // Two passes, two failed binds and still no event: while retries are on, a busy port shows in
  // the log alone.
  EXPECT_EQ(2, countContaining("ERROR : TCP server socket bind [Address already in use]"));
  EXPECT_TRUE(events.empty());
  // A listening socket that never had a connection gives its port back at once, so the next retry
  // can bind.
  close(blocker);
  stepMs(2000);
  timerPass();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(skTCPStateLISTEN, events[0].state);
  EXPECT_EQ(nullptr, s->mSensorTimer);
}

// The same world on the real clock, for tests that wait with runUntil().
class SkTCPServer : public TcpWorld {};

TEST_F(SkTCPServer, PortZeroAndSeveralPeers) {
  SkTCPEntity* e = entity();
  for (int32_t mode : {SK_TCP_IPV_4, SK_TCP_IPV_ANY}) {
    SkTCPConn* s = e->mRequestServer("127.0.0.1", 0, 1, 77, 0, 0, mode);
    ASSERT_NE(nullptr, s) << mode;
    ASSERT_NE(0, s->mPort) << mode;
    EXPECT_EQ(skTCPStateLISTEN, s->mState);
    // Events pile up over both modes, so the three new ones are counted from here.
    int before = countEvents(skTCPStateCONNECTED);
    for (int i = 0; i < 3; ++i) plainClient(s->mPort);
    ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateCONNECTED) == before + 3; })) << mode;
    const Event* ev = lastEvent(skTCPStateCONNECTED);
    EXPECT_EQ(77u, ev->conn->mUserWord1) << "inherited from the listener";
    EXPECT_EQ(1, ev->conn->mPri);
    EXPECT_EQ(s->mPort, ev->conn->mPort);
  }
}

TEST_F(SkTCPServer, BrokenListenerIsReportedAndCleaned) {
  SkTCPEntity* e = entity();
  SkTCPConn* s = server(e);
  ASSERT_EQ(0, shutdown(s->mFd, SHUT_RDWR));  // accept() now fails with EINVAL
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateBADDATA) == 1; }));
  EXPECT_EQ(nullptr, s->mEntity);
}

TEST_F(SkTCPServer, RequestsRefused) {
  SkTCPEntity* e = entity();
  EXPECT_EQ(nullptr, e->mRequestServer("", 0, 0, 0, 0, 0, 3));
  EXPECT_EQ(nullptr, e->mRequestConnection("127.0.0.1", 1, nullptr, 0, 0, 0, 0, 0, 0, 0, 3));
  EXPECT_EQ(2, countContaining("Invalid IPvMode(3)"));
  EXPECT_EQ(0, e->mConnArray->mHoldEleNum) << "half-built connections give their slots back";
}

// Out of descriptors: the listener reports FDMAX, rests instead of spinning
// on the pending peer, and accepts again once a descriptor is free.
TEST_F(SkTCPServer, AcceptOutOfDescriptorsDoesNotSpin) {
  // The world runs in a child because the lowered descriptor limit holds for a whole process. One
  // pipe brings the port to the parent, the other the results; exit codes 2 to 5 tell which step
  // of the child failed.
  int report[2];
  ASSERT_EQ(0, pipe(report));
  int portPipe[2];
  ASSERT_EQ(0, pipe(portPipe));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    close(portPipe[0]);
    SkTCPEntity* e = entity();
    SkTCPConn* s = server(e);
    if (s == nullptr) _exit(2);
    // Ballast up to a low limit, so the first accept fails.
    int top = dup(0);
    // dup() returns the lowest free number, so all below top are taken. The limit is one above the
    // highest number allowed; top + 1 therefore leaves no descriptor free.
    struct rlimit lim = {rlim_t(top + 1), rlim_t(top + 1)};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(3);
    uint16_t port = s->mPort;
    // Sent after the limit is in place, or the peer could be accepted before descriptors run out.
    if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(4);
    // The first FDMAX frees one descriptor only after a second of pausing.
    runUntil([&] { return countEvents(skTCPStateFDMAX) > 0; }, 5000);
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    runFor(1000);
    getrusage(RUSAGE_SELF, &after);
    // User plus system time. The microsecond part may be negative and evens out: from 0.9 s to 1.1
    // s is 1000 - 800 = 200 ms.
    long cpuMs = (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000 +
                 (after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1000;
    int fdmax = countEvents(skTCPStateFDMAX);
    // Frees the one descriptor that accept() needs.
    close(top);
    bool accepted = runUntil([&] { return countEvents(skTCPStateCONNECTED) > 0; }, 3000);
    int32_t out[4] = {int32_t(cpuMs), fdmax, accepted ? 1 : 0, s->mState};
    if (write(report[1], out, sizeof out) != sizeof out) _exit(5);
    _exit(0);
  }
  // Without closing its own write ends, the parent would hang in read() if the child died before
  // writing; now it gets end of file.
  close(report[1]);
  close(portPipe[1]);
  uint16_t port = 0;
  ASSERT_EQ(ssize_t(sizeof port), read(portPipe[0], &port, sizeof port));
  // The kernel completes the handshake by itself, so the peer is connected and pending although
  // accept() fails.
  plainClient(port);
  int32_t out[4] = {};
  ssize_t n = read(report[0], out, sizeof out);
  int status = 0;
  waitpid(child, &status, 0);
  close(report[0]);
  close(portPipe[0]);
  ASSERT_EQ(ssize_t(sizeof out), n) << "child status " << status;
  // A listener spinning on the pending peer would use close to the full 1000 ms.
  EXPECT_LT(out[0], 300) << "CPU ms of the child in one second of FDMAX";
  EXPECT_GE(out[1], 1);
  EXPECT_LE(out[1], 20) << "one report per pause, not per pass";
  EXPECT_EQ(1, out[2]) << "accepts again once a descriptor is free";
  EXPECT_EQ(skTCPStateLISTEN, out[3]);
}

}  // namespace
