// Message timers on a world whose clock the test steps by hand.
#include "sk/SkTm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sk/SkTestWorld.h"
#include "sk/SkTmPriv.h"
#include "sk/SkWorld.h"

namespace {

using sktest::clockNow;
using sktest::stepMs;

struct Firing {
  uintptr_t user;
  std::string msg;
  int64_t atMs;  // loop clock, ms since the epoch
};

// Call-backs get only the user value and the message, so the firings are collected in a global
// that SetUp() clears.
std::vector<Firing> firings;

// Reads the time the loop last took, not clockNow. The two differ between a step of the clock and
// the next pass.
int64_t loopMs() { return skTimeToMs(&SkWorld::sNow); }

// Returning 1 lets a cyclic timer go on; 0 would end it, as stopAtSecond() shows.
int32_t record(uintptr_t user, void* msg, int32_t size) {
  firings.push_back({user, std::string(static_cast<char*>(msg), size_t(size)), loopMs()});
  return 1;
}

std::vector<uintptr_t> users() {
  std::vector<uintptr_t> out;
  for (const Firing& f : firings) out.push_back(f.user);
  return out;
}

// A service with a 100-ms tick whose first tick has been taken (it only
// records the sensor's expiry); each tick() is one more.
class SkTmTest : public sktest::World {
 protected:
  void SetUp() override {
    World::SetUp();
    firings.clear();
    uLogCtx.logLev |= ULOG_INFO;
  }

  // The service goes first, because its tick is a timer sensor held by the world that
  // World::TearDown() then ends.
  void TearDown() override {
    skTmClose();
    World::TearDown();
  }

  SkTmHandle openTicking(uint32_t nodes = 10, uint32_t msgSize = 16) {
    SkTmHandle h = skTmOpen(10, 10, nodes, msgSize);
    EXPECT_NE(nullptr, h);
    tick();
    return h;
  }

  // The clock has to move before the pass, or the tick sensor would not yet be due.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      stepMs(100);
      timerPass();
    }
  }

  // The clock steps back (or on) by ms and the loop notices before its wait.
  void clockJump(int64_t ms) {
    // The pass is only prepared, not dispatched. That is enough for the loop to compare times and
    // notice the jump, while the tick itself waits for the next timerPass().
    stepMs(ms);
    nextTimeout();
  }
};

TEST_F(SkTmTest, OneShotFiresAtTheFirstTickWithLessThanATickLeft) {
  struct Case {
    int32_t wait;
    int32_t unit;
    int ticks;
  };
  // Worked through: 250 ms has 150 left after one tick and 50 after two, so it fires at the
  // second. 1000 ms has exactly 100 left after nine, which is not less than a tick, so it fires at
  // the tenth.
  const Case cases[] = {
      {150, SK_TM_MSEC, 1},   {100, SK_TM_MSEC, 1}, {250, SK_TM_MSEC, 2},
      {1000, SK_TM_MSEC, 10}, {1, SK_TM_SEC, 10},   {1500000, SK_TM_USEC, 15},
  };
  SkTmHandle h = openTicking();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wait) + " unit " + std::to_string(c.unit));
    firings.clear();
    int64_t setAt = loopMs();
    ASSERT_GT(skTmSet(h, c.wait, c.unit, 7, nullptr, 0, record), 0);
    // The three extra ticks would show a one-shot that fires again.
    tick(c.ticks + 3);
    ASSERT_EQ(1u, firings.size());
    EXPECT_EQ(setAt + 100 * c.ticks, firings[0].atMs);
  }
  EXPECT_EQ(0, skTmState.mPools[0].mRunning);
}

