// Every script that builds or runs programs (as root too) judges whole the
// checkout it runs from and each build directory it builds in or runs
// from, as git refuses a repository another user owns: a file inside that
// another user owns, or that others can write, is refused, named escaped,
// before cmake, make, ninja, the package check or a program runs there.
// Each script runs as a copy in a sandbox checkout, with stubs first in
// PATH for every program a script would go on to run: a stub that is
// called records it, so an empty record shows nothing ran.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/LoopTest.h"
#include "support/PosixAcl.h"
#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

constexpr uid_t OTHER = 65534;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether root's group (gid 0) is root's alone: no other user has it as
// primary group or is listed in it.  Its write is then root's own.
bool rootsGroupIsPrivate() {
  bool alone = true;
  setpwent();
  while (passwd* p = getpwent())
    if (p->pw_gid == 0 && p->pw_uid != 0) alone = false;
  endpwent();
  const group* g = getgrgid(0);
  if (g == nullptr) return false;
  for (char** m = g->gr_mem; *m != nullptr; ++m)
    if (strcmp(*m, "root") != 0) alone = false;
  return alone;
}

class BuildTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to give files to another user";
    checkout_ = sb_.path("/checkout");
    stubs_ = sb_.path("/stubs");
    record_ = sb_.path("/calls");
    testMakeDirs(checkout_);
    testMakeDirs(stubs_);
    testCopyTree(KVR_SCRIPTS_DIR, checkout_ + "/scripts");
    // The package check finds everything installed; every build tool and
    // compiler records that it ran, and stops the script.
    testWriteStub(stubs_, "dpkg-query", record_,
                  "for p in \"$@\"; do case $p in -*) ;; *) echo \"install ok installed $p\" ;; esac; done");
    for (const char* prog : {"cmake", "ctest", "ninja", "make", "clang", "clang++", "apt-get", "sudo", "taskset"})
      testWriteStub(stubs_, prog, record_);
    const std::vector<uint16_t> ports = testFreePortRange(10);
    const std::vector<uint16_t> rtp = testFreePortRange(128);
    ASSERT_EQ(10u, ports.size());
    ASSERT_EQ(128u, rtp.size());
    for (size_t i = 0; i < 9; ++i) ports_ += (i == 0 ? "" : " ") + std::to_string(ports[i]);
    rtpBase_ = std::to_string(rtp.front());
  }

  // The script (a name in scripts/) with its arguments, from the checkout,
  // with KVR_BUILD_DIR or KVR_BENCH_BUILD set to build when given.
  TestScriptRun run(const std::vector<std::string>& args, const std::string& buildDir, const std::string& benchBuild) {
    std::vector<std::string> argv = {checkout_ + "/scripts/" + args[0]};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return testRunScript(argv, checkout_, stubs_,
                         {{"CI", ""},
                          {"KVR_BUILD_DIR", buildDir},
                          {"KVR_BENCH_BUILD", benchBuild},
                          {"KVR_JUDGED_CHECKOUT", ""},
                          {"KVR_UNIT_PORTS", ports_},
                          {"KVR_UNIT_RTP_BASE", rtpBase_}},
                         false);
  }

  // A case: a build file planted in tree/<a name with bytes a terminal acts
  // on>/, another user's, and where `writable`, also root's of mode 0666.
  struct Case {
    std::vector<std::string> args;
    std::string buildDir, benchBuild;  // KVR_BUILD_DIR, KVR_BENCH_BUILD
    std::string tree;                  // where the file is planted
    std::string link;                  // made a link to tree, when given
    const char* file;                  // planted in tree/<odd name>/
    std::string where;                 // as the refusal names it
    const char* nothing;               // the refusal's end
    bool writable = false;
  };
  // Each case refused in one line naming the file escaped, no stub run,
  // no root or units' directory made.
  void expectRefused(const std::vector<Case>& cases) {
    const std::string odd = TEST_ODD_NAME, oddShown = TEST_ODD_NAME_SHOWN;
    for (const Case& c : cases) {
      for (bool theirs : {true, false}) {
        if (!theirs && !c.writable) continue;
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") + " with " + c.file + " in " + c.tree +
                     (c.link.empty() ? "" : " (linked from " + c.link + ")") +
                     (theirs ? ", another user's" : ", root's of mode 0666"));
        testMakeDirs(c.tree + "/" + odd);
        if (!c.link.empty()) {
          ASSERT_EQ(0, symlink(c.tree.c_str(), c.link.c_str()));
        }
        const std::string file = c.tree + "/" + odd + "/" + c.file;
        testWriteFile(file, "# a build file\n");
        if (theirs) {
          ASSERT_EQ(0, chown(file.c_str(), OTHER, OTHER));
          ASSERT_EQ(0, chmod(file.c_str(), 0644));
        } else {
          ASSERT_EQ(0, chmod(file.c_str(), 0666));
        }
        const TestScriptRun r = run(c.args, c.buildDir, c.benchBuild);
        EXPECT_EQ(1, r.status) << r.out << r.err;
        const std::string says = c.tree + "/" + oddShown + "/" + c.file +
                                 (theirs ? " (uid 65534, mode 644)" : " (uid 0, mode 666)") + ", in " + c.where +
                                 ", is another user's or can be written by others: " + c.nothing;
        EXPECT_TRUE(has(r.err, says)) << "not said: " << says << "\n" << r.err;
        EXPECT_EQ("", testRawBytes(r.err)) << r.err;
        EXPECT_FALSE(testFileExists(record_)) << "ran: " << testReadFile(record_) << r.err;
        for (const char* made : {"/root", "/units"}) EXPECT_FALSE(testFileExists(sb_.path(made))) << made << " made";
        testRemoveTree(record_);
        if (!c.link.empty()) {
          ASSERT_EQ(0, unlink(c.link.c_str()));
        }
        testRemoveTree(c.tree);
      }
    }
  }

  TestSandbox sb_;
  std::string checkout_, stubs_, record_, ports_, rtpBase_;
};

