#include "sk/SkWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sk/SkTestWorld.h"

namespace {

using sktest::drainFd;
using sktest::sendByte;

// What the call-backs saw, in call order: the user pointer of each call.
std::vector<intptr_t> calls;

void recordRd(SkSensorRdFd* s) { calls.push_back(reinterpret_cast<intptr_t>(s->mUserPtr)); }
void recordWr(SkSensorWrFd* s) { calls.push_back(reinterpret_cast<intptr_t>(s->mUserPtr)); }
void drainRd(SkSensorRdFd* s) {
  calls.push_back(reinterpret_cast<intptr_t>(s->mUserPtr));
  drainFd(s->mFd);
}

class SkWorldLoop : public sktest::World {
 protected:
  void SetUp() override {
    calls.clear();
    World::SetUp();
  }

  SkSensorRdFd* readable(SkSensorRdFdFn fn, uint8_t pri, intptr_t tag) {
    auto pair = socketPair();
    sendByte(pair.second);
    SkSensorRdFd rec(fn, pair.first, pri, reinterpret_cast<void*>(tag), nullptr);
    SkSensorRdFd* s = SkWorld::sRegisterRd(&rec);
    EXPECT_NE(nullptr, s);
    return s;
  }

  SkSensorWrFd* writable(uint8_t pri, intptr_t tag) {
    auto pair = socketPair();
    SkSensorWrFd rec(recordWr, pair.first, pri, reinterpret_cast<void*>(tag), nullptr);
    SkSensorWrFd* s = SkWorld::sRegisterWr(&rec);
    EXPECT_NE(nullptr, s);
    return s;
  }

  static int countTagged(intptr_t from, intptr_t to) {
    int n = 0;
    for (intptr_t t : calls) n += (t >= from && t < to);
    return n;
  }
};

TEST_F(SkWorldLoop, BudgetEndsThePassAfterTheGroupThatPassesIt) {
  for (int i = 0; i < 150; ++i) readable(drainRd, 0, 1000 + i);
  readable(drainRd, 1, 2000);
  writable(1, 3000);

  EXPECT_EQ(101, pollPass());
  EXPECT_EQ(101, countTagged(1000, 1150));
  EXPECT_EQ(0, countTagged(2000, 3001));  // no lower-priority group in this pass

  // The rest waits for the next pass: 49 at priority 0, then priority 1.
  calls.clear();
  EXPECT_EQ(51, pollPass());
  EXPECT_EQ(49, countTagged(1000, 1150));
  ASSERT_EQ(51u, calls.size());
  EXPECT_EQ(3000, calls[49]);  // write before read within a priority
  EXPECT_EQ(2000, calls[50]);
}

TEST_F(SkWorldLoop, SmallerBudgetAlsoLimitsEachGroup) {
  SkWorld::sMaxEventsPerRound = 5;
  for (int i = 0; i < 8; ++i) readable(drainRd, 0, 1000 + i);
  readable(drainRd, 1, 2000);
  EXPECT_EQ(6, pollPass());
  EXPECT_EQ(6, countTagged(1000, 1008));
}

TEST_F(SkWorldLoop, OneReadyDescriptorEndsTheGroupAfterOneCall) {
  readable(recordRd, 0, 1);
  EXPECT_EQ(1, pollPass());
  EXPECT_EQ((std::vector<intptr_t>{1}), calls);
}

// A ready set that holds more bits than select counted: the group stops
// once its count reaches the ready count; -1 leaves only the budget.
TEST_F(SkWorldLoop, ReadyCountStopsTheGroup) {
  struct Case {
    int ready;
    size_t calls;
  };
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{-1, 3}}) {
    calls.clear();
    SkFdSet rd, wr, ex;
    skFdZero(&rd);
    skFdZero(&wr);
    skFdZero(&ex);
    for (int i = 0; i < 3; ++i) {
      auto pair = socketPair();
      SkSensorRdFd rec(recordRd, pair.first, 0, reinterpret_cast<void*>(intptr_t(i)), nullptr);
      ASSERT_NE(nullptr, SkWorld::sRegisterRd(&rec));
      skFdAdd(&rd, pair.first);
    }
    struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
    EXPECT_EQ(int(c.calls), SkWorld::sDispatch(&rd, &wr, &ex, &timeout, c.ready));
    EXPECT_EQ(c.calls, calls.size());
  }
}

