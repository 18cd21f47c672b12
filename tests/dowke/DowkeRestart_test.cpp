// DOWKE as a process: what follows when its blocks end, by severity.
#include <sys/wait.h>

#include <csignal>

#include "DowkeUnitFixture.h"

namespace {

class DowkeRestartTest : public DowkeUnitTest {
 protected:
  // Kills the block's current process; the time of the kill.
  double killBlock(const std::string& name) {
    pid_t pid = lastPid(name);
    EXPECT_GT(pid, 0) << name;
    double t = simNow();
    if (pid > 0) kill(pid, SIGKILL);
    return t;
  }
  // A second's restart timer of 100-ms ticks (the first tick may come
  // at once) from the kill to the supervisor's start of the block.
  void expectRestartDelay(double killed, const std::string& block) const {
    const double delay = dayDelta(dayTime(killed), runTimeOf(block));
    EXPECT_GE(delay, 0.85);
    EXPECT_LE(delay, 2.5);
  }
};

TEST_F(DowkeRestartTest, EndedBlocksAreRestartedWhileTheirRunCountLastsByTheirSeverity) {
  // H = 10: the start check that refills the run count comes 30 s after
  // each start, long after this test.
  addProbe("NORMB", 0x0A00, 1, "NORM", 10);
  addProbe("ONESB", 0x0B00, 2, "ONES", 10);
  addProbe("CRIB", 0x0C00, 3, "CRI", 10);
  addProbe("CRIB2", 0x0D00, 4, "CRI", 10);
  unit_.write(sb_);
  simSetStubStatus(sb_, "restart_system.sh", 1);
  ASSERT_GT(dowke_.start(), 0);
  // Each probe records its own start; a busy machine may hold an earlier
  // one back past a later one's.
  for (const char* block : {"NORMB", "ONESB", "CRIB", "CRIB2"}) ASSERT_TRUE(waitStarts(block, 1, 30.0)) << block << log();

  // ONES: never started again.
  double onesKilled = killBlock("ONESB");
  // NORM: started again a second after each end, four starts in all.
  for (size_t run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    double killed = killBlock("NORMB");
    ASSERT_TRUE(waitStarts("NORMB", run + 1, 30.0)) << log();
    expectRestartDelay(killed, "NORMB");
  }
  killBlock("NORMB");
  ASSERT_TRUE(waitLogLine("Process : ReRun 4 times Fail  NORMB", 30.0)) << log();
  for (int left = 3; left >= 0; --left)
    EXPECT_EQ(1, countEnding("KILLED mActCnt " + std::to_string(left) + " SIMPROBE 0 NORMB ")) << left;

  // CRI: the unit restart is asked for; the script fails, so the block is
  // restarted like a NORM one.
  double criKilled = killBlock("CRIB");
  ASSERT_TRUE(waitStarts("CRIB", 2, 30.0)) << log();
  expectRestartDelay(criKilled, "CRIB");
  std::vector<std::string> calls = simStubCalls(sb_);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("restart_system.sh rs", calls[0]);
  EXPECT_EQ(1, countEnding("[FN_SigChildHandle] Fail : reboot system"));

  // Long enough after their ends: no further start of the NORM or ONES block.
  simWaitFor([] { return false; }, std::max(0.0, onesKilled + 2.5 - simNow()));
  EXPECT_EQ(4u, starts("NORMB").size());
  EXPECT_EQ(1u, starts("ONESB").size());

  // While the board is upgrading, an ended CRI block restarts nothing.
  simSetStubStatus(sb_, "restart_system.sh", 0);
  ASSERT_TRUE(waitLogLine("Block[CRIB2] Started Successfully", 30.0)) << log();
  simProbeCommand(sb_, "CRIB2", "send 03000015 1");
  ASSERT_TRUE(waitLogLine("[APP_RecvMsg] Board Upgrad : START", 30.0)) << log();
  killBlock("CRIB");
  ASSERT_TRUE(waitLogLine("[FN_SigChildHandle] Board could not be restarted [board is upgrading]", 30.0)) << log();
  simWaitFor([] { return false; }, 1.5);
  EXPECT_EQ(2u, starts("CRIB").size());
  EXPECT_EQ(1u, simStubCalls(sb_).size());

  // After the upgrade, with a working script, the CRI block's end ends the
  // supervisor (status 1) for the restart of the unit.
  simProbeCommand(sb_, "CRIB2", "send 03000015 0");
  ASSERT_TRUE(waitLogLine("[APP_RecvMsg] Board Upgrad : END", 30.0)) << log();
  killBlock("CRIB2");
  int status = dowke_.waitExit(10.0);
  ASSERT_TRUE(WIFEXITED(status)) << status << log();
  EXPECT_EQ(1, WEXITSTATUS(status));
  calls = simStubCalls(sb_);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("restart_system.sh rs", calls[1]);
  EXPECT_EQ(1, countEnding("[RebootSystem] Rebooting reason : Critical Process (CRIB) killed"));
  EXPECT_EQ(1, countEnding("[RebootSystem] Rebooting reason : Critical Process (CRIB2) killed"));
  EXPECT_EQ(1, countEnding("[RebootSystem] EXIT DOWKE PROCESS"));
  EXPECT_EQ(1u, starts("CRIB2").size());
}

}  // namespace
