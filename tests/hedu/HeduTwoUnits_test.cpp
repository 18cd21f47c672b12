// The two-unit bench (NetBench, kvr-two-units) runs as root in a directory
// anyone may have named: a unit directory of another user's, or a link in
// the caller's own, is refused before anything is written through it or
// run from it; kvr-two-units takes only an empty directory or one with the
// bench's mark; an earlier layout of the caller's own is laid out again
// with its files made afresh, never through a link; and what is printed
// shows the directory's name escaped, no byte of it reaching the terminal
// as it is.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netbench/NetBench.h"
#include "support/ChildRun.h"
#include "support/Sandbox.h"
#include "support/ScriptRun.h"
#include "support/ShownCases.h"
#include "support/UserChild.h"

namespace {

constexpr uid_t OTHER = 65534;

// The rule of the scripts' escapers: the same table as theirs
// (tests/ci/SourcedScripts_test.cpp).
TEST(HeduTwoUnits, ShownEscapesWhatActsOnATerminalAndKeepsOtherText) {
  for (const TestShownCase& c : testShownCases()) EXPECT_EQ(c.shows, netBenchShown(c.raw)) << c.what;
}

bool isRegular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Units' directories another user could change, each in a directory of
// its own: the layout is refused naming the directory, and nothing is
// written through what was found there.
TEST(HeduTwoUnits, ALayoutAnotherUserCouldChangeIsRefusedAndNothingWrittenThroughIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to give files to another user";
  TestSandbox sb;
  const std::string victim = sb.path("/victim"), elsewhere = sb.path("/elsewhere"), planted = sb.path("/planted");
  testWriteFile(victim, "precious\n");
  testWriteFile(planted, "#!/bin/sh\n");
  ASSERT_TRUE(testMakeDirAs(elsewhere, 0));
  ASSERT_TRUE(testMakeDirAs(elsewhere + "/others", OTHER));
  struct Case {
    const char* what;
    std::function<bool(const std::string& dir)> lay;
    const char* refused;  // below the case's directory
  };
  const Case cases[] = {
      {"another user's unit directory with a link where the hosts file goes",
       [&](const std::string& d) {
         return testMakeDirAs(d + "/npu", OTHER) && testMakeDirAs(d + "/npu/etc", OTHER) &&
                testLinkAs(victim, d + "/npu/etc/hosts", OTHER);
       },
       "npu"},
      {"another user's bin/ in the caller's unit directory, a program linked in it",
       [&](const std::string& d) {
         return testMakeDirAs(d + "/npu", 0) && testMakeDirAs(d + "/npu/bin", OTHER) &&
                testLinkAs(planted, d + "/npu/bin/DOWKE", OTHER);
       },
       "npu/bin"},
      {"a link of the caller's own in place of a unit directory",
       [&](const std::string& d) { return testLinkAs(elsewhere, d + "/npu", 0); }, "npu"},
      {"another user's link in place of the GWU's directory",
       [&](const std::string& d) { return testLinkAs(elsewhere + "/others", d + "/gwu", OTHER); }, "gwu"},
      {"a directory of the caller's that others can write",
       [&](const std::string& d) { return testMakeDirAs(d + "/npu", 0) && testMakeDirAs(d + "/npu/GW", 0, 0777); }, "npu/GW"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = sb.path("/case" + std::to_string(++n));
    ASSERT_TRUE(testMakeDirAs(dir, 0));
    ASSERT_TRUE(c.lay(dir));
    std::string why;
    NetBench bench(dir);
    EXPECT_EQ(0, bench.up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, "", &why));
    EXPECT_EQ(0u, why.rfind(dir + "/" + c.refused + ": ", 0)) << why;
    EXPECT_EQ("precious\n", testReadFile(victim));
    EXPECT_EQ((std::vector<std::string>{"others"}), testDirNames(elsewhere));
    EXPECT_TRUE(testDirNames(elsewhere + "/others").empty());
  }
}

// A second bench on the directory of an earlier one takes its layout
// again; a file of it the caller turned into a link is made afresh in the
// link's place, not written through it.
TEST(HeduTwoUnits, AnEarlierLayoutIsLaidOutAgainWithoutWritingThroughALink) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  const std::string victim = sb.path("/victim"), dir = sb.path("/units");
  testWriteFile(victim, "precious\n");
  ASSERT_TRUE(testMakeDirAs(dir, 0));
  {
    NetBench first(dir);
    ASSERT_EQ(1, first.up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, "", &why)) << why;
  }
  // Its mark, which kvr-two-units takes the directory again by.
  EXPECT_EQ("laid out by kvr-two-units\n", testReadFile(dir + "/two-units.mark"));
  EXPECT_EQ(1, netBenchDirTaken(dir, &why)) << why;
  const std::vector<std::string> files = {"npu/etc/hosts", "npu/GW/config/SYS_INFO.ini", "gwu/access.key"};
  for (const std::string& f : files) {
    ASSERT_EQ(0, unlink((dir + "/" + f).c_str())) << f;
    ASSERT_TRUE(testLinkAs(victim, dir + "/" + f, 0)) << f;
  }
  NetBench second(dir);
  ASSERT_EQ(1, second.up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, "", &why)) << why;
  EXPECT_EQ("precious\n", testReadFile(victim));
  for (const std::string& f : files) EXPECT_TRUE(isRegular(dir + "/" + f)) << f;
  EXPECT_NE(std::string::npos, testReadFile(dir + "/npu/etc/hosts").find("10.77.0.2 gwu-unit\n"));
  struct stat st;
  ASSERT_EQ(0, lstat(second.accessKeyFile(second.gwu()).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

// The units' processes search their own bin/ and the system's directories,
// never the PATH of whoever started the bench (here one that searches the
// working directory first): the board's cli, which the supervisor runs by
// name, is the unit's recording stub.
TEST(HeduTwoUnits, TheUnitsSearchTheirOwnBinAndTheSystemsDirectoriesOnly) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  const std::string dir = sb.path("/units");
  ASSERT_TRUE(testMakeDirAs(dir, 0));
  NetBench bench(dir);
  ASSERT_EQ(1, bench.up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, "", &why)) << why;
  const std::string root = bench.npu().root;
  testWriteProgram(root + "/bin/path-probe",
                   "#!/bin/sh\nprintf '%s\\n' \"$PATH\" >\"$KVR_ROOT/sim/path.seen\"\nexec cli F\n");
  const std::string callers = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (".::" + callers).c_str(), 1);
  const pid_t probe = bench.startProgram(bench.npu(), {"path-probe"});
  setenv("PATH", callers.c_str(), 1);
  ASSERT_GT(probe, 0);
  int status = -1;
  pid_t ended = 0;
  for (int i = 0; i < 1000 && (ended = waitpid(probe, &status, WNOHANG)) == 0; ++i) usleep(10 * 1000);
  if (ended == 0) {
    // Not done in 10 s: it is ended here, never left to outlive the test.
    kill(probe, SIGKILL);
    waitpid(probe, &status, 0);
    ADD_FAILURE() << "path-probe did not end within 10 s";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(root + "/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n", testReadFile(root + "/sim/path.seen"));
  EXPECT_EQ(root + "/bin/cli F\n", testReadFile(root + "/sim/stub.calls"));
}