// For each build command and each directory it builds in (inside the
// checkout, its own or a link's target elsewhere, or given from outside),
// and the checkout's sources: a build file another user owns, or one
// others can write, is refused before anything runs.
TEST_F(BuildTrees, TheBuildCommandsRefuseAFileOfAnotherUsersOrThatOthersCanWriteBeforeAnythingRuns) {
  const std::string out = sb_.path("/out"), co = checkout_, checkout = "the checkout " + co;
  const char* built = "another user could change what is built and run there; nothing built\n";
  const char* configured = "another user could change what is built and run there; nothing configured\n";
  expectRefused({
      {{"test.sh"}, "", "", co + "/build", "", "build.ninja", checkout, built, true},
      {{"test.sh", "--sanitize"}, "", "", co + "/build-asan", "", "Makefile", checkout, built},
      {{"test.sh", "--tsan"}, "", "", co + "/build-tsan", "", "build.ninja", checkout, built},
      {{"test.sh"}, "", "", out, co + "/build", "build.ninja", "the build directory " + co + "/build", built},
      {{"test.sh"}, "", "", co + "/framework", "", "CMakeLists.txt", checkout, built},
      {{"fuzz.sh", "1"}, "", "", co + "/build-fuzz", "", "build.ninja", checkout, built, true},
      {{"fuzz.sh", "1"}, "", "", out, co + "/build-fuzz", "Makefile", "the build directory " + co + "/build-fuzz", built},
      {{"configure-build.sh", out}, "", "", out, "", "CMakeCache.txt", "the build directory " + out, configured, true},
      {{"configure-build.sh", "b"}, "", "", co + "/b", "", "build.ninja", checkout, configured},
      {{"bench.sh", "--smoke"}, "", "", co + "/build-bench", "", "build.ninja", checkout, built},
      {{"bench.sh", "--smoke"}, "", out, out, "", "Makefile", "the build directory " + out, built, true},
  });
}

