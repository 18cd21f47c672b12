// The application restart through the restart script (a stub) and the
// signalling helpers against processes of the test, each started under a
// name of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "DowkeTableFixture.h"
#include "DowkeUtil.h"

namespace {

// A sleeping process whose command line is `name` and "30".
pid_t kcSpawn(const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>("30"), nullptr};
    execvp("sleep", argv);
    _exit(127);
  }
  return pid;
}

// How the process ended: the signal that ended it, 0 when it is still
// running after a short wait (it is then killed and collected).
int kcEndSignal(pid_t pid, double waitSec = 2.0) {
  int status = 0;
  if (!simWaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, waitSec)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

using DowkeKillCmdTest = DowkeTableTest;

TEST_F(DowkeKillCmdTest, RestartAppRunsTheScriptWithTheUnitsArgument) {
  const struct {
    int unitType;
    const char* arg;  // null: nothing run
  } cases[] = {{2, "gwu"}, {3, "ecu"}, {4, "pru1"}, {5, "pru2"}, {6, "vpu"},
               {1, nullptr}, {100, nullptr}, {110, nullptr}, {200, nullptr}};
  size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unitType);
    dowkeUnitType = c.unitType;
    EXPECT_EQ(c.arg != nullptr ? 1 : 0, RestartAPP());
    std::vector<std::string> calls = simStubCalls(sb_);
    if (c.arg != nullptr) ++runs;
    ASSERT_EQ(runs, calls.size());
    if (c.arg != nullptr) {
      EXPECT_EQ(std::string("restart_system.sh ") + c.arg, calls.back());
    }
  }
  EXPECT_EQ(5, log_.countEnding("[RestartAPP] Restarting Application"));
  EXPECT_EQ(4, log_.countEnding("[RestartAPP] NPU don't restart application"));

  simSetStubStatus(sb_, "restart_system.sh", 1);
  dowkeUnitType = 2;
  EXPECT_EQ(0, RestartAPP());
  EXPECT_TRUE(log_.hasLineEndingWith("[RestartAPP] Fail : reboot system"));
}

TEST_F(DowkeKillCmdTest, KillPidCmdSignalsTheProcessOrReportsTheFailure) {
  EXPECT_EQ(-1, FN_KillPidCmd(0, 9));
  EXPECT_EQ(-1, FN_KillPidCmd(-5, 9));
  EXPECT_EQ(0, log_.countContaining("Send Signal"));

  pid_t victim = kcSpawn("kvrkillpid");
  ASSERT_GT(victim, 0);
  EXPECT_EQ(0, FN_KillPidCmd(victim, SIGTERM));
  EXPECT_EQ(SIGTERM, kcEndSignal(victim));
  EXPECT_TRUE(log_.hasLineEndingWith("Send Signal 15 to " + std::to_string(victim)));
  // Above any pid the kernel hands out: the signal cannot go out.
  EXPECT_EQ(DOWKE_KILL_FAILED, FN_KillPidCmd(99999999, SIGTERM));
}

TEST_F(DowkeKillCmdTest, KillByNameSignalsEveryMatchButViewersAndOthers) {
  const std::string name = "kvrkill" + std::to_string(getpid()) + "x";
  pid_t a = kcSpawn(name);
  pid_t b = kcSpawn("run" + name + "2");
  pid_t viewer = kcSpawn(name + "tail");
  pid_t other = kcSpawn("kvrkillother" + std::to_string(getpid()));
  ASSERT_TRUE(simWaitFor([&] { return FN_CountProcess(name.c_str()) == 2; }, 20.0));

  EXPECT_EQ(0, FN_KillByName(name.c_str(), SIGTERM));
  EXPECT_EQ(SIGTERM, kcEndSignal(a));
  EXPECT_EQ(SIGTERM, kcEndSignal(b));
  // The signals went out before FN_KillByName returned.
  EXPECT_EQ(0, kcEndSignal(viewer, 0.1));
  EXPECT_EQ(0, kcEndSignal(other, 0.1));
  EXPECT_TRUE(log_.hasLineEndingWith("Kill -15 " + name));
  EXPECT_TRUE(log_.hasLineEndingWith("Send Signal 15 to " + name));

  // No such process: nothing is logged or sent.
  log_.clear();
  EXPECT_EQ(0, FN_KillByName(name.c_str(), SIGTERM));
  EXPECT_EQ(0, log_.countContaining("Kill -"));
  EXPECT_EQ(0, log_.countContaining("Send Signal"));
}

TEST_F(DowkeKillCmdTest, KillByNameCmdRefusesANameTooLongForTheCommand) {
  const std::string longName(1100, 'k');
  EXPECT_EQ(-1, FN_KillByNameCmd(longName.c_str(), SIGTERM));
  EXPECT_EQ(-1, FN_KillByNameCmd(nullptr, SIGTERM));
  EXPECT_EQ(0, log_.countContaining("Send Signal 15 to"));
  EXPECT_TRUE(log_.hasLineEndingWith("Send Signal 15 refused: process name of 1100 characters too long"));
}

// An empty or blank name is in every process line. Signal 0 keeps the
// test harmless should the refusal ever be lost: only the answer and the
// lines tell.
TEST_F(DowkeKillCmdTest, KillByNameRefusesAnEmptyOrBlankName) {
  for (const char* name : {"", " ", " \t  "}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    log_.clear();
    EXPECT_EQ(-1, FN_KillByNameCmd(name, 0));
    EXPECT_EQ(0, FN_KillByName(name, 0));
    EXPECT_EQ(2, log_.countEnding("Send Signal 0 refused: empty process name"));
    EXPECT_EQ(0, log_.countContaining("Send Signal 0 to"));
    EXPECT_EQ(0, log_.countContaining("Kill -0"));
  }
}

}  // namespace