TEST_F(SkWorldLoop, ReadyCountZeroRunsOnlyTimers) {
  readable(recordRd, 0, 1);
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  EXPECT_EQ(0, SkWorld::sDispatch(&rd, &wr, &ex, &timeout, 0));
  EXPECT_TRUE(calls.empty());
}

// Call-backs that unregister sensors of the same group, in both read
// walks: the scan of a small array and the walk of the ready bits.
SkSensorRdFd* victim = nullptr;
void unregisterVictim(SkSensorRdFd* s) {
  calls.push_back(reinterpret_cast<intptr_t>(s->mUserPtr));
  if (victim) SkWorld::sUnregisterRd(victim);
  victim = nullptr;
}
int spareFd = -1;  // a descriptor that is not ready
void unregisterSelf(SkSensorRdFd* s) {
  SkWorld::sUnregisterRd(s);
  // The record stays readable for the rest of the call-back, even after a
  // new registration: its slot is not handed out before the pass ends.
  SkSensorRdFd rec(recordRd, spareFd, 0, reinterpret_cast<void*>(intptr_t(999)), nullptr);
  SkSensorRdFd* fresh = SkWorld::sRegisterRd(&rec);
  EXPECT_NE(fresh, s);
  calls.push_back(reinterpret_cast<intptr_t>(s->mUserPtr));
}

TEST_F(SkWorldLoop, UnregisteredSensorsAreNotCalledAgainInThePass) {
  for (int sensors : {4, 40}) {  // scan walk, ready-bit walk
    SCOPED_TRACE(sensors);
    SkWorld::term();
    startWorld(sktest::WorldOptions());
    calls.clear();
    spareFd = socketPair().first;
    std::vector<SkSensorRdFd*> s;
    for (int i = 0; i < sensors; ++i) s.push_back(readable(recordRd, 0, i));
    s[0]->mFn = unregisterVictim;
    victim = s[1];
    s[2]->mFn = unregisterSelf;
    pollPass();
    // 0 runs, 1 was removed by 0, 2 removes itself (and logs its own tag),
    // the rest run once; the sensor registered by 2 takes no part.
    std::vector<intptr_t> want = {0, 2};
    for (int i = 3; i < sensors; ++i) want.push_back(i);
    std::vector<intptr_t> got = calls;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);
    // After the pass the released slots are free again, lowest first.
    SkSensorRdFd rec(recordRd, s[3]->mFd, 0, nullptr, nullptr);
    SkSensorRdFd* next = SkWorld::sRegisterRd(&rec);
    EXPECT_EQ(1, next->mId);
    EXPECT_EQ(s[1], next);
  }
}

TEST_F(SkWorldLoop, SensorRegisteredAheadOfTheWalkIsServed) {
  auto late = socketPair();
  sendByte(late.second);
  static int lateFd;
  lateFd = late.first;
  auto registerLate = [](SkSensorRdFd* s) {
    calls.push_back(reinterpret_cast<intptr_t>(s->mUserPtr));
    SkSensorRdFd rec(recordRd, lateFd, 0, reinterpret_cast<void*>(intptr_t(7)), nullptr);
    SkWorld::sRegisterRd(&rec);
  };
  readable(registerLate, 0, 1);
  // The late descriptor is ready in this pass's set (another sensor on it
  // brought it in), so the new sensor at a higher slot is called.
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  skFdAdd(&rd, lateFd);
  SkWorld::sDispatch(&rd, &wr, &ex, &timeout, -1);
  EXPECT_EQ((std::vector<intptr_t>{1, 7}), calls);
}

TEST_F(SkWorldLoop, SensorWithoutCallBackIsCountedAndLogged) {
  readable(nullptr, 0, 1);
  readable(recordRd, 0, 2);
  EXPECT_EQ(2, pollPass());
  EXPECT_EQ((std::vector<intptr_t>{2}), calls);
  EXPECT_EQ(1, linesWith("ERROR:RdF["));
}

