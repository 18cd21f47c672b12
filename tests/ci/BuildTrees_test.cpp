// Every script that builds or runs programs (as root too) judges whole the
// checkout it runs from and each build directory it builds in or runs
// from, as git refuses a repository another user owns: a file inside that
// another user owns, or that others can write, is refused, named escaped,
// before cmake, make, ninja, the package check or a program runs there.
// Each script runs as a copy in a sandbox checkout, with stubs first in
// PATH for every program a script would go on to run: a stub that is
// called records it, so an empty record shows nothing ran.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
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
  TestScriptRun run(const std::vector<std::string>& args, const std::string& buildDir, const std::string& benchBuild,
                    const std::vector<std::pair<std::string, std::string>>& more = {}) {
    std::vector<std::string> argv = {checkout_ + "/scripts/" + args[0]};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    std::vector<std::pair<std::string, std::string>> env = {{"CI", ""},
                                                            {"KVR_BUILD_DIR", buildDir},
                                                            {"KVR_BENCH_BUILD", benchBuild},
                                                            {"KVR_JUDGED_CHECKOUT", ""},
                                                            {"KVR_UNIT_PORTS", ports_},
                                                            {"KVR_UNIT_RTP_BASE", rtpBase_}};
    env.insert(env.end(), more.begin(), more.end());
    return testRunScript(argv, checkout_, stubs_, env, false);
  }

  // Refused in one line that says says, no stub run, no root or units'
  // directory made.
  void expectRefusedSaying(const TestScriptRun& r, const std::string& says) {
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r.err, says)) << "not said: " << says << "\n" << r.err;
    EXPECT_EQ("", testRawBytes(r.err)) << r.err;
    EXPECT_FALSE(testFileExists(record_)) << "ran: " << testReadFile(record_) << r.err;
    for (const char* made : {"/root", "/units"}) EXPECT_FALSE(testFileExists(sb_.path(made))) << made << " made";
  }
  // The test command went on past its checks: the package check ran (its
  // stub says all is there), then cmake.
  void expectBuilt(const TestScriptRun& r) {
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0u, testReadFile(record_).rfind("dpkg-query", 0)) << testReadFile(record_);
    EXPECT_TRUE(has(testReadFile(record_), "\ncmake ")) << testReadFile(record_);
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
      {{"test.sh"}, "", "", out, co + "/build", "build.ninja", out + " (where the symbolic link " + co + "/build leads)", built},
      {{"test.sh"}, "", "", co + "/framework", "", "CMakeLists.txt", checkout, built},
      {{"fuzz.sh", "1"}, "", "", co + "/build-fuzz", "", "build.ninja", checkout, built, true},
      {{"fuzz.sh", "1"}, "", "", out, co + "/build-fuzz", "Makefile", out + " (where the symbolic link " + co + "/build-fuzz leads)", built},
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
      {{"run-unit.sh", root}, "", "", out, co + "/build", "build.ninja", out + " (where the symbolic link " + co + "/build leads)", unit, true},
      {{"run-unit.sh", root}, out, "", out, "", "Makefile", "the build directory " + out, unit},
      {{"run-two-units.sh", units}, "", "", co + "/build", "", "build.ninja", "the checkout " + co, two},
      {{"run-two-units.sh", units}, "", "", out, co + "/build", "Makefile", out + " (where the symbolic link " + co + "/build leads)", two},
      {{"run-two-units.sh", units}, out, "", out, "", "build.ninja", "the build directory " + out, two, true},
  });
}

// A run that ends while it builds (killed, or stopped by --stop) leaves
// its root free at once, though its build goes on: nothing the build runs
// holds the root's lock.  The build here is a stand-in cmake that kills
// the run (its parent), then looks whether the root can be locked.
TEST_F(BuildTrees, ARunEndedWhileItBuildsLeavesItsRootFreeAtOnce) {
  const std::string root = sb_.path("/root"), seen = sb_.path("/lock.seen");
  testMakeDirs(checkout_ + "/build");
  testWriteFile(checkout_ + "/build/CMakeCache.txt", "# configured\n");
  testWriteStub(stubs_, "cmake", record_,
                "echo '[1/2] Building CXX object x.o'\nkill -KILL $PPID\n"
                "for i in $(seq 50); do\n"
                "  if flock -n -E 3 '" + root + "' true; then echo free >'" + seen + "'; exit 1; fi\n"
                "  sleep 0.1\n"
                "done\n"
                "echo locked >'" + seen + "'\nexit 1");
  const TestScriptRun r = run({"run-unit.sh", root}, "", "");
  EXPECT_EQ(128 + SIGKILL, r.status) << r.out << r.err;
  ASSERT_TRUE(has(testReadFile(record_), "\ncmake --build ")) << testReadFile(record_) << r.err;
  EXPECT_EQ("free\n", testReadFile(seen)) << "the build held the root of the run that had ended";
}

