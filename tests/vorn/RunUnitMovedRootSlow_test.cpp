// A unit whose root its owner moves away while it runs: the root's old name
// may then be another user's directory, with links named as the unit's logs
// and records that lead to a file of the caller's.  The run stops the whole
// unit at once and says so; the keeper of a unit without a PID namespace
// does the same once the run is killed.  Nothing of the unit writes through
// the old name after that, nothing there is written or removed on the way
// out, and the state goes from where the root went.
#include <sys/stat.h>

#include <cstdio>

#include "RunUnitCommand.h"
#include "VornUnit.h"
#include "support/PrivateIpc.h"
#include "support/ScriptRun.h"

using namespace vorntest;

namespace {

class RunUnitMovedRootTest : public VornUnitTest {
 protected:
  // Waits for a start on a slow machine (sanitizers, two busy cores).
  static constexpr int kStartMs = 120000;
  // What the stop of a moved root is allowed on such a machine: the run
  // looks at its root every 0.2 s, the keeper at its run every 0.5 s.
  static constexpr int kStopMs = 30000;

  // The units of tests run side by side take the IPC they find.
  void SetUp() override {
    VornUnitTest::SetUp();
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
  }
  void TearDown() override {
    if (run_ > 0) {
      kill(-run_, SIGKILL);
      reap(run_, 1000);
    }
    for (pid_t p : runUnitPids(root_)) kill(p, SIGKILL);
    VornUnitTest::TearDown();
  }

  // Starts the run command for root_ on ports of this test.
  void start(RunUnitEnv env) {
    std::string ports;
    for (uint16_t p : ports_) ports += std::to_string(p) + " ";
    ports += std::to_string(testFreePorts(1).at(0)) + " " + std::to_string(testFreePortRange(2).at(0));
    env.insert(env.end(), {{"KVR_BUILD_DIR", KVR_BUILD_DIR},
                           {"KVR_UNIT_PORTS", ports},
                           {"KVR_UNIT_RTP_BASE", std::to_string(testFreePortRange(128).at(0))},
                           {"KVR_TEPH_START_TICKS", "2"},
                           {"KVR_TEPH_PASS_TICKS", "1"},
                           {"KVR_ROOT", root_}});
    int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << out_;
    run_ = runUnitCommand(KVR_RUN_UNIT_SCRIPT, {root_}, fd, env);
    close(fd);
    ASSERT_GT(run_, 0);
  }

  // The root is moved away, and its old name made again by another user
  // (uid 65534 where the test may make one): a directory whose links,
  // named as every file of the unit's logs and records, lead to target_.
  // Each link replaces what the unit may have made there since the move.
  void moveAndPlant() {
    ASSERT_EQ(0, rename(root_.c_str(), moved_.c_str()));
    testWriteFile(target_, "");
    const bool asOther = geteuid() == 0;
    int planted = 0;
    for (const char* dir : {"", "/GW", "/GW/log", "/sim"}) {
      const std::string at = root_ + dir;
      ASSERT_TRUE(asOther ? testMakeDirAs(at, 65534) : mkdir(at.c_str(), 0755) == 0) << at;
    }
    for (const char* dir : {"/GW/log", "/sim"}) {
      for (const std::string& name : testDirNames(moved_ + dir)) {
        const std::string link = root_ + dir + "/" + name, made = root_ + "/new";
        ASSERT_TRUE(asOther ? testLinkAs(target_, made, 65534) : symlink(target_.c_str(), made.c_str()) == 0) << link;
        ASSERT_EQ(0, rename(made.c_str(), link.c_str())) << link;
        ++planted;
      }
    }
    ASSERT_GE(planted, 20);
  }

