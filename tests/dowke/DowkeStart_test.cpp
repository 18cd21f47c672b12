// DOWKE as a process: its version request, the start of its blocks in load
// order, what a block inherits, a block whose program is missing, and the
// exit signal that stops the unit.
#include <sys/wait.h>

#include <csignal>

#include "DowkeUnitFixture.h"

namespace {

TEST(DowkeVersion, VerPrintsTwoLinesAndExitsZeroWithoutDetaching) {
  std::string out;
  int status = simRunProgram(KVR_DOWKE_BIN, {"-Ver"}, &out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("@(#) 2.2.0.3\nAug 11 201709:20:34\n", out);
}

TEST(DowkeForeground, ThreeArgumentsKeepTheTerminalAndLogOnlyCritThere) {
  TestSandbox sb;
  setenv("KVR_HOSTNAME", "gwu", 1);
  // No system information file: the start ends with status 0 and its line.
  std::string out;
  int status = simRunProgram(KVR_DOWKE_BIN, {"a", "b", "c"}, &out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, out.find("CRI [main] uSwcInit Fail\n")) << out;
  EXPECT_EQ(std::string::npos, out.find(" MIN ")) << out;
  EXPECT_FALSE(testFileExists(sb.path("/GW/log/EZUV.log")));
  unsetenv("KVR_HOSTNAME");
}

TEST_F(DowkeUnitTest, StartsBlocksInLoadOrderAndStopsThemOnSigint) {
  addProbe("PRBA", 0x0A00, 1, "NORM", 2);
  addProbe("PRBB", 0x0B00, 2, "NORM", 2);
  addProbe("PRBC", 0x0C00, 3, "NORM", 2);
  SimBlock missing = unit_.probe("NOSUCH", 0x0D00, port(4), "NORM", 2);
  missing.command = "NOPROG 0";
  unit_.addBlock(missing);
  unit_.write(sb_);
  testWriteFile(sb_.path("/GW/fail/PRBA_FAIL.log"), "[PRBA.exe] old\n");
  testWriteFile(sb_.path("/GW/fail/.hidden"), "kept\n");
  sb_.makeDir("/GW/fail/subdir");

  double t0 = dowke_.start();
  ASSERT_GT(t0, 0);
  ASSERT_TRUE(waitStarts("PRBC", 1, 30.0)) << log();

  // One block a second, in load order.  The loader arms each block's start
  // timer (1 s, 2 s, 3 s) just after its line for the block.  Those timers
  // count the ticks of a clock the supervisor opened a little earlier, and
  // the ticks a busy machine held back until its loop runs are counted too:
  // a start may come as early as its delay after the clock was opened, never
  // earlier.  The loader itself follows the supervisor's start at once,
  // unless the machine is very busy.
  const double clockOpened = logTimeOf("SkTmOpen Elem size 100 Count 1000");
  ASSERT_GT(clockOpened, 0) << log();
  const char* names[] = {"PRBA", "PRBB", "PRBC"};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(names[n]);
    ASSERT_TRUE(waitStarts(names[n], 1, 30.0)) << log();
    std::vector<SimRecord> s = starts(names[n]);
    ASSERT_EQ(1u, s.size());
    const double armed = logTimeOf(std::string("LD_AllEntry ") + names[n] + " SIMPROBE 0 " + names[n] + " ");
    ASSERT_GT(armed, 0) << log();
    const double run = runTimeOf(names[n]);
    EXPECT_GE(dayDelta(clockOpened + 1.0 + n, run), -0.15) << "clock opened at " << clockOpened << ", run at " << run;
    EXPECT_LE(dayDelta(armed + 1.0 + n, run), 1.0) << "armed at " << armed << ", run at " << run;
    expectAround(dayTime(t0) + 1.0 + n, run, 0.3, 4.0);
    // Only the standard streams, all on /dev/null; no blocked signal, no
    // signal away from its default action.
    EXPECT_EQ("0,1,2", s[0].field("fds"));
    EXPECT_EQ("3", s[0].field("null"));
    EXPECT_EQ("-", s[0].field("blocked"));
    EXPECT_EQ("-", s[0].field("ignored"));
    EXPECT_EQ(std::to_string(dowke_.pid()), s[0].field("ppid"));
    EXPECT_EQ(sb_.path("/bin") + "/SIMPROBE,0," + names[n], s[0].field("args"));
  }
  EXPECT_FALSE(testFileExists(sb_.path("/GW/fail/PRBA_FAIL.log")));
  EXPECT_TRUE(testFileExists(sb_.path("/GW/fail/.hidden")));
  EXPECT_TRUE(testFileExists(sb_.path("/GW/fail/subdir")));

  // Each block is greeted once its connection is up: heartbeat, start-up
  // (first load, HA mode 0), software version and log level asked with the
  // block's section (1, the GWU's index) and entry index.
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(names[n]);
    ASSERT_TRUE(waitLogLine(std::string("Block[") + names[n] + "] Started Successfully", 30.0)) << log();
    ASSERT_TRUE(simWaitFor([&] { return simProbeRecords(sb_, names[n], "rx").size() >= 4; }, 20.0));
    std::vector<SimRecord> rx = simProbeRecords(sb_, names[n], "rx");
    std::string k = std::to_string(n);
    EXPECT_EQ("01000001", rx[0].field("id"));
    EXPECT_EQ("0", rx[0].field("len"));
    EXPECT_EQ("03000002", rx[1].field("id"));
    EXPECT_EQ("1", rx[1].field("w0"));
    EXPECT_EQ("0", rx[1].field("w1"));
    EXPECT_EQ("01000006", rx[2].field("id"));
    EXPECT_EQ("1", rx[2].field("w0"));
    EXPECT_EQ(k, rx[2].field("w1"));
    EXPECT_EQ("01000007", rx[3].field("id"));
    EXPECT_EQ("1", rx[3].field("w0"));
    EXPECT_EQ(k, rx[3].field("w1"));
    EXPECT_EQ("02050000", rx[0].field("from"));  // the supervisor's entity id
  }