TEST_F(SkWorldLoop, TraceLinesCountInvocations) {
  uLogCtx.logLev |= ULOG_INFO;
  SkSensorRdFd* s = readable(drainRd, 0, 1);
  pollPass();  // the first dispatch raises the counter to 1
  char want[64];
  snprintf(want, sizeof want, "Id(%d) fd(%d) Inv[1]", s->mId, s->mFd);
  EXPECT_EQ(1, linesEndingWith(want));
  EXPECT_EQ(2, SkWorld::sInvCount);
  // Without the event-world category nothing is written or counted.
  uLogCtx.procMask = ULOG_CAT_APP;
  sendByte(fds_.back());
  pollPass();
  EXPECT_EQ(2, SkWorld::sInvCount);
}

TEST_F(SkWorldLoop, RegistrationRefusesWhatTheSetsCannotHold) {
  struct Case {
    int fd;
    uint8_t pri;
    std::string why;
  };
  const Case cases[] = {
      {skFdSetWidth, 0, "fd(" + std::to_string(skFdSetWidth) + ") outside the select set"},
      {-1, 0, "fd(-1) outside the select set"},
      {5, 2, "sensor pri(2) Invalid"},
  };
  EXPECT_EQ(sktest::backEnd == 0 ? SK_FD_SET_SMALL : SK_FD_SET_LARGE, skFdSetWidth);
  for (const Case& c : cases) {
    SkSensorRdFd rd(recordRd, c.fd, c.pri, nullptr, nullptr);
    EXPECT_EQ(nullptr, SkWorld::sRegisterRd(&rd));
    SkSensorWrFd wr(recordWr, c.fd, c.pri, nullptr, nullptr);
    EXPECT_EQ(nullptr, SkWorld::sRegisterWr(&wr));
    EXPECT_EQ(1, linesWith(std::string("ERROR:SkSensorRdFd[0,-1] sRegister err(") + c.why));
    EXPECT_EQ(1, linesWith(std::string("ERROR:SkSensorWrFd[0,-1] sRegister err(") + c.why));
  }
  EXPECT_EQ(nullptr, SkWorld::sRegisterRd(nullptr));
  EXPECT_EQ(0, SkWorld::sRdFdArray[0]->mHoldEleNum);
  EXPECT_EQ(0, SkWorld::sWrFdArray[0]->mHoldEleNum);
  EXPECT_EQ(-1, SkWorld::sMaxRdFd);
}

TEST_F(SkWorldLoop, UnregisterTakesOnlyTheStoredCopy) {
  auto pair = socketPair();
  SkSensorRdFd rec(recordRd, pair.first, 0, nullptr, nullptr);
  SkSensorRdFd* s = SkWorld::sRegisterRd(&rec);
  rec.mId = s->mId;
  SkWorld::sUnregisterRd(&rec);  // the caller's record, not the stored one
  EXPECT_EQ(1, linesWith("sUnregister err(cannot find obj for base)"));
  EXPECT_EQ(1, SkWorld::sRdFdArray[0]->mHoldEleNum);
  SkWorld::sUnregisterRd(s);
  SkWorld::sUnregisterRd(s);
  EXPECT_EQ(1, linesWith("sUnregister err(mArray[0] is not used)"));
  SkWorld::sUnregisterRd(nullptr);
  EXPECT_EQ(0, SkWorld::sRdFdArray[0]->mHoldEleNum);
}

TEST_F(SkWorldLoop, ReadSetHoldsANewSensorAtOnceAndLosesItAfterUnregister) {
  auto pair = socketPair();
  SkSensorRdFd rec(recordRd, pair.first, 0, nullptr, nullptr);
  SkSensorRdFd* s = SkWorld::sRegisterRd(&rec);
  EXPECT_TRUE(skFdHas(&SkWorld::sRdFdSet, pair.first));
  EXPECT_EQ(0, SkWorld::sRdFdSetChanged);
  SkWorld::sUnregisterRd(s);
  EXPECT_EQ(1, SkWorld::sRdFdSetChanged);
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  EXPECT_FALSE(skFdHas(&rd, pair.first));
  EXPECT_EQ(-1, SkWorld::sMaxRdFd);
}

