// A unit whose root its owner moves away or removes while it runs: the
// root's old name may then be another user's directory, with links named as
// the unit's logs and records that lead to a file of the caller's.  The unit
// reaches its root through a view of its own, so nothing of it writes
// through those links, not even in the moment before the run sees the move;
// the run then stops the whole unit at once and says so, and the keeper of
// a unit without a PID namespace does the same once the run is killed.  No
// stop of the unit's writes there or removes the state file there, and the
// state goes from where the root went.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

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
    testMakeDirs(parent_);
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

  // How the root leaves its name: moved, its parent moved, or removed.
 public:
  enum class Way { kMoveRoot, kMoveParent, kRemove };

 protected:

  // The root leaves its name, and the name is made again at once by another
  // user (uid 65534 where the test may make one): a directory whose links,
  // named as every file of the unit's logs and records, lead to target_.
  // Each link replaces what the unit may have made there since.
  void moveAndPlant(Way way = Way::kMoveRoot) {
    std::vector<std::string> names[2];
    // The records first: the fake API server writes its status every 10 ms.
    const char* dirs[2] = {"/sim", "/GW/log"};
    for (int d = 0; d < 2; ++d) names[d] = testDirNames(root_ + dirs[d]);
    testWriteFile(target_, "");
    switch (way) {
      case Way::kMoveRoot:
        ASSERT_EQ(0, rename(root_.c_str(), moved_.c_str()));
        break;
      case Way::kMoveParent:
        ASSERT_EQ(0, rename(parent_.c_str(), movedParent_.c_str()));
        break;
      case Way::kRemove:
        // The unit writes on as the tree goes: removed again until it is.
        ASSERT_TRUE(runUntil(
            [&] {
              testRemoveTree(root_);
              return !testFileExists(root_);
            },
            kStopMs));
        break;
    }
    const bool asOther = geteuid() == 0;
    int planted = 0;
    for (const std::string& dir : {parent_, root_, root_ + "/GW", root_ + "/GW/log", root_ + "/sim"}) {
      if (testFileExists(dir)) continue;
      ASSERT_TRUE(asOther ? testMakeDirAs(dir, 65534) : mkdir(dir.c_str(), 0755) == 0) << dir;
    }
    for (int d = 0; d < 2; ++d) {
      for (std::string name : names[d]) {
        // The fake API server's status goes through a name of its own first.
        for (const char* suffix : {"", ".tmp"}) {
          const std::string link = root_ + dirs[d] + "/" + name + suffix, made = root_ + "/new";
          ASSERT_TRUE(asOther ? testLinkAs(target_, made, 65534) : symlink(target_.c_str(), made.c_str()) == 0) << link;
          ASSERT_EQ(0, rename(made.c_str(), link.c_str())) << link;
          ++planted;
        }
      }
    }
    ASSERT_GE(planted, 40);
  }

  // Where the root went.
  std::string movedRoot(Way way) const { return way == Way::kMoveParent ? movedParent_ + "/unit" : moved_; }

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
    // Not a byte, not even in the moment before the move was seen.
    EXPECT_FALSE(runUntil([&] { return testFileSize(target_) != 0; }, 2000)) << testReadFile(target_);
    struct stat st;
    EXPECT_TRUE(lstat((root_ + "/sim/run-unit.state").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  }

  // The root's parent is the test's: it can be moved with the root in it.
  const std::string parent_ = sb_.path("/p");
  const std::string root_ = parent_ + "/unit";
  const std::string moved_ = sb_.path("/moved");
  const std::string movedParent_ = sb_.path("/moved-p");
  const std::string target_ = sb_.path("/target");
  const std::string out_ = sb_.path("/terminal.out");
  pid_t run_ = 0;
};

}  // namespace

// However the root leaves its name, with or without a PID namespace: the
// unit goes on writing to its root wherever it went, never through the
// links at the old name, and the run, which looks at that name on every
// pass of its loop, ends within seconds with status 1, its last line
// sending the user nowhere near the old name.
class RunUnitRootGoneTest : public RunUnitMovedRootTest,
                            public testing::WithParamInterface<std::tuple<RunUnitMovedRootTest::Way, bool>> {};