// A process's environment as it started, NAME to value.
std::map<std::string, std::string> environOf(pid_t pid) {
  std::map<std::string, std::string> vars;
  std::istringstream env(testReadFile("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string var; std::getline(env, var, '\0');) {
    const size_t eq = var.find('=');
    if (eq != std::string::npos) vars[var.substr(0, eq)] = var.substr(eq + 1);
  }
  return vars;
}

// Whether the process is there and not a zombie.
bool running(pid_t pid) {
  const std::string stat = testReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The process running `comm` whose KVR_ROOT is root, 0 while none is.
pid_t processOf(const std::string& comm, const std::string& root) {
  DIR* d = opendir("/proc");
  pid_t found = 0;
  for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr && found == 0; e = readdir(d)) {
    const pid_t pid = pid_t(atoi(e->d_name));
    if (pid <= 0 || testReadFile("/proc/" + std::to_string(pid) + "/comm") != comm + "\n") continue;
    const auto env = environOf(pid);
    if (env.count("KVR_ROOT") != 0 && env.at("KVR_ROOT") == root && running(pid)) found = pid;
  }
  if (d != nullptr) closedir(d);
  return found;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    usleep(10 * 1000);
  }
  return true;
}

// A sleep of root's, the test's child, started with exactly env.
struct RootSleeper {
  explicit RootSleeper(std::vector<std::string> env) {
    std::vector<char*> envp;
    for (std::string& var : env) envp.push_back(&var[0]);
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("300"), nullptr};
    pid = fork();
    if (pid == 0) {
      execve("/bin/sleep", argv, envp.data());
      _exit(127);
    }
  }
  ~RootSleeper() {
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

// The units start from an empty environment with a list of their own: a
// variable of the caller's (a marker, another user's key file) reaches
// neither the supervisor nor the relay it starts, the settings the run
// command passes on do, and both carry the run's token.  Stopping the
// bench ends its units' processes and no one else's: a sleep of another
// user's that names the unit's root and even holds the token, and one of
// root's that names the root with a token made up, both live on.
TEST(HeduTwoUnits, TheUnitsGetAListedEnvironmentAndTheStopEndsOnlyTheirProcesses) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  const std::string dir = sb.path("/units");
  ASSERT_TRUE(testMakeDirAs(dir, 0));
  NetBench bench(dir);
  ASSERT_EQ(1, bench.up({KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN}, "", &why)) << why;
  const std::string root = bench.npu().root;
  const std::string theirs = sb.path("/their.key");
  testWriteFile(theirs, "0x1234\n");
  ASSERT_EQ(0, chown(theirs.c_str(), OTHER, OTHER));
  const std::vector<std::pair<std::string, std::string>> callers = {
      {"KVR_TEST_TWO_UNITS_MARKER", "caller"}, {"KVR_CFG_KEY_FILE", theirs}, {"KVR_TEPH_PASS_TICKS", "3"}};
  for (const auto& v : callers) setenv(v.first.c_str(), v.second.c_str(), 1);
  const pid_t launcher = bench.startUnit(bench.npu());
  for (const auto& v : callers) unsetenv(v.first.c_str());
  ASSERT_GT(launcher, 0);
  pid_t dowke = 0, hedu = 0;
  ASSERT_TRUE(waitUntil([&] { return (dowke = processOf("DOWKE", root)) > 0 && (hedu = processOf("HEDU", root)) > 0; },
                        20000));

  // The supervisor's environment is the list, and the caller's settings
  // of it that are set.
  const auto env = environOf(dowke);
  std::set<std::string> want = {"PATH", "KVR_ROOT", "QK_HOME", "KVR_ACCESS_KEY_FILE", "KVR_UNIT_OF_RUN",
                                "KVR_TEPH_PASS_TICKS"};
  for (const char* passed : {"KVR_TEPH_START_TICKS", "KVR_TEPH_CLI", "KVR_TEPH_CLI_PORT", "KVR_RECORD_MAX_BYTES",
                             "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "TZ"})
    if (getenv(passed) != nullptr) want.insert(passed);
  std::set<std::string> got;
  for (const auto& v : env) got.insert(v.first);
  EXPECT_EQ(want, got);
  EXPECT_EQ(root, env.at("KVR_ROOT"));
  EXPECT_EQ(root, env.at("QK_HOME"));
  EXPECT_EQ(root + "/access.key", env.at("KVR_ACCESS_KEY_FILE"));
  EXPECT_EQ(root + "/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", env.at("PATH"));
  EXPECT_EQ("3", env.at("KVR_TEPH_PASS_TICKS"));
  const std::string token = env.count("KVR_UNIT_OF_RUN") != 0 ? env.at("KVR_UNIT_OF_RUN") : "";
  const std::string ours = std::to_string(getpid()) + ".";
  ASSERT_EQ(0u, token.rfind(ours, 0)) << token;
  EXPECT_GE(token.size(), ours.size() + 32) << token;
  EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef", ours.size())) << token;
  // The relay inherits it from its supervisor.
  const auto relays = environOf(hedu);
  EXPECT_EQ(0u, relays.count("KVR_TEST_TWO_UNITS_MARKER"));
  EXPECT_EQ(0u, relays.count("KVR_CFG_KEY_FILE"));
  EXPECT_EQ(token, relays.count("KVR_UNIT_OF_RUN") != 0 ? relays.at("KVR_UNIT_OF_RUN") : "");

  const std::vector<std::string> strangers = {"KVR_ROOT=" + root, "KVR_UNIT_OF_RUN=" + token};
  TestUserChild theirSleep(OTHER, [&strangers](int report, int) {
    std::vector<std::string> env = strangers;
    std::vector<char*> envp;
    for (std::string& var : env) envp.push_back(&var[0]);
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("300"), nullptr};
    const std::string pid = std::to_string(getpid()) + "\n";
    if (write(report, pid.data(), pid.size()) == ssize_t(pid.size())) execve("/bin/sleep", argv, envp.data());
  });
  const std::string reported = theirSleep.read(2, 5000);
  const pid_t theirs_pid = pid_t(atoi(reported.c_str()));
  ASSERT_GT(theirs_pid, 0) << reported;
  RootSleeper rootSleep({"KVR_ROOT=" + root, "KVR_UNIT_OF_RUN=" + ours + std::string(32, '0')});
  ASSERT_GT(rootSleep.pid, 0);
  for (pid_t sleeper : {theirs_pid, rootSleep.pid})
    ASSERT_TRUE(waitUntil([&] { return testReadFile("/proc/" + std::to_string(sleeper) + "/comm") == "sleep\n"; },
                          5000));

  bench.down();
  EXPECT_TRUE(waitUntil([&] { return !running(dowke) && !running(hedu); }, 10000)) << "the unit lives on";
  EXPECT_TRUE(running(theirs_pid)) << "another user's process was ended";
  EXPECT_TRUE(running(rootSleep.pid)) << "a process of root's the bench did not start was ended";
}

// kvr-two-units, built beside the programs it runs (<build>/sim).
std::string twoUnitsBin() {
  const std::string dowke = KVR_DOWKE_BIN;
  return dowke.substr(0, dowke.rfind("/blocks/")) + "/sim/kvr-two-units";
}

// kvr-two-units started on dir with its standard output and error on a
// pipe read into *out until it ends; once the units are up, it is stopped
// as Ctrl-C does.  Its exit status; -1 when it was not done within ms (it
// is stopped then as well) or had to be killed.
int runTwoUnits(const std::string& dir, int ms, std::string* out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // A test that dies stops the units as Ctrl-C would.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(126);
    const std::string bin = twoUnitsBin();
    execl(bin.c_str(), bin.c_str(), dir.c_str(), KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN, nullptr);
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool signalled = false, open = true, late = false;
  while (open) {
    if (!signalled && out->find("Ctrl-C stops both units.\n") != std::string::npos) {
      kill(pid, SIGTERM);
      signalled = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Past its time it is still stopped as Ctrl-C does, so its units end with it.
      if (!signalled) kill(pid, SIGTERM);
      late = true;
      break;
    }
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) out->append(buf, size_t(n));
    open = n > 0;
  }
  close(fds[0]);
  int status = 0;
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50 * 1000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    // Killed, it took nothing down: its namespaces are named by its pid.
    for (const char* unit : {"kvrnpu", "kvrgwu"}) netBenchRun({"ip", "netns", "del", unit + std::to_string(pid)});
    return -1;
  }
  return !late && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory named with a window title, a screen clear, a right-to-left
