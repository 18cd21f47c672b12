// The end of a block and the restart policy, the supervisor's signal
// handler, the table guard and the block table dump, in the test's process.
#include "DowkeSig.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "DowkeTableFixture.h"
#include "sk/SkSensor.h"

namespace {

using DowkeChildTest = DowkeTableTest;

constexpr pid_t FAKE_PID = 999999;  // never a process here: only the table knows it

// Each row starts from the same running entry and calls the handler directly, so no process has to
// end. A restart is armed only if starts remain after the decrement: with 4 before the end, 3 are
// left and the block goes to STATUS_RUN; with 1, none are left and it goes to STATUS_DOWN. The
// ONES severity, a stop on command and an upgrade each prevent the restart as well.
TEST_F(DowkeChildTest, EndOfABlockFollowsTheRestartPolicy) {
  const struct {
    const char* what;
    int severity;
    int actCnt;  // before the end
    int actByMmc;
    int upgrading;
    int scriptStatus;
    bool restartArmed;
    const char* scriptCall;  // "" for none
    const char* logLine;     // "" for none
  } cases[] = {
      {"NORM with starts left", SWC_SEV_NORM, 4, 0, 0, 0, true, "", ""},
      {"MAJ as NORM", SWC_SEV_MAJ, 2, 0, 0, 0, true, "", ""},
      {"NORM on its last start", SWC_SEV_NORM, 1, 0, 0, 0, false, "", "Process : ReRun 4 times Fail  PRBA"},
      {"ONES", SWC_SEV_ONES, 1, 0, 0, 0, false, "", ""},
      {"stopped on command", SWC_SEV_NORM, 4, 1, 0, 0, false, "", ""},
      {"CRI, restart script fails", SWC_SEV_CRI, 4, 0, 0, 1, true, "restart_system.sh rs",
       "[FN_SigChildHandle] Fail : reboot system"},
      {"CRI while upgrading", SWC_SEV_CRI, 4, 0, 1, 0, false, "",
       "[FN_SigChildHandle] Board could not be restarted [board is upgrading]"},
      {"NORM while upgrading", SWC_SEV_NORM, 4, 0, 1, 0, false, "",
       "[FN_SigChildHandle] Board could not be restarted [board is upgrading]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log and the stub's call list are emptied for each row, since the checks for "no call"
    // and for exactly one call would otherwise count what earlier rows left behind.
    log_.clear();
    testWriteFile(sb_.path("/sim/stub.calls"), "");
    // The CRI row makes the script fail because the handler then returns and the entry can be
    // examined. When the restart goes through, the handler ends the process, which the next test
    // catches with EXPECT_EXIT.
    simSetStubStatus(sb_, "restart_system.sh", c.scriptStatus);
    setEntry(0, 0, "PRBA", 0x0A00, c.severity, 2, "SIMPROBE 0 PRBA ");
    BlkEntry& e = blkEntry[0][0];
    // Zeroing the runtime entry also drops the timer handle of the previous row, so a handle above
    // 0 after the call can only be one the handler has just armed.
    memset(&e, 0, sizeof e);
    e.mPid = FAKE_PID;
    e.mStatus = STATUS_NORMAL;
    e.mBlkLoaded = 1;
    e.mLongTimeProc = 1;
    e.mActCnt = c.actCnt;
    e.mActByMmc = c.actByMmc;
    dowkeUpgrading = c.upgrading;

    FN_SigChildHandle(FAKE_PID);

    EXPECT_EQ(0, e.mPid);
    EXPECT_EQ(c.restartArmed ? STATUS_RUN : STATUS_DOWN, e.mStatus);
    EXPECT_EQ(0, e.mBlkLoaded);
    EXPECT_EQ(0, e.mLongTimeProc);
    // The start is used up in every row, even where no restart follows.
    EXPECT_EQ(c.actCnt - 1, e.mActCnt);
    EXPECT_TRUE(log_.hasLineEndingWith("SIGCHILD :killed pid=" + std::to_string(FAKE_PID)));
    EXPECT_EQ(c.restartArmed, e.mTimer[TM_ACT_INTERVAL] > 0) << e.mTimer[TM_ACT_INTERVAL];
    if (c.restartArmed) {
      // The restart is not immediate: the timer is due one second after the end.
      EXPECT_EQ(1, skTmGetDueSec(dowkeTmHandle, e.mTimer[TM_ACT_INTERVAL]));
    }
    std::vector<std::string> calls = simStubCalls(sb_);
    if (c.scriptCall[0] != '\0') {
      // This must be an ASSERT, because calls[0] below is out of bounds when nothing was called.
      ASSERT_EQ(1u, calls.size());
      EXPECT_EQ(c.scriptCall, calls[0]);
    } else {
      EXPECT_TRUE(calls.empty());
    }
    if (c.logLine[0] != '\0') {
      EXPECT_TRUE(log_.hasLineEndingWith(c.logLine)) << log_.text();
    }
    // The timer lives in the shared dowkeTmHandle. It is killed here because the next row's memset
    // erases the only handle to it.
    if (e.mTimer[TM_ACT_INTERVAL] > 0) skTmKill(dowkeTmHandle, e.mTimer[TM_ACT_INTERVAL]);
  }
}

TEST_F(DowkeChildTest, CriticalBlockEndRestartsTheUnitAndEndsTheSupervisor) {
  setEntry(0, 0, "PRBC", 0x0C00, SWC_SEV_CRI, 2, "SIMPROBE 0 PRBC ");
  blkEntry[0][0].mPid = FAKE_PID;
  blkEntry[0][0].mActCnt = 4;
  // The handler runs in the death test's child process, so its changes to blkEntry are lost here.
  // The stub's calls are recorded in a sandbox file and can still be read afterwards.
  EXPECT_EXIT(FN_SigChildHandle(FAKE_PID), testing::ExitedWithCode(1), "");
  std::vector<std::string> calls = simStubCalls(sb_);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("restart_system.sh rs", calls[0]);
}

TEST_F(DowkeChildTest, UnknownPidsAndPidZeroChangeNothing) {
  setEntry(0, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "SIMPROBE 0 PRBA ");
  blkEntry[0][0].mPid = FAKE_PID;
  blkEntry[0][0].mActCnt = 4;
  // An ended block has mPid 0, so a lookup that accepted pid 0 would match entries that are not
  // running and use up their starts.
  FN_SigChildHandle(0);
  FN_SigChildHandle(FAKE_PID - 1);
  EXPECT_EQ(FAKE_PID, blkEntry[0][0].mPid);
  EXPECT_EQ(4, blkEntry[0][0].mActCnt);
  EXPECT_EQ(0, log_.countContaining("SIGCHILD"));
}

TEST_F(DowkeChildTest, EndDuringTheStopSequenceCancelsEveryTimerOfTheBlock) {
  setEntry(0, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "SIMPROBE 0 PRBA ");
  BlkEntry& e = blkEntry[0][0];
  e.mPid = FAKE_PID;
  e.mActCnt = 4;
  e.mTimer[TM_DACTIVATE] = skTmSet(dowkeTmHandle, 21, SK_TM_SEC, TM_DACTIVATE, nullptr, 100, nullptr);
  e.mTimer[TM_KILL] = skTmSet(dowkeTmHandle, 10, SK_TM_SEC, TM_KILL, nullptr, 100, nullptr);
  // The handler zeroes the handles in the entry, so they are copied first. Only with the copies
  // can the test tell a timer that was really cancelled from one that was merely forgotten and
  // would still fire later.
  int32_t dactivate = e.mTimer[TM_DACTIVATE];
  int32_t kill = e.mTimer[TM_KILL];
  FN_SigChildHandle(FAKE_PID);
  EXPECT_EQ(0, e.mTimer[TM_DACTIVATE]);
  EXPECT_EQ(0, e.mTimer[TM_KILL]);
  ASSERT_GT(e.mTimer[TM_ACT_INTERVAL], 0);  // restarted as any ended block
  skTmKill(dowkeTmHandle, e.mTimer[TM_ACT_INTERVAL]);
  // A negative due time means that the handle no longer names a running timer.
  EXPECT_LT(skTmGetDueSec(dowkeTmHandle, dactivate), 0);
  EXPECT_LT(skTmGetDueSec(dowkeTmHandle, kill), 0);
}

TEST_F(DowkeChildTest, TableGuardNestsAndPutsTheMaskBack) {
  sigset_t before, inside, after;
  // With a null set, sigprocmask changes nothing and only reports the current mask. SIGUSR1 has to
  // be unblocked at the start, or finding it blocked later would prove nothing about the guard.
  sigprocmask(SIG_BLOCK, nullptr, &before);
  ASSERT_EQ(0, sigismember(&before, SIGUSR1));
  FN_SigBlock();
  FN_SigBlock();
  sigprocmask(SIG_BLOCK, nullptr, &inside);
  EXPECT_EQ(1, sigismember(&inside, SIGUSR1));
  EXPECT_EQ(1, sigismember(&inside, SIGCHLD));
  // Two takes need two releases: the first leaves one take outstanding and the signals blocked,
  // the second restores the mask.
  FN_SigUnblock();
  sigprocmask(SIG_BLOCK, nullptr, &inside);
  EXPECT_EQ(1, sigismember(&inside, SIGUSR1)) << "still inside the outer take";
  FN_SigUnblock();
  sigprocmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(0, sigismember(&after, SIGUSR1));
  EXPECT_EQ(0, sigismember(&after, SIGCHLD));
  FN_SigUnblock();  // one release too many changes nothing
  sigprocmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(0, sigismember(&after, SIGUSR1));
}

// Calls the handler synchronously with a hand-built sensor. No real signal is raised, so the
// effects are complete when it returns and the order of deliveries is exact.
void deliver(int sigNo) {
  SkSensorSig sensor(Sig_Handl, sigNo, 0);
  Sig_Handl(&sensor);
}

TEST_F(DowkeChildTest, Usr1PrintsTheTableAndClearsTheUsr2Count) {
  setEntry(0, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "SIMPROBE 0 PRBA ");
  deliver(SIGUSR2);
  EXPECT_TRUE(log_.hasLineEndingWith("SIG: SIGUSR2 >> 1"));
  deliver(SIGUSR1);
  EXPECT_TRUE(log_.hasLineEndingWith("SIG: SIGUSR1 >> 1"));
  deliver(SIGUSR1);
  // SIGUSR1 logs the SIGUSR2 count it found and then clears it, so the first one shows 1 and the
  // second 0. Both print the table, hence two BLOCK COUNT lines.
  EXPECT_TRUE(log_.hasLineEndingWith("SIG: SIGUSR1 >> 0"));
  EXPECT_EQ(2, log_.countEnding(" BLOCK COUNT : 1"));
  EXPECT_EQ(0, dowkeSigUsr2Count());
}

TEST_F(DowkeChildTest, ThreeUsr2ThenUsr1StopsEveryBlockAndExitsOne) {
  setEntry(0, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "SIMPROBE 0 PRBA ");
  // Three SIGUSR2 turn the following SIGUSR1 from a table print into a stop with exit status 1,
  // whereas the single one in the test above did not. All four deliveries must be inside the
  // statement, because the count is kept in the process that runs it.
  EXPECT_EXIT(
      {
        deliver(SIGUSR2);
        deliver(SIGUSR2);
        deliver(SIGUSR2);
        deliver(SIGUSR1);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_TRUE(log_.hasLineEndingWith("SIG: A-A Failover"));
}

TEST_F(DowkeChildTest, OtherSignalsAreLoggedOnceAndIgnoredFromThenOn) {
  deliver(SIGHUP);
  deliver(SIGHUP);
  EXPECT_EQ(1, log_.countContaining("IGNORE SIG:  signal=1"));
  EXPECT_EQ(1, log_.countEnding("Sig_Handl signal(1) invoked"));
  // The ignore mark is kept per signal number: SIGHUP has it after its first delivery, while
  // SIGTERM is untouched.
  EXPECT_EQ(1, dowkeSigIgnored(SIGHUP));
  EXPECT_EQ(0, dowkeSigIgnored(SIGTERM));
}

// Two blocks that end before the main loop's next pass each bring their own
// SIGCHLD delivery; both ends are handled.
TEST_F(DowkeChildTest, ChildrenEndingBetweenTwoPassesAreAllHandled) {
  pid_t pids[2];
  for (int n = 0; n < 2; ++n) {
    pids[n] = fork();
    ASSERT_GE(pids[n], 0);
    // _exit keeps the child from running the test program's exit handlers and from flushing output
    // buffers copied by fork.
    if (pids[n] == 0) _exit(0);
    siginfo_t info;
    // Waiting here makes sure both children are dead before the first delivery. WNOWAIT leaves
    // them as zombies, so the code under test can still collect them.
    ASSERT_EQ(0, waitid(P_PID, id_t(pids[n]), &info, WEXITED | WNOWAIT));  // ended, not collected
    std::string name = "PRB" + std::to_string(n);
    setEntry(0, n, name.c_str(), 0x0A00 + n, SWC_SEV_NORM, 2, "SIMPROBE 0 X ");
    blkEntry[0][n].mPid = pids[n];
    blkEntry[0][n].mActCnt = 4;
  }
  deliver(SIGCHLD);
  deliver(SIGCHLD);
  FN_WaitChild();
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(0, blkEntry[0][n].mPid);
    EXPECT_EQ(3, blkEntry[0][n].mActCnt);
    // Exactly one line per pid shows that the second delivery and FN_WaitChild do not handle an
    // end twice. The run count going from 4 to 3 shows the same.
    EXPECT_EQ(1, log_.countEnding("SIGCHILD :killed pid=" + std::to_string(pids[n])));
    if (blkEntry[0][n].mTimer[TM_ACT_INTERVAL] > 0) skTmKill(dowkeTmHandle, blkEntry[0][n].mTimer[TM_ACT_INTERVAL]);
  }
}

TEST_F(DowkeChildTest, TableDumpPrintsAHeaderBeforeEveryFifthEntryAndTheCount) {
  for (int k = 0; k < 7; ++k) {
    std::string name = "BLK" + std::to_string(k);
    // Entries 0 to 3 fill section 0 and entries 4 to 6 go to indexes 0 to 2 of section 3, so the
    // dump has to cross empty slots and whole sections. Blanking [3][1] removes BLK5 and leaves
    // the 6 that are counted.
    setEntry(k < 4 ? 0 : 3, k < 4 ? k : k - 4, name.c_str(), 0x0A00 + k, SWC_SEV_NORM, 2, "X ");
  }
  swcLoadTable[3][1].blk.blkName[0] = '\0';  // an entry without a name is left out
  BlkEntry& e = blkEntry[0][1];
  snprintf(e.mVersion, sizeof e.mVersion, "1.2.3");
  // The mask is printed in hexadecimal without a prefix, so it is expected as 1F41 below.
  e.mLogLevelMask = 0x1F41;
  e.mPid = 4321;
  e.mActCnt = 4;
  e.mFirstLoad = 1;
  e.mRemoteStatus = REMOTE_STATUS_UP;
  FN_PrnBlkEntry();
  EXPECT_EQ(2, log_.countEnding(" BlockName       Version         Date            Time            Size"));
  EXPECT_EQ(1, log_.countEnding(" BLOCK COUNT : 6"));
  // Under each header word its value, one blank and 15 columns each.
  EXPECT_EQ(1, log_.countEnding(" BLK1            1.2.3           " + std::string(32, ' ') + "0              "));
  EXPECT_EQ(1, log_.countEnding(" FALSE           FALSE           1F41            4321            0              "));
  EXPECT_EQ(1, log_.countEnding(" 4               FALSE          "));
  EXPECT_EQ(1, log_.countEnding(" 0               4               TRUE            FALSE          "));
  EXPECT_EQ(3, log_.countEnding(" " + std::string(81, '=')));
  EXPECT_EQ(7, log_.countEnding(" " + std::string(81, '-')));
}

}  // namespace