TEST_F(SkWorldLoop, MergeKeepsTheCallersOwnBits) {
  auto pair = socketPair();
  SkSensorRdFd rec(recordRd, pair.first, 0, nullptr, nullptr);
  SkWorld::sUnregisterRd(SkWorld::sRegisterRd(&rec));
  SkSensorRdFd rec2(recordRd, pair.second, 0, nullptr, nullptr);
  SkWorld::sRegisterRd(&rec2);
  SkFdSet rd;
  skFdZero(&rd);
  skFdAdd(&rd, 900);
  SkWorld::sMakeRdSet(&rd, 0);
  EXPECT_TRUE(skFdHas(&rd, 900));
  EXPECT_TRUE(skFdHas(&rd, pair.second));
  EXPECT_FALSE(skFdHas(&rd, pair.first));
}

int passes = 0;
void countPass() { ++passes; }
void stopAfterThird(SkSensorTimer*) {
  if (passes >= 3) SkWorld::sRunFlag = 0;
}

TEST_F(SkWorldLoop, RunPassesUntilTheRunFlagDrops) {
  skTimeSetClock(nullptr);  // real waits: the timer must come due by itself
  SkWorld::init(0, 16, 10, 16, 10, 100, 0, 0, 0);
  passes = 0;
  SkWorld::sSetPreWaitFn(countPass);
  readable(drainRd, 0, 5);
  SkSensorTimer timer(stopAfterThird, 1, 1, nullptr, 0, 3000, 3);
  ASSERT_NE(nullptr, SkWorld::sRegisterTimer(&timer));
  SkWorld::sRun();
  EXPECT_GE(passes, 3);
  EXPECT_EQ((std::vector<intptr_t>{5}), calls);
}

// Input an owner read ahead: its sensor is served after the timers and
// within the budget while the socket has nothing, the wait only polls, and
// neither holds once the sensor is disabled or gone.
void firstInPass(SkSensorTimer*) { calls.push_back(-1); }

TEST_F(SkWorldLoop, PendingInputCountsAsReadyAfterTheTimersAndWithinTheBudget) {
  SkWorld::sMaxEventsPerRound = 2;
  std::vector<SkSensorRdFd*> pending;
  for (int i = 0; i < 4; ++i) {
    auto pair = socketPair();
    SkSensorRdFd rec(recordRd, pair.first, 1, reinterpret_cast<void*>(intptr_t(10 + i)), nullptr);
    pending.push_back(SkWorld::sRegisterRd(&rec));
    ASSERT_NE(nullptr, pending.back());
    SkWorld::sSetRdPending(pending.back(), 1);
  }
  SkSensorTimer timer(firstInPass, 0, 0, nullptr, 1, 3000, 3);
  ASSERT_NE(nullptr, SkWorld::sRegisterTimer(&timer));
  struct timeval wait = nextTimeout();
  EXPECT_EQ(0, wait.tv_sec);
  EXPECT_EQ(0, wait.tv_usec);

  EXPECT_EQ(3, pollPass());
  EXPECT_EQ((std::vector<intptr_t>{-1, 10, 11, 12}), calls);
  // Still pending: served again, with the same budget.
  calls.clear();
  SkWorld::sSetRdPending(pending[0], 0);
  SkWorld::sSetRdPending(pending[0], 0);  // clearing twice counts once
  pending[1]->mDisable();
  SkWorld::sUnregisterRd(pending[2]);
  EXPECT_EQ(0, SkWorld::sRdPending(pending[2]->mFd));
  EXPECT_EQ(1, pollPass());
  EXPECT_EQ((std::vector<intptr_t>{13}), calls);
  SkWorld::sSetRdPending(pending[3], 0);
  // A disabled sensor's mark neither makes the wait a poll nor gets it called.
  EXPECT_EQ(1, SkWorld::sRdPending(pending[1]->mFd));
  EXPECT_TRUE(SkWorld::sWaitIsForever(&(wait = nextTimeout())));
  calls.clear();
  EXPECT_EQ(0, pollPass());
  EXPECT_TRUE(calls.empty());
}

TEST_F(SkWorldLoop, SecondConstructionChangesNothing) {
  char name[] = "other/prog";
  char* argv[] = {name, nullptr};
  SkWorld* first = SkWorld::sInstance;
  // The name of whichever fixture of the program made the world first.
  std::string firstName = SkWorld::sProgName;
  SkWorld again(1, argv);
  EXPECT_EQ(first, SkWorld::sInstance);
  EXPECT_EQ(firstName, SkWorld::sProgName);
  EXPECT_NE("prog", firstName);
}

}  // namespace