// override and the CSI (as a C1 control and as a lone byte): every line
// kvr-two-units prints names it escaped, on a run that comes up and stops
// and on a start refused for another user's unit directory, which lays out
// nothing there and writes nothing through that user's link.
TEST(HeduTwoUnits, TheDirectorysNameIsPrintedEscaped) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  const std::string name = TEST_ODD_NAME;
  const std::string shown = TEST_ODD_NAME_SHOWN;
  {
    SCOPED_TRACE("a run");
    const std::string dir = sb.path("/up/" + name);
    testMakeDirs(dir);
    std::string out;
    EXPECT_EQ(0, runTwoUnits(dir, 60000, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("logs in " + sb.path("/up/") + shown + "/npu/GW/log\n")) << out;
    EXPECT_NE(std::string::npos, out.find("their files stay in " + sb.path("/up/") + shown + "\n")) << out;
    EXPECT_EQ("", testRawBytes(out)) << out;
    // The setting to paste names the key file as one shell word, which is
    // its name again when pasted and runs nothing of it.
    const std::string word = "$'" + sb.path("/up/") + shown + "/npu/access.key'";
    EXPECT_NE(std::string::npos, out.find("KVR_ACCESS_KEY_FILE=" + word + " (and the GWU's copy)\n")) << out;
    std::string pasted;
    EXPECT_EQ(0, testRunStdout("/bin/bash", {"-c", "printf '%s' " + word}, sb.root(), &pasted));
    EXPECT_EQ(dir + "/npu/access.key", pasted);
  }
  {
    SCOPED_TRACE("a refused start");
    const std::string dir = sb.path("/refused/" + name), victim = sb.path("/victim");
    testMakeDirs(dir);
    testWriteFile(victim, "precious\n");
    ASSERT_TRUE(testMakeDirAs(dir + "/npu", OTHER));
    ASSERT_TRUE(testMakeDirAs(dir + "/npu/etc", OTHER));
    ASSERT_TRUE(testLinkAs(victim, dir + "/npu/etc/hosts", OTHER));
    std::string out;
    EXPECT_EQ(1, runTwoUnits(dir, 30000, &out)) << out;
    EXPECT_NE(std::string::npos, out.find(": " + sb.path("/refused/") + shown + ": neither empty nor laid out before"))
        << out;
    EXPECT_EQ(1u, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_EQ("", testRawBytes(out)) << out;
    EXPECT_EQ("precious\n", testReadFile(victim));
    EXPECT_FALSE(testFileExists(dir + "/npu/GW")) << "laid out in another user's directory";
  }
}

// The processes carrying a bench's token of the run (KVR_UNIT_OF_RUN),
// zombies left out.
std::vector<pid_t> pidsCarrying(const std::string& token) {
  std::vector<pid_t> found;
  DIR* d = opendir("/proc");
  for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    const pid_t pid = pid_t(atoi(e->d_name));
    if (pid <= 0 || !running(pid)) continue;
    const auto env = environOf(pid);
    if (env.count("KVR_UNIT_OF_RUN") != 0 && env.at("KVR_UNIT_OF_RUN") == token) found.push_back(pid);
  }
  if (d != nullptr) closedir(d);
  return found;
}