TEST_P(RunUnitRootGoneTest, NothingIsWrittenThroughTheOldNameAndTheRunStopsItsUnit) {
  const auto [way, pidns] = GetParam();
  RunUnitEnv env;
  if (!pidns) env.push_back({"KVR_UNIT_PIDNS", "none"});
  ASSERT_NO_FATAL_FAILURE(start(env));
  ASSERT_TRUE(runUntil([&] { return testReadFile(out_).find("block DEREZ (VORN 0) runs as pid ") != std::string::npos; },
                       kStartMs))
      << testReadFile(out_);
  ASSERT_NO_FATAL_FAILURE(moveAndPlant(way));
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
  if (way != Way::kRemove) {
    EXPECT_FALSE(testFileExists(movedRoot(way) + "/sim/run-unit.state"));
  }
}

std::string rootGoneName(const testing::TestParamInfo<RunUnitRootGoneTest::ParamType>& info) {
  static const char* const ways[] = {"RootMoved", "ParentMoved", "RootRemoved"};
  return std::string(ways[int(std::get<0>(info.param))]) + (std::get<1>(info.param) ? "" : "WithoutPidNamespace");
}

INSTANTIATE_TEST_SUITE_P(Ways, RunUnitRootGoneTest,
                         testing::Combine(testing::Values(RunUnitMovedRootTest::Way::kMoveRoot,
                                                          RunUnitMovedRootTest::Way::kMoveParent,
                                                          RunUnitMovedRootTest::Way::kRemove),
                                          testing::Bool()),
                         rootGoneName);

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
  EXPECT_FALSE(testFileExists(moved_ + "/sim/run-unit.state"));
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

// Where no mount namespace can be made (an unshare first in PATH refuses
// one, as a machine without user namespaces refuses a user), the unit
// would reach its root by name: a root on a way another user may write (a
// sticky /tmp included, where anyone may make the name once it is free)
// is refused before anything is made, the fresh one under /tmp too,
// saying why and where to put it instead.
TEST_F(RunUnitMovedRootTest, WithoutAMountNamespaceARootWhoseNameOthersCouldTakeIsRefused) {
  const std::string stubs = sb_.path("/stubs");
  testMakeDirs(stubs);
  testWriteProgram(stubs + "/unshare",
                   "#!/bin/sh\nfor a in \"$@\"; do case $a in --mount | --mount-proc | -m) echo 'unshare: "
                   "unshare failed: Operation not permitted' >&2; exit 1 ;; esac; done\nexec /usr/bin/unshare \"$@\"\n");
  // What mktemp is asked to make (a fresh root would be one): other tests
  // make roots under /tmp meanwhile.
  const std::string made = sb_.path("/mktemp.calls");
  testWriteProgram(stubs + "/mktemp", "#!/bin/sh\necho \"$*\" >>'" + made + "'\nexec /usr/bin/mktemp \"$@\"\n");
  const std::string way = sb_.path("/shared");
  testMakeDirs(way);
  ASSERT_EQ(0, chmod(way.c_str(), 01777));
  for (const std::string& root : {way + "/unit", std::string()}) {
    SCOPED_TRACE(root.empty() ? "the fresh root" : root);
    std::vector<std::string> args;
    if (!root.empty()) args.push_back(root);
    int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const pid_t run = runUnitCommand(KVR_RUN_UNIT_SCRIPT, args, fd,
                                     {{"PATH", stubs + ":" + getenv("PATH")}, {"KVR_BUILD_DIR", KVR_BUILD_DIR}});
    close(fd);
    const int status = reap(run, kStartMs);
    const std::string said = testReadFile(out_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << said;
    EXPECT_NE(std::string::npos, said.find("no mount namespace of the unit's own can be made")) << said;
    // The directory named is one on the root's way that others may write:
    // the shared one, or the sandbox's own /tmp above it.
    const bool named = said.find(way + " can be written by others") != std::string::npos ||
                       (way.rfind("/tmp/", 0) == 0 && said.find(": /tmp can be written by others") != std::string::npos);
    EXPECT_TRUE(named) << said;
    EXPECT_NE(std::string::npos, said.find("give a root in a directory of your own")) << said;
    EXPECT_NE(std::string::npos, said.find("nothing started")) << said;
    if (!root.empty()) {
      EXPECT_FALSE(testFileExists(root));
    }
    EXPECT_EQ(std::string::npos, testReadFile(made).find("kvr-unit.")) << testReadFile(made);
  }
}