  // Nothing of the unit runs, nothing writes through the old name any more,
  // and no stop of the unit's wrote there or removed the state file there.
  void expectNothingByTheOldName() {
    std::vector<pid_t> left;
    EXPECT_TRUE(runUntil(
        [&] {
          left = runUnitPids(root_);
          return left.empty();
        },
        kStopMs));
    for (pid_t p : left) ADD_FAILURE() << "left: pid " << p << " " << testCommOf(p);
    const long size = testFileSize(target_);
    EXPECT_FALSE(runUntil([&] { return testFileSize(target_) != size; }, 2000)) << "the target still grows";
    const std::string written = testReadFile(target_);
    // A stop's own lines: the signals a stop sends (SIGINT to the
    // supervisor, SIGTERM to its group), not the SIGCHLD of a block it
    // starts, which may come in the moment before the move is seen.
    for (const char* stopLine : {"Caught Signal", "Sig_Handl signal(2)", "Sig_Handl signal(15)", "Kill -2 ", "run-unit"})
      EXPECT_EQ(std::string::npos, written.find(stopLine)) << stopLine;
    struct stat st;
    EXPECT_TRUE(lstat((root_ + "/sim/run-unit.state").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_FALSE(testFileExists(moved_ + "/sim/run-unit.state"));
  }

  const std::string root_ = sb_.path("/unit");
  const std::string moved_ = sb_.path("/moved");
  const std::string target_ = sb_.path("/target");
  const std::string out_ = sb_.path("/terminal.out");
  pid_t run_ = 0;
};

}  // namespace

// The run looks at its root on every pass of its loop: its blocks run when
// the root goes, and the run ends within seconds, its last line sending
// the user nowhere near the old name.
TEST_F(RunUnitMovedRootTest, TheRunStopsItsUnitAtOnceWhenItsRootIsMoved) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(runUntil([&] { return testReadFile(out_).find("block DEREZ (VORN 0) runs as pid ") != std::string::npos; },
                       kStartMs))
      << testReadFile(out_);
  ASSERT_NO_FATAL_FAILURE(moveAndPlant());
  const int status = reap(run_, kStopMs);
  run_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  expectNothingByTheOldName();
  const std::string said = testReadFile(out_);
  EXPECT_NE(std::string::npos,
            said.find("\nthe root " + root_ + " was moved or removed while the unit ran; the unit is stopped\n"))
      << said;
  const size_t lastStart = said.size() < 2 ? std::string::npos : said.rfind('\n', said.size() - 2);
  const std::string last = said.substr(lastStart == std::string::npos ? 0 : lastStart + 1);
  EXPECT_EQ(std::string::npos, last.find(root_)) << last;
  EXPECT_NE(std::string::npos, last.find("unit stopped")) << last;
}

// Without a PID namespace a killed run leaves its unit to the keeper, which
// holds the root the run judged wherever it went: it takes the state from
// there, not the planted one, and kills the unit at once.  The run is held
// (SIGSTOP) while its root moves, so that it is the keeper, not the run,
// that sees the move, and only once it is done.  The moved root stays the
// user's to stop by its new name.
TEST_F(RunUnitMovedRootTest, TheKeeperOfAUnitWithoutAPidNamespaceStopsItWhenItsRootIsMoved) {
  ASSERT_NO_FATAL_FAILURE(start({{"KVR_UNIT_PIDNS", "none"}}));
  ASSERT_TRUE(runUntil([&] { return testReadFile(out_).find("block DEREZ (VORN 0) runs as pid ") != std::string::npos; },
                       kStartMs))
      << testReadFile(out_);
  ASSERT_EQ(0, kill(run_, SIGSTOP));
  ASSERT_NO_FATAL_FAILURE(moveAndPlant());
  ASSERT_EQ(0, kill(run_, SIGKILL));
  reap(run_, 5000);
  run_ = 0;
  expectNothingByTheOldName();
  EXPECT_NE(std::string::npos, testReadFile(moved_ + "/sim/run-unit.err")
                                   .find("ended without stopping the unit of " + root_ +
                                         ", and the root was moved or removed; the keeper kills the unit at once"))
      << testReadFile(moved_ + "/sim/run-unit.err");

  const std::string stopOut = sb_.path("/stop.out");
  int fd = open(stopOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const pid_t stop = runUnitCommand(KVR_RUN_UNIT_SCRIPT, {"--stop", moved_}, fd, {});
  close(fd);
  const int status = reap(stop, kStopMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << testReadFile(stopOut);
  EXPECT_NE(std::string::npos, testReadFile(stopOut).find("run-unit: no unit of " + moved_ + " was running"))
      << testReadFile(stopOut);
}