// The same for the run commands, which run the unit's programs (as root)
// from build/, its link's target, or KVR_BUILD_DIR.
TEST_F(BuildTrees, TheRunCommandsRefuseAFileOfAnotherUsersOrThatOthersCanWriteBeforeAnythingRuns) {
  const std::string out = sb_.path("/out"), co = checkout_, root = sb_.path("/root"), units = sb_.path("/units");
  const char* unit = "another user could change what the unit runs; nothing started\n";
  const char* two = "another user could change what the units run; nothing started\n";
  expectRefused({
      {{"run-unit.sh", root}, "", "", co + "/build", "", "build.ninja", "the checkout " + co, unit},
      {{"run-unit.sh", root}, "", "", out, co + "/build", "build.ninja", "the build directory " + co + "/build", unit, true},
      {{"run-unit.sh", root}, out, "", out, "", "Makefile", "the build directory " + out, unit},
      {{"run-two-units.sh", units}, "", "", co + "/build", "", "build.ninja", "the checkout " + co, two},
      {{"run-two-units.sh", units}, "", "", out, co + "/build", "Makefile", "the build directory " + co + "/build", two},
      {{"run-two-units.sh", units}, out, "", out, "", "build.ninja", "the build directory " + out, two, true},
  });
}

// Group write is others' write but for the caller's own private group (a
// umask of 002), where an ACL that names another user, which shows in the
// mode only as group write, is refused: the test command goes on to its
// package check with a build file 0664 of root's group where that group is
// root's alone, and refuses it of another group, or with such an ACL.
TEST_F(BuildTrees, GroupWriteIsTheCallersOwnOnlyInItsPrivateGroupAndWithoutAnAcl) {
  const std::string file = checkout_ + "/build/build.ninja";
  testMakeDirs(checkout_ + "/build");
  struct Case {
    const char* what;
    gid_t group;
    bool acl;
    bool refused;
    const char* says;  // after the file's name
  };
  const bool privateGroup = rootsGroupIsPrivate();
  const Case cases[] = {
      {"root's group", 0, false, !privateGroup, " (uid 0, mode 664), in the checkout "},
      {"another group", OTHER, false, true, " (uid 0, mode 664), in the checkout "},
      {"root's group with an ACL naming another user", 0, true, true,
       privateGroup ? ", in the checkout " : " (uid 0, mode 664), in the checkout "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testWriteFile(file, "# a build file\n");
    ASSERT_EQ(0, chown(file.c_str(), 0, c.group));
    ASSERT_EQ(0, chmod(file.c_str(), 0664));
    if (c.acl) {
      const int e = testSetAcl(file, TEST_ACL_ACCESS,
                               {{TEST_ACL_USER_OBJ, 6, 0},
                                {TEST_ACL_USER, 6, OTHER},
                                {TEST_ACL_GROUP_OBJ, 6, 0},
                                {TEST_ACL_MASK, 6, 0},
                                {TEST_ACL_OTHER, 4, 0}});
      if (e == ENOTSUP) GTEST_SKIP() << "the sandbox's filesystem takes no ACLs";
      ASSERT_EQ(0, e) << strerror(e);
    }
    const TestScriptRun r = run({"test.sh"}, "", "");
    EXPECT_EQ(1, r.status) << r.out << r.err;
    if (c.refused) {
      EXPECT_TRUE(has(r.err, "test.sh: " + file + c.says + checkout_)) << r.err;
      EXPECT_FALSE(testFileExists(record_)) << "ran: " << testReadFile(record_);
    } else {
      EXPECT_EQ("", r.err);
      // The package check ran (its stub says all is there), then cmake.
      EXPECT_EQ(0u, testReadFile(record_).rfind("dpkg-query", 0)) << testReadFile(record_);
      EXPECT_TRUE(has(testReadFile(record_), "\ncmake ")) << testReadFile(record_);
    }
    testRemoveTree(record_);
    testRemoveTree(file);
  }
}

}  // namespace
