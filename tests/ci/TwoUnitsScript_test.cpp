// scripts/run-two-units.sh runs the units as root from their directory: a
// directory holding anything another user owns or others can write is
// refused, with one line naming what was found (escaped), before the
// bench program runs; a directory of the caller's own, fresh, empty or
// as an earlier run left it (its mark), is handed on, and one holding
// anything else is refused, nothing in it written.  A directory the units could not
// carry by its name, or that does not stand apart from the checkout, is
// refused before anything is built or made; one whose way was made
// meanwhile by someone else is refused, and what the script made removed.  The script runs as a copy in a
// sandbox checkout, with a stand-in build whose bench program records the
// directory it was given.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

constexpr uid_t OTHER = 65534;

// A socket left bound in the directory (a unit's control socket): others
// may write it by its mode, which is no way into the directory.
bool makeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof a.sun_path) return false;
  memcpy(a.sun_path, path.c_str(), path.size());
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && chmod(path.c_str(), 0777) == 0;
  close(fd);
  return ok;
}

class TwoUnitsScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the script starts only as root, and gives files to another user";
    checkout_ = sb_.path("/checkout");
    build_ = sb_.path("/build");
    // In the build directory: the units' view of their directory shows the
    // bench only that, the checkout and the programs.
    ran_ = build_ + "/ran";
    testMakeDirs(checkout_);
    testCopyTree(KVR_SCRIPTS_DIR, checkout_ + "/scripts");
    for (const char* p : {"blocks/dowke/DOWKE", "blocks/hedu/HEDU", "tests/sim/SIMPROBE"}) {
      const std::string to = build_ + "/" + p;
      testMakeDirs(to.substr(0, to.rfind('/')));
      testWriteProgram(to, "#!/bin/sh\nexit 1\n");
    }
    testMakeDirs(build_ + "/sim");
    testWriteProgram(build_ + "/sim/kvr-two-units", "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + ran_ + "'\n");
  }

  TestScriptRun run(const std::string& dir) {
    return testRunScript({checkout_ + "/scripts/run-two-units.sh", dir}, checkout_, sb_.path("/no-stubs"),
                         {{"KVR_BUILD_DIR", build_}}, false);
  }

  TestSandbox sb_;
  std::string checkout_, build_, ran_;
};

// A build/ of the checkout that is a link of the caller's own is judged
// where it leads and taken from there: the units' view binds what was
// judged, not the link's name, which leads nowhere in it.
TEST_F(TwoUnitsScript, ABuildDirectoryThatIsALinkIsTakenWhereItLeads) {
  const std::string stubs = sb_.path("/stubs"), calls = sb_.path("/calls");
  testMakeDirs(stubs);
  testWriteStub(stubs, "dpkg-query", calls,
                "for p in \"$@\"; do case $p in -*) ;; *) echo \"install ok installed $p\" ;; esac; done");
  testWriteStub(stubs, "cmake", calls, "exit 0");
  testWriteFile(build_ + "/CMakeCache.txt", "");
  ASSERT_EQ(0, symlink(build_.c_str(), (checkout_ + "/build").c_str()));
  const std::string dir = sb_.path("/linked/units");
  const TestScriptRun r =
      testRunScript({checkout_ + "/scripts/run-two-units.sh", dir}, checkout_, stubs, {{"KVR_BUILD_DIR", ""}}, false);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(dir + "\n", testReadFile(ran_)) << r.err;
  EXPECT_NE(std::string::npos, testReadFile(calls).find("cmake --build " + build_ + " ")) << testReadFile(calls);
}

