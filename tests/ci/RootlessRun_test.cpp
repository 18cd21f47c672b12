// What a user without root gets from the test and benchmark commands: the
// tests and benchmarks that need root skip or are left out with the reason,
// and the commands still pass; a package that is missing is named with the
// command that installs it as root, and nothing is left behind.  Checked by
// running copies of the programs as uid 65534 (the checkout may be out of
// that user's reach), which needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/LoopTest.h"
#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> parts;
  std::istringstream in(list);
  for (std::string p; std::getline(in, p, ':');)
    if (!p.empty()) parts.push_back(p);
  return parts;
}

class RootlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the programs run as uid 65534";
    // uid 65534 must reach what it runs; the sandbox root is private.
    ASSERT_EQ(0, chmod(sb_.root().c_str(), 0755));
    stubs_ = sb_.makeDir("/stubs");
  }

  // A copy of the program at path in dir, as uid 65534 may run it.
  static std::string copyInto(const std::string& path, const std::string& dir) {
    std::string to = dir + "/" + std::filesystem::path(path).filename().string();
    std::filesystem::copy_file(path, to);
    chmod(to.c_str(), 0755);
    return to;
  }

  TestSandbox sb_;
  std::string stubs_;
};

// The tests of the tree that switch to another user, or need a privilege
// only root has here: as another user without CI each skips, naming what
// it needs, and its program passes; under CI=true the same skip fails.
TEST_F(RootlessRun, TestsThatNeedRootSkipWithTheReasonAndFailOnlyUnderCi) {
  const std::string bin = sb_.makeDir("/bin");
  const std::vector<std::pair<std::string, std::string>> tests = {
      {"ce_tests", "CeAuthPartyTest.HandshakesClosedAtOnceGiveTheirUserNoCheckedTry"},
      {"dowke_tests", "DowkeUnitTest.NoFileTheUnitMakesIsWritableByAnotherUser"},
      {"ulog_tests", "ULogRotate.JobForkedFromARealTimeThreadRunsAsANormalProcess"},
  };
  size_t checked = 0;
  for (const std::string& path : split(KVR_ROOT_TEST_BINS)) {
    const std::string name = std::filesystem::path(path).filename().string();
    for (const auto& t : tests) {
      if (t.first != name) continue;
      SCOPED_TRACE(t.second);
      ++checked;
      const std::string copy = copyInto(path, bin);
      TestScriptRun r = testRunScript({copy, "--gtest_filter=" + t.second}, sb_.root(), stubs_, {}, true);
      EXPECT_EQ(0, r.status) << r.out << r.err;
      EXPECT_TRUE(has(r.out, "[  SKIPPED ] " + t.second)) << r.out;
      EXPECT_TRUE(has(r.out, "needs root: ")) << r.out;
      r = testRunScript({copy, "--gtest_filter=" + t.second}, sb_.root(), stubs_, {{"CI", "true"}}, true);
      EXPECT_EQ(1, r.status) << r.out << r.err;
      EXPECT_TRUE(has(r.out, "skipped under CI=true, which must run every test: needs root: ")) << r.out;
    }
  }
  EXPECT_EQ(tests.size(), checked);
}

// The fresh roots of the run command that uid 65534 owns (tests alongside
// make theirs as root).
std::set<std::string> nobodysFreshRoots() {
  std::set<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
    struct stat st;
    const std::string name = e.path().filename().string();
    if (name.rfind("kvr-unit.", 0) == 0 && lstat(e.path().c_str(), &st) == 0 && st.st_uid == 65534)
      found.insert(name);
  }
  return found;
}

