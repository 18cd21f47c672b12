// The default signal policy seen from outside: a child process installs it
// and runs its loop, the test signals the child and looks at how it ended,
// what it reported back through a pipe, its log and its critical-error file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "sk/SkTestLog.h"
#include "sk/SkWorld.h"

namespace {

// The child's end of the report pipe.
int reportFd = -1;

void report(char c) {
  if (write(reportFd, &c, 1) != 1) _exit(92);
}

struct ChildOptions {
  std::string path;               // PATH of the child, when not empty
  std::string tz;                 // TZ of the child, when not empty
  std::function<void()> beforeInit;  // runs in the child before the world starts
};

class SkSignalPolicy : public SkLogTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (events_ >= 0) close(events_);
  }

  // A child that installs the policy with its world, lets setup register
  // what it needs, reports 'R' and runs the loop.
  void startChild(const std::function<void()>& setup, const ChildOptions& opt = ChildOptions()) {
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ends[0]);
      reportFd = ends[1];
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      if (!opt.path.empty()) setenv("PATH", opt.path.c_str(), 1);
      if (!opt.tz.empty()) setenv("TZ", opt.tz.c_str(), 1);
      tzset();
      if (opt.beforeInit) opt.beforeInit();
      static char name[] = "/usr/bin/sksigtest";
      static char* argv[] = {name, nullptr};
      static SkWorld world(1, argv);
      if (SkWorld::init(1, 16, 10, 16, 10, 100, 0, 0, 0) != 1) _exit(90);
      setup();
      report('R');
      SkWorld::sRun();
      _exit(91);
    }
    close(ends[1]);
    pid_ = pid;
    events_ = ends[0];
    // What the set-up reported comes ahead of the ready byte.
    setupEvents_.clear();
    for (std::string e = events(1); e != "R"; e = events(1)) {
      ASSERT_EQ(1u, e.size()) << "child not ready: " << setupEvents_;
      setupEvents_ += e;
    }
  }

  // The next n bytes the child reports (fewer when it goes quiet for 5 s).
  std::string events(size_t n) {
    std::string got;
    while (got.size() < n) {
      struct pollfd p = {events_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      char buf[64];
      ssize_t r = read(events_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, size_t(r));
    }
    return got;
  }

  // Everything reported until the child closed its end.
  std::string remainingEvents() {
    std::string got;
    char buf[64];
    for (ssize_t r; (r = read(events_, buf, sizeof buf)) > 0;) got.append(buf, size_t(r));
    return got;
  }

  void signalChild(int sigNo) { ASSERT_EQ(0, kill(pid_, sigNo)); }

  bool childAlive() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The child's wait status; a child still running after 10 s is killed
  // and fails the test.
  int waitChild() {
    int status = 0;
    auto start = std::chrono::steady_clock::now();
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
        ADD_FAILURE() << "child did not end";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    return status;
  }

  // Waits up to 5 s for a log line that ends with text.
  bool logSoonEnds(const std::string& text) {
    for (int i = 0; i < 2500; ++i) {
      if (countEnding(text) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // A stack tool in the sandbox that prints two lines about its argument.
  std::string makeStubTool() {
    std::string dir = box_.makeDir("/stubs");
    std::string tool = dir + "/pstack";
    testWriteFile(tool, "#!/bin/sh\necho \"stub stack of $1\"\necho \"#1 frame\"\n");
    chmod(tool.c_str(), 0755);
    return dir;
  }

  std::string critLog() const { return box_.path("/tmp/XCRITLOG"); }

  // The index of the first log line that contains part, -1 for none.
  int lineIndex(const std::string& part) const {
    std::vector<std::string> lines = logLines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(part) != std::string::npos) return int(i);
    return -1;
  }

  pid_t pid_ = -1;
  int events_ = -1;
  std::string setupEvents_;
};

// Clean-up functions report their priority and kind: '1' read 0, '2' read
// 1, '3' write 0, '4' write 1; 'Z' a sensor that must not be cleaned up.
void cleanRd0(SkSensorRdFd*) { report('1'); }
void cleanRd1(SkSensorRdFd*) { report('2'); }
void cleanWr0(SkSensorWrFd*) { report('3'); }
void cleanWr1(SkSensorWrFd*) { report('4'); }
void cleanDropped(SkSensorRdFd*) { report('Z'); }
void noRead(SkSensorRdFd*) {}
void noWrite(SkSensorWrFd*) {}

void registerCleanUpSensors() {
  int a[2], b[2], c[2];
  if (pipe(a) != 0 || pipe(b) != 0 || pipe(c) != 0) _exit(93);
  // Registered out of the order in which the clean-up walks them.
  SkSensorWrFd w1(noWrite, b[1], 1, nullptr, cleanWr1);
  SkSensorRdFd r1(noRead, a[0], 1, nullptr, cleanRd1);
  SkSensorWrFd w0(noWrite, a[1], 0, nullptr, cleanWr0);
  SkSensorRdFd r0(noRead, b[0], 0, nullptr, cleanRd0);
  SkSensorRdFd bare(noRead, b[0], 1, nullptr, nullptr);
  w1.mEnabled = 0;
  w0.mEnabled = 0;
  if (!SkWorld::sRegisterWr(&w1) || !SkWorld::sRegisterRd(&r1) || !SkWorld::sRegisterWr(&w0) ||
      !SkWorld::sRegisterRd(&r0) || !SkWorld::sRegisterRd(&bare))
    _exit(94);
  // Its descriptor goes bad: the first wait fails and the loop drops it.
  SkSensorRdFd dropped(noRead, c[0], 0, nullptr, cleanDropped);
  if (!SkWorld::sRegisterRd(&dropped)) _exit(94);
  close(c[0]);
}

TEST_F(SkSignalPolicy, EndSignalsRunTheLiveCleanUpFunctionsAndExitZero) {
  const struct {
    int sigNo;
    const char* line;
  } cases[] = {
      {SIGHUP, "SkWorld::sDoCleanUp Caught Signal HUP=1"},
      {SIGINT, "SkWorld::sDoCleanUp Caught Signal INT=2"},
      {SIGTERM, "SkWorld::sDoCleanUp Caught Signal TERM=15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    clearLog();
    startChild(registerCleanUpSensors);
    signalChild(c.sigNo);
    int status = waitChild();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("1234", remainingEvents());
    EXPECT_EQ(1, countEnding(c.line));
    close(events_);
    events_ = -1;
  }
}

void onUsr1(SkSensorSig*) { report('U'); }
void onTerm(SkSensorSig*) { report('T'); }
void onRt40(SkSensorSig*) { report('H'); }

TEST_F(SkSignalPolicy, RegisteredSensorsReplaceThePolicyOfTheirSignal) {
  startChild([] {
    SkSensorSig usr1(onUsr1, SIGUSR1, 0), term(onTerm, SIGTERM, 0), rt40(onRt40, 40, 0);
    if (!SkWorld::sRegisterSig(&usr1) || !SkWorld::sRegisterSig(&term) || !SkWorld::sRegisterSig(&rt40)) _exit(94);
  });
  // Each delivery is handled before the next is sent: equal signals pending
  // at once would merge into one.
  for (int sigNo : {SIGUSR1, SIGUSR1, SIGTERM, 40, 40}) {
    signalChild(sigNo);
    ASSERT_EQ(1u, events(1).size()) << sigNo;
  }
  EXPECT_TRUE(childAlive());
  signalChild(SIGINT);
  int status = waitChild();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // A signal 40 sensor has no mask bit: after each delivery the loop applies
  // the policy, which leaves the handler (one line at start, one per delivery).
  EXPECT_EQ(3, countEnding("SkWorld::useDefaultSignalHandler Unregister signal(40)"));
  EXPECT_EQ(0, countContaining("Caught Signal TERM"));
  EXPECT_EQ(1, countEnding("SkWorld::sDoCleanUp Caught Signal INT=2"));
}

void onIll(SkSensorSig*) { report('I'); }
void trapOnUsr1(SkSensorSig*) { __builtin_trap(); }

// An illegal instruction would be raised again as soon as a handler
// returned; with a sensor on SIGILL the process still ends by the signal
// instead of spinning.  A SIGILL sent by kill goes to the sensor.
TEST_F(SkSignalPolicy, ProcessorFaultEndsTheProcessDespiteASensorKillStillReachesIt) {
  startChild([] {
    SkSensorSig ill(onIll, SIGILL, 0), usr1(trapOnUsr1, SIGUSR1, 0);
    if (!SkWorld::sRegisterSig(&ill) || !SkWorld::sRegisterSig(&usr1)) _exit(94);
  });
  signalChild(SIGILL);
  EXPECT_EQ("I", events(1));
  signalChild(SIGUSR1);
  int status = waitChild();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGILL, WTERMSIG(status));
}

TEST_F(SkSignalPolicy, FirstPipeIsLoggedAndLaterOnesIgnored) {
  startChild([] {});
  signalChild(SIGPIPE);
  ASSERT_TRUE(logSoonEnds("SkWorld::sDoIgnore Caught Signal PIPE=13"));
  signalChild(SIGPIPE);
  signalChild(SIGPIPE);
  EXPECT_TRUE(childAlive());
  signalChild(SIGTERM);
  int status = waitChild();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(1, countContaining("PIPE=13"));
}

// How the child finds each signal: D default, I ignored, P a policy handler
// that hands the signal to the loop, M the stack record, S the sensors'
// handler, - not to be asked (the C library keeps 32 and 33 for itself).
std::string dispositions() {
  std::string out;
  for (int sigNo = 1; sigNo <= 64; ++sigNo) {
    struct sigaction now;
    if (sigaction(sigNo, nullptr, &now) != 0) {
      out += '-';
      continue;
    }
    if ((now.sa_flags & SA_SIGINFO) != 0)
      out += now.sa_sigaction == SkWorld::sFaultHandler ? 'S' : 'P';
    else if (now.sa_handler == SIG_DFL)
      out += 'D';
    else if (now.sa_handler == SIG_IGN)
      out += 'I';
    else if (now.sa_handler == SkWorld::sMakeCore)
      out += 'M';
    else if (now.sa_handler == SkWorld::sSignalHandler)
      out += 'S';
    else
      out += 'P';
  }
  return out;
}

void reportText(const std::string& text) {
  for (char c : text) report(c);
}

void noSignal(SkSensorSig*) {}

TEST_F(SkSignalPolicy, InstallsThePolicyOnEveryNumberAndLeavesTheOthers) {
  ChildOptions opt;
  // Every number is ignored first, so "left as it was" shows as I.
  opt.beforeInit = [] {
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    for (int sigNo = 1; sigNo <= 64; ++sigNo) sigaction(sigNo, &ignore, nullptr);
  };
  startChild(
      [] {
        reportText(dispositions());
        SkSensorSig usr1(noSignal, SIGUSR1, 0), term(noSignal, SIGTERM, 0);
        if (!SkWorld::sRegisterSig(&usr1) || !SkWorld::sRegisterSig(&term)) _exit(94);
        reportText(dispositions());
      },
      opt);
  //                         1...5...9...13..16, 17 to 30 default, 31 SYS, 32 and 33, 34 to 64
  std::string policy = std::string("PPMMDMMMDIMIPDPI") + std::string(14, 'D') + "M--" + std::string(31, 'I');
  ASSERT_EQ(128u, setupEvents_.size());
  EXPECT_EQ(policy, setupEvents_.substr(0, 64));
  std::string registered = policy;
  registered[SIGUSR1 - 1] = 'S';
  registered[SIGTERM - 1] = 'S';
  EXPECT_EQ(registered, setupEvents_.substr(64));
  // What the policy started from: the full mask (every number but the two
  // the C library keeps for itself) and SIGSEGV ignored (its flags are the
  // C library's).
  EXPECT_EQ(1, countEnding("SYSTEM DEF sa.sa_mask=0x7fffffff"));
  EXPECT_EQ(1, countContaining("sa.sa_handler()=0x1 sa.sa_sigaction()=0x1 sa.sa_mask=0x0 sa.sa_flags=0x"));
  EXPECT_EQ(1, countEnding("SkWorld::useDefaultSignalHandler Unregister signal(10)"));
  EXPECT_EQ(1, countEnding("SkWorld::useDefaultSignalHandler Unregister signal(64)"));
  EXPECT_EQ(0, countEnding("SkWorld::useDefaultSignalHandler Unregister signal(15)"));
}

// The expected "MMDD_hh:mm" of a time in the zone UTC-5 (five hours east).
std::string eastFiveMinute(time_t t) {
  t += 5 * 3600;
  struct tm parts;
  gmtime_r(&t, &parts);
  char text[16];
  strftime(text, sizeof text, "%m%d_%H:%M", &parts);
  return text;
}

TEST_F(SkSignalPolicy, FatalSignalsAppendAStackRecordAndEndByTheSignal) {
  const struct {
    int sigNo;
    const char* name;
  } cases[] = {{SIGSEGV, "SEGV=11"}, {SIGABRT, "ABRT=6"}, {SIGQUIT, "QUIT=3"}, {SIGILL, "ILL=4"},
               {SIGBUS, "BUS=7"},    {SIGFPE, "FPE=8"},   {SIGSYS, "SYS=31"}};
  ChildOptions opt;
  opt.path = makeStubTool();
  opt.tz = "UTC-5";
  const std::string earlier = "0101_00:00:00.0000\n         earlier\n\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    testWriteFile(critLog(), earlier);
    time_t before = time(nullptr);
    startChild([] {}, opt);
    pid_t child = pid_;
    signalChild(c.sigNo);
    int status = waitChild();
    time_t after = time(nullptr);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(c.sigNo, WTERMSIG(status));

    std::string text = testReadFile(critLog());
    ASSERT_EQ(0u, text.rfind(earlier, 0)) << text;
    std::string record = text.substr(earlier.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(record, m, std::regex(R"((\d{4}_\d\d:\d\d):\d\d\.\d{4}\n([\s\S]*))"))) << record;
    EXPECT_TRUE(m[1] == eastFiveMinute(before) || m[1] == eastFiveMinute(after)) << m[1];
    std::string stack = "         stub stack of " + std::to_string(child) + "\n         #1 frame\n";
    EXPECT_EQ(stack + "\n", m[2].str());

    std::string tool = opt.path + "/pstack";
    int caught = lineIndex(std::string("SkWorld::sMakeCore Caught Signal ") + c.name);
    int available = lineIndex("SkWorld::sMakeCore available [" + tool + " " + std::to_string(child) + "]");
    int dfl = lineIndex(std::string("SkWorld::sMakeCore set SIG_DFL for Signal ") + c.name);
    EXPECT_TRUE(caught >= 0 && available > caught && dfl > available) << caught << " " << available << " " << dfl;
    EXPECT_EQ(1, countEnding("stub stack of " + std::to_string(child)));
    close(events_);
    events_ = -1;
  }
}

TEST_F(SkSignalPolicy, WithoutTheStackToolNoRecordAndTheSameEnd) {
  ChildOptions opt;
  opt.path = box_.makeDir("/empty");
  startChild([] {}, opt);
  signalChild(SIGSEGV);
  int status = waitChild();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  EXPECT_FALSE(testFileExists(critLog()));
  EXPECT_EQ(1, countEnding("SkWorld::sMakeCore [" + box_.path("/usr/bin/pstack") + "] file not find"));
  EXPECT_EQ(1, countEnding("SkWorld::sMakeCore set SIG_DFL for Signal SEGV=11"));
}

TEST_F(SkSignalPolicy, ACritLogAboveTenMillionBytesMovesToOldFirst) {
  ChildOptions opt;
  opt.path = makeStubTool();
  const struct {
    off_t size;
    bool moved;
  } cases[] = {{10000000, false}, {10000001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    testWriteFile(critLog() + ".old", "older\n");
    testWriteFile(critLog(), "big\n");
    ASSERT_EQ(0, truncate(critLog().c_str(), c.size));
    startChild([] {}, opt);
    signalChild(SIGSEGV);
    int status = waitChild();
    ASSERT_TRUE(WIFSIGNALED(status));
    close(events_);
    events_ = -1;
    long size = testFileSize(critLog());
    if (c.moved) {
      EXPECT_EQ(long(c.size), testFileSize(critLog() + ".old"));
      EXPECT_GT(size, 0);
      EXPECT_LT(size, 200);
      EXPECT_TRUE(std::regex_search(testReadFile(critLog()), std::regex(R"(^\d{4}_)")));
    } else {
      EXPECT_EQ("older\n", testReadFile(critLog() + ".old"));
      EXPECT_GT(size, long(c.size));
    }
  }
}

TEST_F(SkSignalPolicy, ACritLogThatIsALinkIsNotFollowed) {
  ChildOptions opt;
  opt.path = makeStubTool();
  std::string target = box_.path("/target");
  testWriteFile(target, "keep\n");
  ASSERT_EQ(0, symlink(target.c_str(), critLog().c_str()));
  startChild([] {}, opt);
  signalChild(SIGSEGV);
  int status = waitChild();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));
  EXPECT_EQ("keep\n", testReadFile(target));
  EXPECT_EQ(1, countEnding("SkWorld::sMakeCore file access error [" + critLog() + "]"));
}

