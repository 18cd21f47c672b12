// Test fixture of the event world: a fresh world per test, a clock the test
// steps by hand, the log written to a file in a sandbox root, and socket
// pairs that are closed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "support/SavedSignals.h"
#include "ulog/ULog.h"

namespace sktest {

inline struct timeval clockNow = {1700000000, 0};

inline void steppedClock(struct timeval* now) { *now = clockNow; }

// Moves the test clock by ms (negative: back).
inline void stepMs(int64_t ms) {
  int64_t us = int64_t(clockNow.tv_sec) * 1000000 + clockNow.tv_usec + ms * 1000;
  clockNow.tv_sec = time_t(us / 1000000);
  clockNow.tv_usec = suseconds_t(us % 1000000);
}

inline void stepUs(int64_t us) {
  int64_t all = int64_t(clockNow.tv_sec) * 1000000 + clockNow.tv_usec + us;
  clockNow.tv_sec = time_t(all / 1000000);
  clockNow.tv_usec = suseconds_t(all % 1000000);
}

// How the fixture's world waits: 0 select, 1 the epoll back end, 2 the poll
// back end.  A test program that runs the loop tests with a back end sets
// it before the tests start.
inline int backEnd = 0;

struct WorldOptions {
  uint32_t initNum = 16;
  uint32_t grow = 10;
  uint32_t budget = 100;
  int useStFd = 0;
};

class World : public ::testing::Test {
 protected:
  void SetUp() override { startWorld(WorldOptions()); }

  void startWorld(const WorldOptions& opt) {
    static char name[] = "/usr/bin/sktest";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    clockNow = {1700000000, 0};
    skTimeSetClock(steppedClock);
    SkWorld::sInvCount = 0;
    if (backEnd == 2)
      ASSERT_EQ(1, SkWorld::initPoll(0, opt.initNum, opt.grow, opt.initNum, opt.grow, opt.budget, opt.useStFd, 0, 64,
                                     nullptr));
    else
      ASSERT_EQ(1, SkWorld::init(0, opt.initNum, opt.grow, opt.initNum, opt.grow, opt.budget, opt.useStFd, 0,
                                 backEnd == 1 ? 64 : 0));
    ASSERT_EQ(backEnd == 1, SkWorld::sSensorDevPoll != nullptr);
    ASSERT_EQ(backEnd == 2, SkWorld::sSensorPoll != nullptr);
  }

  void TearDown() override {
    SkWorld::term();
    SkWorld::sPreWaitFn = nullptr;
    skTimeSetClock(nullptr);
    for (int fd : fds_) close(fd);
  }

  // A connected pair; [0] is watched by the loop, [1] is the peer.
  std::pair<int, int> socketPair() {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    fds_.push_back(sv[0]);
    fds_.push_back(sv[1]);
    return {sv[0], sv[1]};
  }

  // Forgets a descriptor the test closed itself.
  void forget(int fd) {
    for (int& f : fds_)
      if (f == fd) f = -1;
  }

  std::vector<std::string> logLines() const { return log_.lines(); }
  // Lines that contain text (the writer puts its own prefix ahead of it).
  int linesWith(const std::string& text) const { return log_.countContaining(text); }
  int linesEndingWith(const std::string& text) const { return log_.countEnding(text); }

  // b - a in whole milliseconds.
  static int64_t msBetween(const struct timeval& a, const struct timeval& b) {
    return ((int64_t(b.tv_sec) - a.tv_sec) * 1000000 + (b.tv_usec - a.tv_usec)) / 1000;
  }

  // One pass with the world's own sets and a zero wait: what is ready now.
  int pollPass() {
    SkFdSet rd, wr, ex;
    skFdZero(&rd);
    skFdZero(&wr);
    skFdZero(&ex);
    struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
    SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
    struct timeval zero = {0, 0};
    int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &zero);
    EXPECT_GE(ready, 0) << strerror(errno);
    return SkWorld::sDispatch(&rd, &wr, &ex, &timeout, ready);
  }

  // What the next pass would wait for: its descriptor sets and timeout.
  struct NextPass {
    SkFdSet rd, wr, ex;
    struct timeval timeout;
  };
  NextPass nextPass() {
    NextPass next;
    skFdZero(&next.rd);
    skFdZero(&next.wr);
    skFdZero(&next.ex);
    next.timeout = SkWorld::SK_WAIT_FOREVER;
    SkWorld::sPrepareSelect(&next.rd, &next.wr, &next.ex, &next.timeout, 1);
    return next;
  }

  // The timeout the next pass would wait with.
  struct timeval nextTimeout() { return nextPass().timeout; }

  // Runs the due timers only (a pass in which select reported nothing).
  void timerPass() {
    SkFdSet rd, wr, ex;
    skFdZero(&rd);
    skFdZero(&wr);
    skFdZero(&ex);
    struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
    SkWorld::sDispatch(&rd, &wr, &ex, &timeout, 0);
  }

  TestSavedSignals signals_;  // the sensors' handler stays after term()
  TestSandbox box_;
  TestLogCapture log_{box_, ULOG_CRIT | ULOG_MAJ | ULOG_MIN | ULOG_DEB3};
  std::vector<int> fds_;
};

inline void sendByte(int fd) { ASSERT_EQ(1, write(fd, "x", 1)); }

inline void drainFd(int fd) {
  char buf[256];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace sktest
