// Switching registered sensors on and off, timer reloads, and the defaults
// of slots that the world's arrays add by growth.
#include "sk/SkSensor.h"

#include <gtest/gtest.h>

#include "sk/SkTestWorld.h"
#include "sk/SkWorld.h"

namespace {

// Shared by the tests that use countWr, so a test that checks the number of calls sets it back to
// zero first.
int wrCalls = 0;
void countWr(SkSensorWrFd*) { ++wrCalls; }
void noop(SkSensorRdFd*) {}

class SkSensorTest : public sktest::World {
 protected:
  SkFdSet writeSetOfNextPass() { return nextPass().wr; }
  SkFdSet readSetOfNextPass() { return nextPass().rd; }
};

TEST_F(SkSensorTest, WriteInterestHasOneEntryHoweverOftenEnabled) {
  auto pair = socketPair();
  // Priority 1 puts the sensor's entry in sWrFdEnableArray[1], the array whose count is followed
  // below.
  SkSensorWrFd rec(countWr, pair.first, 1, nullptr, nullptr);
  SkSensorWrFd* w = SkWorld::sRegisterWr(&rec);
  ASSERT_NE(nullptr, w);
  SkWorld::WrEnableArray* enable = SkWorld::sWrFdEnableArray[1];
  EXPECT_EQ(1, enable->mHoldEleNum);  // a new write sensor wants writing
  EXPECT_EQ(1, w->mEnable());
  // Enabling an enabled sensor still answers 1, but must not add a second entry: one disable has
  // to be enough to stop the calls.
  EXPECT_EQ(1, w->mEnable());
  EXPECT_EQ(1, enable->mHoldEleNum);

  EXPECT_EQ(1, w->mDisable());
  EXPECT_EQ(0, enable->mHoldEleNum);
  // -1 stands for no entry in the enable array; once enabled again, the id is 0 or more.
  EXPECT_EQ(-1, w->mEnableId);
  SkFdSet wr = writeSetOfNextPass();
  EXPECT_FALSE(skFdHas(&wr, pair.first));
  // An idle socket pair is writable at once, so a pass that still watched it would call countWr.
  wrCalls = 0;
  pollPass();
  EXPECT_EQ(0, wrCalls);
  EXPECT_EQ(1, w->mDisable());  // twice: nothing left to free

  EXPECT_EQ(1, w->mEnable());
  EXPECT_EQ(1, enable->mHoldEleNum);
  EXPECT_GE(w->mEnableId, 0);
  wr = writeSetOfNextPass();
  EXPECT_TRUE(skFdHas(&wr, pair.first));
  pollPass();
  EXPECT_EQ(1, wrCalls);
}

TEST_F(SkSensorTest, UnregisteringADisabledWriterFreesOnlyItsSlot) {
  auto a = socketPair();
  auto b = socketPair();
  SkSensorWrFd recA(countWr, a.first, 0, nullptr, nullptr);
  SkSensorWrFd recB(countWr, b.first, 0, nullptr, nullptr);
  SkSensorWrFd* wa = SkWorld::sRegisterWr(&recA);
  SkSensorWrFd* wb = SkWorld::sRegisterWr(&recB);
  // Disabling takes the enable count from 2 to 1. Unregistering must then leave that count alone,
  // as the one entry left is b's, and lower only the sensor count from 2 to 1.
  wa->mDisable();
  SkWorld::sUnregisterWr(wa);
  EXPECT_EQ(1, SkWorld::sWrFdEnableArray[0]->mHoldEleNum);  // b's entry stays
  EXPECT_EQ(1, SkWorld::sWrFdArray[0]->mHoldEleNum);
  SkFdSet wr = writeSetOfNextPass();
  EXPECT_TRUE(skFdHas(&wr, wb->mFd));
  EXPECT_FALSE(skFdHas(&wr, a.first));
}

TEST_F(SkSensorTest, ReadDisableTakesEffectAtTheNextPass) {
  auto pair = socketPair();
  SkSensorRdFd rec(noop, pair.first, 0, nullptr, nullptr);
  SkSensorRdFd* r = SkWorld::sRegisterRd(&rec);
  r->mDisable();
  EXPECT_TRUE(skFdHas(&SkWorld::sRdFdSet, pair.first));  // until the rebuild
  SkFdSet rd = readSetOfNextPass();
  EXPECT_FALSE(skFdHas(&rd, pair.first));
  // The pass above has already rebuilt the set without the descriptor, so finding it there again
  // is the work of mEnable alone.
  r->mEnable();
  EXPECT_TRUE(skFdHas(&SkWorld::sRdFdSet, pair.first));
  EXPECT_EQ(0, SkWorld::sRdFdSetChanged);  // set directly, no rebuild
  rd = readSetOfNextPass();
  EXPECT_TRUE(skFdHas(&rd, pair.first));
}

TEST_F(SkSensorTest, TimerConstructionCountsFromTheWorldsClock) {
  sktest::stepMs(5000);  // the wall moves on; the world's clock has not been read
  SkSensorTimer t(nullptr, 250, 1000, nullptr, 2, 3000, 3);
  EXPECT_EQ(250, msBetween(SkWorld::sNow, t.mNextTime));
  // Interval plus late limit: 1000 + 3000 ms. The first delay of 250 ms moves only mNextTime.
  EXPECT_EQ(4000, t.mBackLimit.tv_sec * 1000 + t.mBackLimit.tv_usec / 1000);
  EXPECT_EQ(2, t.mRemain);
  EXPECT_EQ(1, t.mEnabled);
  EXPECT_EQ(0, t.mTimeAdjusted);
}

TEST_F(SkSensorTest, ReloadWidensTheLateLimitOnly) {
  struct Step {
    uint32_t interval;
    uint32_t lateLimit;
    int64_t backLimitMs;
  };
  // The back limit starts at 100 + 3000 = 3100 ms. The first reload leaves the late limit alone
  // and so keeps 3100; the second widens it to 9000 and the back limit becomes 9000, without the
  // interval added. All steps share this timer, so their order matters.
  SkSensorTimer t(nullptr, 0, 100, nullptr, 0, 3000, 3);
  // 3000 is not below 3 x 1000; 3 x 3000 is; 3 x 500 is not below 9000.
  const Step steps[] = {{1000, 3000, 3100}, {3000, 9000, 9000}, {500, 9000, 9000}, {1, 9000, 9000}};
  for (const Step& s : steps) {
    t.mSetReload(s.interval);
    EXPECT_EQ(s.interval, t.mInterval);
    EXPECT_EQ(s.lateLimit, t.mLateLimit);
    EXPECT_EQ(s.backLimitMs, t.mBackLimit.tv_sec * 1000 + t.mBackLimit.tv_usec / 1000);
    EXPECT_EQ(int64_t(s.interval), msBetween(SkWorld::sNow, t.mNextTime));
  }
  t.mLateFactor = 3;
  // 3 x 4294967295 does not fit in 32 bits and would wrap to 4294967293; the limit has to stop at
  // the largest value instead.
  t.mSetReload(0xFFFFFFFFu);  // the product does not wrap to a small limit
  EXPECT_EQ(0xFFFFFFFFu, t.mLateLimit);
}

TEST_F(SkSensorTest, GrownSlotsCarryTheSensorDefaults) {
  // The array sizes are given when a world starts, so the fixture's world has to end before a
  // smaller one can be started.
  SkWorld::term();
  sktest::WorldOptions opt;
  opt.initNum = 2;
  opt.grow = 3;
  startWorld(opt);
  // Two slots are there at the start, so the third registration makes each array grow by three, to
  // five.
  for (int i = 0; i < 3; ++i) {
    auto pair = socketPair();
    SkSensorRdFd rec(noop, pair.first, 0, nullptr, nullptr);
    ASSERT_NE(nullptr, SkWorld::sRegisterRd(&rec));
    SkSensorTimer timer(nullptr, 1, 1, nullptr, 0, 1, 1);
    ASSERT_NE(nullptr, SkWorld::sRegisterTimer(&timer));
  }
  ASSERT_EQ(5u, SkWorld::sRdFdArray[0]->mMaxEleNum);
  // Slot 4 is the last one added and no sensor has been put in it. Its priority reads 1 although
  // it lies in the array of priority 0: the defaults do not depend on the array.
  const SkSensorRdFd& rd = SkWorld::sRdFdArray[0]->mArray[4]->mValue;
  EXPECT_EQ(-1, rd.mFd);
  EXPECT_EQ(1, rd.mPri);
  EXPECT_EQ(1, rd.mEnabled);
  EXPECT_EQ(nullptr, rd.mFn);
  const SkSensorTimer& tm = SkWorld::sTimerArray->mArray[4]->mValue;
  EXPECT_EQ(100u, tm.mInterval);
  EXPECT_EQ(100u, tm.mFirstDelay);
  EXPECT_EQ(3000u, tm.mLateLimit);
  EXPECT_EQ(3, tm.mLateFactor);
  EXPECT_EQ(0, tm.mRepeat);
}

TEST_F(SkSensorTest, SignalRecordKeepsItsFields) {
  SkSensorSig s(nullptr, 12, 77);
  EXPECT_EQ(12, s.mSigNo);
  EXPECT_EQ(77u, s.mUserVal);
}

void ignoreSt(SkSensorStFd*) {}

TEST_F(SkSensorTest, StatusSensorsNeedTheirLists) {
  auto pair = socketPair();
  SkSensorStFd rec(ignoreSt, pair.first, 0, nullptr);
  // The log line expected below repeats this value, next to the priority 0 as the array's index.
  rec.isEnable = 1;
  EXPECT_EQ(nullptr, SkWorld::sRegisterSt(&rec));
  EXPECT_EQ(1, linesWith("Invalid NULL stFdArray[0] isEnable(1)"));
}

}  // namespace