// A machine that lacks a package, for a user without root and without
// sudo (or with one it may not use without a password): each command that
// installs what is missing (the benchmark command too) says in one line which
// package and what to run as root, fails, and leaves nothing it made (the
// run command's root, given or fresh, included); it neither installs nor
// builds anything.
TEST_F(RootlessRun, AMissingPackageIsNamedWithTheCommandToRunAsRootAndNothingIsLeft) {
  const std::string checkout = sb_.makeDir("/checkout");
  testCopyTree(KVR_SCRIPTS_DIR, checkout + "/scripts");
  const std::string mine = sb_.makeDir("/mine");
  ASSERT_EQ(0, chown(mine.c_str(), 65534, 65534));
  const std::string record = sb_.root() + "/calls";
  testWriteFile(record, "");
  ASSERT_EQ(0, chmod(record.c_str(), 0666));
  testWriteStub(stubs_, "dpkg-query", record,
                "for p in \"$@\"; do case $p in -*|cmake) ;; *) echo \"install ok installed $p\" ;; esac; done");
  for (const char* prog : {"apt-get", "cmake", "ctest", "ninja"}) testWriteStub(stubs_, prog, record);
  // The unit's ports are free ones, should its start look at the machine's.
  const std::vector<uint16_t> ports = testFreePortRange(10);
  const std::vector<uint16_t> rtp = testFreePortRange(128);
  ASSERT_EQ(10u, ports.size());
  ASSERT_EQ(128u, rtp.size());
  std::string portList;
  for (size_t i = 0; i < 9; ++i) portList += (i == 0 ? "" : " ") + std::to_string(ports[i]);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"KVR_UNIT_PORTS", portList}, {"KVR_UNIT_RTP_BASE", std::to_string(rtp.front())}, {"KVR_BUILD_BENCH", "OFF"},
      {"KVR_BENCH_BUILD", ""}, {"KVR_BUILD_DIR", ""}};

  const std::string said =
      "setup-deps: missing packages: cmake; as root run: apt-get update && apt-get install --no-install-recommends cmake\n";
  const std::vector<std::vector<std::string>> cases = {
      {"setup-deps.sh"}, {"run-unit.sh"}, {"run-unit.sh", mine + "/unit/root"}, {"test.sh"}, {"bench.sh"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size() == 1 ? c[0] : c[0] + " " + c[1]);
    const std::set<std::string> before = nobodysFreshRoots();
    std::vector<std::string> argv = {checkout + "/scripts/" + c[0]};
    argv.insert(argv.end(), c.begin() + 1, c.end());
    TestScriptRun r = testRunScript(argv, checkout, stubs_, env, true);
    EXPECT_NE(0, r.status) << r.out << r.err;
    // That line alone: the scripts that call the package check add none.
    EXPECT_EQ(said, r.err);
    EXPECT_FALSE(has(r.out + r.err, "command not found")) << r.out << r.err;
    EXPECT_EQ("dpkg-query", testReadFile(record).substr(0, 10)) << testReadFile(record);
    EXPECT_FALSE(has(testReadFile(record), "\napt-get") || has(testReadFile(record), "\ncmake")) << testReadFile(record);
    EXPECT_EQ(std::vector<std::string>{}, testDirNames(mine)) << "the run left the root it made";
    const std::set<std::string> after = nobodysFreshRoots();
    EXPECT_EQ(before, after) << "the run left its fresh root under /tmp";
    EXPECT_EQ(std::vector<std::string>{"scripts"}, testDirNames(checkout)) << "made something in the checkout";
    for (const std::string& left : after)
      if (before.count(left) == 0) testRemoveTree("/tmp/" + left);
    testRemoveTree(mine + "/unit");
    testWriteFile(record, "");
  }
}

#ifdef KVR_ROOT_BENCH_BINS
// The benchmark command as another user: the programs that need root (an
// IPC or network namespace of their own) are left out, each with a line
// that says why, and the command ends with status 0; under CI=true the
// smoke run fails on them.  The programs that need no root are stubs here.
TEST_F(RootlessRun, TheBenchmarkCommandLeavesOutWhatNeedsRoot) {
  const std::string checkout = sb_.makeDir("/checkout");
  testCopyTree(KVR_SCRIPTS_DIR, checkout + "/scripts");
  const std::string build = sb_.makeDir("/checkout/build");
  const std::string bench = sb_.makeDir("/checkout/build/bench");
  testWriteFile(build + "/CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n");
  ASSERT_EQ(0, chown(build.c_str(), 65534, 65534));
  const std::string record = sb_.root() + "/calls";
  testWriteFile(record, "");
  ASSERT_EQ(0, chmod(record.c_str(), 0666));
  testWriteStub(stubs_, "cmake", record, "exit 0");
  std::vector<std::string> rootless = {"ulog_bench", "skworld_bench", "sktcp_bench", "ce_bench", "GenHashMap_bench"};
  for (const std::string& name : rootless) testWriteStub(bench, name, record, "echo 'BM_Stub 1 ns 1 ns 1'");
  std::vector<std::string> needRoot;
  for (const std::string& path : split(KVR_ROOT_BENCH_BINS)) {
    copyInto(path, bench);
    needRoot.push_back(std::filesystem::path(path).filename().string());
  }
  ASSERT_EQ(5u, needRoot.size());

  struct Case {
    std::vector<std::string> args;
    const char* ci;
    int status;
  };
  const Case cases[] = {
      {{"--runs", "1"}, "", 0},
      {{"--smoke"}, "", 0},
      {{"--smoke"}, "true", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (*c.ci != '\0' ? " under CI=true" : ""));
    std::vector<std::string> argv = {checkout + "/scripts/bench.sh"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    TestScriptRun r = testRunScript(argv, checkout, stubs_, {{"KVR_BENCH_BUILD", build}, {"CI", c.ci}}, true);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    for (const std::string& name : needRoot) {
      EXPECT_TRUE(has(r.out, "left out: " + name + " skipped: needs root")) << name << "\n" << r.out;
    }
    // Each stub's own line begins with its name (the cmake stub's names them all further on).
    for (const std::string& name : rootless) EXPECT_TRUE(has("\n" + testReadFile(record), "\n" + name + " ")) << name;
    if (c.status == 0 && c.args[0] == "--smoke") {
      EXPECT_TRUE(has(r.out, "left out here")) << r.out;
    }
    testWriteFile(record, "");
  }
}
#endif

}  // namespace