// Whether a process other than a zombie is in the namespace (a link of
// /proc/<pid>/ns, "net:[4026...]").
bool anyIn(const std::string& kind, const std::string& ns) {
  bool found = false;
  DIR* d = opendir("/proc");
  for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr && !found; e = readdir(d)) {
    const pid_t pid = pid_t(atoi(e->d_name));
    char link[256];
    const ssize_t n =
        pid > 0 ? readlink(("/proc/" + std::to_string(pid) + "/ns/" + kind).c_str(), link, sizeof link) : -1;
    found = n > 0 && std::string(link, size_t(n)) == ns && running(pid);
  }
  if (d != nullptr) closedir(d);
  return found;
}

std::string nsOf(pid_t pid, const std::string& kind) {
  char link[256];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/ns/" + kind).c_str(), link, sizeof link);
  return n > 0 ? std::string(link, size_t(n)) : "";
}

// A bench killed with its whole process group (SIGKILL, as a killed
// run-two-units.sh is) leaves its units to its keeper: within seconds no
// process of theirs is left, nor any in their network namespaces, whose
// names are gone (the bench runs in the test's mount namespace), the directory's
// lock the bench was started with (run-two-units.sh's, on fd 6) is held
// until the last of them has ended and by none of them, and the directory
// runs again.
TEST(HeduTwoUnits, ABenchKilledLeavesItsUnitsToAKeeperThatStopsThemAndThenFreesTheDirectory) {
  std::string why;
  if (!NetBench::available(&why)) GTEST_SKIP() << "two-unit namespace bench skipped: " << why;
  TestSandbox sb;
  const std::string dir = sb.path("/units");
  ASSERT_TRUE(testMakeDirAs(dir, 0));
  const int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(0, flock(lock, LOCK_EX | LOCK_NB));
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  const pid_t bench = fork();
  if (bench == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0 || dup2(lock, 6) < 0) _exit(126);
    const std::string bin = twoUnitsBin();
    execl(bin.c_str(), bin.c_str(), dir.c_str(), KVR_DOWKE_BIN, KVR_HEDU_BIN, KVR_SIM_PROBE_BIN, nullptr);
    _exit(127);
  }
  ASSERT_GT(bench, 0);
  setpgid(bench, bench);
  close(fds[1]);
  close(lock);
  std::string out;
  const bool up = waitUntil(
      [&] {
        pollfd p = {fds[0], POLLIN, 0};
        char buf[4096];
        ssize_t n = poll(&p, 1, 0) > 0 ? read(fds[0], buf, sizeof buf) : 0;
        if (n > 0) out.append(buf, size_t(n));
        return out.find("Ctrl-C stops both units.\n") != std::string::npos || n < 0;
      },
      60000);
  pid_t npu = 0, gwu = 0;
  const bool found = up && waitUntil([&] {
    return (npu = processOf("DOWKE", dir + "/npu")) > 0 && (gwu = processOf("DOWKE", dir + "/gwu")) > 0;
  }, 20000);
  const auto env = found ? environOf(npu) : std::map<std::string, std::string>();
  const std::string token = env.count("KVR_UNIT_OF_RUN") != 0 ? env.at("KVR_UNIT_OF_RUN") : "";
  const std::string npuNet = nsOf(npu, "net"), gwuNet = nsOf(gwu, "net");
  const std::vector<std::string> names = {"kvrnpu" + std::to_string(bench), "kvrgwu" + std::to_string(bench)};
  kill(-bench, SIGKILL);
  waitpid(bench, nullptr, 0);
  close(fds[0]);
  ASSERT_TRUE(up) << out;
  ASSERT_TRUE(found) << out;
  ASSERT_FALSE(token.empty());
  ASSERT_FALSE(npuNet.empty() || gwuNet.empty());
  EXPECT_NE(nsOf(getpid(), "net"), npuNet);
  // Each look takes the lock first: once it is free, nothing of the units
  // may be left.
  bool freed = false;
  const bool gone = waitUntil([&] {
    const int again = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    freed = again >= 0 && flock(again, LOCK_EX | LOCK_NB) == 0;
    if (again >= 0) close(again);
    const bool left = !pidsCarrying(token).empty() || anyIn("net", npuNet) || anyIn("net", gwuNet) ||
                      testFileExists("/run/netns/" + names[0]) || testFileExists("/run/netns/" + names[1]);
    EXPECT_FALSE(freed && left) << "the directory was free while something of the units was left";
    return freed && !left;
  }, 30000);
  EXPECT_TRUE(gone) << "left: " << pidsCarrying(token).size() << " processes of the run; the lock "
                    << (freed ? "free" : "held");
  // What a failure left is ended here.
  for (pid_t p : pidsCarrying(token)) kill(p, SIGKILL);
  for (const std::string& name : names)
    if (testFileExists("/run/netns/" + name)) netBenchRun({"ip", "netns", "del", name});
  std::string again;
  EXPECT_EQ(0, runTwoUnits(dir, 60000, &again)) << again;
}

