// The supervision timers in the test's process: their handlers called as
// the timer service would call them, on a block table set up by hand.
#include "DowkeTimer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "DowkeTableFixture.h"

namespace {

// These tests call the two timer handlers by hand with built messages, so no test waits for a
// timer to expire. All state is in row [1][0] of the block table, backed by the load entry that
// SetUp writes with a heartbeat value of 2. A forked child stands in for the block process, and
// its pid has to be put in mPid before a handler looks at the block. A handler that arms a timer
// leaves its id in mTimer, where the tests read its due time, cancel it or compare it with a later
// value.
class DowkeTimerTest : public DowkeTableTest {
 protected:
  void SetUp() override {
    DowkeTableTest::SetUp();
    setEntry(1, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "SIMPROBE 0 PRBA ");
  }
  void TearDown() override {
    // A test that collects the child itself sets child_ back to 0, since the pid may by then
    // belong to another process. The test for > 0 also covers a failed fork: kill(-1, SIGKILL)
    // would reach every process the user may signal.
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    DowkeTableTest::TearDown();
  }
  // In the stop sequence mExtra is the number of the signal to send; the other tests leave it at
  // 2.
  static DowkeTmMsg msgFor(int32_t i, int32_t k, int32_t extra = 2) {
    DowkeTmMsg m;
    memset(&m, 0, sizeof m);
    m.mI = i;
    m.mK = k;
    m.mExtra = extra;
    return m;
  }
  void fire(int32_t kind, int32_t i = 1, int32_t k = 0) {
    DowkeTmMsg m = msgFor(i, k);
    // The handlers return 1 for refused messages too, so the result does not show whether a
    // message was acted on. The tests look at the log and the table for that.
    EXPECT_EQ(1, CallBackTimer(uintptr_t(kind), &m, DOWKE_TM_MSG_SIZE));
  }
  void cycle() {
    DowkeTmMsg m = msgFor(1, 0);
    EXPECT_EQ(1, CallBackHeartbeatTimer(1, &m, DOWKE_TM_MSG_SIZE));
  }
  pid_t startChild() {
    child_ = fork();
    if (child_ == 0) {
      pause();
      // _exit keeps the forked copy from running the test program's exit handlers and static
      // destructors.
      _exit(0);
    }
    return child_;
  }
  BlkEntry& e() { return blkEntry[1][0]; }
  pid_t child_ = 0;
};

TEST_F(DowkeTimerTest, MessagesThatNameNoLoadEntryAreLoggedAndIgnored) {
  // Each message breaks one rule. The size 99 is logged as 0x63; sections 20 and -1 are both out
  // of range and share one log text, although -1 goes through the heartbeat handler; entry 1 is
  // one past the end, because SetUp gave section 1 a single entry.
  DowkeTmMsg m = msgFor(1, 0);
  EXPECT_EQ(1, CallBackTimer(TM_KILL, &m, 99));
  m = msgFor(20, 0);
  EXPECT_EQ(1, CallBackTimer(TM_KILL, &m, DOWKE_TM_MSG_SIZE));
  m = msgFor(-1, 0);
  EXPECT_EQ(1, CallBackHeartbeatTimer(1, &m, DOWKE_TM_MSG_SIZE));
  m = msgFor(1, 1);
  EXPECT_EQ(1, CallBackTimer(TM_KILL, &m, DOWKE_TM_MSG_SIZE));
  EXPECT_TRUE(log_.hasLineEndingWith("CallBackTimer msg 0x9 size 0x63"));
  EXPECT_EQ(2, log_.countEnding("CallBackTimer i >= MAX_SECTION"));
  EXPECT_TRUE(log_.hasLineEndingWith("CallBackTimer k >= numloadEntry"));
  EXPECT_EQ(0, log_.countContaining("CALL BACK Timer"));
}

TEST_F(DowkeTimerTest, CancelTimerTouchesOnlyItsKinds) {
  e().mTimer[TM_HEARTBEAT_CYCLE] = dowkeArmHeartbeatCycle(1, 0);
  ASSERT_GT(e().mTimer[TM_HEARTBEAT_CYCLE], 0);
  EXPECT_EQ(18, skTmGetDueSec(dowkeTmHandle, e().mTimer[TM_HEARTBEAT_CYCLE]));  // 8 x H + 2
  // Neither cancel may stop the cycle timer. The cancel line is logged all the same, so that line
  // is no proof that a timer ended.
  CancelTimer(1, 0, TM_HEARTBEAT_CYCLE);
  CancelTimer(1, 0, TM_KIND_8);
  EXPECT_TRUE(log_.hasLineEndingWith("Cancel Timer ---> i=1,k=0 ,Tsig 1"));
  EXPECT_EQ(18, skTmGetDueSec(dowkeTmHandle, e().mTimer[TM_HEARTBEAT_CYCLE]));
  e().mTimer[TM_HEARTBEAT_WAIT] = StartTimer(1, 0, 2, TM_HEARTBEAT_WAIT, 2);
  // The id is copied first because CancelTimer zeroes the slot. A negative due time for the old id
  // then shows that the timer service has dropped it as well.
  int32_t wait = e().mTimer[TM_HEARTBEAT_WAIT];
  CancelTimer(1, 0, TM_HEARTBEAT_WAIT);
  EXPECT_EQ(0, e().mTimer[TM_HEARTBEAT_WAIT]);
  EXPECT_LT(skTmGetDueSec(dowkeTmHandle, wait), 0);
}

TEST_F(DowkeTimerTest, StartCheckRefillsTheRunCountOfALiveBlockOnly) {
  e().mPid = startChild();
  // The count starts at 1 so that the refill shows: a NORM block goes to 4, a ONES block to 1.
  // That 1 is still there when the child is killed, and the ended block then leaves the count at 0
  // with the rerun failure logged.
  e().mActCnt = 1;
  e().mStatus = STATUS_NORMAL;
  fire(TM_INIT_RUN_CHECK);
  EXPECT_EQ(4, e().mActCnt);
  swcLoadTable[1][0].severity = SWC_SEV_ONES;
  fire(TM_INIT_RUN_CHECK);
  EXPECT_EQ(1, e().mActCnt);
  EXPECT_TRUE(log_.hasLineEndingWith("CALL BACK Timer  i=1,k=0 ,SIMPROBE 0 PRBA  TM_INIT_RUN_CHECK mActCnt 1"));

  // Ended but not yet collected: handled as an ended block.
  swcLoadTable[1][0].severity = SWC_SEV_NORM;
  kill(child_, SIGKILL);
  siginfo_t info;
  // WNOWAIT waits for the child's end without collecting it. The pid therefore still exists as a
  // zombie, which a plain kill(pid, 0) would report as alive.
  ASSERT_EQ(0, waitid(P_PID, id_t(child_), &info, WEXITED | WNOWAIT));
  fire(TM_INIT_RUN_CHECK);
  EXPECT_EQ(0, e().mPid);
  EXPECT_EQ(0, e().mActCnt);
  EXPECT_TRUE(log_.hasLineEndingWith("Process : ReRun 4 times Fail  PRBA"));
}

TEST_F(DowkeTimerTest, UnansweredWaitsCountOnlyOnceLoadedAndStopTheBlockAtTheEighth) {
  e().mPid = startChild();
  e().mStatus = STATUS_NORMAL;
  // Not loaded: resent without counting.
  fire(TM_HEARTBEAT_WAIT);
  EXPECT_EQ(0u, e().mCheckCnt);
  EXPECT_GT(e().mTimer[TM_HEARTBEAT_WAIT], 0);
  EXPECT_EQ(1, log_.countEnding("Resend OAMS_rqHeartbeat Dest SIMPROBE 0 PRBA "));

  e().mBlkLoaded = 1;
  for (uint32_t n = 1; n <= 7; ++n) {
    // Every miss arms the next wait, and as the handler is called by hand that timer is still
    // pending here.
    CancelTimer(1, 0, TM_HEARTBEAT_WAIT);
    fire(TM_HEARTBEAT_WAIT);
    EXPECT_EQ(n, e().mCheckCnt);
  }
  EXPECT_TRUE(log_.hasLineEndingWith("BLOCK[SIMPROBE 0 PRBA ] CurrentCheckCount[7] MaxCheckCount[7] BlockStatus[4]"));
  // Without this cancel the slot would keep the id armed by the seventh miss, and the check below
  // that nothing was resent would fail.
  CancelTimer(1, 0, TM_HEARTBEAT_WAIT);
  fire(TM_HEARTBEAT_WAIT);
  EXPECT_EQ(0u, e().mCheckCnt);
  EXPECT_EQ(STATUS_CHECK, e().mStatus);
  EXPECT_EQ(0, e().mTimer[TM_HEARTBEAT_WAIT]) << "nothing resent";
  EXPECT_GT(e().mTimer[TM_DACTIVATE], 0);
  EXPECT_GT(e().mTimer[TM_DACT_INTERVAL], 0);
  EXPECT_TRUE(log_.hasLineEndingWith("Start Timer  i=1,k=0,21 sec,TM_DACTIVATE"));
  EXPECT_TRUE(log_.hasLineEndingWith("Start Timer  i=1,k=0,1 sec,TM_DACT_INTERVAL"));
  EXPECT_TRUE(log_.hasLineEndingWith("KILL ALIVE  PROCESS"));

  // The stop sequence: the signal of the message, then SIGKILL 10 s later.
  DowkeTmMsg m = msgFor(1, 0, SIGUSR2);
  CallBackTimer(TM_DACT_INTERVAL, &m, DOWKE_TM_MSG_SIZE);
  EXPECT_TRUE(log_.hasLineEndingWith("Kill -12 " + std::to_string(child_)));
  EXPECT_GT(e().mTimer[TM_KILL], 0);
  EXPECT_TRUE(log_.hasLineEndingWith("Start Timer  i=1,k=0,10 sec,TM_KILL"));
  int status = 0;
  ASSERT_EQ(child_, waitpid(child_, &status, 0));
  EXPECT_EQ(SIGUSR2, WTERMSIG(status));
  child_ = 0;
  fire(TM_KILL);  // gone already: no SIGKILL goes out
  EXPECT_EQ(0, log_.countContaining("Kill -9"));
}

// With a short heartbeat a block that outlives SIGILL misses eight more
// waits before its SIGKILL; the stop sequence under way keeps its timers.
TEST_F(DowkeTimerTest, EighthMissDuringAStopSequenceStartsNoSecondOne) {
  e().mPid = startChild();
  e().mStatus = STATUS_NORMAL;
  e().mBlkLoaded = 1;
  // Starting from 7 makes the next miss the eighth. The count falls back to 0 there, so it is set
  // to 7 again for the second round; the child is alive both times because no stop signal has been
  // fired yet.
  e().mCheckCnt = 7;
  fire(TM_HEARTBEAT_WAIT);
  int32_t dactivate = e().mTimer[TM_DACTIVATE];
  int32_t interval = e().mTimer[TM_DACT_INTERVAL];
  ASSERT_GT(dactivate, 0);
  ASSERT_GT(interval, 0);
  e().mCheckCnt = 7;
  fire(TM_HEARTBEAT_WAIT);
  EXPECT_EQ(dactivate, e().mTimer[TM_DACTIVATE]);
  EXPECT_EQ(interval, e().mTimer[TM_DACT_INTERVAL]);
  EXPECT_EQ(1, log_.countEnding("KILL ALIVE  PROCESS"));
}

TEST_F(DowkeTimerTest, LongTimeProcessingKeepsTheCountAtZeroAndTheBlockAlive) {
  e().mPid = startChild();
  e().mStatus = STATUS_NORMAL;
  e().mBlkLoaded = 1;
  e().mLongTimeProc = 1;
  // Ten misses are more than the eight that would otherwise stop the block.
  for (int n = 0; n < 10; ++n) fire(TM_HEARTBEAT_WAIT);
  EXPECT_EQ(0u, e().mCheckCnt);
  // A flag other than 1 keeps counting but still prevents the stop.
  e().mLongTimeProc = 2;
  // Nine misses carry the count past its maximum of 7: the excess is logged, but the status stays
  // NORMAL and no stop timer is armed.
  for (int n = 0; n < 9; ++n) fire(TM_HEARTBEAT_WAIT);
  EXPECT_EQ(STATUS_NORMAL, e().mStatus);
  EXPECT_EQ(0, e().mTimer[TM_DACT_INTERVAL]);
  EXPECT_TRUE(log_.hasLineEndingWith("BLOCK(SIMPROBE 0 PRBA ) CheckCount Exceed Max Count"));
}

TEST_F(DowkeTimerTest, HeartbeatCycleAsksNormalBlocksAndCheckedBlocksWithoutAWait) {
  e().mPid = startChild();
  e().mStatus = STATUS_RUN;
  cycle();
  EXPECT_EQ(0, e().mTimer[TM_HEARTBEAT_WAIT]);
  e().mStatus = STATUS_NORMAL;
  // A leftover count of 3 shows that a cycle on a NORMAL block clears the misses. The wait it arms
  // is due after the heartbeat value itself, 2 seconds.
  e().mCheckCnt = 3;
  cycle();
  EXPECT_EQ(0u, e().mCheckCnt);
  EXPECT_EQ(2, skTmGetDueSec(dowkeTmHandle, e().mTimer[TM_HEARTBEAT_WAIT]));
  e().mStatus = STATUS_CHECK;
  int32_t pending = e().mTimer[TM_HEARTBEAT_WAIT];
  cycle();
  EXPECT_EQ(pending, e().mTimer[TM_HEARTBEAT_WAIT]) << "a wait is pending: nothing sent";
  CancelTimer(1, 0, TM_HEARTBEAT_WAIT);
  cycle();
  EXPECT_GT(e().mTimer[TM_HEARTBEAT_WAIT], 0);
  EXPECT_EQ(2, log_.countEnding("Send OAMS_rqHeartbeat Dest SIMPROBE 0 PRBA "));  // the NORMAL and CHECK ones
}

TEST_F(DowkeTimerTest, ZeroHeartbeatValueGivesACycleOfTwoSecondsAndNoWaits) {
  swcLoadTable[1][0].heartbeat = 0;
  int32_t id = dowkeArmHeartbeatCycle(1, 0);
  // 8 x 0 + 2 gives 2 seconds.
  EXPECT_EQ(2, skTmGetDueSec(dowkeTmHandle, id));
  e().mPid = startChild();
  e().mStatus = STATUS_NORMAL;
  cycle();
  // A wait of 0 seconds gets no timer and leaves a negative value in the slot, so only a value
  // above 0 means a running timer.
  EXPECT_LT(e().mTimer[TM_HEARTBEAT_WAIT], 0);
}

}  // namespace