// Directories another user could have laid out to take over a run, one
// named with bytes a terminal acts on: the start is refused naming what
// was found, the bench program does not run, nothing is written through
// the link.
TEST_F(TwoUnitsScript, ADirectoryHoldingWhatOthersOwnOrCanWriteIsRefusedAndNothingRuns) {
  const std::string victim = sb_.path("/victim"), planted = sb_.path("/planted");
  testWriteFile(victim, "precious\n");
  testWriteProgram(planted, "#!/bin/sh\n");
  const std::string odd = TEST_ODD_NAME;
  const std::string oddShown = TEST_ODD_NAME_SHOWN;
  struct Case {
    const char* what;
    std::string name;  // of the directory, in the sandbox
    std::function<bool(const std::string& dir)> lay;
    std::string says;  // D stands for the directory as shown
  };
  const Case cases[] = {
      {"another user's unit directory with a link where the hosts file goes", "/hosts",
       [&](const std::string& d) {
         return testMakeDirAs(d + "/npu", OTHER) && testMakeDirAs(d + "/npu/etc", OTHER) &&
                testLinkAs(victim, d + "/npu/etc/hosts", OTHER);
       },
       "D/npu (uid 65534, mode 755), in the directory, is another user's"},
      {"another user's link where a program of the unit is", "/program",
       [&](const std::string& d) {
         return testMakeDirAs(d + "/npu", 0) && testMakeDirAs(d + "/npu/bin", 0) &&
                testLinkAs(planted, d + "/npu/bin/DOWKE", OTHER);
       },
       "D/npu/bin/DOWKE (uid 65534, mode 777), in the directory, is another user's"},
      {"a directory of the caller's that others can write", "/writable",
       [&](const std::string& d) { return testMakeDirAs(d + "/gwu", 0) && testMakeDirAs(d + "/gwu/etc", 0, 0777); },
       "D/gwu/etc (uid 0, mode 777), in the directory, is another user's or can be written by others"},
      {"another user's directory in a directory named to act on the terminal", "/" + odd,
       [&](const std::string& d) { return testMakeDirAs(d + "/npu", OTHER); },
       "D/npu (uid 65534, mode 755), in the directory, is another user's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = sb_.path(c.name);
    ASSERT_TRUE(testMakeDirAs(dir, 0));
    ASSERT_TRUE(c.lay(dir));
    std::string says = c.says;
    says.replace(0, 1, c.name == "/" + odd ? sb_.path("/" + oddShown) : dir);
    TestScriptRun r = run(dir);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(0u, r.err.rfind("run-two-units: " + says, 0)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("; nothing started\n")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ("", testRawBytes(r.err)) << r.err;
    EXPECT_FALSE(testFileExists(ran_)) << "the bench program ran: " << testReadFile(ran_);
    EXPECT_EQ("precious\n", testReadFile(victim));
  }
}

// A directory made here, an empty one, one an earlier run left (its
// mark, the caller's files, links and a socket in it), and one a run left
// before the bench wrote its mark (known by the NPU's hosts file as the
// bench writes it, its logs beside it), are handed to the bench program.
TEST_F(TwoUnitsScript, TheCallersOwnDirectoryFreshEmptyOrLaidOutBeforeIsTaken) {
  const std::string fresh = sb_.path("/fresh/units"), empty = sb_.path("/empty"), before = sb_.path("/before");
  const std::string older = sb_.path("/older");
  for (const char* d : {"", "/npu", "/npu/etc", "/npu/bin", "/npu/GW", "/npu/GW/log", "/gwu", "/gwu/etc"})
    ASSERT_TRUE(testMakeDirAs(older + d, 0)) << d;
  for (const char* unit : {"/npu", "/gwu"}) {
    testWriteFile(older + unit + "/etc/hosts", "127.0.0.1 localhost\n10.77.0.1 npu-unit\n10.77.0.2 gwu-unit\n");
    ASSERT_EQ(0, chmod((older + unit + "/etc/hosts").c_str(), 0644));
  }
  testWriteFile(older + "/npu/GW/log/EHEDU.log", "linked\n");
  ASSERT_EQ(0, chmod((older + "/npu/GW/log/EHEDU.log").c_str(), 0644));
  ASSERT_TRUE(testLinkAs(build_ + "/blocks/dowke/DOWKE", older + "/npu/bin/DOWKE", 0));
  ASSERT_TRUE(testMakeDirAs(empty, 0));
  ASSERT_TRUE(testMakeDirAs(before, 0));
  testWriteFile(before + "/two-units.mark", "laid out by kvr-two-units\n");
  ASSERT_TRUE(testMakeDirAs(before + "/npu", 0));
  ASSERT_TRUE(testMakeDirAs(before + "/npu/bin", 0));
  ASSERT_TRUE(testMakeDirAs(before + "/npu/etc", 0));
  testWriteFile(before + "/npu/etc/hosts", "127.0.0.1 localhost\n");
  ASSERT_EQ(0, chmod((before + "/npu/etc/hosts").c_str(), 0644));
  ASSERT_TRUE(testLinkAs(build_ + "/blocks/dowke/DOWKE", before + "/npu/bin/DOWKE", 0));
  ASSERT_TRUE(makeSocket(before + "/npu/ctl"));
  for (const std::string& dir : {fresh, empty, before, older}) {
    SCOPED_TRACE(dir);
    TestScriptRun r = run(dir);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(dir + "\n", testReadFile(ran_)) << r.err;
    unlink(ran_.c_str());
  }
}

// One run at a time holds a directory, from before the build to the end
// of its bench program (here a stand-in that records its pid, the run's,
// and waits to be let go): a second start on it, given as the first was
// or through another name of it, is refused at once naming the first
// run, before the package check or the build (stubs that record a call)
// and with nothing made or run; once the first has ended, the directory
// runs again.
TEST_F(TwoUnitsScript, ADirectoryAnotherRunHoldsIsRefusedBeforeTheBuildAndTakenOnceThatRunEnded) {
  const std::string stubs = sb_.path("/stubs"), calls = sb_.path("/calls"), release = build_ + "/release";
  const std::string dir = sb_.path("/held/units"), other = sb_.path("/other");
  testMakeDirs(stubs);
  for (const char* prog : {"cmake", "dpkg-query", "apt-get", "ninja"}) testWriteStub(stubs, prog, calls);
  testWriteProgram(build_ + "/sim/kvr-two-units",
                   "#!/bin/sh\nprintf '%s\\n' \"$$\" >>'" + ran_ + "'\nfor i in $(seq 1200); do [ -e '" + release +
                       "' ] && exit 0; sleep 0.05; done\nexit 1\n");
  ASSERT_EQ(0, symlink(sb_.path("/held").c_str(), other.c_str()));
  TestScriptRun first;
  std::thread running([&] { first = run(dir); });
  std::string pid;
  for (int i = 0; i < 1200 && (pid = testFileExists(ran_) ? testReadFile(ran_) : "").empty(); ++i) usleep(50 * 1000);
  for (const std::string& given : {dir, other + "/units"}) {
    SCOPED_TRACE(given);
    const TestScriptRun r = testRunScript({checkout_ + "/scripts/run-two-units.sh", given}, checkout_, stubs,
                                          {{"KVR_BUILD_DIR", ""}}, false);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("run-two-units: the units of " + dir + " are starting or running (run pid " +
                  pid.substr(0, pid.find('\n')) + "); nothing started\n",
              r.err);
    EXPECT_FALSE(testFileExists(calls)) << "ran: " << testReadFile(calls);
  }
  EXPECT_FALSE(testFileExists(checkout_ + "/build")) << "built";
  EXPECT_EQ(pid, testReadFile(ran_)) << "a second bench program ran";
  testWriteFile(release, "");
  running.join();
  EXPECT_EQ(0, first.status) << first.err;
  ASSERT_FALSE(pid.empty()) << "the first run's bench program never ran: " << first.err;
  unlink(release.c_str());
  unlink(ran_.c_str());
  testWriteFile(release, "");
  const TestScriptRun again = run(dir);
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_TRUE(testFileExists(ran_)) << again.err;
}

// A directory of the caller's own that is neither empty nor laid out by
// the bench before (no mark, a mark of other text, the sample unit's
// mark), one named to act on the terminal: refused in one line naming it
// escaped, the bench program not run, the caller's files kept byte for
// byte and nothing added anywhere in it.
TEST_F(TwoUnitsScript, ADirectoryOfTheCallersOwnFilesIsRefusedAndKeptAsItWas) {
  const std::string hosts = "127.0.0.1 localhost\n10.1.2.3 printer\n", sysInfo = "[my own system]\n";
  const std::string odd = TEST_ODD_NAME;
  const struct {
    const char* what;
    std::string name;
    std::string mark;  // its text in <dir>/two-units.mark; none when empty
    std::string sampleMark;  // in <dir>/sim/sample-unit.mark
  } cases[] = {
      {"no mark", "/mine", "", ""},
      {"a mark of other text", "/other-mark", "laid out by kvr-two-units\nand then mine\n", ""},
      {"the sample unit's mark", "/sample", "", "laid out by kvr-sample-unit\n"},
      {"no mark, named to act on the terminal", "/" + odd, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = sb_.path(c.name);
    ASSERT_TRUE(testMakeDirAs(dir, 0));
    testMakeDirs(dir + "/npu/etc");
    testMakeDirs(dir + "/npu/GW/config");
    testWriteFile(dir + "/npu/etc/hosts", hosts);
    testWriteFile(dir + "/npu/GW/config/SYS_INFO.ini", sysInfo);
    if (!c.mark.empty()) testWriteFile(dir + "/two-units.mark", c.mark);
    if (!c.sampleMark.empty()) {
      testMakeDirs(dir + "/sim");
      testWriteFile(dir + "/sim/sample-unit.mark", c.sampleMark);
    }
    const std::vector<std::string> names = testDirNames(dir), npu = testDirNames(dir + "/npu");
    TestScriptRun r = run(dir);
    const std::string shown = c.name == "/" + odd ? sb_.path("/" + std::string(TEST_ODD_NAME_SHOWN)) : dir;
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("run-two-units: the directory " + shown + " holds files but no mark of an earlier layout (" + shown +
                  "/two-units.mark): the units would overwrite files of yours there; give an empty or new directory"
                  " (or none, for a fresh one under /tmp); nothing started\n",
              r.err);
    EXPECT_FALSE(testFileExists(ran_)) << "the bench program ran: " << testReadFile(ran_);
    unlink(ran_.c_str());
    EXPECT_EQ(hosts, testReadFile(dir + "/npu/etc/hosts"));
    EXPECT_EQ(sysInfo, testReadFile(dir + "/npu/GW/config/SYS_INFO.ini"));
    EXPECT_EQ(c.mark, testFileExists(dir + "/two-units.mark") ? testReadFile(dir + "/two-units.mark") : "");
    EXPECT_EQ(names, testDirNames(dir)) << "written in a refused directory";
    EXPECT_EQ(npu, testDirNames(dir + "/npu")) << "written in a refused directory";
    EXPECT_EQ((std::vector<std::string>{"hosts"}), testDirNames(dir + "/npu/etc"));
    EXPECT_EQ((std::vector<std::string>{"SYS_INFO.ini"}), testDirNames(dir + "/npu/GW/config"));
  }
}

// A directory on the way that is there by the time the script makes it (a
// mkdir first in PATH makes it just before) was made meanwhile, by someone
// who could change what is in it: refused in one line, the bench program
// not run, and what the script made of the way removed again.
TEST_F(TwoUnitsScript, AWayMadeMeanwhileIsRefusedAndWhatTheScriptMadeIsRemoved) {
  const std::string stubs = sb_.path("/stubs"), fresh = sb_.path("/fresh"), meanwhile = fresh + "/meanwhile";
  testMakeDirs(stubs);
  testWriteProgram(stubs + "/mkdir", "#!/bin/sh\nfor a; do [ \"$a\" != '" + meanwhile +
                                         "' ] || /bin/mkdir -- \"$a\"; done\nexec /bin/mkdir \"$@\"\n");
  TestScriptRun r = testRunScript({checkout_ + "/scripts/run-two-units.sh", meanwhile + "/units"}, checkout_, stubs,
                                  {{"KVR_BUILD_DIR", build_}}, false);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ("run-two-units: the directory " + meanwhile + "/units cannot be made: " + meanwhile +
                " was made meanwhile, not by this start; nothing started\n",
            r.err);
  EXPECT_FALSE(testFileExists(ran_)) << "the bench program ran: " << testReadFile(ran_);
  EXPECT_FALSE(testFileExists(fresh)) << "what the script made stays";
}

// A directory whose units' roots would split in their PATH lists (":") or
// records (a newline), or be longer than their programs take, and one
// that is the machine's /, the checkout, in it or holding it: refused in
// one line naming it before the build (cmake and the package check are
// stubs that record a call here) and before anything is made.
TEST_F(TwoUnitsScript, ADirectoryTheUnitsCannotCarryOrNotApartFromTheCheckoutIsRefusedBeforeTheBuild) {
  const std::string stubs = sb_.path("/stubs"), calls = sb_.path("/calls");
  testMakeDirs(stubs);
  for (const char* prog : {"cmake", "dpkg-query", "apt-get", "ninja"}) testWriteStub(stubs, prog, calls);
  std::string tooLong = sb_.path("");
  while (tooLong.size() < 1000) tooLong += "/" + std::string(99, 'x');
  tooLong.resize(1000);
  struct Case {
    const char* what;
    std::string dir;
    std::string says;  // after "run-two-units: "
  };
  const Case cases[] = {
      {"a colon", sb_.path("/a:b/units"),
       "the directory " + sb_.path("/a:b/units") + " holds \":\", which would split it in the PATH of the unit"},
      {"a newline", sb_.path("/a\nb/units"),
       "the directory " + sb_.path("/a\\x0ab/units") + " holds a newline, which would split it in the unit's records"},
      {"too long", tooLong,
       "the root " + tooLong + "/npu is 1004 bytes long; the unit's programs take a root of at most "},
      {"the machine's /", "/", "the directory / is the machine's /"},
      {"the checkout", checkout_, "the directory " + checkout_ + " is inside the checkout " + checkout_},
      {"in the checkout", checkout_ + "/units", "the directory " + checkout_ + "/units is inside the checkout " + checkout_},
      {"holding the checkout", sb_.root(), "the directory " + sb_.root() + " holds the checkout " + checkout_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestScriptRun r = testRunScript({checkout_ + "/scripts/run-two-units.sh", c.dir}, checkout_, stubs, {}, false);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(0u, r.err.rfind("run-two-units: " + c.says, 0)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("; nothing started\n")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_FALSE(testFileExists(calls)) << "ran: " << testReadFile(calls);
    EXPECT_FALSE(testFileExists(ran_)) << "the bench program ran: " << testReadFile(ran_);
    EXPECT_FALSE(testFileExists(sb_.path("/a:b"))) << "made the way to a refused directory";
    EXPECT_FALSE(testFileExists(sb_.path("/a\nb"))) << "made the way to a refused directory";
    EXPECT_FALSE(testFileExists(checkout_ + "/units")) << "made a refused directory";
    EXPECT_FALSE(testFileExists(checkout_ + "/build")) << "built in the checkout";
  }
}

// A file setting of the caller's (another user's key file, a CA file)
// would reach the units as a name no one judged, where the run command
// judges the file and hands its unit a copy: the start is refused in one
// line naming the setting, before the build and before anything is made.
TEST_F(TwoUnitsScript, AFileSettingIsRefusedBeforeTheBuild) {
  const std::string stubs = sb_.path("/stubs"), calls = sb_.path("/calls"), dir = sb_.path("/units");
  testMakeDirs(stubs);
  for (const char* prog : {"cmake", "dpkg-query", "apt-get", "ninja", "unshare"}) testWriteStub(stubs, prog, calls);
  const std::string theirs = sb_.path("/their.key");
  testWriteFile(theirs, "0x1234\n");
  ASSERT_EQ(0, chown(theirs.c_str(), OTHER, OTHER));
  for (const char* setting : {"KVR_CFG_KEY_FILE", "KVR_FAROX_CA_FILE"}) {
    SCOPED_TRACE(setting);
    const TestScriptRun r = testRunScript({checkout_ + "/scripts/run-two-units.sh", dir}, checkout_, stubs,
                                          {{setting, theirs}, {"KVR_BUILD_DIR", ""}}, false);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("run-two-units: " + std::string(setting) + " is not taken by the bench: unset it; nothing started\n",
              r.err);
    EXPECT_FALSE(testFileExists(calls)) << "ran: " << testReadFile(calls);
    EXPECT_FALSE(testFileExists(ran_)) << "the bench program ran: " << testReadFile(ran_);
    EXPECT_FALSE(testFileExists(dir)) << "made the directory";
  }
}

}  // namespace

// The units' view of their directory is made in the bench's own mount
// namespace, after the script has made the directory: a view refused there
// (a mount that fails) removes what the script made, a fresh directory or
// the missing part of one given, and the bench program does not run.
TEST_F(TwoUnitsScript, AViewRefusedInTheBenchsNamespaceRemovesWhatTheScriptMade) {
  const std::string stubs = sb_.path("/stubs");
  testMakeDirs(stubs);
  testWriteProgram(stubs + "/mount", "#!/bin/sh\necho 'mount: refused by the test' >&2\nexit 32\n");
  // What the fresh directory is: mktemp's answer, kept.
  const std::string made = sb_.path("/mktemp.made");
  testWriteProgram(stubs + "/mktemp", "#!/bin/sh\n/usr/bin/mktemp \"$@\" | tee -a '" + made + "'\n");
  const std::string given = sb_.path("/made/units");
  for (const std::string& dir : {std::string(), given}) {
    SCOPED_TRACE(dir.empty() ? "a fresh directory" : dir);
    std::vector<std::string> argv = {checkout_ + "/scripts/run-two-units.sh"};
    if (!dir.empty()) argv.push_back(dir);
    const TestScriptRun r = testRunScript(argv, checkout_, stubs, {{"KVR_BUILD_DIR", build_}}, false);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("refused by the test")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("; nothing started\n")) << r.err;
    EXPECT_FALSE(testFileExists(ran_)) << "the bench program ran";
    if (dir.empty()) {
      std::string fresh = testReadFile(made);
      ASSERT_NE(std::string::npos, fresh.find("/kvr-two-units.")) << fresh;
      fresh.erase(fresh.find('\n'));
      EXPECT_FALSE(testFileExists(fresh)) << fresh;
    } else {
      EXPECT_FALSE(testFileExists(sb_.path("/made"))) << r.err;
    }
  }
}