// kvr-two-units judges the directory itself, as the script does first: one
// of the caller's own files that the bench did not lay out (no mark of its
// own, the sample unit's) is refused in one line naming it, nothing in it
// written, nothing started.  Judged before anything needs root.
TEST(HeduTwoUnits, TheBenchProgramRefusesADirectoryItDidNotLayOutAndWritesNothingThere) {
  TestSandbox sb;
  const std::string hosts = "127.0.0.1 localhost\n10.1.2.3 printer\n", sysInfo = "[my own system]\n";
  for (const char* sampleMark : {"", "laid out by kvr-sample-unit\n"}) {
    SCOPED_TRACE(sampleMark);
    const std::string dir = sb.path(*sampleMark != '\0' ? "/sample" : "/mine");
    testMakeDirs(dir + "/npu/etc");
    testMakeDirs(dir + "/npu/GW/config");
    testWriteFile(dir + "/npu/etc/hosts", hosts);
    testWriteFile(dir + "/npu/GW/config/SYS_INFO.ini", sysInfo);
    if (*sampleMark != '\0') {
      testMakeDirs(dir + "/sim");
      testWriteFile(dir + "/sim/sample-unit.mark", sampleMark);
    }
    const std::vector<std::string> names = testDirNames(dir), npu = testDirNames(dir + "/npu");
    std::string out;
    EXPECT_EQ(1, runTwoUnits(dir, 30000, &out)) << out;
    EXPECT_EQ(twoUnitsBin() + ": " + dir + ": neither empty nor laid out before (no " + dir +
                  "/two-units.mark): refused, as the layout would overwrite what is there; nothing started\n",
              out);
    EXPECT_EQ(hosts, testReadFile(dir + "/npu/etc/hosts"));
    EXPECT_EQ(sysInfo, testReadFile(dir + "/npu/GW/config/SYS_INFO.ini"));
    EXPECT_EQ(names, testDirNames(dir)) << "written in a refused directory";
    EXPECT_EQ(npu, testDirNames(dir + "/npu")) << "written in a refused directory";
    EXPECT_EQ((std::vector<std::string>{"hosts"}), testDirNames(dir + "/npu/etc"));
    EXPECT_EQ((std::vector<std::string>{"SYS_INFO.ini"}), testDirNames(dir + "/npu/GW/config"));
  }
}

}  // namespace
