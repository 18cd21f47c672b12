// The supervisor's small operations in the test's process: running
// programs without a shell, counting and signalling processes, the unit's
// service-status index, the zone read, the text helpers and the unit
// restart.
#include "DowkeUtil.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "DowkeTableFixture.h"
#include "cm/CmUtilTime.h"

namespace {

using DowkeUtilTest = DowkeTableTest;

// The supervisor's helpers are run here against real processes, and against files and links placed
// in the sandbox. Processes come from this function, which gives each its own group and ends with
// 127 when the program cannot be executed; endChild kills that group and collects the child.
// Results are checked by return value and by the log, and for signalling also by the state of the
// process. The tests that depend on the block table, the unit type or the zone index set them
// first, because the helpers read those globals.
pid_t spawn(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so that its children end with it
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void endChild(pid_t pid) {
  // The group goes first so that a shell's sleep ends too. The second kill is for a child that has
  // not reached setpgid yet, when no group of that number exists. The wait blocks until the child
  // is gone, so the pid must not have been collected before.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(DowkeUtilTest, RunCommandTellsSuccessFromFailure) {
  const struct {
    std::vector<const char*> argv;
    int result;
  } cases[] = {
      {{"sh", "-c", "exit 1"}, RUNCMD_FAIL},
      {{"sh", "-c", "echo chatter; echo more >&2; exit 0"}, RUNCMD_OK},
      {{"sh", "-c", "exit 10"}, RUNCMD_FAIL},
      {{"sh", "-c", "kill -9 $$"}, RUNCMD_FAIL},
      {{"/nonexistent/program"}, RUNCMD_FAIL},
      {{"true", "; rm -rf /", "$(reboot)"}, RUNCMD_OK},  // arguments are never a shell's
  };
  // Every exit status other than 0, death by a signal and a program that cannot be started all
  // give RUNCMD_FAIL. Output on either stream does not matter.
  for (const auto& c : cases) {
    std::vector<const char*> argv = c.argv;
    argv.push_back(nullptr);
    SCOPED_TRACE(argv[0]);
    EXPECT_EQ(c.result, RunCommand(argv.data()));
  }
  // A null argument list has a result of its own, apart from a failed program.
  EXPECT_EQ(RUNCMD_NO_PIPE, RunCommand(nullptr));
  EXPECT_TRUE(log_.hasLineEndingWith("[RunCommand] command(sh -c exit 10): fail"));
  EXPECT_TRUE(log_.hasLineEndingWith("[RunCommand] result: 10"));
}

TEST_F(DowkeUtilTest, RunCommandLeavesTheProgramOnlyItsStandardStreamsOnDevNull) {
  // The probe records what it inherited, then fails for want of a unit.
  sigset_t usr1;
  // A blocked signal and an ignored one both survive fork and exec. The probe would report them
  // unless RunCommand resets them in the child.
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  signal(SIGUSR2, SIG_IGN);
  const char* argv[] = {KVR_SIM_PROBE_BIN, "0", "RUNC", nullptr};
  EXPECT_EQ(RUNCMD_FAIL, RunCommand(argv));
  // Both settings are undone before the first ASSERT, which could leave the function and pass them
  // on to later tests.
  sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
  signal(SIGUSR2, SIG_DFL);
  std::vector<SimRecord> s = simProbeRecords(sb_, "RUNC", "start");
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ("0,1,2", s[0].field("fds"));
  EXPECT_EQ("3", s[0].field("null"));
  EXPECT_EQ("-", s[0].field("blocked"));
  EXPECT_EQ("-", s[0].field("ignored"));
}

TEST_F(DowkeUtilTest, CountProcessCountsCommandLinesHoldingTheNameButNotTheFiltered) {
  // The pid in the tag keeps test runs going on at the same time from counting each other's
  // processes.
  std::string tag = "dowkecount" + std::to_string(getpid());
  EXPECT_EQ(0, FN_CountProcess(tag.c_str()));
  // The shells stay while their sleep runs; their command lines hold the tag.
  pid_t counted = spawn({"sh", "-c", "sleep 30; true", tag});
  // This command line holds the tag as well, but also "tail", which takes it out of the count.
  pid_t filtered = spawn({"sh", "-c", "sleep 30; true", tag + "tail"});
  ASSERT_TRUE(simWaitFor([&] { return FN_CountProcess(tag.c_str()) >= 1; }, 20.0));
  // The wait above ends with the first shell counted. The pause gives the other one time to start,
  // so that a filter that let it through would show as 2.
  usleep(100000);
  EXPECT_EQ(1, FN_CountProcess(tag.c_str()));
  endChild(counted);
  endChild(filtered);
  EXPECT_EQ(0, FN_CountProcess(tag.c_str()));
}

TEST_F(DowkeUtilTest, KillPidSignalsOnlyLiveBlockPrograms) {
  pid_t stranger = spawn({"sleep", "30"});
  pid_t block = spawn({"sleep", "30"});
  setEntry(0, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "sleep 30 ");
  // Only this pid is in the block table; the stranger is just as alive but belongs to no block.
  blkEntry[0][0].mPid = block;

  EXPECT_EQ(0, FN_KillPid(stranger, SIGTERM));
  // For kill() itself, 0 means the caller's own process group and -1 every process it may signal,
  // so neither may get that far.
  EXPECT_EQ(0, FN_KillPid(0, SIGTERM));
  EXPECT_EQ(0, FN_KillPid(-1, SIGTERM));
  EXPECT_TRUE(simProcAlive(stranger));
  EXPECT_EQ(0, log_.countContaining("Kill -"));

  EXPECT_EQ(0, FN_KillPid(block, SIGTERM));
  int status = 0;
  ASSERT_EQ(block, waitpid(block, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(log_.hasLineEndingWith("Kill -15 " + std::to_string(block)));
  // Ended and collected: nothing more goes out, even while the table still
  // names the pid.
  EXPECT_EQ(0, FN_KillPid(block, SIGKILL));
  EXPECT_EQ(0, log_.countContaining("Kill -9"));
  endChild(stranger);
}

TEST_F(DowkeUtilTest, ProcessAliveIsFalseForAnEndedChildNotYetCollected) {
  pid_t child = spawn({"true"});
  // This waits for the end without collecting the child. The waitpid below returns the pid only if
  // dowkeProcessAlive did not collect it either.
  ASSERT_TRUE(simWaitFor([&] { return !simProcAlive(child); }, 20.0));
  EXPECT_FALSE(dowkeProcessAlive(child));
  EXPECT_EQ(child, waitpid(child, nullptr, WNOHANG)) << "still there to be collected";
  pid_t running = spawn({"sleep", "30"});
  EXPECT_TRUE(dowkeProcessAlive(running));
  endChild(running);
}

TEST_F(DowkeUtilTest, UnitNumberFollowsTheUnitTypeAndItsPositionFile) {
  sb_.makeDir("/GW/config");
  testWriteFile(sb_.path("/GW/config/ecu_info"), "2\n");
  testWriteFile(sb_.path("/GW/config/pru_info"), "2\n");
  testWriteFile(sb_.path("/GW/config/vpu_info"), "");
  const struct {
    int unitType;
    int number;
  } cases[] = {{1, 0}, {2, 1}, {100, 1}, {3, 7}, {4, 3}, {5, 3}, {6, -1}, {110, -1}, {200, -1}};
  // The same position 2 gives 7 for type 3 but 3 for types 4 and 5, while types 1, 2 and 100 have
  // fixed numbers. An empty position file and an unknown type both give -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unitType);
    dowkeUnitType = c.unitType;
    EXPECT_EQ(c.number, FN_GetUnitNumber());
  }
  EXPECT_TRUE(log_.hasLineEndingWith("Error : Cannot read /GW/config/vpu_info"));
  // A missing file also gives -1, but is logged as not opened rather than not read.
  unlink(sb_.path("/GW/config/ecu_info").c_str());
  dowkeUnitType = 3;
  EXPECT_EQ(-1, FN_GetUnitNumber());
  EXPECT_TRUE(log_.hasLineEndingWith("Error :Cannot open /GW/config/ecu_info"));
}

TEST_F(DowkeUtilTest, ZoneFromTheLocaltimeLinkSelectsItsTableRowOrKeepsTheIndex) {
  sb_.makeDir("/etc");
  cmUtilInitTimeZoneTable();
  cmTimeZoneIdx = 0;
  ASSERT_EQ(0, symlink("/usr/share/zoneinfo/Asia/Seoul", sb_.path("/etc/localtime").c_str()));
  // Both indexes start away from 360, so the checks below prove that a match writes each of them.
  dowkeTimeZoneIdx = 171;
  EXPECT_EQ(1, dowkeGetTimeZoneIdx());
  EXPECT_EQ(360, dowkeTimeZoneIdx);
  EXPECT_EQ(360, cmTimeZoneIdx);
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeGetTimeZoneIdx] Zone Information[Asia/Seoul]"));
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeGetTimeZoneIdx] Zone(Country) and TimeZone[Asia/Seoul] Matched [360:Asia/Seoul]"));
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetTimeZoneIdx] Index[360] : TimeZone[Asia/Seoul] StandardTime[+09:00]"));

