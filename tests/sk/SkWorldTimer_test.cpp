// Timers of the loop with a clock the test steps by hand.
#include <gtest/gtest.h>

#include <vector>

#include "sk/SkTestWorld.h"
#include "sk/SkWorld.h"

namespace {

using sktest::clockNow;
using sktest::stepMs;
using sktest::stepUs;

// One entry per call-back. The flag is copied at the moment of the call, so a test can still see
// its value for each firing after the loop has changed it in the timer.
struct Firing {
  intptr_t tag;
  int adjusted;
};
std::vector<Firing> firings;

void record(SkSensorTimer* t) { firings.push_back({reinterpret_cast<intptr_t>(t->mUserPtr), t->mTimeAdjusted}); }

class SkWorldTimer : public sktest::World {
 protected:
  void SetUp() override {
    firings.clear();
    World::SetUp();
  }

  // The record built here is a local that dies on return, so tests must keep working with the
  // returned pointer, which is the loop's own timer. A repeat of 0 sets no count: the timer goes
  // on until it is unregistered.
  SkSensorTimer* timer(uint32_t delay, uint32_t interval, intptr_t tag, int32_t repeat = 0,
                       SkSensorTimerFn fn = record) {
    SkSensorTimer rec(fn, delay, interval, reinterpret_cast<void*>(tag), repeat, 3000, 3);
    SkSensorTimer* t = SkWorld::sRegisterTimer(&rec);
    EXPECT_NE(nullptr, t);
    return t;
  }

  static std::vector<intptr_t> tags() {
    std::vector<intptr_t> out;
    for (const Firing& f : firings) out.push_back(f.tag);
    return out;
  }