  // The missing program: every attempt logged and counted, retried a second
  // later until the run count is spent.
  ASSERT_TRUE(waitLogLine("Process : ReRun 4 times Fail  NOSUCH", 30.0)) << log();
  std::string notExist = "not exist " + sb_.path("/bin") + "/NOPROG";
  EXPECT_EQ(4, countEnding(notExist));
  for (int left = 3; left >= 0; --left)
    EXPECT_EQ(1, countEnding("INIT FAIL mActCnt " + std::to_string(left) + " NOPROG 0 ")) << left;

  // SIGINT: every block gets SIGINT, none is restarted, the exit status is 1.
  std::vector<pid_t> blocks = {lastPid("PRBA"), lastPid("PRBB"), lastPid("PRBC")};
  ASSERT_EQ(0, dowke_.signal(SIGINT));
  int status = dowke_.waitExit(10.0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(1, WEXITSTATUS(status));
  EXPECT_EQ(1, countEnding("SIG: exit signal=2"));
  for (int n = 0; n < 3; ++n)
    EXPECT_EQ(1, countEnding(std::string("Block[") + names[n] + "] Started Successfully")) << names[n];
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(names[n]);
    EXPECT_TRUE(simWaitFor([&] { return !simProbeRecords(sb_, names[n], "sig").empty(); }, 20.0));
    std::vector<SimRecord> sigs = simProbeRecords(sb_, names[n], "sig");
    ASSERT_FALSE(sigs.empty());
    EXPECT_EQ("2", sigs[0].field("no"));
    EXPECT_TRUE(simWaitFor([&] { return !simProcAlive(blocks[size_t(n)]); }, 20.0));
    EXPECT_EQ(1u, starts(names[n]).size());
  }
}

}  // namespace