  // A zone the table does not name keeps the index.
  ASSERT_EQ(0, unlink(sb_.path("/etc/localtime").c_str()));
  ASSERT_EQ(0, symlink("/usr/share/zoneinfo/Etc/UTC", sb_.path("/etc/localtime").c_str()));
  // A failed match returns 0 and leaves the 360 of the first half in place.
  EXPECT_EQ(0, dowkeGetTimeZoneIdx());
  EXPECT_EQ(360, dowkeTimeZoneIdx);
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeGetTimeZoneIdx] Zone(Country) and TimeZone[Etc/UTC] Matching Fail"));
}

TEST(DowkeText, SplitTail8AndTrimNewline) {
  // Of these 19 characters the last 8 move to the tail and 11 stay.
  char date[32] = "Aug 11 201709:20:34";
  char tail[16] = {};
  FN_SplitTail8(date, tail);
  EXPECT_STREQ("Aug 11 2017", date);
  EXPECT_STREQ("09:20:34", tail);
  // Seven characters are too few to split: the text is kept, and the tail is emptied rather than
  // left at its old "x".
  char shortText[16] = "1234567";
  char tail2[16] = "x";
  FN_SplitTail8(shortText, tail2);
  EXPECT_STREQ("1234567", shortText);
  EXPECT_STREQ("", tail2);

  // Every newline at the end goes, but the carriage return before them stops the trimming.
  char lines[16] = "abc\r\n\n";
  FN_TrimNewline(lines);
  EXPECT_STREQ("abc\r", lines);
}