  // Measured from the loop's sNow and not from clockNow, the clock the test steps.
  static int64_t msUntil(const SkSensorTimer* t) {
    return sktest::World::msBetween(SkWorld::sNow, t->mNextTime);
  }
};

// The delays 30, 10 and 20 differ from slot order on purpose: sorted by expiry the tags would read
// 1, 2, 0.
TEST_F(SkWorldTimer, DueTimersFireInSlotOrderOncePerPass) {
  timer(30, 1, 0);
  timer(10, 1, 1);
  timer(20, 1, 2);
  timer(500, 1, 3);  // not due
  stepMs(50);
  timerPass();
  // Slot order, not expiry order, and each once although 1-ms intervals
  // would have been due many times over.
  EXPECT_EQ((std::vector<intptr_t>{0, 1, 2}), tags());
}

TEST_F(SkWorldTimer, NewTimerTakesTheLowestFreeSlot) {
  SkSensorTimer* a = timer(10, 10, 0);
  timer(10, 10, 1);
  SkWorld::sUnregisterTimer(a);
  timer(5, 10, 2);  // slot 0 again: fires before the older timer in slot 1
  stepMs(10);
  timerPass();
  EXPECT_EQ((std::vector<intptr_t>{2, 1}), tags());
}

TEST_F(SkWorldTimer, WaitEndsAtTheNearestExpiry) {
  timer(500, 100, 0);
  timer(200, 100, 1);
  struct timeval t = nextTimeout();
  EXPECT_EQ(0, t.tv_sec);
  EXPECT_EQ(200000, t.tv_usec);
  stepMs(150);
  t = nextTimeout();
  EXPECT_EQ(50000, t.tv_usec);
  stepUs(49700);  // 300 us left: waits a whole millisecond instead
  t = nextTimeout();
  EXPECT_EQ(0, t.tv_sec);
  EXPECT_EQ(1000, t.tv_usec);
  // 1000 us on from 300 us before the expiry leaves the timer 700 us late.
  stepMs(1);  // overdue: only polls
  t = nextTimeout();
  EXPECT_EQ(0, t.tv_sec);
  EXPECT_EQ(0, t.tv_usec);
}

TEST_F(SkWorldTimer, WithoutAnEnabledTimerTheWaitIsUnbounded) {
  struct timeval t = nextTimeout();
  EXPECT_TRUE(SkWorld::sWaitIsForever(&t));
  SkSensorTimer* a = timer(100, 100, 0);
  a->mDisable();
  t = nextTimeout();
  EXPECT_TRUE(SkWorld::sWaitIsForever(&t));
  a->mEnable();
  t = nextTimeout();
  EXPECT_FALSE(SkWorld::sWaitIsForever(&t));
}

TEST_F(SkWorldTimer, ExpiryBeyondTheSentinelWaitsUnbounded) {
  SkSensorTimer rec(record, 0, 0, nullptr, 0, 0xFFFFFFFFu, 3);
  // Replaces the expiry the constructor worked out. It has to be set before registration, since
  // the loop goes by its own timer and not by this record.
  rec.mNextTime.tv_sec = SkWorld::sNow.tv_sec + 1000001;
  ASSERT_NE(nullptr, SkWorld::sRegisterTimer(&rec));
  struct timeval t = nextTimeout();
  EXPECT_TRUE(SkWorld::sWaitIsForever(&t));
}

TEST_F(SkWorldTimer, LateLimitDropsMissedFiringsOrCatchesUp) {
  SkSensorTimer* far = timer(1000, 1000, 0);
  // Due at 1000 ms with the clock at 6000: the firings missed from 1000 to 6000 collapse into one,
  // and the next expiry is 7000.
  stepMs(1000 + 5000);  // 5 s late, limit 3 s
  timerPass();
  EXPECT_EQ(1u, firings.size());
  EXPECT_EQ(1000, msUntil(far));  // now + interval
  timerPass();
  EXPECT_EQ(1u, firings.size());

  // Left registered, this timer would come due again during the next step and add to the count.
  SkWorld::sUnregisterTimer(far);
  firings.clear();
  SkSensorTimer* near = timer(1000, 1000, 1);
  struct timeval first = near->mNextTime;
  stepMs(1000 + 2500);  // 2.5 s late: keeps its phase
  for (int pass = 0; pass < 5; ++pass) timerPass();
  // Due at +0, +1000 and +2000 behind now: one firing a pass, three passes.
  EXPECT_EQ(3u, firings.size());
  // Each firing moves the expiry by one interval: 1000, 2000, 3000, then 4000 ms after
  // registration. The clock stands at 3500, so the last two passes fire nothing.
  EXPECT_EQ(first.tv_sec + 3, near->mNextTime.tv_sec);
  EXPECT_EQ(first.tv_usec, near->mNextTime.tv_usec);
}

TEST_F(SkWorldTimer, CountedTimerFiresItsCountAndIsGone) {
  SkSensorTimer* t = timer(10, 10, 0, 3);
  for (int pass = 0; pass < 6; ++pass) {
    stepMs(10);
    timerPass();
  }
  EXPECT_EQ(3u, firings.size());
  EXPECT_EQ(0, SkWorld::sTimerArray->mHoldEleNum);
  EXPECT_EQ(SK_SENSOR_RELEASED, t->mState);
  EXPECT_EQ(0, linesWith("sUnregister err"));
}

SkSensorTimer* replacement = nullptr;
void replaceSelf(SkSensorTimer* t) {
  record(t);
  SkWorld::sUnregisterTimer(t);
  SkSensorTimer rec(record, 10, 10, reinterpret_cast<void*>(intptr_t(9)), 0, 3000, 3);
  replacement = SkWorld::sRegisterTimer(&rec);
}

TEST_F(SkWorldTimer, OneShotThatReplacesItselfKeepsTheReplacement) {
  // With a count of 1 the loop would retire this timer itself after the call-back, which has
  // already unregistered it. A second removal must neither log an error nor take the replacement.
  timer(10, 10, 0, 1, replaceSelf);
  stepMs(10);
  timerPass();
  ASSERT_NE(nullptr, replacement);
  EXPECT_EQ(1, SkWorld::sTimerArray->mHoldEleNum);
  EXPECT_EQ(SK_SENSOR_LIVE, replacement->mState);
  EXPECT_EQ(0, linesWith("sUnregister err"));
  stepMs(10);
  timerPass();
  EXPECT_EQ((std::vector<intptr_t>{0, 9}), tags());
}

TEST_F(SkWorldTimer, ClockBackAnHourReschedulesOnceAndFlagsOnce) {
  SkSensorTimer* a = timer(100, 100, 0);
  SkSensorTimer* b = timer(200, 100, 1);
  timerPass();  // the loop has dispatched: clock-back checks are armed
  // Both expiries now lie over an hour ahead. Each is reset to now plus its interval, so both come
  // to 100 ms although the delays were 100 and 200.
  stepMs(-3600 * 1000);
  struct timeval t = nextTimeout();
  EXPECT_EQ(100000, t.tv_usec);
  EXPECT_EQ(100, msUntil(a));
  EXPECT_EQ(100, msUntil(b));
  // A second look at the same clock must find nothing to adjust: the log stays at one line per
  // timer.
  nextTimeout();
  EXPECT_EQ(2, linesWith("TimeBack, Pre("));
  char pos[SK_TIME_STR_SIZE];
  // Both timers share the new expiry, so the text made from a matches the line of b as well.
  EXPECT_EQ(2, linesEndingWith(std::string("Pos(") + skUtilTimeToStr(pos, &a->mNextTime, 0) + ")"));

  stepMs(100);
  timerPass();
  stepMs(100);
  timerPass();
  ASSERT_EQ(4u, firings.size());
  // Entries 0 and 1 are the first pass, 2 and 3 the second: the flag lasts for one firing.
  EXPECT_EQ(1, firings[0].adjusted);
  EXPECT_EQ(1, firings[1].adjusted);
  EXPECT_EQ(0, firings[2].adjusted);
  EXPECT_EQ(0, firings[3].adjusted);
}

TEST_F(SkWorldTimer, NoClockBackBeforeTheFirstDispatch) {
  SkSensorTimer* a = timer(10000, 100, 0);  // further ahead than its threshold
  nextTimeout();
  EXPECT_EQ(10000, msUntil(a));
  timerPass();
  nextTimeout();  // now it counts as a step back
  EXPECT_EQ(100, msUntil(a));
  EXPECT_EQ(1, a->mTimeAdjusted);
}

TEST_F(SkWorldTimer, DisabledTimerReArmsFromItsEnable) {
  SkSensorTimer* a = timer(10, 50, 0);
  a->mDisable();
  stepMs(10000);
  timerPass();
  EXPECT_TRUE(firings.empty());
  a->mEnable();
  // Enabling counts a full interval from now. The 10 ms delay that ran out while it was disabled
  // is not made up.
  EXPECT_EQ(50, msUntil(a));
  stepMs(49);
  timerPass();
  EXPECT_TRUE(firings.empty());
  stepMs(1);
  timerPass();
  EXPECT_EQ(1u, firings.size());
}

TEST_F(SkWorldTimer, TimerBuiltInACallBackCountsFromTheDispatchClock) {
  static struct timeval builtNext;
  auto build = [](SkSensorTimer* t) {
    sktest::stepMs(500);  // time passes inside the call-back
    // Never registered: only the expiry its constructor computes is wanted. With delay 0 that is
    // the constructor's idea of now, which must not include the 500 ms just stepped.
    SkSensorTimer rec(record, 0, 10, nullptr, 0, 3000, 3);
    builtNext = rec.mNextTime;
    SkWorld::sUnregisterTimer(t);
  };
  timer(10, 10, 0, 0, build);
  stepMs(10);
  // Saved before the pass, because the call-back moves clockNow.
  struct timeval dispatchNow = clockNow;
  timerPass();
  EXPECT_EQ(dispatchNow.tv_sec, builtNext.tv_sec);
  EXPECT_EQ(dispatchNow.tv_usec, builtNext.tv_usec);
}

TEST_F(SkWorldTimer, UnregisterTwiceLogsTheFailure) {
  SkSensorTimer* a = timer(10, 10, 0);
  SkWorld::sUnregisterTimer(a);
  // The first call left slot 0 unused, so this one finds nothing to remove and only logs.
  SkWorld::sUnregisterTimer(a);
  EXPECT_EQ(1, linesWith("ERROR:SkSensorTimer["));
  EXPECT_EQ(1, linesWith("sUnregister err(mArray[0] is not used)"));
}

TEST_F(SkWorldTimer, TimerWithoutCallBackIsLogged) {
  // Delay 0 makes the timer due without a clock step.
  timer(0, 10, 0, 0, nullptr);
  timerPass();
  EXPECT_EQ(1, linesWith("ERROR:Tm["));
}

}  // namespace