// Ctrl-C ends a run that judges or builds with status 130, SIGTERM with
// 143, however the command it waits for takes the signal: here the run
// alone hears it (as from kill), sent by the lock it takes on its root as
// it judges it, or by cmake as it builds, each a stub that then ends as
// if nothing happened.  The start says it was stopped, and the root it
// made is removed.
TEST_F(BuildTrees, ASignalWhileTheRunJudgesOrBuildsEndsItWith130Or143) {
  const std::string root = sb_.path("/root");
  testMakeDirs(checkout_ + "/build");
  testWriteFile(checkout_ + "/build/CMakeCache.txt", "# configured\n");
  for (const char* stage : {"flock", "cmake"}) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(sig == SIGINT ? "SIGINT" : "SIGTERM") + " from " + stage);
      testWriteStub(stubs_, stage, record_, "kill -" + std::to_string(sig) + " $PPID\nsleep 0.5\nexit 0");
      const TestScriptRun r = run({"run-unit.sh", root}, "", "");
      EXPECT_EQ(sig == SIGINT ? 130 : 143, r.status) << r.out << r.err;
      EXPECT_TRUE(has(r.err, "run-unit: the start was stopped by a signal before the unit started; nothing started"))
          << r.err;
      EXPECT_TRUE(has(testReadFile(record_), std::string(stage) + " ")) << testReadFile(record_);
      EXPECT_FALSE(testFileExists(root)) << "the root the start made is left";
      testRemoveTree(record_);
      // cmake's own stub again, flock the machine's.
      if (std::string(stage) == "cmake")
        testWriteStub(stubs_, stage, record_);
      else
        testRemoveTree(stubs_ + "/" + stage);
    }
  }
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

// What cmake, ninja or the unit makes in a directory afterwards inherits
// its default ACL, which the mode does not show: a directory inside the
// checkout, a build directory or a unit's root, or the build directory
// itself (of mode 0755), whose default ACL lets
// another user, or others, write is refused, named escaped, before
// anything runs; one that names only root (the caller) is not.
TEST_F(BuildTrees, ADefaultAclInsideATreeThatLetsAnotherWriteIsRefusedBeforeAnythingRuns) {
  const std::string out = sb_.path("/out"), co = checkout_;
  const std::string odd = TEST_ODD_NAME, oddShown = TEST_ODD_NAME_SHOWN;
  const char* built = "another user could change what is built and run there; nothing built\n";
  struct Where {
    std::vector<std::string> args;
    std::string buildDir;  // KVR_BUILD_DIR
    std::string tree;      // made for the case, removed after
    bool inside;           // the ACL on a directory inside the tree, else on the tree
    std::string where;     // as the refusal names it
    const char* nothing;
  };
  const Where wheres[] = {
      {{"configure-build.sh", out}, "", out, true, "the build directory " + out,
       "another user could change what is built and run there; nothing configured\n"},
      {{"configure-build.sh", out}, "", out, false, "the build directory " + out,
       "another user could change what is built and run there; nothing configured\n"},
      {{"test.sh"}, "", co + "/build", true, "the checkout " + co, built},
      {{"run-unit.sh", sb_.path("/root")}, out, out, true, "the build directory " + out,
       "another user could change what the unit runs; nothing started\n"},
      // A root taken again.
      {{"run-unit.sh", sb_.path("/unit")}, "", sb_.path("/unit"), true, "the root",
       "another user could change what the unit runs; nothing started\n"},
  };
  struct Acl {
    const char* what;
    std::vector<TestAclEntry> entries;
    const char* who;  // as the refusal names them; nullptr: not refused
  };
  const Acl acls[] = {
      {"uid 65534's write",
       {{TEST_ACL_USER_OBJ, 7, 0}, {TEST_ACL_USER, 7, OTHER}, {TEST_ACL_GROUP_OBJ, 5, 0}, {TEST_ACL_MASK, 7, 0},
        {TEST_ACL_OTHER, 5, 0}},
       "uid 65534"},
      {"others' write",
       {{TEST_ACL_USER_OBJ, 7, 0}, {TEST_ACL_GROUP_OBJ, 5, 0}, {TEST_ACL_OTHER, 7, 0}},
       "others"},
      {"root's write", 
       {{TEST_ACL_USER_OBJ, 7, 0}, {TEST_ACL_USER, 7, 0}, {TEST_ACL_GROUP_OBJ, 5, 0}, {TEST_ACL_MASK, 7, 0},
        {TEST_ACL_OTHER, 5, 0}},
       nullptr},
  };
  for (const Where& w : wheres) {
    for (const Acl& a : acls) {
      if (a.who == nullptr && w.args[0] != "test.sh") continue;
      SCOPED_TRACE(w.args[0] + " with a default ACL of " + a.what + (w.inside ? " in " : " on ") + w.tree);
      const std::string dir = w.inside ? w.tree + "/" + odd + "/sub" : w.tree;
      testMakeDirs(dir);
      const int e = testSetAcl(dir, TEST_ACL_DEFAULT, a.entries);
      if (e == ENOTSUP) GTEST_SKIP() << "the sandbox's filesystem takes no ACLs";
      ASSERT_EQ(0, e) << strerror(e);
      const TestScriptRun r = run(w.args, w.buildDir, "");
      if (a.who != nullptr) {
        expectRefusedSaying(r, (w.inside ? w.tree + "/" + oddShown + "/sub" : w.tree) + ", in " + w.where + ", lets " + a.who +
                                   " write what is made in it (its default ACL): " + w.nothing);
        EXPECT_FALSE(testFileExists(out + "/CMakeCache.txt"));
      } else {
        expectBuilt(r);
      }
      testRemoveTree(record_);
      testRemoveTree(w.tree);
    }
  }
}