TEST_F(DowkeUtilTest, RebootSystemRunsTheRestartScriptAndEndsTheSupervisorOnSuccess) {
  // When the script fails, RebootSystem returns 0 and the supervisor lives on.
  simSetStubStatus(sb_, "restart_system.sh", 3);
  EXPECT_EQ(0, RebootSystem(DOWKE_RESTART, "why"));
  EXPECT_TRUE(log_.hasLineEndingWith("[RebootSystem] Fail : reboot system"));
  simSetStubStatus(sb_, "restart_system.sh", 0);
  // Success ends the process with code 1, so these calls run in a child of the test. The stub's
  // calls are recorded in the sandbox and can still be counted here.
  EXPECT_EXIT(RebootSystem(DOWKE_REBOOT, nullptr), testing::ExitedWithCode(1), "");
  // A mode that is neither restart nor reboot runs the script with "rs", as a restart does.
  EXPECT_EXIT(RebootSystem(2, "x"), testing::ExitedWithCode(1), "");
  std::vector<std::string> calls = simStubCalls(sb_);
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ("restart_system.sh rs", calls[0]);
  EXPECT_EQ("restart_system.sh rb", calls[1]);
  EXPECT_EQ("restart_system.sh rs", calls[2]);
  EXPECT_TRUE(log_.hasLineEndingWith("[RebootSystem] Rebooting reason is empty"));
  EXPECT_TRUE(log_.hasLineEndingWith("[RebootSystem] EXIT DOWKE PROCESS"));
}

}  // namespace