TEST_F(SkTmTest, FirstTickOnlyRecordsAndTinyTicksAreDismissed) {
  SkTmHandle h = skTmOpen(10, 10, 10, 16);
  // After one counted tick 50 ms would be left and the timer would fire. The first tick only notes
  // its time, so nothing happens yet.
  skTmSet(h, 150, SK_TM_MSEC, 1, nullptr, 0, record);
  tick();
  EXPECT_TRUE(firings.empty());
  // A sensor step of 40 ms is below half a tick: the tick is dismissed.
  SkSensorTimer fake(skTmTickHandle, 0, 100, nullptr, 0, 3000, 3);
  // The handler is called directly with a hand-made sensor that expires 40 ms after the last
  // recorded expiry.
  fake.mNextTime = skTmState.mPrevExp;
  fake.mNextTime.tv_usec += 40000;
  skTmTickHandle(&fake);
  EXPECT_EQ(1, linesWith("dismiss this tick due to tiny tick time"));
  EXPECT_TRUE(firings.empty());
  tick();
  EXPECT_EQ(1u, firings.size());
}

TEST_F(SkTmTest, EqualDueTimesFireInSetOrderInOneTick) {
  SkTmHandle h = openTicking();
  skTmSet(h, 300, SK_TM_MSEC, 1, nullptr, 0, record);
  skTmSet(h, 300, SK_TM_MSEC, 2, nullptr, 0, record);
  // Set third but due first, so it goes ahead of the nodes already in the list. Those due at 300
  // ms keep the order in which they were set.
  skTmSet(h, 200, SK_TM_MSEC, 9, nullptr, 0, record);
  skTmSet(h, 300, SK_TM_MSEC, 3, nullptr, 0, record);
  tick(3);
  EXPECT_EQ((std::vector<uintptr_t>{9, 1, 2, 3}), users());
  EXPECT_EQ(firings[1].atMs, firings[3].atMs);
}

// Goes by the number of recorded firings, so the list must be empty when its timer is set.
int32_t stopAtSecond(uintptr_t user, void* msg, int32_t size) {
  record(user, msg, size);
  return firings.size() < 2 ? 1 : 0;
}

TEST_F(SkTmTest, RepeatCountsAndCallBackResultEndCyclicTimers) {
  SkTmHandle h = openTicking();
  // The repeat count of 3 ends the timer although twelve ticks have room for six firings. Its node
  // is then free, and skTmKill() answers -4.
  int32_t three = skTmCycle(h, 200, SK_TM_MSEC, 0, 3, 3, nullptr, 0, record);
  ASSERT_GT(three, 0);
  tick(12);
  ASSERT_EQ(3u, firings.size());
  EXPECT_EQ(200, firings[1].atMs - firings[0].atMs);  // keeps its period
  EXPECT_EQ(200, firings[2].atMs - firings[1].atMs);
  EXPECT_EQ(-4, skTmKill(h, three));

  firings.clear();
  int64_t setAt = loopMs();
  // A repeat count of 0 means without end. It fires at each of the 25 ticks, and the one-shot
  // makes 26.
  int32_t endless = skTmCycle(h, 100, SK_TM_MSEC, 0, 0, 0, nullptr, 0, record);
  skTmSet(h, 450, SK_TM_MSEC, 9, nullptr, 0, record);  // behind it in the list
  tick(25);
  EXPECT_EQ(26u, firings.size());
  // Re-arming the cyclic timer at the head left the one behind on time.
  ASSERT_EQ(9u, firings[4].user);
  EXPECT_EQ(setAt + 400, firings[4].atMs);
  EXPECT_EQ(1, skTmKill(h, endless));

  firings.clear();
  int32_t stopped = skTmCycle(h, 100, SK_TM_MSEC, 0, 0, 0, nullptr, 0, stopAtSecond);
  tick(10);
  EXPECT_EQ(2u, firings.size());
  EXPECT_EQ(-4, skTmKill(h, stopped));
  EXPECT_EQ(0, skTmState.mPools[0].mRunning);
}

struct KillSelf {
  SkTmHandle handle;
  int32_t id;
  int32_t result;
};
// The call-back is not told the id of its timer, so it reads it from here. The id has to be stored
// after skTmCycle() returns and before the next tick.
KillSelf killSelf;

int32_t killOwnTimer(uintptr_t user, void* msg, int32_t size) {
  record(user, msg, size);
  killSelf.result = skTmKill(killSelf.handle, killSelf.id);
  // Asks to go on, but the kill just made takes precedence and the timer is not armed again.
  return 1;
}