TEST(SkSignalName, ShortNamesAndUnknownNumbers) {
  const struct {
    int sigNo;
    const char* name;
  } cases[] = {{1, "HUP"},   {2, "INT"},     {3, "QUIT"},    {6, "ABRT"},  {9, "KILL"},  {11, "SEGV"}, {13, "PIPE"},
               {15, "TERM"}, {16, "UNKNOWN"}, {17, "CHLD"},  {19, "STOP"}, {20, "UNKNOWN"}, {21, "TTIN"},
               {24, "XCPU"}, {25, "UNKNOWN"}, {26, "VTALRM"}, {29, "IO"},  {30, "PWR"},   {31, "SYS"},
               {32, "UNKNOWN"}, {64, "UNKNOWN"}, {65, "UNKNOWN"}, {0, "UNKNOWN"}, {-3, "UNKNOWN"}};
  for (const auto& c : cases) {
    char buf[SK_SIG_NAME_SIZE + 1];
    memset(buf, '#', sizeof buf);
    SkWorld::sSignalName(c.sigNo, buf);
    EXPECT_STREQ(c.name, buf) << c.sigNo;
    EXPECT_EQ('#', buf[SK_SIG_NAME_SIZE]) << c.sigNo;  // nothing past the 8 bytes
  }
}

TEST(SkSignalBlock, BlockTwiceUnblockOnceRestoresTheMask) {
  sigset_t before, during, after;
  ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &before));
  EXPECT_EQ(1, SkWorld::sBlockSignals());
  EXPECT_EQ(0, SkWorld::sBlockSignals());
  ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &during));
  for (int sigNo : {SIGHUP, SIGINT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD, SIGIO})
    EXPECT_EQ(1, sigismember(&during, sigNo)) << sigNo;
  EXPECT_EQ(sigismember(&before, SIGTERM), sigismember(&during, SIGTERM));
  EXPECT_EQ(1, SkWorld::sUnblockSignals());
  EXPECT_EQ(0, SkWorld::sUnblockSignals());
  ASSERT_EQ(0, pthread_sigmask(SIG_SETMASK, nullptr, &after));
  for (int sigNo = 1; sigNo <= 64; ++sigNo) EXPECT_EQ(sigismember(&before, sigNo), sigismember(&after, sigNo)) << sigNo;
}

}  // namespace