// A directory whose default ACL cannot be read as the walk reads them
// (its name longer than the system takes whole, deeper than PATH_MAX) is
// not judged safe: the tree is refused as one that cannot be looked
// through, never taken unjudged.
TEST_F(BuildTrees, ADirectoryTooDeepToListLeavesItsTreeRefusedNotUnjudged) {
  const std::string out = sb_.path("/out");
  testMakeDirs(out);
  int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string part(200, 'd');
  size_t length = out.size();
  while (length <= PATH_MAX) {
    ASSERT_EQ(0, mkdirat(fd, part.c_str(), 0755)) << strerror(errno);
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    length += 1 + part.size();
  }
  const int e = testSetAcl("/proc/self/fd/" + std::to_string(fd), TEST_ACL_DEFAULT,
                           {{TEST_ACL_USER_OBJ, 7, 0}, {TEST_ACL_USER, 7, OTHER}, {TEST_ACL_GROUP_OBJ, 5, 0},
                            {TEST_ACL_MASK, 7, 0}, {TEST_ACL_OTHER, 5, 0}});
  close(fd);
  // The tree is removed by rm, which walks what nftw cannot.
  struct RemoveDeep {
    std::string tree;
    ~RemoveDeep() { testRunScript({"/bin/rm", "-rf", "--", tree}, "/", "", {}, false); }
  } remove{out + "/" + part};
  if (e == ENOTSUP) GTEST_SKIP() << "the sandbox's filesystem takes no ACLs";
  ASSERT_EQ(0, e) << strerror(e);
  const TestScriptRun r = run({"configure-build.sh", out}, "", "");
  expectRefusedSaying(r, "the build directory " + out + " cannot be looked through");
  EXPECT_FALSE(testFileExists(out + "/CMakeCache.txt"));
}