TEST_F(SkTmTest, KillTwiceAndKillFromOwnCallBack) {
  SkTmHandle h = openTicking();
  int32_t id = skTmSet(h, 500, SK_TM_MSEC, 1, nullptr, 0, record);
  EXPECT_EQ(1, skTmKill(h, id));
  EXPECT_EQ(-4, skTmKill(h, id));
  // Ids run from 1 to the number of nodes, here 10, so 0 and 11 are out of range (-3). An id in
  // range whose timer is not running gives -4 instead.
  EXPECT_EQ(-3, skTmKill(h, 0));
  EXPECT_EQ(-3, skTmKill(h, 11));
  int dummy = 0;
  // The address of a local variable serves as a handle that matches no pool.
  EXPECT_EQ(-2, skTmKill(reinterpret_cast<SkTmHandle>(&dummy), 1));
  EXPECT_EQ(1, linesWith("Timer Memory Pointer is Invaild"));

  // A cyclic timer that kills itself fires once; the node due with it still
  // fires in the same tick.
  killSelf = {h, 0, 0};
  killSelf.id = skTmCycle(h, 300, SK_TM_MSEC, 0, 0, 1, nullptr, 0, killOwnTimer);
  skTmSet(h, 300, SK_TM_MSEC, 2, nullptr, 0, record);
  tick(10);
  EXPECT_EQ(1, killSelf.result);
  EXPECT_EQ((std::vector<uintptr_t>{1, 2}), users());
  EXPECT_EQ(firings[0].atMs, firings[1].atMs);
  EXPECT_EQ(0, skTmState.mPools[0].mRunning);
}

TEST_F(SkTmTest, RefusedSetsGiveTheirCodes) {
  SkTmHandle h = openTicking(2, 16);
  char big[17] = {};
  const struct timeval zero = {0, 0};
  const struct timeval one = {1, 0};
  int dummy = 0;
  SkTmHandle unknown = reinterpret_cast<SkTmHandle>(&dummy);
  struct Case {
    const char* name;
    int32_t code;
    int32_t expected;
    const char* line;  // null: none asked for
  };
  // The calls run while the table is built, so all the log lines exist before the loop starts
  // counting. A code has a meaning only within its function: -2 is a bad hour from skTmDaily() but
  // a full pool from skTmSet().
  const Case cases[] = {
      {"wait 0", skTmSet(h, 0, SK_TM_MSEC, 0, nullptr, 0, record), -1, "Waiting Time Value(0) is abnormal"},
      {"set unit 4", skTmSet(h, 5, 4, 0, nullptr, 0, record), -8, nullptr},
      {"cycle unit 4", skTmCycle(h, 5, 4, 0, 0, 0, nullptr, 0, record), -7, nullptr},
      {"period -3", skTmCycle(h, -3, SK_TM_SEC, 0, 0, 0, nullptr, 0, record), -1, "Waiting Time Value(-3) is abnormal"},
      {"cycle repeat -2", skTmCycle(h, 1, SK_TM_SEC, 0, -2, 0, nullptr, 0, record), -1, "actCnt Value(-2) is abnormal"},
      {"daily hour 24", skTmDaily(h, 24, 0, 0, 0, 0, nullptr, 0, record), -2, nullptr},
      {"daily hour -1", skTmDaily(h, -1, 0, 0, 0, 0, nullptr, 0, record), -2, nullptr},
      {"daily minute 60", skTmDaily(h, 10, 60, 0, 0, 0, nullptr, 0, record), -3, nullptr},
      {"daily second 60", skTmDaily(h, 10, 0, 60, 0, 0, nullptr, 0, record), -4, nullptr},
      {"daily repeat -1", skTmDaily(h, 10, 0, 0, -1, 0, nullptr, 0, record), -1, "actCnt Value(-1) is abnormal"},
      {"message too big", skTmSet(h, 5, SK_TM_SEC, 0, big, 17, record), -4,
       "timer : msgSize(17) is larger than MaxMsgSize(16)"},
      {"negative size", skTmSet(h, 5, SK_TM_SEC, 0, big, -1, record), -4,
       "timer : msgSize(-1) is larger than MaxMsgSize(16)"},
      {"unknown handle", skTmSet(unknown, 5, SK_TM_SEC, 0, nullptr, 0, record), -1, "Timer Memory address("},
      {"due zero", skTmInternalSet(h, &one, &zero, 0, nullptr, 0, 0, nullptr, 0, record), -5,
       "timer : duration time is zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.code);
    if (c.line) {
      EXPECT_EQ(1, linesWith(c.line));
    }
  }
  // No refused call may keep a node. The pool has just two, so a lost one would make one of the
  // next two calls fail.
  EXPECT_EQ(0, skTmState.mPools[0].mRunning);
  EXPECT_GT(skTmDaily(h, 10, 0, 0, 0, 0, nullptr, 0, record), 0);
  EXPECT_GT(skTmSet(h, 5, SK_TM_SEC, 0, nullptr, 0, record), 0);
  EXPECT_EQ(-2, skTmSet(h, 5, SK_TM_SEC, 0, nullptr, 0, record));
  EXPECT_EQ(1, linesWith("timer: Overflow Max number of Timer: Current Timer(2) MaxNodes(2)"));
}

TEST_F(SkTmTest, FreeNodeSearchGoesRoundSoAPoolWithFreeNodesNeverRefuses) {
  SkTmHandle h = openTicking(3, 16);
  EXPECT_EQ(1, skTmSet(h, 5, SK_TM_SEC, 0, nullptr, 0, record));
  EXPECT_EQ(2, skTmSet(h, 5, SK_TM_SEC, 0, nullptr, 0, record));
  EXPECT_EQ(3, skTmSet(h, 5, SK_TM_SEC, 0, nullptr, 0, record));
  EXPECT_EQ(1, skTmKill(h, 2));
  EXPECT_EQ(2, skTmSet(h, 5, SK_TM_SEC, 0, nullptr, 0, record));
  EXPECT_EQ(1, skTmKill(h, 1));
  // Nodes 2 and 3 from the cursor on are taken; node 1 is free.
  EXPECT_EQ(1, skTmSet(h, 5, SK_TM_SEC, 0, nullptr, 0, record));
  EXPECT_EQ(0, linesWith("timer : allocation fail"));
}

TEST_F(SkTmTest, MessageIsCopiedAtSetAndHandedToEveryFiring) {
  SkTmHandle h = openTicking(4, 16);
  char msg[16];
  // Sixteen characters without a terminator fill the node's buffer exactly. Once the timer has
  // ended, the last check finds "hear" zeroed and "tbea" still in place, so four bytes are
  // cleared.
  std::memcpy(msg, "heartbeat-000001", 16);
  int32_t id = skTmCycle(h, 100, SK_TM_MSEC, 0, 2, 42, msg, 16, record);
  std::memset(msg, 'x', sizeof msg);                    // the timer has its own copy
  skTmSet(h, 100, SK_TM_MSEC, 43, nullptr, 5, record);  // no message: zeros
  tick(3);
  // The cyclic timer fires at ticks one and two and the one-shot at tick one, right after it,
  // which gives the order 42, 43, 42.
  ASSERT_EQ(3u, firings.size());
  EXPECT_EQ(42u, firings[0].user);
  EXPECT_EQ("heartbeat-000001", firings[0].msg);
  EXPECT_EQ(std::string(5, '\0'), firings[1].msg);
  EXPECT_EQ("heartbeat-000001", firings[2].msg);
  EXPECT_EQ(-4, skTmKill(h, id));
  // The freed buffer's first bytes are cleared.
  EXPECT_EQ(0, std::memcmp(skTmState.mPools[0].mMsgTbl[id], "\0\0\0\0tbea", 8));
}

TEST_F(SkTmTest, MessagesShorterThanAWordAreClearedWithinTheirBuffer) {
  openTicking(4, 16);
  // One node of two bytes: its buffer is the last of the block.
  SkTmHandle tiny = skTmAdd(1, 2);
  ASSERT_NE(nullptr, tiny);
  // This node is freed by its last firing and the next one by skTmKill(), so both ways of clearing
  // meet a buffer of two bytes.
  skTmSet(tiny, 100, SK_TM_MSEC, 1, "ab", 2, record);
  tick(1);
  ASSERT_EQ(1u, firings.size());
  EXPECT_EQ("ab", firings[0].msg);
  int32_t id = skTmSet(tiny, 900, SK_TM_MSEC, 2, "cd", 2, record);
  EXPECT_EQ(1, skTmKill(tiny, id));
  // A pool without message space: there is nothing to copy or clear, yet its timers have to fire
  // as usual.
  SkTmHandle empty = skTmAdd(2, 0);
  ASSERT_NE(nullptr, empty);
  skTmSet(empty, 100, SK_TM_MSEC, 3, nullptr, 0, record);
  tick(1);
  EXPECT_EQ(2u, firings.size());
}

// The loop clock set to a local time of day, as the loop has read it.
void setLocalTime(int hour, int minute, int second) {
  time_t secs = clockNow.tv_sec;
  struct tm local = {};
  localtime_r(&secs, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  clockNow.tv_sec = mktime(&local);
  clockNow.tv_usec = 0;
}

std::string localHms(int64_t ms) {
  time_t secs = time_t(ms / 1000);
  struct tm local = {};
  localtime_r(&secs, &local);
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

TEST_F(SkTmTest, CyclicTimeOfDayFirstFiresThenAndKeepsItsPeriod) {
  setLocalTime(23, 59, 50);
  timerPass();  // the loop reads the new time
  SkTmHandle h = openTicking();
  // The time of day is packed as hhmmss. After opening it is 23:59:50.1, so 88 ticks reach
  // 23:59:58.9 with nothing fired. Another 25 reach 00:00:01.4, which has room for three firings a
  // second apart, across midnight.
  ASSERT_GT(skTmCycle(h, 1, SK_TM_SEC, 235959, 0, 5, nullptr, 0, record), 0);
  EXPECT_EQ(1, linesWith("Hour(23) Min(59) Sec(59)"));
  tick(88);
  EXPECT_TRUE(firings.empty());
  tick(25);
  ASSERT_EQ(3u, firings.size());
  EXPECT_EQ("23:59:59", localHms(firings[0].atMs));
  EXPECT_EQ(1000, firings[1].atMs - firings[0].atMs);
  EXPECT_EQ(1000, firings[2].atMs - firings[1].atMs);
}

TEST_F(SkTmTest, DailyTimerPassedTodayFirstFiresTomorrow) {
  setLocalTime(12, 0, 0);
  timerPass();
  SkTmHandle h = openTicking();
  // At 12:00:00.1 this timer is due in 86399.9 s and the next one in 4.9 s, which rounds to 5.
  // skTmGetDueSec() gives the distance from the node before, so the later timer shows 86399.9 -
  // 4.9 = 86395.
  int32_t passed = skTmDaily(h, 12, 0, 0, 0, 1, nullptr, 0, record);
  int32_t ahead = skTmDaily(h, 12, 0, 5, 0, 2, nullptr, 0, record);
  // 12:00:00 has just gone (0.1 s ago): due in a day less 0.1 s, rounded.
  EXPECT_EQ(5, skTmGetDueSec(h, ahead));
  EXPECT_EQ(86400 - 5, skTmGetDueSec(h, passed));  // held after the earlier node
  EXPECT_EQ(2, linesWith("TodTime Sec("));
}

TEST_F(SkTmTest, ClockSteppedBackShiftsTheTimeOfDayTimerAndFiresNothingThatTick) {
  SkTmHandle main = openTicking();
  SkTmHandle other = skTmAdd(4, 16);
  ASSERT_NE(nullptr, other);
  // A time of day an hour ahead, and a one-shot due at the second tick.
  time_t later = SkWorld::sNow.tv_sec + 3600;
  // The hour ahead is taken from the loop's own time and split into local fields, as skTmDaily()
  // expects a local time of day.
  struct tm local = {};
  localtime_r(&later, &local);
  int32_t tod = skTmDaily(main, local.tm_hour, local.tm_min, local.tm_sec, 0, 1, nullptr, 0, record);
  ASSERT_GT(tod, 0);
  skTmSet(other, 200, SK_TM_MSEC, 2, nullptr, 0, record);
  tick();
  EXPECT_TRUE(firings.empty());
  int32_t dueBefore = skTmGetDueSec(main, tod);

  // Ten seconds back and then one tick on makes the 9.9 s that the sensor sees.
  clockJump(-10000);
  tick();
  // Steps of the sensor: 9.9 s back, 99 ticks; both pools see it.
  EXPECT_EQ(2, linesWith("adjTimes(99) now_next("));
  // Counted once although both pools are adjusted, because only the time-of-day timer gets a new
  // due time.
  EXPECT_EQ(1, linesWith("pre dueTime("));
  EXPECT_EQ(1, linesWith("post dueTime("));
  EXPECT_TRUE(firings.empty());  // the one-shot was due, but not this tick
  int32_t dueAfter = skTmGetDueSec(main, tod);
  // The clock has to run 9.9 s longer to reach the same time of day, so the wait grows by that
  // much. Whole seconds leave it at 9 or 10.
  EXPECT_GE(dueAfter - dueBefore, 9);
  EXPECT_LE(dueAfter - dueBefore, 10);

  tick();
  EXPECT_EQ((std::vector<uintptr_t>{2}), users());
  EXPECT_EQ(2, linesWith("adjTimes("));  // the flag is gone again
}

TEST_F(SkTmTest, ClockBackThenOnCatchesUpWithCallBacksOnlyForShortJumps) {
  SkTmHandle main = openTicking();
  SkTmHandle later = skTmAdd(4, 16);
  skTmCycle(main, 1, SK_TM_SEC, 0, 0, 1, nullptr, 0, record);
  tick(3);

  // Back 10 s, then on 30 s before the next tick: a 20-s step.
  clockJump(-10000);
  // The jump back has already been noticed, so this step on is handled as a correction: 30 s less
  // 10 s is 200 ticks. The timer had run 0.3 s, which puts firings 1 to 20 within the 20.3 s.
  stepMs(30000);
  timerPass();
  EXPECT_EQ(1, linesWith("adjTimes(200) now_next("));
  EXPECT_EQ(20u, firings.size());

  // Back 10 s, then on 710 s: 700 s are caught up without call-backs, so a
  // one-shot due within them is gone and one due later has moved on.
  int32_t gone = skTmSet(later, 650, SK_TM_SEC, 3, nullptr, 0, record);
  int32_t kept = skTmSet(later, 800, SK_TM_SEC, 4, nullptr, 0, record);
  firings.clear();
  clockJump(-10000);
  stepMs(710000);
  timerPass();
  EXPECT_EQ(2, linesWith("adjTimes(7000) now_next("));
  EXPECT_TRUE(firings.empty());
  // Of the 700 s caught up, this timer needed 650 and has ended without a firing. The one set for
  // 800 s has 100 left.
  EXPECT_EQ(-4, skTmKill(later, gone));
  EXPECT_EQ(100, skTmGetDueSec(later, kept));
  // Before the jumps the cyclic timer was 0.3 s into its period. Whole seconds were caught up both
  // times, so 0.7 s, or seven ticks, are still left.
  tick(7);
  EXPECT_EQ((std::vector<uintptr_t>{1}), users());  // the cyclic timer keeps its phase
}

TEST_F(SkTmTest, OpenAddAndDelete) {
  SkTmHandle h = openTicking();
  // A second open changes nothing: it returns the existing handle and ignores the new sizes.
  EXPECT_EQ(h, skTmOpen(1, 1, 10, 100));
  EXPECT_EQ(1, linesWith("SkTm Already Opened"));
  skTmClose();
  // Closing also takes the tick sensor out of the world's timers.
  EXPECT_EQ(0, SkWorld::sTimerArray->mHoldEleNum);
  EXPECT_EQ(nullptr, skTmAdd(1, 1));
  EXPECT_EQ(nullptr, skTmOpen(10, 301, 10, 16));
  EXPECT_EQ(1, linesWith("error : max tickTime 300"));
  EXPECT_EQ(nullptr, skTmOpen(10, 0, 10, 16));

  h = skTmOpen(10, 10, 10, 16);
  ASSERT_NE(nullptr, h);
  // One line is from openTicking() and one from the open just above. The repeated and the refused
  // opens add none.
  EXPECT_EQ(2, linesWith("SkTmOpen Elem size 16 Count 10"));
  EXPECT_EQ(1, linesWith("SkTm Not Opened"));
  std::vector<SkTmHandle> added;
  // The main pool already holds one of the SK_TM_POOL_NUM records, so one less can be added.
  for (int i = 0; i < SK_TM_POOL_NUM - 1; ++i) added.push_back(skTmAdd(2, 8));
  for (SkTmHandle a : added) EXPECT_NE(nullptr, a);
  EXPECT_EQ(nullptr, skTmAdd(2, 8));
  // The main pool cannot be deleted by itself; it goes with skTmClose().
  EXPECT_EQ(-1, skTmDelete(h));
  EXPECT_EQ(1, linesWith("This Timer Pointer is main pointer"));
  // Due at the very next tick, so a timer that outlived its pool would show among the firings.
  skTmSet(added[3], 100, SK_TM_MSEC, 1, nullptr, 0, record);
  EXPECT_EQ(1, skTmDelete(added[3]));
  EXPECT_EQ(-2, skTmDelete(added[3]));
  tick(3);
  EXPECT_TRUE(firings.empty());
  EXPECT_NE(nullptr, skTmAdd(2, 8));  // the freed record is taken again
}

SkTmHandle doomed;
// Returns 1 although its own pool is gone, so the tick may not touch the node or the rest of that
// pool's list after the call.
int32_t deleteOwnPool(uintptr_t user, void* msg, int32_t size) {
  record(user, msg, size);
  skTmDelete(doomed);
  return 1;
}

int32_t closeService(uintptr_t user, void* msg, int32_t size) {
  record(user, msg, size);
  skTmClose();
  return 1;
}

TEST_F(SkTmTest, CallBackMayDeleteItsPoolOrCloseTheService) {
  openTicking();
  doomed = skTmAdd(4, 8);
  skTmCycle(doomed, 100, SK_TM_MSEC, 0, 0, 1, nullptr, 0, deleteOwnPool);
  // Due in the same tick, right behind the timer whose call-back deletes the pool. It must be
  // dropped and not fired.
  skTmSet(doomed, 100, SK_TM_MSEC, 2, nullptr, 0, record);
  tick(3);
  EXPECT_EQ((std::vector<uintptr_t>{1}), users());

  SkTmHandle last = skTmAdd(4, 8);
  skTmSet(last, 100, SK_TM_MSEC, 3, nullptr, 0, closeService);
  skTmSet(last, 100, SK_TM_MSEC, 4, nullptr, 0, record);
  tick(3);
  EXPECT_EQ((std::vector<uintptr_t>{1, 3}), users());
  // TearDown() calls skTmClose() once more, so closing a service that is already closed has to be
  // allowed.
  EXPECT_EQ(0, skTmState.mOpen);
}

TEST_F(SkTmTest, FindByUserAndDueSeconds) {
  SkTmHandle h = openTicking();
  int32_t a = skTmSet(h, 3, SK_TM_SEC, 10, nullptr, 0, record);
  int32_t b = skTmSet(h, 5, SK_TM_SEC, 20, nullptr, 0, record);
  EXPECT_EQ(3, skTmGetDueSec(h, a));
  EXPECT_EQ(2, skTmGetDueSec(h, b));  // after its predecessor
  // The codes differ from those of skTmKill(): here -2 is an id out of range, -3 a node that is
  // not running and -1 a null handle.
  EXPECT_EQ(-2, skTmGetDueSec(h, 0));
  EXPECT_EQ(-3, skTmGetDueSec(h, 7));
  EXPECT_EQ(-1, skTmGetDueSec(nullptr, a));
  // The search runs along the list from the node it is given, so starting at mHead covers the
  // running timers of that pool.
  SkTmNode* found = skTmFindByUser(20, skTmState.mPools[0].mHead);
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(b, found->mId);
  EXPECT_EQ(nullptr, skTmFindByUser(30, skTmState.mPools[0].mHead));
}

}  // namespace