// A link inside a tree judged whole is judged where it leads (git makes
// the links a repository holds): a script of the checkout that the run
// runs, or a directory of a build tree, leading to another user's file or
// directory, or to nothing, is refused, the link named escaped, before
// anything runs.  A link to a file of the tree, or to one of root's
// elsewhere, is not.
TEST_F(BuildTrees, ALinkInsideATreeIsJudgedWhereItLeads) {
  const std::string out = sb_.path("/out"), co = checkout_, theirs = sb_.path("/theirs");
  const std::string odd = TEST_ODD_NAME, oddShown = TEST_ODD_NAME_SHOWN;
  testMakeDirs(theirs + "/d");
  testWriteFile(theirs + "/x", "import sys\n");
  ASSERT_EQ(0, chown((theirs + "/x").c_str(), OTHER, OTHER));
  ASSERT_EQ(0, chown((theirs + "/d").c_str(), OTHER, OTHER));
  struct Link {
    std::vector<std::string> args;
    std::string tree;   // made for the case, removed after
    std::string link;   // made in the tree
    std::string shown;  // the link as the refusal names it
    std::string walked;  // the tree judged whole
    const char* nothing;
  };
  const Link links[] = {
      {{"run-unit.sh", sb_.path("/root")}, "", co + "/scripts/run-unit-ports.py", co + "/scripts/run-unit-ports.py", co,
       "another user could change what the unit runs; nothing started\n"},
      {{"configure-build.sh", out}, out, out + "/" + odd, out + "/" + oddShown, out,
       "another user could change what is built and run there; nothing configured\n"},
  };
  struct Target {
    std::string to;
    std::string says;   // before the link's name; after it (then the tree's, for "/")
    std::string after;
  };
  const Target targets[] = {
      {theirs + "/x", theirs + "/x (where the symbolic link ", " leads) is uid 65534's: "},
      {theirs + "/d", theirs + "/d (where the symbolic link ", " leads) is uid 65534's: "},
      {sb_.path("/nowhere"), "the symbolic link ", " leads where nothing is (" + sb_.path("/nowhere") + "): "},
      // Judged whole, it would hold the tree: walked for ever.
      {"/", "the symbolic link ", " leads to /, which holds "},
  };
  for (const Link& l : links) {
    for (const Target& t : targets) {
      SCOPED_TRACE(l.args[0] + " with " + l.link + " leading to " + t.to);
      if (!l.tree.empty()) testMakeDirs(l.tree);
      testRemoveTree(l.link);
      ASSERT_EQ(0, symlink(t.to.c_str(), l.link.c_str()));
      const TestScriptRun r = run(l.args, "", "");
      expectRefusedSaying(r, t.says + l.shown + t.after + (t.to == "/" ? l.walked + ": " : "") + l.nothing);
      ASSERT_EQ(0, unlink(l.link.c_str()));
      testRemoveTree(record_);
      if (!l.tree.empty()) testRemoveTree(l.tree);
    }
  }
  for (const char* to : {"test.sh", "/bin/sh"}) {
    SCOPED_TRACE(std::string("a link of the checkout to ") + to);
    const std::string link = co + "/scripts/" + odd;
    ASSERT_EQ(0, symlink(to, link.c_str()));
    expectBuilt(run({"test.sh"}, "", ""));
    ASSERT_EQ(0, unlink(link.c_str()));
    testRemoveTree(record_);
  }
}

// A refused file under .git/objects says how a local clone comes by
// objects of its own: it hard-links those of the repository it was cloned
// from, another user's.
TEST_F(BuildTrees, AnotherUsersObjectInTheCheckoutsRepositorySaysHowToCloneWithoutThem) {
  const std::string pack = checkout_ + "/.git/objects/pack/pack-1.idx";
  testMakeDirs(checkout_ + "/.git/objects/pack");
  testWriteFile(pack, "");
  ASSERT_EQ(0, chown(pack.c_str(), OTHER, OTHER));
  ASSERT_EQ(0, chmod(pack.c_str(), 0444));
  expectRefusedSaying(run({"test.sh"}, "", ""),
                      pack + " (uid 65534, mode 444), in the checkout " + checkout_ +
                          ", is another user's or can be written by others (a local clone shares another user's "
                          "objects: clone with git clone --no-hardlinks, or have the files given to you): another "
                          "user could change what is built and run there; nothing built\n");
}

// Every python the scripts run is isolated (-I): a module in the working
// directory, put first by PYTHONPATH=":", is not imported (as root too).
// sitecustomize is imported by every python start that reads PYTHONPATH.
TEST_F(BuildTrees, ThePythonTheScriptsRunImportsNothingFromTheWorkingDirectory) {
  const std::string mark = sb_.path("/imported");
  testWriteFile(checkout_ + "/sitecustomize.py", "open('" + mark + "', 'a').write('imported')\n");
  // test.sh's python lists the tests ctest skipped, from the results its
  // stub writes.
  const std::string results = checkout_ + "/build-asan/ctest-results.xml";
  const std::string ctest = "printf '<testsuite><testcase name=\"t\"><skipped message=\"m\"/></testcase></testsuite>' > '" +
                            results + "'";
  struct Case {
    std::vector<std::string> args;
    std::string cmake, ctest;  // the stubs' bodies
    const char* shown;         // in the script's output once its python ran ("" for none)
    const char* reached;       // a stub the script runs after its python ("" for none)
  };
  const Case cases[] = {
      {{"bench.sh", "--smoke"}, "", "", "", "\ncmake "},
      {{"test.sh", "--sanitize"}, "exit 0", ctest, "1 test skipped", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    testWriteStub(stubs_, "cmake", record_, c.cmake);
    testWriteStub(stubs_, "ctest", record_, c.ctest);
    const TestScriptRun r = run(c.args, "", "", {{"PYTHONPATH", ":"}});
    EXPECT_TRUE(has(testReadFile(record_), c.reached)) << testReadFile(record_) << r.err;
    EXPECT_TRUE(has(r.out, c.shown)) << r.out << r.err;
    EXPECT_FALSE(testFileExists(mark)) << r.out << r.err;
    testRemoveTree(mark);
    testRemoveTree(record_);
  }
}

}  // namespace
