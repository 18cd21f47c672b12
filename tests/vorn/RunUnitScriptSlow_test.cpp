// The run command as its user meets it: scripts/run-unit.sh lays out the
// sample unit on ports of this test, starts DOWKE detached and follows the
// logs; a killed block comes back and finishes its start-up, a crashed one
// leaves its stack record, the relay drops a card message for it while it
// is down and delivers the next one, quick kills make the supervisor give
// up, a closed terminal leaves nothing running, and a second run refuses
// to start over the first.  Two units run side by side, each in an IPC
// namespace of its own and with RTP ports of its own, each carrying a
// call, say when they are up and leave no queues; on the
// machine's IPC a queue key in use stops a start.  The terminal shows WARN
// lines and above as they are written, but for the routine ones (a healthy
// start shows none), and a fake that ends.  Many processes named DOWKE of a
// root refuse a start each time, and the hang-up test passes under nohup.
// The supervisor is waited for until it leads a session of its own, and a
// start that finds none says which processes named DOWKE it passed over,
// and ends them.
// Options, refusals and a damaged log-level file stop a start before
// anything is made; a reader of a piped run that goes stops the unit, a start again
// is up on its own lines, and --stop ends a unit whose run was killed.
// --stop from a second command leaves the run's terminal as Ctrl-C does:
// no line of the stop, the machine's pids, nothing after its last line.
// Without a PID namespace the start says so, and a SIGKILL of the run
// still ends the unit and its queues, and leaves its terminal at once; the
// keeper of a run that ended cleanly or was killed ends nothing of a unit
// started anew by the root's old name once the root moved, and --stop ends
// only what the run its state names started.  A root moved while the stop
// waits for the supervisor has the unit killed at once.
// Every root the run makes has mode 0755.  The tests that look into the
// unit's PID namespace skip where none can be made.  The help of a unit
// not up names files that are there.
// Another user's socket bound without listening refuses a start on the
// machine's network and never meets a unit in its own; two units of a user
// without root run side by side on the default ports, each in namespaces of
// its own, which --exec enters.
// Another user's symbolic link at or on the way to a root is refused by
// the start, --stop and --exec, its target left as it was; a port holder's
// name reaches the terminal with its escape codes escaped.
// A root the unit could not carry by its name (":", a newline, too long),
// or that is not apart from the checkout, is refused before anything is
// made, and an existing root of the caller's own files before anything is
// written in it; a root named with a blank comes up, on a PATH of its own
// whose board programs are the root's recording stubs.
// The layout keeps an edited log-level file and moves another edited file
// aside.  The unit's relay is the relay block HEDU; the
// configuration block WIRL and the call block PELVA are fake blocks of the
// NPU behind its link, whose fake NPU end records the link in EHEDU.jsonl.
//
// The script runs in a process group of its own and dies with the test
// program (its parent-death signal), and the unit with it: the unit lives
// in a PID namespace that ends with the script, whatever ends the test.
// A test claims its RTP range as it claims its ports.  The unit's processes
// are found by the KVR_ROOT in their environment, so tests can run side by
// side.
#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <climits>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "RunUnitCommand.h"
#include "VornUnit.h"
#include "support/ChildRun.h"
#include "support/PosixAcl.h"
#include "support/PrivateIpc.h"
#include "support/ScriptRun.h"

using namespace vorntest;

namespace {

// The test program's mask for one test: the run and what it starts inherit
// it.
class MaskFor {
 public:
  explicit MaskFor(mode_t mask) : old_(umask(mask)) {}
  ~MaskFor() { umask(old_); }

 private:
  mode_t old_;
};

// The test program's working directory for one test: the run inherits it.
class InDir {
 public:
  explicit InDir(const std::string& dir) : old_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(0, chdir(dir.c_str())) << dir;
  }
  ~InDir() {
    EXPECT_EQ(0, fchdir(old_));
    close(old_);
  }

 private:
  int old_;
};

class RunUnitScriptTest : public VornUnitTest {
 protected:
  // What a start of the unit, or a restart of one of its processes, is
  // allowed on a slow machine (sanitizers, two busy cores): these are
  // waits for the start, not measures of its speed.
  static constexpr int kStartMs = 300000;
  // What a run of the command that starts no unit (a refusal, --stop, the
  // steps of --exec before it enters) is allowed.
  static constexpr int kRunMs = 90000;
  // What the end of a running unit's run is allowed once it is told to
  // stop: its own stop kills what is left after 30 s.
  static constexpr int kStopMs = 60000;

  // The test and the units it starts have IPC of their own: a unit without
  // root takes the IPC it finds, and tests run side by side.
  // The sandbox root is a unit's as an earlier run left it (its layout's
  // mark): the tests keep their own files beside the unit's there (what
  // the run writes, stand-in builds), which a root not laid out before
  // may not hold.
  void SetUp() override {
    VornUnitTest::SetUp();
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    markLaidOut(sb_.root());
  }
  // A root as an earlier run's layout left it: its mark.
  static void markLaidOut(const std::string& root) {
    testMakeDirs(root + "/sim");
    testWriteFile(root + SAMPLE_LAYOUT_MARK, SAMPLE_LAYOUT_MARK_TEXT);
  }
  void TearDown() override {
    for (pid_t s : scripts_) {
      kill(-s, SIGKILL);
      reap(s, 1000);
    }
    for (pid_t h : helpers_) {
      kill(h, SIGKILL);
      reap(h, 1000);
    }
    for (pid_t p : unitPids()) kill(p, SIGKILL);
    for (const std::string& r : otherRoots_)
      for (pid_t p : unitPids(r)) kill(p, SIGKILL);
    VornUnitTest::TearDown();
  }

  // The unit's ports and, last, the maintenance block's and the NPU
  // relay's.
  std::string portsText() const {
    std::string text;
    for (uint16_t p : ports_) text += (text.empty() ? "" : " ") + std::to_string(p);
    return text + " " + std::to_string(faroxPort_) + " " + std::to_string(heduPort_);
  }
  uint16_t faroxPort_ = testFreePorts(1).at(0);
  // The NPU relay's link listener takes its port + 1: two free ports in a
  // row.
  static uint16_t pairedPort() { return testFreePortRange(2).at(0); }
  uint16_t heduPort_ = pairedPort();

  // A claimed range of the unit's 128 RTP and RTCP ports, below the
  // kernel's ephemeral ports: its first port.
  static std::string claimRtpBase() {
    std::vector<uint16_t> range = testFreePortRange(128);
    return range.empty() ? "" : std::to_string(range.front());
  }
  const std::string& rtpBase() {
    if (rtpBase_.empty()) rtpBase_ = claimRtpBase();
    return rtpBase_;
  }
  std::string rtpBase_;

  // Another full set of ports, for a second unit.
  static std::string otherPortsText() {
    std::string text;
    for (uint16_t p : testFreePorts(SampleUnit::PORT_COUNT + 1)) text += std::to_string(p) + " ";
    return text + std::to_string(pairedPort());
  }

  using Env = std::vector<std::pair<std::string, std::string>>;
  // Starts the run command with these arguments; what it writes goes to
  // outFile, or into outFd (a pipe's end, say) when that is given.
  // The unit's RTP range is claimed (the unit's of this test, or one of its
  // own for other ports) unless env gives KVR_UNIT_RTP_BASE ("" to have it
  // derived).  signalIgnored starts it with SIGINT ignored.
  pid_t runArgs(const std::vector<std::string>& args, const std::string& outFile, std::string ports = "",
                const Env& env = {}, int outFd = -1, bool sigintIgnored = false) {
    const std::string base = ports.empty() ? rtpBase() : claimRtpBase();
    if (ports.empty()) ports = portsText();
    Env all = {{"KVR_BUILD_DIR", buildDir_}, {"KVR_UNIT_PORTS", ports}, {"KVR_UNIT_RTP_BASE", base}};
    all.insert(all.end(), env.begin(), env.end());
    const pid_t test = getpid();
    // From a directory of its reach, as a user starts it (the test's own
    // may be in the checkout).
    auto nobody = [&] {
      return becomeNobody() && getppid() == test && chdir(sb_.root().c_str()) == 0 &&
             setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1) == 0;
    };
    int fd = outFd >= 0 ? outFd : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = runUnitCommand(runCommand_, args, fd, all, sigintIgnored,
                               asNobody_ ? std::function<bool()>(nobody) : nullptr);
    if (outFd < 0 && fd >= 0) close(fd);
    scripts_.push_back(pid);
    return pid;
  }
  // Starts the run command for a root.
  pid_t runScript(const std::string& root, const std::string& outFile, std::string ports = "", Env env = {},
                  int outFd = -1, bool sigintIgnored = false) {
    env.emplace_back("KVR_ROOT", root);
    return runArgs({root}, outFile, ports, env, outFd, sigintIgnored);
  }
  pid_t runUnit() { return runScript(sb_.root(), sb_.path("/terminal.out")); }
  // This program run again in a child for the tests the filter names, its
  // output to the file; `prepare` readies the child before the start.  The
  // child dies with this program.
  pid_t runThisProgram(const std::string& filter, const std::string& out, const std::function<void()>& prepare) {
    const std::string arg = "--gtest_filter=" + filter;
    const pid_t test = getpid();
    pid_t program = fork();
    if (program == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != test) _exit(126);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      prepare();
      execl("/proc/self/exe", "vorn_script_slow", arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return program;
  }
  // Runs the run command to its end: its status and what it wrote.  Many
  // such runs get as far as starting a stand-in unit, so the hang guard is
  // a start's, kStartMs.
  std::pair<int, std::string> runToEnd(const std::vector<std::string>& args, const Env& env = {}) {
    const std::string out = sb_.path("/ended.out");
    int status = reap(runArgs(args, out, "", env), kStartMs);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testReadFile(out)};
  }

  // The processes other than this one whose KVR_ROOT is the root (the
  // sandbox root unless given; ended ones show no environment).
  std::vector<pid_t> unitPids(std::string root = "") const { return runUnitPids(root.empty() ? sb_.root() : root); }
  // The unit's process of that program name, 0 when none runs.
  pid_t unitPid(const std::string& comm, const std::string& root = "") const {
    for (pid_t p : unitPids(root))
      if (testCommOf(p) == comm) return p;
    return 0;
  }
  // Waits for a process of that name other than `old`.
  pid_t awaitNew(const std::string& comm, pid_t old, int maxMs) {
    pid_t now = 0;
    runUntil(
        [&] {
          now = unitPid(comm);
          return now != 0 && now != old;
        },
        maxMs);
    return now != old ? now : 0;
  }

  int logCount(const std::string& log, const std::string& part, const std::string& andPart = "") const {
    int n = 0;
    for (const std::string& l : fileLines("/GW/log/" + log + ".log"))
      if (l.find(part) != std::string::npos && l.find(andPart) != std::string::npos) ++n;
    return n;
  }
  int ezuv(const std::string& part, const std::string& andPart = "") const { return logCount("EZUV", part, andPart); }
  int hedu(const std::string& part) const { return logCount("EHEDU", part); }

  // The unit is up: VORN finished its start-up (its boot-time link check
  // was answered).
  void awaitUnitUp() { awaitVornStarts(1); }
  // Waits for VORN's start-up to have ended `starts` times.
  void awaitVornStarts(int starts) {
    ASSERT_TRUE(runUntil([&] { return vornLogCount("[vornServicesStart]") == starts; }, kStartMs))
        << runState(sb_.path("/terminal.out"));
  }
  // Waits for the run's up line in its terminal output.
  void awaitUpLine(const std::string& out) {
    ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("unit up after ") != std::string::npos; }, kStartMs))
        << runState(out);
  }

  // A run of the stand-in build without a PID namespace, up to its
  // supervisor, and the keeper its terminal names.
  void startWithKeeper(const std::string& root, const std::string& out, const std::string& build, pid_t* script,
                       pid_t* keeper) {
    otherRoots_.push_back(root);
    *script = runScript(root, out, otherPortsText(), {{"KVR_BUILD_DIR", build}, {"KVR_UNIT_PIDNS", "none"}});
    ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("supervisor DOWKE runs as pid ") != std::string::npos; },
                         kStartMs))
        << runState(out);
    std::smatch keeperSaid;
    const std::string said = testReadFile(out);
    ASSERT_TRUE(std::regex_search(said, keeperSaid, std::regex("a keeper \\(pid ([0-9]+)\\)"))) << said;
    *keeper = pid_t(std::stoi(keeperSaid[1]));
  }

  // What a failure shows of a run that is not up: what it wrote, its error
  // file, and every process below the run commands of this test with its
  // state and what it waits in.
  std::string runState(const std::string& out) const {
    std::string state = "terminal:\n" + testReadFile(out) + "\nrun-unit.err:\n" +
                        testReadFile(sb_.path("/sim/run-unit.err")) + "\nprocesses:\n";
    std::vector<std::pair<pid_t, int>> todo;
    for (pid_t s : scripts_) todo.emplace_back(s, 0);
    while (!todo.empty()) {
      auto [pid, depth] = todo.back();
      todo.pop_back();
      std::string stat = testReadFile("/proc/" + std::to_string(pid) + "/stat");
      std::string args = testReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(args.begin(), args.end(), '\0', ' ');
      size_t close = stat.rfind(')');
      state += std::string(size_t(depth) * 2, ' ') + std::to_string(pid) + " " +
               (close == std::string::npos ? "gone" : stat.substr(close + 2, 1)) + " " +
               testReadFile("/proc/" + std::to_string(pid) + "/wchan") + " " + args + "\n";
      for (pid_t c : testChildPidsOf(pid)) todo.emplace_back(c, depth + 1);
    }
    return state;
  }

  // The namespace of that kind a process is in ("ipc:[...]"; empty once it
  // ended).
  static std::string nsOf(pid_t pid, const char* kind) {
    char target[64] = "";
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/ns/" + kind).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : "";
  }
  static std::string ipcNs(pid_t pid) { return nsOf(pid, "ipc"); }
  // The pid a process has in its own PID namespace (the last of NSpid).
  static pid_t nsPidOf(pid_t pid) {
    std::string status = testReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("NSpid:");
    if (at == std::string::npos) return 0;
    std::string line = status.substr(at, status.find('\n', at) - at);
    return pid_t(atoi(line.c_str() + line.find_last_of("\t ") + 1));
  }
  // The unit's own processes: those in a PID namespace other than the
  // test's (the run command and its keeper are in the test's).
  std::vector<pid_t> unitOwnPids(const std::string& root = "") const {
    std::vector<pid_t> own;
    for (pid_t p : unitPids(root))
      if (nsOf(p, "pid") != nsOf(getpid(), "pid")) own.push_back(p);
    return own;
  }
  static bool ipcNsHeld(const std::string& ns) {
    DIR* d = opendir("/proc");
    bool held = false;
    for (struct dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr && !held; e = readdir(d))
      held = e->d_name[0] >= '0' && e->d_name[0] <= '9' && ipcNs(pid_t(atoi(e->d_name))) == ns;
    if (d != nullptr) closedir(d);
    return held;
  }
  // A channel's count in the fake API server's status file of a root.
  static long statusCount(const std::string& root, int ch, const std::string& key) {
    std::istringstream in(testReadFile(root + "/sim/HOLMA.status"));
    const std::string chn = "{\"chn\":" + std::to_string(ch) + ",";
    long value = -1;
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find("\"" + key + "\":");
      if (line.compare(0, chn.size(), chn) == 0 && at != std::string::npos)
        value = atol(line.c_str() + at + key.size() + 3);
    }
    return value;
  }
  static size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // A user without root: uid and gid 65534, no groups.  A child becomes it
  // and still dies with the test (a change of uid clears the parent-death
  // signal).
  static constexpr uid_t kNobody = 65534;
  static bool becomeNobody() { return testBecomeNobody() && prctl(PR_SET_PDEATHSIG, SIGKILL) == 0; }
  // Why that user cannot run the unit here (the run command, the build),
  // empty when it can.
  // It runs copies of the run command and of the unit's programs, in the
  // sandbox: the checkout and its build may be out of its reach.
  std::string nobodyCannotRun() {
    if (geteuid() != 0) return "needs root: to run the unit as another user";
    copyCheckoutForNobody();
    pid_t pid = fork();
    if (pid == 0) {
      const std::string dowke = buildDir_ + "/blocks/dowke/DOWKE";
      _exit(becomeNobody() && access(runCommand_.c_str(), R_OK) == 0 && access(dowke.c_str(), X_OK) == 0 ? 0 : 1);
    }
    const int status = reap(pid, 5000);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "uid 65534 cannot read the run command or run the build in " + buildDir_;
    return "";
  }
  void copyCheckoutForNobody() {
    const std::string top = sb_.path("/checkout");
    testMakeDirs(top);
    testCopyTree(std::filesystem::path(KVR_RUN_UNIT_SCRIPT).parent_path().string(), top + "/scripts");
    for (const char* program : {"blocks/dowke/DOWKE", "blocks/vorn/VORN", "blocks/teph/TEPH", "blocks/farox/FAROX",
                                "blocks/hedu/HEDU", "sim/FAKEPEER", "sim/FAKEHOLMA", "sim/kvr-sample-unit",
                                "sim/kvr-output-watch"}) {
      const std::filesystem::path to = top + "/build/" + program;
      std::filesystem::create_directories(to.parent_path());
      std::filesystem::copy_file(std::string(KVR_BUILD_DIR) + "/" + program, to);
    }
    EXPECT_EQ(0, chmod(sb_.root().c_str(), 0755));
    runCommand_ = top + "/scripts/run-unit.sh";
    buildDir_ = top + "/build";
  }
  // Why the run command can give its unit no PID namespace here (a user
  // without root, or that user when asked, needs a user namespace for it),
  // empty when it can: the tests that look into the unit's PID namespace
  // skip with it.
  static std::string pidNamespaceMissing(bool asNobody = false) {
    pid_t pid = fork();
    if (pid == 0) {
      if (asNobody && !becomeNobody()) _exit(1);
      if (geteuid() != 0 && unshare(CLONE_NEWUSER) != 0) _exit(2);
      if (unshare(CLONE_NEWPID) != 0) _exit(3);
      pid_t first = fork();
      if (first == 0) _exit(0);
      int status = 0;
      _exit(first > 0 && waitpid(first, &status, 0) == first && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4);
    }
    const int status = reap(pid, 5000);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    const bool rootless = asNobody || geteuid() != 0;
    return std::string("needs a PID namespace for the unit") +
           (rootless ? " (a user namespace, for a user without root)" : "") + ": none can be made here";
  }
  // A directory every user may make a directory in (sticky, as /tmp), on a
  // way that user may pass: the place of that user's roots.
  std::string sharedDir() {
    const std::string dir = sb_.path("/shared");
    testMakeDirs(dir);
    EXPECT_EQ(0, chmod(sb_.root().c_str(), 0755));
    EXPECT_EQ(0, chmod(dir.c_str(), 01777));
    return dir;
  }
  // A root of that user: a directory it made in the shared one.
  std::string nobodysRoot(const std::string& name) {
    const std::string root = sharedDir() + "/" + name;
    pid_t pid = fork();
    if (pid == 0) _exit(becomeNobody() && mkdir(root.c_str(), 0755) == 0 ? 0 : 1);
    EXPECT_EQ(0, reap(pid, 5000)) << root;
    otherRoots_.push_back(root);
    return root;
  }

  // A TCP socket of that user bound to 127.0.0.1:<port> in the test's
  // network without listening; a byte on `go` makes it listen, and each
  // connection it takes then writes a byte to `took` (non-blocking here).
  struct Squatter {
    pid_t pid = 0;
    int go = -1, took = -1;
  };
  Squatter squat(uint16_t port) {
    int go[2], took[2], bound[2];
    Squatter s;
    if (pipe2(go, O_CLOEXEC) != 0 || pipe2(took, O_CLOEXEC) != 0 || pipe2(bound, O_CLOEXEC) != 0) return s;
    const pid_t test = getpid();
    s.pid = fork();
    if (s.pid < 0) {
      s.pid = 0;
      return s;
    }
    if (s.pid == 0) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_in at = {};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      at.sin_port = htons(port);
      const bool ok = becomeNobody() && getppid() == test && fd >= 0 &&
                      bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
      if (write(bound[1], ok ? "b" : "x", 1) != 1 || !ok) _exit(1);
      char c;
      if (read(go[0], &c, 1) != 1 || listen(fd, 16) != 0) _exit(1);
      for (;;) {
        int conn = accept(fd, nullptr, nullptr);
        if (conn >= 0 && write(took[1], "c", 1) != 1) _exit(1);
      }
    }
    helpers_.push_back(s.pid);
    close(go[0]);
    close(took[1]);
    close(bound[1]);
    char c = 0;
    const bool bindOk = read(bound[0], &c, 1) == 1 && c == 'b';
    close(bound[0]);
    s.go = go[1];
    s.took = took[0];
    fcntl(s.took, F_SETFL, O_NONBLOCK);
    if (!bindOk) s.pid = 0;
    return s;
  }
  static size_t taken(const Squatter& s) {
    size_t n = 0;
    char buf[64];
    for (ssize_t got; (got = read(s.took, buf, sizeof buf)) > 0;) n += size_t(got);
    return n;
  }
  // Whether a connection to that address of the test's network is taken.
  static bool connects(const char* address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address, &at.sin_addr);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0) close(fd);
    return ok;
  }

  // The read end of a pipe the run writes to, as a shell that waits for
  // its end reads it: what came so far, and whether every writer closed it.
  struct PipeOut {
    explicit PipeOut(int readFd) : fd(readFd) { fcntl(fd, F_SETFL, O_NONBLOCK); }
    ~PipeOut() { close(fd); }
    // Takes what is there now; whether the pipe ended.
    bool pump() {
      char buf[4096];
      for (ssize_t n; !ended && (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) return false;
        text.append(buf, size_t(n));
      }
      ended = true;
      return true;
    }
    bool has(const std::string& part) {
      pump();
      return text.find(part) != std::string::npos;
    }
    int fd;
    std::string text;
    bool ended = false;
  };

  std::vector<pid_t> scripts_;
  std::vector<pid_t> helpers_;
  std::vector<std::string> otherRoots_;
  // The run commands start as uid 65534.
  bool asNobody_ = false;
  // The run command and the build it takes its programs from.
  std::string runCommand_ = KVR_RUN_UNIT_SCRIPT;
  std::string buildDir_ = KVR_BUILD_DIR;
};

}  // namespace

TEST_F(RunUnitScriptTest, KilledVornRecoversAndQuickKillsMakeTheSupervisorGiveUp) {
  runUnit();
  awaitUnitUp();
  // The relay has its connection to the maintenance block as well.
  EXPECT_TRUE(runUntil([&] { return hedu("[ceEntityStateChanged] EFAROX Connected") == 1; }, 15000));

  // The kill comes after VORN's start check (6 s after its start), so that
  // the checks counted below are one per start whatever the unit's pace:
  // the services can start before the check or after it.
  auto checks = [&] { return ezuv(",VORN 0", "TM_INIT_RUN_CHECK mActCnt 4"); };
  ASSERT_TRUE(runUntil([&] { return checks() == 1; }, 15000));
  pid_t vorn = unitPid("VORN");
  ASSERT_NE(0, vorn);
  ASSERT_EQ(0, kill(vorn, SIGKILL));
  // Back, and through its start-up: the relay told the new VORN the link
  // state as it connected, so its link check went out and was answered.
  awaitVornStarts(2);
  if (HasFatalFailure()) return;
  EXPECT_NE(0, awaitNew("VORN", vorn, kStartMs));
  EXPECT_EQ(1, ezuv("KILLED mActCnt 3 VORN 0"));
  // The terminal follows the supervisor's log, line by line behind its file.
  EXPECT_TRUE(runUntil(
      [&] { return testReadFile(sb_.path("/terminal.out")).find(" INF KILLED mActCnt 3 VORN 0") != std::string::npos; }, 5000));
  EXPECT_NE(std::string::npos, testReadFile(sb_.path("/terminal.out")).find("\nEZUV.log: ")) << testReadFile(sb_.path("/terminal.out"));
  EXPECT_EQ(2, vornLogCount("HEDUs are connected."));
  EXPECT_GE(records("WIRL", {"\"event\":\"rx\"", "\"name\":\"CfgMsgLinkCheck\""}).size(), 2u);

  // Its start check passes: four starts again.  Four kills, each before
  // the start check: the fourth end is not restarted.
  ASSERT_TRUE(runUntil([&] { return checks() == 2; }, 15000));
  for (int kills = 0; kills < 4; ++kills) {
    SCOPED_TRACE(kills);
    pid_t now = unitPid("VORN");
    ASSERT_NE(0, now);
    ASSERT_EQ(0, kill(now, SIGKILL));
    if (kills < 3) {
      ASSERT_NE(0, awaitNew("VORN", now, 5000));
    }
  }
  EXPECT_TRUE(runUntil([&] { return ezuv("Process : ReRun 4 times Fail  DEREZ") == 1; }, 5000));
  runUntil([] { return false; }, 2500);
  EXPECT_EQ(0, unitPid("VORN")) << "restarted after the give-up";
  // The terminal shows each end the supervisor counted, quick ones too,
  // and its giving up, as the supervisor writes them (INFO lines).
  const std::string terminal = sb_.path("/terminal.out");
  EXPECT_TRUE(runUntil([&] { return testReadFile(terminal).find("Process : ReRun 4 times Fail  DEREZ") != std::string::npos; },
                       10000))
      << testReadFile(terminal);
  EXPECT_EQ(5, ezuv("KILLED mActCnt"));
  EXPECT_TRUE(runUntil([&] { return countOf(testReadFile(terminal), "KILLED mActCnt") == 5; }, 10000))
      << testReadFile(terminal);
}

TEST_F(RunUnitScriptTest, CrashedBlockLeavesItsStackRecordAndFakePeerKeepsItsRecords) {
  runUnit();
  awaitUnitUp();

  const std::initializer_list<std::string> slotAnswer = {"\"event\":\"rx\"", "\"name\":\"CfgMsgSlotStatusResp\""};
  ASSERT_TRUE(awaitRecord("WIRL", slotAnswer, 10000));

  // A fatal signal: the stack tool stub's text in the sandbox's crash
  // record, and the block back.
  pid_t vorn = unitPid("VORN");
  ASSERT_NE(0, vorn);
  // The record gives the pid the block has in the unit's PID namespace
  // (read while it still runs).
  const pid_t vornInUnit = nsPidOf(vorn);
  ASSERT_NE(0, vornInUnit);
  ASSERT_EQ(0, kill(vorn, SIGSEGV));
  std::string stamp = "(process " + std::to_string(vornInUnit) + ") [sample unit stack stub]";
  EXPECT_TRUE(runUntil([&] { return testReadFile(sb_.path("/tmp/XCRITLOG")).find(stamp) != std::string::npos; }))
      << testReadFile(sb_.path("/tmp/XCRITLOG"));
  // A card message of the NPU's WIRL while VORN is down: the relay has
  // nowhere to hand it and drops it; the same message once the new VORN is
  // connected is answered.
  ASSERT_TRUE(runUntil([&] { return hedu("[ceEntityStateChanged] DEREZ Conn DESTROYED") == 1; }, 5000));
  const std::string slotRequest = "card WIRL 7E 80 00 00 00 0C 00 00 30 20 60 00";
  control("EHEDU", slotRequest);
  EXPECT_TRUE(runUntil([&] { return hedu("[gheduUtilProcGhedLinkRxMsg] DEREZ Conn is NULL") == 1; }, 20000))
      << testReadFile(sb_.path("/GW/log/EHEDU.log"));
  EXPECT_NE(0, awaitNew("VORN", vorn, kStartMs));
  ASSERT_TRUE(runUntil([&] { return vornLogCount("HEDUs are connected.") == 2; }, kStartMs));
  EXPECT_EQ(1u, records("WIRL", slotAnswer).size());
  control("EHEDU", slotRequest);
  EXPECT_TRUE(runUntil([&] { return records("WIRL", slotAnswer).size() == 2; }, 15000));

  // A fake peer restarted mid-run: what it recorded before stays, and the
  // new start begins with its line.
  size_t before = fileLines("/sim/EYOSK.jsonl").size();
  ASSERT_GT(before, 2u);
  pid_t dsp = 0;
  for (pid_t p : unitPids()) {
    if (testCommOf(p) == "FAKEPEER" && testReadFile("/proc/" + std::to_string(p) + "/cmdline").find("EYOSK") !=
                                       std::string::npos)
      dsp = p;
  }
  ASSERT_NE(0, dsp);
  std::string earlier = testReadFile(sb_.path("/sim/EYOSK.jsonl"));
  ASSERT_EQ(0, kill(dsp, SIGKILL));
  ASSERT_TRUE(runUntil([&] { return records("EYOSK", {"\"event\":\"new-start\""}).size() == 2; }, kStartMs));
  std::string now = testReadFile(sb_.path("/sim/EYOSK.jsonl"));
  EXPECT_EQ(earlier, now.substr(0, earlier.size()));
  EXPECT_NE(std::string::npos, now.find("\"event\":\"new-start\"", earlier.size()));

  // A fake of the run command's that ends is told on the terminal, with
  // where to look (nothing starts it again).
  pid_t holma = unitPid("FAKEHOLMA");
  ASSERT_NE(0, holma);
  ASSERT_EQ(0, kill(holma, SIGKILL));
  const std::string told = "fake ended (pid " + std::to_string(holma) + ", status 137): the fake API server FAKEHOLMA; see " +
                           sb_.path("/sim/HOLMA.err");
  EXPECT_TRUE(runUntil([&] { return testReadFile(sb_.path("/terminal.out")).find(told) != std::string::npos; }, 30000))
      << testReadFile(sb_.path("/terminal.out"));
}

TEST_F(RunUnitScriptTest, SecondRunRefusesAndHangupLeavesNothingRunning) {
  // On the IPC it finds (the test's own), as a unit without root runs.
  // On the machine's network and the IPC it finds (the test's own), as a
  // unit runs where no namespaces can be made.
  const Env shared = {{"KVR_UNIT_IPC", "host"}, {"KVR_UNIT_NETNS", "host"}};
  pid_t script = runScript(sb_.root(), sb_.path("/terminal.out"), "", shared);
  awaitUnitUp();
  pid_t dowke = unitPid("DOWKE");
  ASSERT_NE(0, dowke);

  // What a second run must not touch: the configuration, what the records
  // and logs hold so far, the processes.
  std::map<std::string, std::string> kept;
  for (const char* f : {"/GW/config/SYS_INFO.ini", "/sim/EHEDU.script", "/sim/EHEDU.jsonl", "/sim/WIRL.jsonl",
                        "/GW/log/EZUV.log", "/GW/log/DEREZ.log"})
    kept[f] = testReadFile(sb_.path(f));
  std::vector<pid_t> running;
  for (pid_t p : unitPids())
    if (testCommOf(p) == "DOWKE" || testCommOf(p) == "VORN" || testCommOf(p) == "FAKEPEER") running.push_back(p);
  ASSERT_EQ(6u, running.size());

  struct Case {
    const char* what;
    std::string root;
    std::string says;
  };
  std::string other = sb_.path("/other-root");
  const Case cases[] = {
      {"same root", sb_.root(),
       "a unit of " + sb_.root() + " is starting or running (run pid " + std::to_string(script) + ")"},
      {"other root, same ports", other,
       "port " + std::to_string(ports_[0]) + " of the unit is held by pid " + std::to_string(dowke) + " (DOWKE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = sb_.path("/second.out");
    pid_t second = runScript(c.root, out, "", shared);
    int status = reap(second, kRunMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(0, WEXITSTATUS(status));
    std::string said = testReadFile(out);
    EXPECT_NE(std::string::npos, said.find(c.says)) << said;
    EXPECT_EQ(1u, std::count(said.begin(), said.end(), '\n')) << said;
  }
  EXPECT_FALSE(testFileExists(other + "/GW"));
  for (const auto& f : kept) {
    std::string now = testReadFile(sb_.path(f.first));
    EXPECT_EQ(f.second, now.substr(0, f.second.size())) << f.first;
  }
  EXPECT_EQ(kept["/GW/config/SYS_INFO.ini"], testReadFile(sb_.path("/GW/config/SYS_INFO.ini")));
  for (const std::string role : {"EHEDU", "WIRL"}) EXPECT_EQ(1u, records(role, {"\"event\":\"new-start\""}).size());
  for (pid_t p : running) EXPECT_NE("", testCommOf(p)) << p;

  // The terminal closes: the script stops the unit and ends, and nothing
  // of the unit is left, nor on its ports.
  ASSERT_EQ(0, kill(script, SIGHUP));
  int status = reap(script, kRunMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << runState(sb_.path("/terminal.out"));
  EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 5000)) << unitPids().size();
  for (uint16_t p : ports_) EXPECT_FALSE(listening(p)) << p;
  EXPECT_NE(std::string::npos, testReadFile(sb_.path("/terminal.out")).find("unit stopped"));
  // Nor any of its queues: a next run would refuse to start over them.
  EXPECT_EQ(1u, countOf(testReadFile("/proc/sysvipc/msg"), "\n")) << testReadFile("/proc/sysvipc/msg");
}

TEST_F(RunUnitScriptTest, TwoUnitsSideBySideEachInItsOwnIpcCarryACallAndLeaveNoQueues) {
  if (const std::string why = pidNamespaceMissing(); !why.empty()) GTEST_SKIP() << why;
  struct Unit {
    std::string root, out, ports;
    uint16_t base;
    pid_t script = 0;
    std::string ns;
  };
  // Each unit's RTP ports are its own (each claims a range).
  std::string otherPorts = otherPortsText();
  Unit units[2] = {{sb_.root(), sb_.path("/terminal.out"), portsText(), 0, 0, ""},
                   {sb_.path("/second"), sb_.path("/second.out"), otherPorts, 0, 0, ""}};
  otherRoots_.push_back(units[1].root);
  // TEPH's start-up waits short; records turned at 8 KiB.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}, {"KVR_RECORD_MAX_BYTES", "8192"}};
  for (Unit& u : units) {
    markLaidOut(u.root);
    // A control line left from an earlier run of the root must not run.
    testWriteFile(u.root + "/sim/PELVA.ctl", "pelva left-from-an-earlier-run\n");
    testWriteFile(u.root + "/sim/board.ctl", "temp 99\n");
    u.script = runScript(u.root, u.out, u.ports, env);
  }

  // Each says once that it is up, after the pids of its blocks; each runs
  // in an IPC namespace of its own, all its processes in it.
  for (Unit& u : units) {
    SCOPED_TRACE(u.root);
    ASSERT_NO_FATAL_FAILURE(awaitUpLine(u.out));
    std::string said = testReadFile(u.out);
    EXPECT_EQ(1u, countOf(said, "unit up after "));
    const size_t rtp = said.find("RTP:      ports ");
    ASSERT_NE(std::string::npos, rtp) << said;
    u.base = uint16_t(atoi(said.c_str() + rtp + 16));
    EXPECT_NE(std::string::npos, said.find("IPC:      an IPC namespace of the unit's own"));
    pid_t vorn = unitPid("VORN", u.root), teph = unitPid("TEPH", u.root);
    ASSERT_NE(0, vorn);
    ASSERT_NE(0, teph);
    size_t pidLine = said.find("block DEREZ (VORN 0) runs as pid " + std::to_string(vorn) + "\n");
    EXPECT_LT(pidLine, said.find("unit up after ")) << said;
    // A healthy start shows none of its blocks' log lines: what they write
    // at WARN and above as they start is the record of routine work.  The
    // follower is a process of its own and may show a start line after the
    // up line: the terminal is read once it has shown a line written after
    // every line of the start.
    std::map<std::string, std::string> startLogs;
    if (DIR* d = opendir((u.root + "/GW/log").c_str())) {
      for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d))
        startLogs[e->d_name] = "\n" + testReadFile(u.root + "/GW/log/" + e->d_name);
      closedir(d);
    }
    const std::string caughtUp = "1214 10:00:00.0000 WAR the start is shown whole";
    std::ofstream(u.root + "/GW/log/WIRL.log", std::ios::app) << caughtUp << "\n";
    ASSERT_TRUE(runUntil([&] { return testReadFile(u.out).find("WIRL.log: " + caughtUp + "\n") != std::string::npos; },
                         20000))
        << testReadFile(u.out);
    // A heartbeat that a connected block answers late is a miss the
    // supervisor counts, and shows: whether one comes at a start depends on
    // the machine's load, not on the unit (a sanitizer build on two busy
    // cores meets some).  The checks of a block still being dialled are
    // routine; their filter is checked on its own below.
    const std::regex missLine(
        "EZUV\\.log: \\S+ \\S+ \\S+ (CheckCnt\\([0-9]+\\) Block\\(|BLOCK\\(.*\\) is Loaded$|BLOCK\\[.*\\] CurrentCheckCount\\[|"
        "Resend OAMS_rqHeartbeat Dest |Send Fail Dest\\[.*\\] MsgId\\[1000001\\]$)");
    std::istringstream shown(testReadFile(u.out));
    for (std::string l; std::getline(shown, l);) {
      const size_t name = l.find(".log: ");
      if (name == std::string::npos || l.compare(name + 6, std::string::npos, caughtUp) == 0) continue;
      if (std::regex_search(l, missLine)) continue;
      const std::string& log = startLogs[l.substr(0, name + 4)];
      EXPECT_EQ(std::string::npos, log.find("\n" + l.substr(name + 6) + "\n")) << "a start line shown: " << l;
    }
    const std::string start = said.substr(0, said.find("unit up after "));
    // The banner says whose each log is where the names differ.
    EXPECT_NE(std::string::npos, start.find("GFAROX.log FAROX (the block lines below give its load entry, EFAROX)"))
        << start;
    u.ns = ipcNs(teph);
    ASSERT_NE("", u.ns);
    EXPECT_NE(ipcNs(getpid()), u.ns);
    // All of them in the unit's PID namespace as well.
    // (The run command's short commands, a sleep or a ps, may end between
    // the listing and the look: one that ended, a zombie too, shows no
    // namespace.)
    std::vector<pid_t> own = unitOwnPids(u.root);
    EXPECT_GE(own.size(), 10u);
    for (pid_t p : own) {
      const std::string ipc = ipcNs(p), pid = nsOf(p, "pid");
      if (ipc.empty() && pid.empty()) continue;
      EXPECT_EQ(u.ns, ipc) << testCommOf(p);
      EXPECT_EQ(nsOf(teph, "pid"), pid) << testCommOf(p);
    }
  }
  EXPECT_NE(units[0].ns, units[1].ns);
  EXPECT_NE(units[0].base, units[1].base);

  // The sample root has what a board has: the healthy start wrote none of
  // the lines of a missing zone file or of block names missing from the
  // system tables.  Each log is a program's: none lies there empty.
  DIR* logs = opendir((units[0].root + "/GW/log").c_str());
  ASSERT_NE(nullptr, logs);
  for (struct dirent* e = readdir(logs); e != nullptr; e = readdir(logs)) {
    std::string name = e->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    EXPECT_GT(testFileSize(units[0].root + "/GW/log/" + name), 0) << name;
    for (const std::string& l : fileLines("/GW/log/" + name))
      for (const char* missing : {"Cannot Get Zone Information", "No such blkInfo", "Fail at uSwcGetBlkInfo",
                                  "uSwcGetSysNameFromBlk() Fail"})
        EXPECT_EQ(std::string::npos, l.find(missing)) << name << ": " << l;
  }
  closedir(logs);

  // The terminal shows a line as it is written, WARN and above with its
  // continuation lines (tab first, or a text's own lines), and leaves INFO,
  // the debug levels and the routine lines out (one write of a log the
  // NPU's configuration block writes to, which is done with its start).
  std::ofstream(units[0].root + "/GW/log/WIRL.log", std::ios::app)
      << "1214 10:00:00.0000 DB2 debug marker\n\tdebug continuation\n"
      << "1214 10:00:00.0001 INF info marker\n\tinfo continuation\n"
      << "1214 10:00:00.0002 DB0 \n debug text line\n"
      << "1214 10:00:00.0003 MAJ Power1 Status is good\n\troutine continuation\n"
      << "1214 10:00:00.0004 WAR warn marker\n\twarn continuation\n text line\n"
      // Routine at a start, a fault once the unit is up.
      << "1214 10:00:00.0005 MIN select rcvNum = -1\n"
      << "1214 10:00:00.0006 WAR [dowkeGetBlockPriority] Get Block Priority Error\n";
  EXPECT_TRUE(runUntil(
      [&] {
        return testReadFile(units[0].out)
                   .find("WIRL.log: 1214 10:00:00.0004 WAR warn marker\nWIRL.log: \twarn continuation\nWIRL.log:  text line\n") !=
               std::string::npos;
      },
      2000))
      << testReadFile(units[0].out);
  EXPECT_TRUE(runUntil(
      [&] {
        return testReadFile(units[0].out)
                   .find("WIRL.log: 1214 10:00:00.0005 MIN select rcvNum = -1\n"
                         "WIRL.log: 1214 10:00:00.0006 WAR [dowkeGetBlockPriority] Get Block Priority Error\n") !=
               std::string::npos;
      },
      2000))
      << testReadFile(units[0].out);
  for (const char* left : {"debug marker", "debug continuation", "info marker", "info continuation", "debug text line",
                           "Power1 Status", "routine continuation"})
    EXPECT_EQ(std::string::npos, testReadFile(units[0].out).find(left)) << left;
  // A heartbeat check of a block still being dialled, its failed send and
  // its resend are routine, also with a just-forked block's line between
  // them; a line that shows ends the check, and a failed send after it
  // shows.
  std::ofstream(units[0].root + "/GW/log/EZUV.log", std::ios::app)
      << "1214 10:00:00.0010 MIN ReRun=PROBE 0  cnt=4 PROBE 0 \n"
      << "1214 10:00:00.0011 CRI CheckCnt(0) Block(PROBE 0 )\n"
      << "1214 10:00:00.0012 MIN Child pid 7 ppid 5 /bin/PROBE 0 \n"
      << "1214 10:00:00.0013 MAJ Send Fail Dest[EPROBE] MsgId[1000001]\n"
      << "1214 10:00:00.0014 CRI Resend OAMS_rqHeartbeat Dest PROBE 0 \n"
      << "1214 10:00:00.0015 CRI CheckCnt(0) Block(PROBE 0 )\n"
      << "1214 10:00:00.0016 WAR probe marker\n"
      << "1214 10:00:00.0017 MAJ Send Fail Dest[EPROBE] MsgId[1000001]\n";
  EXPECT_TRUE(runUntil(
      [&] {
        return testReadFile(units[0].out)
                   .find("EZUV.log: 1214 10:00:00.0016 WAR probe marker\n"
                         "EZUV.log: 1214 10:00:00.0017 MAJ Send Fail Dest[EPROBE] MsgId[1000001]\n") != std::string::npos;
      },
      10000))
      << testReadFile(units[0].out);
  for (const char* left : {"00.0010", "00.0011", "00.0012", "00.0013", "00.0014", "00.0015"})
    EXPECT_EQ(std::string::npos, testReadFile(units[0].out).find(left)) << left;

  // A call between channels 3 and 7 in each unit at once.
  for (Unit& u : units) {
    std::ofstream(u.root + "/sim/PELVA.ctl", std::ios::app)
        << "pelva mgcp 1 3 0 " << u.base + 14 << "\npelva mgcp 1 7 0 " << u.base + 6 << "\n";
  }
  for (Unit& u : units) {
    SCOPED_TRACE(u.root);
    EXPECT_TRUE(runUntil([&] { return statusCount(u.root, 3, "arrived") >= 50 && statusCount(u.root, 7, "arrived") >= 50; },
                         20000))
        << testReadFile(u.root + "/sim/HOLMA.status").substr(0, 600);
    // Each channel receives what its own unit's other channel sent, no
    // more (the packets of the other unit's call are not its).
    for (int ch : {3, 7}) {
      long arrived = statusCount(u.root, ch, "arrived"), sent = statusCount(u.root, 10 - ch, "sent");
      EXPECT_LE(arrived, sent + 5) << ch;
    }
    EXPECT_EQ(std::string::npos, testReadFile(u.root + "/sim/PELVA.jsonl").find("left-from-an-earlier-run"));
    // The new board is not given the earlier board's changes.
    EXPECT_EQ("temp 99\n", testReadFile(u.root + "/sim/board.ctl.1"));
    EXPECT_EQ(std::string::npos, testReadFile(u.root + "/sim/board.ctl").find("temp 99"));
    // The DSP commands' record turned at its limit into one old piece.
    EXPECT_TRUE(testFileExists(u.root + "/sim/HOLMA.jsonl.1"));
    EXPECT_LT(testFileSize(u.root + "/sim/HOLMA.jsonl"), 8192 + 1024);
  }

  // Stopped, each unit leaves nothing running, and nothing holds its IPC
  // namespace: its queues went with it.
  for (Unit& u : units) ASSERT_EQ(0, kill(u.script, SIGTERM));
  for (Unit& u : units) {
    SCOPED_TRACE(u.root);
    int status = reap(u.script, kStopMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    EXPECT_TRUE(runUntil([&] { return unitPids(u.root).empty() && !ipcNsHeld(u.ns); }, 20000));
    for (pid_t p : unitPids(u.root)) ADD_FAILURE() << "left: pid " << p << " " << testCommOf(p);
    EXPECT_FALSE(ipcNsHeld(u.ns)) << "its IPC namespace is held";
  }
}

TEST_F(RunUnitScriptTest, OnTheMachinesIpcAQueueKeyInUseStopsTheStart) {
  // A queue under TEPH's response key, as another unit leaves it.
  int queue = msgget(0x9001, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(queue, 0) << strerror(errno);
  const struct passwd* me = getpwuid(geteuid());
  ASSERT_NE(nullptr, me);
  std::string out = sb_.path("/terminal.out");
  int status = reap(runScript(sb_.root(), out, "", {{"KVR_UNIT_IPC", "host"}}), kRunMs);
  msgctl(queue, IPC_RMID, nullptr);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(1, WEXITSTATUS(status));
  std::string said = testReadFile(out);
  EXPECT_NE(std::string::npos, said.find("the unit's System V queue key 0x00009001 (owner " + std::string(me->pw_name) +
                                         ", uid " + std::to_string(geteuid()) + ") exists"))
      << said;
  EXPECT_EQ(1u, countOf(said, "\n")) << said;
  EXPECT_FALSE(testFileExists(sb_.path("/GW")));
}

TEST_F(RunUnitScriptTest, LayoutKeepsAnEditedLogLevelFileAndHasTheBoardsZoneAndNames) {
  SampleUnit unit(ports_);
  unit.addFarox("FAROX", faroxPort_);  // links only: nothing runs here
  unit.addHedu("HEDU", heduPort_);
  std::string why;
  ASSERT_EQ(1, unit.write(sb_.root(), "", "", "", "", &why)) << why;
  const std::string levels = sb_.path("/GW/config/QK_LOG_LEVEL.ini");
  EXPECT_EQ(unit.logLevelText(), testReadFile(levels));

  // The zone the supervisor reads from the link's target.
  char target[256] = "";
  ASSERT_GT(readlink(sb_.path("/etc/localtime").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(SAMPLE_ZONE_FILE, target);
  // The names the relay looks up are rows of the system tables, started by
  // nobody and without a log of their own.
  const std::string sysInfo = testReadFile(sb_.path("/GW/config/SYS_INFO.ini"));
  for (const char* name : {"GVORN 0x0601", "GTEPH 0x0701", "P1KALF", "TIKLO", "BRAFE", "GORZA"})
    EXPECT_NE(std::string::npos, sysInfo.find(std::string("\n") + name)) << name;
  EXPECT_EQ(std::string::npos, testReadFile(levels).find("[GVORN_0]"));

  // Laid out again: an untouched file is written anew, an edited one stays.
  struct Case {
    const char* what;
    std::string before, after;
  };
  std::string edited = unit.logLevelText();
  edited.replace(edited.find(" LOG_WARN LOG_INFO"), 18, "");
  const Case cases[] = {
      {"untouched", unit.logLevelText(), unit.logLevelText()},
      {"edited", edited, edited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testWriteFile(levels, c.before);
    ASSERT_EQ(1, unit.write(sb_.root(), "", "", "", "", &why)) << why;
    EXPECT_EQ(c.after, testReadFile(levels));
  }

  // The other layout files are laid out anew: an edited one is moved aside
  // and the move told, an untouched one replaced without a word.
  const std::string sysInfoFile = sb_.path("/GW/config/SYS_INFO.ini");
  const std::string board = sb_.path("/sim/board.ini");
  testWriteFile(sysInfoFile, sysInfo + "# my note\n");
  std::string notes;
  ASSERT_EQ(1, unit.write(sb_.root(), "", "", "", "", &why, &notes)) << why;
  EXPECT_EQ(sysInfo, testReadFile(sysInfoFile));
  EXPECT_EQ(sysInfo + "# my note\n", testReadFile(sysInfoFile + ".edited"));
  EXPECT_EQ(sysInfoFile + " was edited; laid out anew, the edited one is now " + sysInfoFile + ".edited\n", notes);
  EXPECT_FALSE(testFileExists(board + ".edited"));
  // Edited again: the earlier edited copy stays, the new one is numbered.
  testWriteFile(sysInfoFile, sysInfo + "# my second note\n");
  notes.clear();
  ASSERT_EQ(1, unit.write(sb_.root(), "", "", "", "", &why, &notes)) << why;
  EXPECT_EQ(sysInfo + "# my note\n", testReadFile(sysInfoFile + ".edited"));
  EXPECT_EQ(sysInfo + "# my second note\n", testReadFile(sysInfoFile + ".edited.2"));
  EXPECT_EQ(sysInfoFile + " was edited; laid out anew, the edited one is now " + sysInfoFile + ".edited.2\n", notes);
  // The files the unit writes itself (TEPH sets the service LED's blink
  // delays as it starts) are no layout a user edits: set anew, no word.
  for (const char* led : {"/sys/class/leds/svc/delay_on", "/sys/class/leds/svc/delay_off"})
    testWriteFile(sb_.path(led), "100\n");
  notes.clear();
  ASSERT_EQ(1, unit.write(sb_.root(), "", "", "", "", &why, &notes)) << why;
  EXPECT_EQ("", notes);
  for (const char* led : {"/sys/class/leds/svc/delay_on", "/sys/class/leds/svc/delay_off"}) {
    EXPECT_EQ("500\n", testReadFile(sb_.path(led))) << led;
    EXPECT_FALSE(testFileExists(sb_.path(led) + ".edited")) << led;
  }
}

TEST_F(RunUnitScriptTest, OptionsAndRefusalsComeFirstAndARefusedStartLeavesNothing) {
  const std::string fresh = sb_.path("/fresh-root");
  const std::string noBuild = sb_.path("/no-build");
  testMakeDirs(noBuild);
  // A UDP socket on an RTP port of a unit whose RTP base is given.  The
  // whole range is claimed: a unit of a test alongside on any of its ports
  // would be refused first, for the overlap.
  const std::vector<uint16_t> range = testFreePortRange(128);
  ASSERT_EQ(128u, range.size());
  const int first = range.front(), held = first + 6;
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  struct sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(uint16_t(held));
  ASSERT_EQ(0, bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at)) << testPortHolder(uint16_t(held));
  const std::string base = std::to_string(first);
  // The run names the holder by its pid where a program it starts may look
  // at the test's descriptors (not so for a user without root once the test
  // made a user namespace of its own), else by its uid.
  const std::string fdLink = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(udp);
  pid_t look = fork();
  if (look == 0) {
    execl("/bin/sh", "sh", "-c", "readlink \"$0\" >/dev/null 2>&1", fdLink.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const struct passwd* me = getpwuid(geteuid());
  const std::string holder = reap(look, 5000) == 0 ? "pid " + std::to_string(getpid()) + " (" + testCommOf(getpid()) + ")"
                                                   : "a process of uid " + std::to_string(geteuid()) + " (" +
                                                         (me != nullptr ? me->pw_name : "unknown") + ")";
  // The unit's ports with its first port once more, last.
  const std::string twice = portsText().substr(0, portsText().rfind(' ')) + " " + std::to_string(ports_.front());
  testWriteFile(noBuild + "/file", "");
  std::string checkout = KVR_RUN_UNIT_SCRIPT;
  checkout = checkout.substr(0, checkout.rfind("/scripts/"));
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath(checkout.c_str(), real));
  checkout = real;
  // Roots the unit could not carry by their names, refused before anything
  // is made: one whose directories would split in PATH lists (":") or in
  // line-by-line records (a newline), one far longer than the unit's
  // programs take.
  const std::string colon = sb_.path("/a:b/root"), newline = sb_.path("/a\nb/root");
  std::string tooLong = sb_.path("");
  while (tooLong.size() < 1000) tooLong += "/" + std::string(99, 'x');
  tooLong.resize(1000);
  // What --stop and --exec are given may be no directory at all.
  const std::string fifo = sb_.path("/fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // A directory on the way to the root that is there by the time the run
  // makes it (a mkdir first in PATH makes it just before) was made
  // meanwhile, by someone who could change what is in it: not taken, and
  // what the run made of the way (fresh) is removed again.
  const std::string stubs = sb_.path("/stubs"), meanwhile = fresh + "/meanwhile";
  testMakeDirs(stubs);
  testWriteProgram(stubs + "/mkdir", "#!/bin/sh\nfor a; do [ \"$a\" != '" + meanwhile +
                                         "' ] || /bin/mkdir -- \"$a\"; done\nexec /bin/mkdir \"$@\"\n");
  const char* path = getenv("PATH");
  const std::string stubbedPath = stubs + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  // Files the blocks would read as a setting names them: a key file others
  // may write, and CA certificates behind a link in a directory others may
  // write (whoever changes them decides which upgrade the unit takes).
  const std::string openKey = sb_.path("/open.key"), openDir = sb_.path("/open-dir"), caLink = openDir + "/ca.pem";
  testWriteFile(openKey, "mkqzwtpr58203916\n");
  ASSERT_EQ(0, chmod(openKey.c_str(), 0666));
  testMakeDirs(openDir);
  ASSERT_EQ(0, chmod(openDir.c_str(), 0777));
  testWriteFile(sb_.path("/ca.pem"), "");
  ASSERT_EQ(0, symlink(sb_.path("/ca.pem").c_str(), caLink.c_str()));

  // A root laid out before where the programs' copies cannot be written.
  const std::string uncopied = sb_.path("/uncopied");
  markLaidOut(uncopied);
  testWriteFile(uncopied + "/sim/programs", "");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    int status;
    std::string says;
  };
  const std::string usage = "usage: scripts/run-unit.sh [--debug] [<root>]";
  const Case cases[] = {
      {"--help", {"--help"}, {}, 0, usage},
      {"-h", {"-h", fresh}, {}, 0, "--stop <root>"},
      {"unknown option", {"--bogus", fresh}, {}, 2, "run-unit: unknown option --bogus\n" + usage},
      {"extra argument", {fresh, "more"}, {}, 2, "run-unit: extra argument more (one root at most)\n" + usage},
      {"--stop without a root", {"--stop"}, {}, 2, "--stop needs the root"},
      {"missing program", {fresh}, {{"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: " + noBuild + "/blocks/dowke/DOWKE is missing: build it with cmake --build " + noBuild +
           " --target DOWKE"},
      {"ports", {fresh}, {{"KVR_UNIT_PORTS", "17000 17001"}}, 1, "KVR_UNIT_PORTS needs nine ports, has 2"},
      {"RTP port held", {fresh}, {{"KVR_UNIT_RTP_BASE", base}, {"KVR_UNIT_NETNS", "host"}}, 1,
       "RTP port " + std::to_string(held) + " of the unit (" + base + " to " + std::to_string(first + 127) +
           ") is held by " + holder + "; nothing started"},
      // Settings the unit would take otherwise than meant, or ignore: each
      // named before the build (the build directory given is empty).
      {"IPC", {fresh}, {{"KVR_UNIT_IPC", "hots"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_UNIT_IPC: hots is not own or host; nothing started"},
      {"PID namespace", {fresh}, {{"KVR_UNIT_PIDNS", "off"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_UNIT_PIDNS: off is not own or none; nothing started"},
      {"debug", {fresh}, {{"KVR_UNIT_DEBUG", "yes"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_UNIT_DEBUG: yes is not 0 or 1"},
      {"TEPH's ticks", {fresh}, {{"KVR_TEPH_PASS_TICKS", "0"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_TEPH_PASS_TICKS: 0 is not a number of 100-ms ticks (1 to 100000)"},
      {"network namespace", {fresh}, {{"KVR_UNIT_NETNS", "shared"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_UNIT_NETNS: shared is not own or host; nothing started"},
      {"TEPH's interface", {fresh}, {{"KVR_TEPH_IFNAME", "kvrnone0"}, {"KVR_UNIT_NETNS", "host"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_TEPH_IFNAME: kvrnone0 is no network interface of this machine"},
      {"TEPH's interface in the unit's network", {fresh}, {{"KVR_TEPH_IFNAME", "kvrnone0"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_TEPH_IFNAME: kvrnone0 is not in the unit's own network namespace, which has lo only"},
      {"--exec without --", {"--exec", fresh, "true"}, {}, 2, "run-unit: --exec <root> needs -- before the command\n" + usage},
      {"record size", {fresh}, {{"KVR_RECORD_MAX_BYTES", "8M"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_RECORD_MAX_BYTES: 8M is not a number of bytes"},
      {"a port twice", {fresh}, {{"KVR_UNIT_PORTS", twice}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_UNIT_PORTS: port " + portsText().substr(0, portsText().find(' ')) + " is taken twice"},
      {"a program that cannot be copied into the root", {uncopied}, {}, 1,
       "run-unit: the program " + buildDir_ + "/blocks/dowke/DOWKE cannot be copied into the root: " + uncopied +
           "/sim/programs/blocks/dowke/DOWKE cannot be written; nothing started\n"},
      {"build directory", {fresh}, {{"KVR_BUILD_DIR", fresh + "-build"}}, 1,
       "run-unit: KVR_BUILD_DIR: " + fresh + "-build is not a directory"},
      {"a key file others may write", {fresh}, {{"KVR_CFG_KEY_FILE", openKey}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_CFG_KEY_FILE's file " + openKey +
           " can be written by others (mode 666): another user could change what the unit takes from it; "
           "nothing started\n"},
      {"CA certificates behind a link others may replace", {fresh},
       {{"KVR_FAROX_CA_FILE", caLink}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_FAROX_CA_FILE's file " + caLink + " is a symbolic link in " + openDir +
           ", which others can write (mode 777): another user could change what the unit takes from it; "
           "nothing started\n"},
      {"TEPH's command line", {fresh}, {{"KVR_TEPH_CLI", "yes"}, {"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: KVR_TEPH_CLI: yes is not 0 or 1; nothing started\n"},
      // A root that cannot be made, in the run command's words, before the
      // build; one in the checkout ("run-unit.sh stop" for --stop).
      {"root not made", {noBuild + "/file/root"}, {{"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: the root " + noBuild + "/file/root cannot be made: " + noBuild + "/file/root: Not a directory;"},
      {"a way made meanwhile", {meanwhile + "/root"}, {{"KVR_BUILD_DIR", noBuild}, {"PATH", stubbedPath}}, 1,
       "run-unit: the root " + meanwhile + "/root cannot be made: " + meanwhile +
           " was made meanwhile, not by this start; nothing started\n"},
      {"root in the checkout", {checkout + "/stop"}, {{"KVR_BUILD_DIR", noBuild}}, 2,
       "run-unit: the root " + checkout + "/stop is inside the checkout " + checkout + ": give a root elsewhere"},
      {"the checkout as the root", {checkout}, {{"KVR_BUILD_DIR", noBuild}}, 2,
       "run-unit: the root " + checkout + " is inside the checkout " + checkout + ": give a root elsewhere"},
      {"a root that holds the checkout", {checkout.substr(0, checkout.rfind('/'))}, {{"KVR_BUILD_DIR", noBuild}}, 2,
       "run-unit: the root " + checkout.substr(0, checkout.rfind('/')) + " holds the checkout " + checkout +
           ": give a root elsewhere"},
      {"the machine's /", {"/"}, {{"KVR_BUILD_DIR", noBuild}}, 2, "run-unit: the root / is the machine's /: give a root elsewhere"},
      {"--stop of the machine's /", {"--stop", "/"}, {}, 2, "run-unit: the root / is the machine's /"},
      {"a root with a colon", {colon}, {{"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: the root " + colon + " holds \":\", which would split it in the PATH of the unit; nothing started"},
      {"a root with a newline", {newline}, {{"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: the root " + sb_.path("/a\\x0ab/root") + " holds a newline, which would split it in the unit's records; "
       "nothing started"},
      {"a root too long", {tooLong}, {{"KVR_BUILD_DIR", noBuild}}, 1,
       "run-unit: the root " + tooLong + " is 1000 bytes long; the unit's programs take a root of at most "},
      {"--stop of a file", {"--stop", noBuild + "/file"}, {}, 1,
       "run-unit: " + noBuild + "/file is no unit's root (not a directory)\n"},
      {"--exec of a FIFO", {"--exec", fifo, "--", "true"}, {}, 1,
       "run-unit: " + fifo + " is no unit's root (not a directory); nothing run\n"},
      {"--stop of nothing", {"--stop", fresh}, {}, 1, "run-unit: " + fresh + " is no unit's root (no such directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> existed;
    for (const std::string& a : c.args) existed.push_back(testFileExists(a));
    auto [status, said] = runToEnd(c.args, c.env);
    EXPECT_EQ(c.status, status) << said;
    EXPECT_NE(std::string::npos, said.find(c.says)) << said;
    EXPECT_FALSE(testFileExists(fresh)) << "a refused start made its root";
    for (size_t i = 0; i < c.args.size(); ++i) {
      if (c.args[i][0] == '/' && !existed[i]) {
        EXPECT_FALSE(testFileExists(c.args[i])) << "a refused start made its root";
      }
    }
    EXPECT_FALSE(testFileExists(sb_.path("/a:b"))) << "a refused start made the way to its root";
    EXPECT_FALSE(testFileExists(sb_.path("/a\nb"))) << "a refused start made the way to its root";
  }
  close(udp);
}

// A build of the unit's programs, but for those given: stand-ins written
// here (a shell script each); the others are links into the build
// `linkedTo` (this one's unless given).
std::string standInBuild(const std::string& build, const std::map<std::string, std::string>& standIns,
                         const std::string& linkedTo = KVR_BUILD_DIR);
// A build of copies of this build's programs, but for the stand-ins given.
std::string copiedBuild(const std::string& build, const std::map<std::string, std::string>& standIns = {});

// An existing root that is neither empty nor laid out before holds the
// caller's own files, which the layout would overwrite (its board stubs,
// the zone link) and the unit would write over: the start is refused
// before anything is built or written, naming the root, and each file is
// kept byte for byte.  A root the run laid out is taken again (the
// supervisor's stand-in ends at once, so each start stops there), and so
// is one that a layout older than the mark left, which gets the mark.
TEST_F(RunUnitScriptTest, AnExistingRootOfTheCallersFilesIsRefusedAndKeptAndALaidOutOneIsTakenAgain) {
  const std::string build = standInBuild(sb_.path("/stand-in-build"), {{"blocks/dowke/DOWKE", "exit 0\n"}});
  const Env quick = {{"KVR_BUILD_DIR", build}, {"KVR_UNIT_UP_WAIT", "3"}};
  const std::string root = sb_.path("/callers-root");
  otherRoots_.push_back(root);
  const std::map<std::string, std::string> files = {{"/bin/cli", "#!/bin/sh\necho the caller's own cli\n"},
                                                    {"/bin/upgrade", "the caller's upgrade notes\n"},
                                                    {"/etc/localtime", "the caller's zone\n"}};
  for (const auto& f : files) {
    testMakeDirs((root + f.first).substr(0, (root + f.first).rfind('/')));
    testWriteFile(root + f.first, f.second);
  }
  auto [status, said] = runToEnd({root}, quick);
  EXPECT_EQ(1, status) << said;
  EXPECT_NE(std::string::npos, said.find("run-unit: the root " + root + " holds files but no mark of an earlier layout (" +
                                         root + "/sim/sample-unit.mark): the unit would overwrite files of yours there"))
      << said;
  EXPECT_EQ(std::string::npos, said.find("DOWKE did not start")) << said;
  for (const auto& f : files) EXPECT_EQ(f.second, testReadFile(root + f.first)) << f.first;
  EXPECT_EQ((std::vector<std::string>{"bin", "etc"}), testDirNames(root)) << "written in a refused root";
  EXPECT_EQ((std::vector<std::string>{"cli", "upgrade"}), testDirNames(root + "/bin")) << "written in a refused root";

  const std::string fresh = sb_.path("/laid-out-root");
  otherRoots_.push_back(fresh);
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto [again, saidAgain] = runToEnd({fresh}, quick);
    EXPECT_EQ(1, again) << saidAgain;
    EXPECT_NE(std::string::npos, saidAgain.find("run-unit: DOWKE did not start")) << saidAgain;
    EXPECT_TRUE(testFileExists(fresh + "/bin/cli")) << saidAgain;
  }

  const std::string earlier = sb_.path("/earlier-root");
  otherRoots_.push_back(earlier);
  for (const auto& f : std::map<std::string, std::string>{{"/GW/version.ini", "KVR-SIM 1.0.0\n"},
                                                          {"/GW/log/EZUV.log", "20261214 10:00:00.000 INF started\n"},
                                                          {"/sim/layout/version.ini", "KVR-SIM 1.0.0\n"},
                                                          {"/sim/run-unit.begun", ""}}) {
    testMakeDirs((earlier + f.first).substr(0, (earlier + f.first).rfind('/')));
    testWriteFile(earlier + f.first, f.second);
  }
  auto [taken, saidTaken] = runToEnd({earlier}, quick);
  EXPECT_EQ(1, taken) << saidTaken;
  EXPECT_NE(std::string::npos, saidTaken.find("run-unit: DOWKE did not start")) << saidTaken;
  EXPECT_EQ("laid out by kvr-sample-unit\n", testReadFile(earlier + "/sim/sample-unit.mark")) << saidTaken;
}

// A build/ of the checkout that is a link of the caller's own is judged
// where it leads, built there (the package check and cmake are stubs) and
// taken from there: the unit's view binds what was judged, not the link's
// name, which leads nowhere inside it.  The supervisor's stand-in ends at
// once, so the start stops there.
TEST_F(RunUnitScriptTest, ABuildDirectoryThatIsALinkIsTakenWhereItLeads) {
  const std::string top = sb_.path("/checkout"), stubs = sb_.path("/stubs"), calls = sb_.path("/calls");
  testMakeDirs(top);
  testCopyTree(std::filesystem::path(KVR_RUN_UNIT_SCRIPT).parent_path().string(), top + "/scripts");
  const std::string build = copiedBuild(sb_.path("/stand-in-build"), {{"blocks/dowke/DOWKE", "exit 0\n"}});
  testWriteFile(build + "/CMakeCache.txt", "");
  ASSERT_EQ(0, symlink(build.c_str(), (top + "/build").c_str()));
  testMakeDirs(stubs);
  testWriteStub(stubs, "dpkg-query", calls,
                "for p in \"$@\"; do case $p in -*) ;; *) echo \"install ok installed $p\" ;; esac; done");
  testWriteStub(stubs, "cmake", calls, "exit 0");
  runCommand_ = top + "/scripts/run-unit.sh";
  const std::string root = sb_.path("/linked-build-root");
  otherRoots_.push_back(root);
  auto [status, said] =
      runToEnd({root}, {{"KVR_BUILD_DIR", ""}, {"KVR_UNIT_UP_WAIT", "3"}, {"PATH", stubs + ":/usr/bin:/bin"}});
  EXPECT_EQ(1, status) << said;
  EXPECT_NE(std::string::npos, said.find("run-unit: DOWKE did not start")) << said;
  EXPECT_NE(std::string::npos, testReadFile(calls).find("cmake --build " + build + " ")) << testReadFile(calls);
}

std::string standInBuild(const std::string& build, const std::map<std::string, std::string>& standIns,
                         const std::string& linkedTo) {
  for (const char* p : {"blocks/dowke/DOWKE", "blocks/vorn/VORN", "blocks/teph/TEPH", "blocks/farox/FAROX",
                        "blocks/hedu/HEDU", "sim/FAKEPEER", "sim/FAKEHOLMA", "sim/kvr-output-watch",
                        "sim/kvr-sample-unit"}) {
    const std::string to = build + "/" + p;
    testMakeDirs(to.substr(0, to.rfind('/')));
    const auto standIn = standIns.find(p);
    if (standIn == standIns.end()) {
      EXPECT_EQ(0, symlink((linkedTo + "/" + p).c_str(), to.c_str())) << p;
      continue;
    }
    testWriteFile(to, "#!/bin/sh\n" + standIn->second);
    EXPECT_EQ(0, chmod(to.c_str(), 0755)) << p;
  }
  return build;
}

std::string copiedBuild(const std::string& build, const std::map<std::string, std::string>& standIns) {
  standInBuild(build, standIns);
  std::vector<std::filesystem::path> links;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(build))
    if (entry.is_symlink()) links.push_back(entry.path());
  for (const std::filesystem::path& link : links) {
    const std::filesystem::path program = std::filesystem::read_symlink(link);
    std::filesystem::remove(link);
    std::filesystem::copy_file(program, link);
  }
  return build;
}

// A build whose supervisor is a stand-in that detaches as DOWKE does and
// stays, named DOWKE, until SIGINT ends it; given a file `heard` it
// writes "INT" there on SIGINT instead and stays (a supervisor slow to
// stop its blocks), and ends on SIGTERM, writing "TERM", or SIGKILL.  The
// file is written into the stand-in: the unit's programs get none of the
// run's caller's environment.
std::string stayingDowkeBuild(const std::string& build, const std::string& heard = "") {
  return standInBuild(
      build, {{"blocks/dowke/DOWKE",
               "[ -n \"${STAND_IN_DETACHED:-}\" ] ||\n"
               "  { STAND_IN_DETACHED=1 env --default-signal=INT setsid \"$0\" </dev/null >/dev/null 2>&1 & exit 0; }\n"
               "STAND_IN_HEARD='" + heard + "'\n"
               "if [ -n \"${STAND_IN_HEARD:-}\" ]; then\n"
               "  trap 'echo INT >>\"$STAND_IN_HEARD\"' INT\n"
               "  trap 'echo TERM >>\"$STAND_IN_HEARD\"; exit 0' TERM\n"
               "else\n"
               "  trap 'exit 0' INT\n"
               "fi\n"
               "while :; do sleep 0.1; done\n"}});
}

// Whether a process ended (a zombie has): one not this program's child
// is reaped elsewhere.
bool processEnded(pid_t pid) {
  const std::string stat = testReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// A process's start time (clock ticks since boot), as a run's record gives
// it.
std::string startOf(pid_t pid) {
  const std::string stat = testReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 0; i < 20; ++i) fields >> field;  // the state first, the start time 20th
  return field;
}

// A variable of a process's environment ("" when it has none).
std::string environOf(pid_t pid, const std::string& name) {
  std::istringstream env(testReadFile("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string var; std::getline(env, var, '\0');)
    if (var.compare(0, name.size() + 1, name + "=") == 0) return var.substr(name.size() + 1);
  return "";
}

// A directory anyone may make names in (sticky, mode 1777) outside the
// sandbox's /tmp, which the unit's view covers for a root in the sandbox:
// what lies there is outside the root's way.  Removed with what is in it.
class SharedDir {
 public:
  SharedDir() {
    char name[] = "/dev/shm/kvrtest-shared.XXXXXX";
    if (mkdtemp(name) != nullptr && chmod(name, 01777) == 0) path = name;
  }
  ~SharedDir() {
    if (!path.empty()) testRemoveTree(path);
  }
  std::string path;
};

// The unit only ever opens its root.  Its build (one of links into a
// build in the sandbox, which the unit's view does not show), its key file
// and its CA file lie outside the root's way, in a sticky directory; it
// comes up, and once each is moved away and uid 65534 puts its own at
// the old name, TEPH started again by DOWKE is the program judged at the
// start, not 65534's (which would run as root), and the files the blocks
// are told of still hold what was judged.  The run's PATH holds the
// directories the root lies in (the covered one, the sandbox's /tmp,
// too): each is left out of the unit's view, saying so, and the root is a
// mount of its own there.
TEST_F(RunUnitScriptTest, WhatTheUnitTakesFromOutsideItsRootsWayIsWhatWasJudgedOnceAnotherUserTakesItsName) {
  SharedDir shared;
  ASSERT_FALSE(shared.path.empty()) << "no directory under /dev/shm";
  const std::string build = standInBuild(shared.path + "/build", {}, copiedBuild(sb_.path("/linked-to-build")));
  struct Taken {
    const char* setting;
    const char* name;
    std::string judged;
    std::string planted;
  };
  const Taken files[] = {{"KVR_CFG_KEY_FILE", "cfg.key", "mkqzwtpr58203916\n", "planted-by-65534-key\n"},
                         {"KVR_FAROX_CA_FILE", "ca.pem", "the CA judged at the start\n", "65534's own CA\n"}};
  const std::string root = sb_.path("/own/unit"), out = sb_.path("/outside.out");
  otherRoots_.push_back(root);
  const std::string parent = root.substr(0, root.rfind('/'));
  std::string path = "/usr/local/bin:/usr/bin:/bin:" + parent + ":" + sb_.root();
  if (root.rfind("/tmp/", 0) == 0) path += ":/tmp";
  Env env = {{"KVR_BUILD_DIR", build}, {"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}, {"PATH", path}};
  for (const Taken& f : files) {
    testWriteFile(shared.path + "/" + f.name, f.judged);
    ASSERT_EQ(0, chmod((shared.path + "/" + f.name).c_str(), 0600));
    env.push_back({f.setting, shared.path + "/" + f.name});
  }
  runScript(root, out, "", env);
  ASSERT_NO_FATAL_FAILURE(awaitUpLine(out));
  const std::string said = testReadFile(out);
  EXPECT_NE(std::string::npos, said.find("run-unit: " + parent + " of the run's PATH is left out of the unit's view: "
                                         "the way to the root " + root + " goes through it\n"))
      << said;
  const pid_t dowke = unitPid("DOWKE", root), teph = unitPid("TEPH", root), farox = unitPid("FAROX", root);
  ASSERT_NE(0, dowke);
  ASSERT_NE(0, teph);
  ASSERT_NE(0, farox);
  bool rootMounted = false;
  std::istringstream mounts(testReadFile("/proc/" + std::to_string(dowke) + "/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    rootMounted = rootMounted || field == root;
  }
  EXPECT_TRUE(rootMounted) << testReadFile("/proc/" + std::to_string(dowke) + "/mountinfo");

  // Each moved away, and 65534's put at its name: a TEPH that leaves its
  // mark, a key and a CA of its own.
  const std::string ran = shared.path + "/planted-teph-ran";
  for (const char* name : {"build", "cfg.key", "ca.pem"})
    ASSERT_EQ(0, rename((shared.path + "/" + name).c_str(), (shared.path + "/" + name + ".moved").c_str())) << name;
  for (const std::string& dir : {build, build + "/blocks", build + "/blocks/teph"})
    ASSERT_TRUE(testMakeDirAs(dir, 65534)) << dir;
  testWriteFile(build + "/blocks/teph/TEPH", "#!/bin/sh\nid -u >>'" + ran + "'\n");
  ASSERT_EQ(0, chmod((build + "/blocks/teph/TEPH").c_str(), 0755));
  ASSERT_EQ(0, chown((build + "/blocks/teph/TEPH").c_str(), 65534, 65534));
  for (const Taken& f : files) {
    const std::string file = shared.path + "/" + f.name;
    testWriteFile(file, f.planted);
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
  }
  for (const Taken& f : files) {
    SCOPED_TRACE(f.setting);
    // Read as FAROX reads it: in the unit's view.
    const std::string named = environOf(farox, f.setting);
    EXPECT_EQ(0u, named.rfind(root + "/", 0)) << named;
    EXPECT_EQ(f.judged, testReadFile("/proc/" + std::to_string(farox) + "/root" + named));
  }

  ASSERT_EQ(0, kill(teph, SIGKILL));
  const std::string copy = root + "/sim/programs/blocks/teph/TEPH";
  auto exeOf = [](pid_t pid) {
    char exe[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    return n < 0 ? std::string() : std::string(exe, size_t(n));
  };
  pid_t again = 0;
  EXPECT_TRUE(runUntil(
      [&] {
        again = unitPid("TEPH", root);
        return testFileExists(ran) ||
               (again != 0 && again != teph && exeOf(again) == copy);
      },
      kStartMs))
      << runState(out);
  EXPECT_FALSE(testFileExists(ran)) << "65534's TEPH ran as uid " << testReadFile(ran);
}

// A root moved while the stop the user asked for waits for the supervisor
// (which heard SIGINT and stays): the stop's waits see it, and the unit is
// killed at once (SIGKILL, no SIGTERM to the supervisor's group after the
// wait), as when the move comes first, not stopped cleanly by the old
// name, which the last line no longer sends the user to.  The run did not
// stop its unit as asked: it ends with status 1.
TEST_F(RunUnitScriptTest, ARootMovedWhileTheStopWaitsKillsTheUnitAtOnce) {
  const std::string root = sb_.path("/slow-stop"), moved = sb_.path("/slow-stop-moved"), out = root + ".out",
                    heard = root + "/heard";
  // In the root: the unit's view of the machine may hide the sandbox around it.
  const std::string build = stayingDowkeBuild(sb_.path("/stand-in-build"), heard);
  otherRoots_.push_back(root);
  pid_t script = runScript(root, out, otherPortsText(), {{"KVR_BUILD_DIR", build}});
  ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("supervisor DOWKE runs as pid ") != std::string::npos; },
                       kStartMs))
      << runState(out);
  ASSERT_EQ(0, kill(script, SIGTERM));
  ASSERT_TRUE(runUntil([&] { return testFileExists(heard); }, kRunMs)) << runState(out);
  ASSERT_EQ(0, rename(root.c_str(), moved.c_str()));
  const int status = reap(script, kRunMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string said = testReadFile(out);
  EXPECT_NE(std::string::npos,
            said.find("\nthe root " + root + " was moved or removed while the unit ran; the unit is stopped\n"))
      << said;
  EXPECT_EQ(std::string::npos, said.find("its files stay in")) << said;
  EXPECT_TRUE(runUntil([&] { return unitPids(root).empty(); }, kRunMs)) << unitPids(root).size();
  EXPECT_EQ("INT\n", testReadFile(moved + "/heard"));
}

// Without a PID namespace, a run that stopped its unit cleanly, whose root
// is moved after it ended and a unit started anew by the old name before
// its keeper looks (the keeper held meanwhile): the keeper ends none of
// the new unit's programs, only what is left of its own run (each of the
// unit's programs carries the run's record; a root removed with the state
// leaves the keeper only that to go by).
TEST_F(RunUnitScriptTest, TheKeeperOfARunThatEndedCleanlyEndsNoUnitStartedByTheOldName) {
  const std::string build = stayingDowkeBuild(sb_.path("/stand-in-build"));
  const std::string root = sb_.path("/clean-end"), moved = sb_.path("/clean-end-moved"), out = root + ".out";
  pid_t script = 0, keeper = 0;
  ASSERT_NO_FATAL_FAILURE(startWithKeeper(root, out, build, &script, &keeper));
  // The run's record, as its programs carry it.
  const std::string record = environOf(unitPid("DOWKE", root), "KVR_UNIT_OF_RUN");
  ASSERT_NE("", record);

  ASSERT_EQ(0, kill(keeper, SIGSTOP));
  ASSERT_EQ(0, kill(script, SIGTERM));
  const int status = reap(script, kRunMs);
  EXPECT_TRUE(WIFEXITED(status)) << status << "\n" << testReadFile(out);
  ASSERT_NE(std::string::npos, testReadFile(out).find("unit stopped; its files stay in " + root + "\n"))
      << testReadFile(out);
  ASSERT_EQ(0, rename(root.c_str(), moved.c_str()));
  testMakeDirs(root);
  // A program of a unit started anew by the old name, and one of the
  // ended run's left behind.
  ASSERT_EQ(0, symlink("/bin/sleep", sb_.path("/FAKEPEER").c_str()));
  auto program = [&](const std::string& ofRun) {
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      setenv("KVR_ROOT", root.c_str(), 1);
      setenv("KVR_UNIT_OF_RUN", ofRun.c_str(), 1);
      execl(sb_.path("/FAKEPEER").c_str(), "FAKEPEER", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  const pid_t anew = program("1 1"), left = program(record);
  ASSERT_TRUE(runUntil([&] { return testCommOf(anew) == "FAKEPEER" && testCommOf(left) == "FAKEPEER"; }, 5000));
  ASSERT_EQ(0, kill(keeper, SIGCONT));
  EXPECT_TRUE(runUntil([&] { return processEnded(keeper); }, kRunMs));
  EXPECT_NE(-1, reap(left, kRunMs)) << "the ended run's program still runs";
  int anewStatus = 0;
  EXPECT_EQ(0, waitpid(anew, &anewStatus, WNOHANG)) << "the new unit's program ended: " << anewStatus;
  kill(anew, SIGKILL);
  reap(anew);
}

// A program standing for one of a unit's (its name's link to sleep), of
// the root and run given, leading a session of its own as the unit's
// supervisor and fakes do.
pid_t programOfRun(const std::string& link, const std::string& root, const std::string& ofRun) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    setenv("KVR_ROOT", root.c_str(), 1);
    setenv("KVR_UNIT_OF_RUN", ofRun.c_str(), 1);
    execl(link.c_str(), link.substr(link.rfind('/') + 1).c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}
// Links named as the unit's programs, to sleep, in dir.
void sleepLinks(const std::string& dir, std::initializer_list<const char*> names) {
  testMakeDirs(dir);
  for (const char* name : names) EXPECT_EQ(0, symlink("/bin/sleep", (dir + "/" + name).c_str())) << name;
}

// Without a PID namespace, a run killed (SIGKILL) while its unit runs,
// whose root is then moved and a unit started anew by the old name before
// the keeper looks (the keeper held meanwhile): the keeper kills what its
// run started at once, and nothing of the new unit, whose supervisor and
// fake have the root's KVR_ROOT but another run's record.
TEST_F(RunUnitScriptTest, TheKeeperOfAKilledRunWhoseRootMovedEndsNoUnitStartedByTheOldName) {
  const std::string build = stayingDowkeBuild(sb_.path("/stand-in-build"));
  const std::string root = sb_.path("/killed-run"), moved = sb_.path("/killed-run-moved"), out = root + ".out";
  pid_t script = 0, keeper = 0;
  ASSERT_NO_FATAL_FAILURE(startWithKeeper(root, out, build, &script, &keeper));
  const pid_t oldDowke = unitPid("DOWKE", root), oldHolma = unitPid("FAKEHOLMA", root);
  ASSERT_NE(0, oldDowke);
  ASSERT_NE(0, oldHolma);
  ASSERT_TRUE(runUntil([&] { return testReadFile(root + "/sim/run-unit.state").find("\ndowke=") !=
                                    std::string::npos; },
                       kRunMs));

  ASSERT_EQ(0, kill(keeper, SIGSTOP));
  ASSERT_EQ(0, kill(script, SIGKILL));
  reap(script, kRunMs);
  ASSERT_EQ(0, rename(root.c_str(), moved.c_str()));
  testMakeDirs(root);
  sleepLinks(sb_.path("/new-unit"), {"DOWKE", "FAKEPEER"});
  const pid_t newDowke = programOfRun(sb_.path("/new-unit/DOWKE"), root, "1 1"),
              newPeer = programOfRun(sb_.path("/new-unit/FAKEPEER"), root, "1 1");
  ASSERT_TRUE(runUntil([&] { return testCommOf(newDowke) == "DOWKE" && testCommOf(newPeer) == "FAKEPEER"; }, 5000));
  ASSERT_EQ(0, kill(keeper, SIGCONT));
  EXPECT_TRUE(runUntil([&] { return processEnded(keeper); }, kRunMs));
  EXPECT_TRUE(processEnded(oldDowke)) << "the killed run's supervisor still runs";
  EXPECT_TRUE(processEnded(oldHolma)) << "the killed run's fake still runs";
  for (pid_t p : {newDowke, newPeer}) {
    int status = 0;
    EXPECT_EQ(0, waitpid(p, &status, WNOHANG))
        << "the new unit's " << (p == newDowke ? "DOWKE" : "FAKEPEER") << " ended: " << status;
    kill(p, SIGKILL);
    reap(p);
  }
  EXPECT_NE(std::string::npos, testReadFile(moved + "/sim/run-unit.err").find("the keeper kills the unit at once"))
      << testReadFile(moved + "/sim/run-unit.err");
}

// --stop of a root without a PID namespace ends what the run its state
// names started, and leaves alone a supervisor and a fake of the root that
// another run started (their KVR_UNIT_OF_RUN another's), whether the
// state records that supervisor or it is found as the root's.
TEST_F(RunUnitScriptTest, StopEndsOnlyWhatTheRunOfItsStateStarted) {
  sleepLinks(sb_.path("/programs"), {"DOWKE", "FAKEPEER", "FAKEHOLMA"});
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "the other run's supervisor recorded" : "no supervisor recorded");
    const std::string root = sb_.path(recorded ? "/recorded" : "/found");
    otherRoots_.push_back(root);
    testMakeDirs(root + "/sim");
    // Records of runs that are gone: no pid is that high, so the stop has
    // no run command to signal.
    const std::string ourRun = "999999998 1", theirRun = "999999999 1";
    const pid_t ours = programOfRun(sb_.path("/programs/DOWKE"), root, ourRun),
                oursFake = programOfRun(sb_.path("/programs/FAKEHOLMA"), root, ourRun),
                theirs = programOfRun(sb_.path("/programs/DOWKE"), root, theirRun),
                theirsFake = programOfRun(sb_.path("/programs/FAKEPEER"), root, theirRun);
    ASSERT_TRUE(runUntil([&] { return testCommOf(theirs) == "DOWKE" && testCommOf(theirsFake) == "FAKEPEER" &&
                                      testCommOf(ours) == "DOWKE" && testCommOf(oursFake) == "FAKEHOLMA"; },
                         5000));
    testWriteFile(root + "/sim/run-unit.state",
                  "run=" + ourRun + "\nns=none\nnet=host\nipc=own\nuser=none\n" +
                      (recorded ? "dowke=" + std::to_string(theirs) + " " + startOf(theirs) + "\nfakes=" +
                                      std::to_string(theirsFake) + "\n"
                                : std::string()));
    auto [status, said] = runToEnd({"--stop", root});
    EXPECT_EQ(0, status) << said;
    EXPECT_NE(std::string::npos, said.find("run-unit: the unit of " + root + " is stopped")) << said;
    EXPECT_NE(-1, reap(ours, kRunMs)) << "the run's supervisor still runs";
    EXPECT_NE(-1, reap(oursFake, kRunMs)) << "the run's fake still runs";
    for (pid_t p : {theirs, theirsFake}) {
      int status = 0;
      EXPECT_EQ(0, waitpid(p, &status, WNOHANG))
          << "another run's " << (p == theirs ? "DOWKE" : "FAKEPEER") << " ended: " << status;
      kill(p, SIGKILL);
      reap(p);
    }
  }
}

// An unshare first in PATH (in stubs) that runs `act` (shell) as the run
// command enters the unit's namespaces (its command runs the script again
// under bash), not at the checks whether they can be made, then the real
// one.
void unshareDoing(const std::string& stubs, const std::string& act) {
  testMakeDirs(stubs);
  testWriteFile(stubs + "/unshare", "#!/bin/sh\ncase \" $* \" in *\" bash \"*)\n  " + act +
                                        " ;;\nesac\nexec /usr/bin/unshare \"$@\"\n");
  EXPECT_EQ(0, chmod((stubs + "/unshare").c_str(), 0755));
}

// A root the run makes, a fresh one under /tmp or one given that does not
// exist, has mode 0755 whatever the caller's mask: others may read it and
// write nothing.  A layout that fails stops the start with its root seen
// (the stand-in says its mode in its refusal: in the unit's view nothing
// outside the root is reached), and the start removes the root again.
TEST_F(RunUnitScriptTest, EveryRootTheRunMakesHasMode0755) {
  const std::string build = standInBuild(
      sb_.path("/stand-in-build"),
      {{"sim/kvr-sample-unit", "echo \"mode $(stat -c %a \"$1\"): refused by the test\"\nexit 1\n"}});
  MaskFor strict(077);
  const std::string given = sb_.path("/made/root");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{given}}) {
    auto [status, said] = runToEnd(args, {{"KVR_BUILD_DIR", build}});
    EXPECT_EQ(1, status) << said;
    EXPECT_NE(std::string::npos, said.find("run-unit: mode 755: refused by the test; nothing started")) << said;
  }
  EXPECT_FALSE(testFileExists(sb_.path("/made")));
}

// The root is judged once, by the run in the caller's namespaces, and the
// run's part inside the unit's namespaces is handed that path: the path as
// given is never read again.  Here it goes through a directory of another
// user's (the working directory of a relative root, or a directory before
// ".."), which an unshare first in PATH moves into that user's tree, with a
// link of that user's in its place, as the run enters the namespaces: the
// layout (a stand-in that records its root and refuses) is still asked for
// the root judged, nothing is made in that user's tree, and the refused
// start removes the root it made.  With a PID namespace and without one.
TEST_F(RunUnitScriptTest, ADirectoryOfAnotherUsersMovedAsTheRunEntersItsNamespacesLeavesTheRootAsJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to give directories to another user";
  const std::string stubs = sb_.path("/stubs");
  // The stand-in layout names the root it is asked for in its refusal.
  const std::string build = standInBuild(sb_.path("/stand-in-build"),
                                         {{"sim/kvr-sample-unit", "echo \"asked for $1: refused by the test\"\nexit 1\n"}});
  const std::string theirs = sb_.path("/theirs"), tree = theirs + "/c", dir = sb_.path("/a");
  // Moves their directory into their tree and puts their link to the tree
  // in its place, once.
  unshareDoing(stubs, "[ ! -d '" + dir + "' ] || { mv '" + dir + "' '" + tree + "/a' && ln -s '" + tree + "/d' '" +
                          dir + "' && chown -h 65534:65534 '" + dir + "'; }");
  struct Case {
    const char* what;
    bool fromTheirDir;  // the run starts in their directory
    std::string arg, judged;
    const char* pidns;
  };
  const Case cases[] = {
      {"relative to their working directory", true, "../root3", sb_.path("/root3"), "own"},
      {"'..' after their directory", false, dir + "/../root1", sb_.path("/root1"), "own"},
      {"'..' after their directory, without a PID namespace", false, dir + "/../root2", sb_.path("/root2"), "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testRemoveTree(theirs);
    unlink(dir.c_str());
    for (const std::string& d : {dir, theirs, tree, tree + "/d"}) {
      testMakeDirs(d);
      ASSERT_EQ(0, chown(d.c_str(), kNobody, kNobody)) << d;
    }
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(c.fromTheirDir ? dir.c_str() : sb_.root().c_str()));
    auto [status, said] = runToEnd({c.arg}, {{"KVR_BUILD_DIR", build},
                                             {"PATH", stubs + ":" + getenv("PATH")}, {"KVR_UNIT_PIDNS", c.pidns}});
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_EQ(1, status) << said;
    EXPECT_NE(std::string::npos, said.find("run-unit: asked for " + c.judged + ": refused by the test; nothing started"))
        << said;
    EXPECT_FALSE(testFileExists(c.judged));
    EXPECT_EQ((std::vector<std::string>{"a", "d"}), testDirNames(tree)) << said;
    EXPECT_TRUE(testDirNames(tree + "/d").empty());
  }
}

// The run's part inside the unit's namespaces lays out nothing in a root
// that is not the directory judged: one put in its place as the run
// enters them (an unshare first in PATH swaps them) is refused, and
// neither is laid out nor removed.
TEST_F(RunUnitScriptTest, ARootSwappedAsTheRunEntersItsNamespacesIsRefusedAndLeftAsItIs) {
  const std::string stubs = sb_.path("/stubs"), root = sb_.path("/root");
  const std::string build =
      standInBuild(sb_.path("/stand-in-build"), {{"sim/kvr-sample-unit", "echo \"layout asked for $1\"\nexit 1\n"}});
  unshareDoing(stubs, "[ -e '" + root + ".judged' ] || { mv '" + root + "' '" + root + ".judged' && mkdir '" + root +
                          "' && touch '" + root + "/kept'; }");
  for (const char* pidns : {"own", "none"}) {
    SCOPED_TRACE(pidns);
    testRemoveTree(root + ".judged");
    testRemoveTree(root);
    auto [status, said] = runToEnd(
        {root}, {{"KVR_BUILD_DIR", build}, {"PATH", stubs + ":" + getenv("PATH")}, {"KVR_UNIT_PIDNS", pidns}});
    EXPECT_EQ(1, status) << said;
    EXPECT_NE(std::string::npos,
              said.find("run-unit: the root " + root + " is no longer the directory that was judged; nothing started"))
        << said;
    EXPECT_EQ(std::string::npos, said.find("layout asked")) << said;
    EXPECT_EQ(std::vector<std::string>{"kept"}, testDirNames(root)) << said;
  }
}

// A relative root or build directory is taken from the working directory
// as it is, not as the shell remembers its path: a directory on that path
// that another user moves away, with their link to a directory of root's in
// its place, once the run has started (an id first in PATH does it as the
// run sources its path checks), leaves the run where it was, in that user's
// directory.  The start is refused naming their directory, for the root and
// for the build directory, and --stop signals nothing a root of the same
// name in the link's target names.
TEST_F(RunUnitScriptTest, ARelativePathIsTakenFromTheWorkingDirectoryAsItIsNotAsTheShellRemembersIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to give a directory to another user";
  const std::string asked = sb_.path("/layout-asked"), stubs = sb_.path("/stubs");
  const std::string theirs = sb_.path("/theirs"), cwd = theirs + "/d", target = sb_.path("/target");
  // What the link leads to: a stand-in build and a unit's root whose state
  // file names a process of the caller's.
  const std::string layoutRefuses = "echo \"$1\" >>'" + asked + "'\necho refused by the test\nexit 1\n";
  const std::string build = standInBuild(sb_.path("/stand-in-build"), {{"sim/kvr-sample-unit", layoutRefuses}});
  standInBuild(target + "/b", {{"sim/kvr-sample-unit", layoutRefuses}});
  pid_t victim = fork();
  if (victim == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  helpers_.push_back(victim);
  ASSERT_TRUE(runUntil([&] { return testCommOf(victim) == "sleep"; }, 10000));
  const std::string stat = testReadFile("/proc/" + std::to_string(victim) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string start;
  for (int i = 0; i < 20; ++i) fields >> start;
  testMakeDirs(target + "/u1/sim");
  testWriteFile(target + "/u1/sim/run-unit.state", "run=" + std::to_string(victim) + " " + start + "\nns=pid\nipc=own\n");
  testMakeDirs(stubs);
  testWriteFile(stubs + "/id", "#!/bin/sh\n[ -L '" + cwd + "' ] || { mv '" + cwd + "' '" + cwd + ".was' && ln -s '" +
                                   target + "' '" + cwd + "' && chown -h 65534:65534 '" + cwd +
                                   "'; }\nexec /usr/bin/id \"$@\"\n");
  ASSERT_EQ(0, chmod((stubs + "/id").c_str(), 0755));

  const std::string was = cwd + ".was", of = ", is uid 65534's";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    std::string says, ends;
  };
  const Case cases[] = {
      {"a relative root", {"r"}, {{"KVR_BUILD_DIR", build}},
       "run-unit: " + theirs + ", on the way to the root " + was + "/r" + of, "; nothing started\n"},
      {"a relative build directory", {sb_.path("/fresh")}, {{"KVR_BUILD_DIR", "b"}},
       "run-unit: " + theirs + ", on the way to the build directory " + was + "/b" + of,
       "; nothing started\n"},
      {"--stop of a relative root", {"--stop", "u1"}, {},
       "run-unit: " + theirs + ", on the way to the root " + was + "/u1" + of, "; nothing stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testRemoveTree(theirs);
    unlink(asked.c_str());
    testMakeDirs(cwd + "/u1");
    standInBuild(cwd + "/b", {});
    ASSERT_EQ(0, chown(theirs.c_str(), kNobody, kNobody));
    Env env = c.env;
    env.emplace_back("PATH", stubs + ":" + getenv("PATH"));
    std::pair<int, std::string> ran;
    {
      InDir in(cwd);
      ran = runToEnd(c.args, env);
    }
    const auto& [status, said] = ran;
    EXPECT_EQ(1, status) << said;
    EXPECT_NE(std::string::npos, said.find(c.says)) << said;
    EXPECT_NE(std::string::npos, said.find(c.ends)) << said;
    EXPECT_FALSE(testFileExists(asked)) << testReadFile(asked);
    EXPECT_EQ((std::vector<std::string>{"b", "u1"}), testDirNames(target));
    // Still running, not a zombie that still bears its name.
    EXPECT_EQ(0, waitpid(victim, nullptr, WNOHANG)) << "the process the link's root names was ended";
  }
}

// A root of the caller's may be named with bytes a terminal takes as
// commands: every line that names it (the unit's files, where its
// namespaces are entered, the stop, a layout's refusal) shows it escaped.  The supervisor's
// stand-in ends at once, so the start says so and stops.  With the real
// supervisor the unit of such a root comes up: its blocks are known by
// their command lines, which ps shows with those bytes as "?", and a
// process among them with an empty command line is none of them.
TEST_F(RunUnitScriptTest, ARootNamedWithEscapeCodesReachesTheTerminalEscaped) {
  const std::string build = standInBuild(sb_.path("/stand-in-build"), {{"blocks/dowke/DOWKE", "exit 0\n"}});
  const std::string root = sb_.path("/r\x1b]0;PWN\a\x1b[2J\xe2\x80\xaex");
  const std::string shown = sb_.path("/r\\x1b]0;PWN\\x07\\x1b[2J\\xe2\\x80\\xaex");
  otherRoots_.push_back(root);
  auto [status, said] = runToEnd({root}, {{"KVR_BUILD_DIR", build}, {"KVR_UNIT_UP_WAIT", "3"}});
  EXPECT_EQ(1, status) << said;
  EXPECT_EQ(std::string::npos, said.find_first_of("\x1b\a")) << said;
  // The hints to paste name the root as one shell word, which is the root
  // again when pasted and runs nothing of its name.
  const std::string word = "$'" + shown + "'";
  for (const std::string& line : {"unit:     " + shown + "\n", "crashes:  " + shown + "/tmp/XCRITLOG; failures: " + shown,
                                  "--exec " + word + " -- ss -ltn)\n", "--exec " + word + " -- ipcs -q)\n",
                                  std::string("run-unit: DOWKE did not start"),
                                  "unit stopped; its files stay in " + shown + "\n"})
    EXPECT_NE(std::string::npos, said.find(line)) << line << "\n" << said;
  std::string pasted;
  EXPECT_EQ(0, testRunStdout("/bin/bash", {"-c", "printf '%s' " + word}, sb_.root(), &pasted));
  EXPECT_EQ(root, pasted);
  EXPECT_TRUE(unitPids(root).empty());

  // A layout that refuses names a file of the root by the root's name.
  const std::string refusing = standInBuild(sb_.path("/refusing-build"),
                                            {{"sim/kvr-sample-unit", "echo \"$1/GW: not a directory\"\nexit 1\n"}});
  auto [refused, saidRefused] = runToEnd({root}, {{"KVR_BUILD_DIR", refusing}});
  EXPECT_EQ(1, refused) << saidRefused;
  EXPECT_EQ(std::string::npos, saidRefused.find_first_of("\x1b\a")) << saidRefused;
  EXPECT_NE(std::string::npos, saidRefused.find("run-unit: " + shown + "/GW: not a directory; nothing started"))
      << saidRefused;

  // The stand-in runs the real VORN from a copy in the root (laid out by
  // the starts above, so taken again): the unit reaches nothing outside its
  // root, and a build under /tmp lies beneath the tmpfs its view covers
  // /tmp with.
  testMakeDirs(root + "/sim/real-vorn");
  std::filesystem::copy_file(std::string(KVR_BUILD_DIR) + "/blocks/vorn/VORN", root + "/sim/real-vorn/VORN");
  const std::string nameless = standInBuild(
      sb_.path("/nameless-build"),
      {{"blocks/vorn/VORN", "sleep 600 | bash -c 'exec -a \"\" cat' >/dev/null 2>&1 &\n"
                            "exec bash -c 'exec -a \"$0\" \"$@\"' \"$0\" \"$KVR_ROOT/sim/real-vorn/VORN\" \"$@\"\n"}});
  const std::string out = sb_.path("/terminal.out");
  const pid_t script = runScript(root, out, "",
                                 {{"KVR_BUILD_DIR", nameless}, {"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}});
  ASSERT_NO_FATAL_FAILURE(awaitUpLine(out));
  const std::string up = testReadFile(out);
  EXPECT_EQ(std::string::npos, up.find_first_of("\x1b\a")) << up;
  for (const char* block : {"EHEDU (HEDU 0)", "DEREZ (VORN 0)", "ETEPH (TEPH 0)", "EFAROX (FAROX 0)"})
    EXPECT_NE(std::string::npos, up.find("block " + std::string(block) + " runs as pid ")) << block << "\n" << up;
  ASSERT_EQ(0, kill(-script, SIGINT));
  reap(script, kStopMs);
  EXPECT_TRUE(runUntil([&] { return unitPids(root).empty(); }, 10000)) << unitPids(root).size();
}

// The blocks log CRIT to INFO unless debug is asked for (--debug): then
// down to DEB2, the relay to DEB0.
TEST_F(RunUnitScriptTest, LayoutLogsTheUsualLevelsUnlessDebugIsAskedFor) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug" : "usual");
    SampleUnit unit(ports_);
    unit.addFarox("FAROX", faroxPort_);
    unit.addHedu("HEDU", heduPort_);
    unit.setDebug(debug);
    std::istringstream in(unit.logLevelText());
    std::string section;
    int sections = 0;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '[') section = line;
      if (line.rfind("loglevel:", 0) != 0) continue;
      ++sections;
      const std::string lowest = !debug ? "LOG_INFO" : section == "[EHEDU_0]" ? "LOG_DEB0" : "LOG_DEB2";
      EXPECT_TRUE(testEndsWith(line, " " + lowest)) << section << " " << line;
      EXPECT_EQ(debug, line.find("LOG_DEB0") != std::string::npos) << section << " " << line;
    }
    EXPECT_GE(sections, 5);
  }
}

TEST_F(RunUnitScriptTest, ADamagedLogLevelFileIsNamedWithItsLineAndNothingStarts) {
  // The unit's log settings as the run command lays them out, damaged as a
  // user's editor or a full disk leaves them.
  SampleUnit unit(ports_);
  unit.addFarox("FAROX", faroxPort_);
  unit.addHedu("HEDU", heduPort_);
  const std::string whole = unit.logLevelText();
  const std::string cutAt = "[ETEPH_0]\nloglevel: LOG_CRIT LOG_MAJ LOG_M";
  const size_t cut = whole.find(cutAt) + cutAt.size();
  ASSERT_NE(std::string::npos, whole.find(cutAt));
  const std::string cutLine = std::to_string(std::count(whole.begin(), whole.begin() + long(cut), '\n') + 1);
  std::string noTeph = whole;
  const size_t teph = noTeph.find("[ETEPH_0]");
  noTeph.erase(teph, noTeph.find('[', teph + 1) - teph);

  const std::string file = sb_.path("/GW/config/QK_LOG_LEVEL.ini");
  struct Case {
    const char* what;
    std::string text;
    std::string says;
  };
  const Case cases[] = {
      {"cut in a word", whole.substr(0, cut), file + " line " + cutLine + ": unknown loglevel: word \"LOG_M\""},
      {"garbage", "\x7f" "ELF\x02\x01\n", file + " line 1: unknown key \"\\x7fELF\\x02\\x01\""},
      {"section missing", noTeph, file + ": no section [ETEPH_0]: ETEPH cannot open its log"},
  };
  testMakeDirs(sb_.path("/GW/config"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testWriteFile(file, c.text);
    const std::string out = sb_.path("/terminal.out");
    int status = reap(runUnit(), kStartMs);
    std::string said = testReadFile(out);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status)) << said;
    EXPECT_NE(std::string::npos, said.find("run-unit: " + c.says)) << said;
    EXPECT_NE(std::string::npos, said.find("it is the file you edited")) << said;
    EXPECT_TRUE(unitPids().empty());
    // The user's file stays as it was, to be mended.
    EXPECT_EQ(c.text, testReadFile(file));
  }
}

TEST_F(RunUnitScriptTest, APipedRunEndsWithItsReaderAStartAgainIsUpOnItsOwnLinesAndStopEndsAnOrphan) {
  if (const std::string why = pidNamespaceMissing(); !why.empty()) GTEST_SKIP() << why;
  const Env quick = {{"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}};
  // As "run-unit.sh | head": the reader takes the lines up to the up line
  // and goes.  The unit goes with it, fakes and all, though the run
  // command may have nothing more to write for long.
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));  // the reader's end stays the test's only
  pid_t piped = runScript(sb_.root(), "", "", quick, fds[1]);
  close(fds[1]);
  std::string read;
  ASSERT_TRUE(runUntil(
      [&] {
        char buf[4096];
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 0) == 1) {
          ssize_t n = ::read(fds[0], buf, sizeof buf);
          if (n > 0) read.append(buf, size_t(n));
        }
        return read.find("unit up after ") != std::string::npos;
      },
      kStartMs))
      << read;
  ASSERT_NE(0, unitPid("FAKEHOLMA"));
  ASSERT_NE(0, unitPid("FAKEPEER"));
  close(fds[0]);
  int status = reap(piped, kStopMs);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 10000)) << unitPids().size();

  // Started again on the same root, with TEPH's start-up wait longer than
  // the blocks take to run: the up line comes once this run's relay link
  // and TEPH are up, not on the lines the first run left in the logs.
  const std::string out = sb_.path("/again.out");
  pid_t again = runScript(sb_.root(), out, "", {{"KVR_TEPH_START_TICKS", "30"}, {"KVR_TEPH_PASS_TICKS", "1"}});
  ASSERT_NO_FATAL_FAILURE(awaitUpLine(out));
  EXPECT_EQ(2, logCount("ETEPH", "VoIP Service is Ready"));
  EXPECT_EQ(2, logCount("EHEDU", "IPC_LINK_STS_UP"));

  // A process of the unit that carries nothing of the root (its
  // environment emptied) in the unit's PID namespace, entered as a user
  // without root may (its user namespace first): no scan finds it.  It
  // ends with nsenter too, should the unit leave it running.  Before it
  // enters, --exec judges the root and looks through all of it, which on
  // a busy machine takes as long as any other run of the command: the
  // wait is runToEnd's.
  pid_t stray = runArgs({"--exec", sb_.root(), "--", "setpriv", "--pdeathsig", "KILL", "env", "-i", "sleep", "600"},
                        sb_.path("/stray.out"));
  ASSERT_TRUE(runUntil(
      [&] {
        for (pid_t c : testChildPidsOf(stray))
          if (testCommOf(c) == "sleep") return true;
        return false;
      },
      kRunMs))
      << testReadFile(sb_.path("/stray.out"));

  // --stop from elsewhere ends the run and the whole unit with it, that
  // process too.
  auto [stopped, said] = runToEnd({"--stop", sb_.root()});
  EXPECT_EQ(0, stopped) << said;
  EXPECT_NE(std::string::npos, said.find("run-unit: the unit of " + sb_.root() + " is stopped")) << said;
  int ended = reap(again, 10000);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 143) << ended;
  EXPECT_NE(std::string::npos, testReadFile(out).find("unit stopped")) << testReadFile(out);
  EXPECT_NE(-1, reap(stray, 10000)) << "the stray process outlived its unit";
  EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 10000)) << unitPids().size();
  for (uint16_t p : ports_) EXPECT_FALSE(listening(p)) << p;
  auto [none, saidNone] = runToEnd({"--stop", sb_.root()});
  EXPECT_EQ(0, none);
  EXPECT_NE(std::string::npos, saidNone.find("no unit of " + sb_.root() + " was running")) << saidNone;
}

TEST_F(RunUnitScriptTest, CtrlCStopsTheWholeUnitAlsoWhenStartedWithSigintIgnored) {
  if (const std::string why = pidNamespaceMissing(); !why.empty()) GTEST_SKIP() << why;
  // Started as a background job of a script is: SIGINT ignored.  Ctrl-C
  // is SIGINT to the terminal's foreground group, the script's.
  const std::string out = sb_.path("/terminal.out");
  pid_t script = runScript(sb_.root(), out, "", {{"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}}, -1, true);
  ASSERT_NO_FATAL_FAILURE(awaitUpLine(out));
  ASSERT_FALSE(unitOwnPids().empty());
  ASSERT_EQ(0, kill(-script, SIGINT));
  int status = reap(script, kStopMs);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 10000)) << unitPids().size();
  const std::string said = testReadFile(out);
  EXPECT_NE(std::string::npos, said.find("stopping the unit (DOWKE pid ")) << said;
  EXPECT_NE(std::string::npos, said.find("unit stopped; its files stay in " + sb_.root())) << said;
  // The blocks were stopped by the supervisor, not killed.
  EXPECT_EQ(1, logCount("DEREZ", "SkWorld::sDoCleanUp Caught Signal"));
}

TEST_F(RunUnitScriptTest, ASupervisorThatEndsByItselfLeavesTheLinesOfTheEndOnTheTerminal) {
  const std::string out = sb_.path("/terminal.out");
  pid_t script = runScript(sb_.root(), out, "", {{"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}});
  ASSERT_NO_FATAL_FAILURE(awaitUpLine(out));
  pid_t dowke = unitPid("DOWKE");
  ASSERT_NE(0, dowke);
  ASSERT_EQ(0, kill(dowke, SIGKILL));
  ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("DOWKE ended by itself") != std::string::npos; }, 15000))
      << testReadFile(out);
  // A line written as the unit stops, after the run saw the end: the
  // terminal still shows it.
  std::ofstream(sb_.path("/GW/log/WIRL.log"), std::ios::app) << "1214 10:00:00.0000 CRI the end explained\n";
  int status = reap(script, kStopMs);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  const std::string said = testReadFile(out);
  EXPECT_NE(std::string::npos, said.find("WIRL.log: 1214 10:00:00.0000 CRI the end explained\n")) << said;
  EXPECT_LT(said.find("the end explained"), said.find("unit stopped; its files stay in ")) << said;
  EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 10000)) << unitPids().size();
}

// A build whose DOWKE is a stand-in: the root's file sim/later/fake-dowke
// says how its detached process behaves ("ends": there is none; "stays":
// it never leads a session of its own; a number: it leads one after that
// many seconds).  Its detached process keeps the name DOWKE and the root's
// KVR_ROOT.  What the stand-in reads lies in the root: the unit opens
// nothing else, and runs a copy of the stand-in.
TEST_F(RunUnitScriptTest, TheSearchForTheSupervisorWaitsForItsSessionAndSaysWhatItPassedOver) {
  const std::string build = sb_.path("/stand-in-build");
  for (const char* p : {"blocks/vorn/VORN", "blocks/teph/TEPH", "blocks/farox/FAROX", "blocks/hedu/HEDU",
                        "sim/FAKEPEER", "sim/FAKEHOLMA", "sim/kvr-sample-unit", "sim/kvr-output-watch"}) {
    const std::string to = build + "/" + p;
    testMakeDirs(to.substr(0, to.rfind('/')));
    ASSERT_EQ(0, symlink((std::string(KVR_BUILD_DIR) + "/" + p).c_str(), to.c_str())) << p;
  }
  testMakeDirs(build + "/blocks/dowke");
  testWriteFile(build + "/blocks/dowke/DOWKE",
                "#!/bin/bash\n"
                "late=$KVR_ROOT/sim/later/DOWKE\n"
                "FAKE_DOWKE=$(cat \"${late%/DOWKE}/fake-dowke\")\n"
                "case $FAKE_DOWKE in\n"
                "ends) ;;\n"
                "stays) \"$late\" 600 </dev/null >/dev/null 2>&1 & ;;\n"
                "*) ( sleep \"$FAKE_DOWKE\"; exec setsid \"$late\" 600 ) </dev/null >/dev/null 2>&1 & ;;\n"
                "esac\n");
  ASSERT_EQ(0, chmod((build + "/blocks/dowke/DOWKE").c_str(), 0755));

  struct Case {
    const char* what;
    const char* fake;
    const char* upWait;
    bool found;
    const char* says;  // after "DOWKE did not start" when not found
    const char* pidns = "own";
  };
  // The late one leads its session well after fifty looks a tenth of a
  // second apart would have given up.  The one that never leads a session
  // ends with the run's stop, in the unit's PID namespace or without one.
  const Case cases[] = {
      {"none stays", "ends", "120", false, ""},
      {"none leads a session", "stays", "3", false, "it does not lead a session of its own (state "},
      {"none leads a session, no PID namespace", "stays", "3", false, "it does not lead a session of its own (state ",
       "none"},
      {"one leads a session late", "20", "60", true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = sb_.path("/stand-in-" + std::to_string(++n)), out = root + ".out";
    otherRoots_.push_back(root);
    // Read by the stand-in, which gets none of the run's caller's
    // environment; beside a program named DOWKE that sleeps, which its
    // detached process becomes.
    markLaidOut(root);
    testMakeDirs(root + "/sim/later");
    testWriteFile(root + "/sim/later/fake-dowke", c.fake);
    ASSERT_EQ(0, symlink("/bin/sleep", (root + "/sim/later/DOWKE").c_str()));
    const auto began = std::chrono::steady_clock::now();
    pid_t script = runScript(root, out, otherPortsText(),
                             {{"KVR_BUILD_DIR", build}, {"KVR_UNIT_UP_WAIT", c.upWait},
                              {"KVR_UNIT_PIDNS", c.pidns}});
    if (c.found) {
      ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("supervisor DOWKE runs as pid ") != std::string::npos; },
                           kStartMs))
          << runState(out);
      const pid_t late = unitPid("DOWKE", root);
      EXPECT_NE(std::string::npos, testReadFile(out).find("supervisor DOWKE runs as pid " + std::to_string(late) + "\n"))
          << testReadFile(out);
      kill(-script, SIGTERM);
      reap(script, kStopMs);
      continue;
    }
    const int status = reap(script, kStartMs);
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string said = testReadFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
    const size_t at = said.find("run-unit: DOWKE did not start\n");
    ASSERT_NE(std::string::npos, at) << said;
    if (*c.says == '\0') {
      EXPECT_EQ(std::string::npos, said.find("passed over")) << said;
      // A root with no DOWKE left is not waited for to the end of the wait.
      EXPECT_LT(took, std::chrono::seconds(120)) << said;
    } else {
      EXPECT_NE(std::string::npos, said.find("  passed over DOWKE pid ", at)) << said;
      EXPECT_NE(std::string::npos, said.find(c.says, at)) << said;
    }
    EXPECT_TRUE(runUntil([&] { return unitPids(root).empty(); }, 10000)) << unitPids(root).size();
  }
}

TEST_F(RunUnitScriptTest, TheUpLineNamesTheStateAsItIsWhenPrinted) {
  if (const std::string why = pidNamespaceMissing(); !why.empty()) GTEST_SKIP() << why;
  // The run's checks held (its first process stopped) while the relay's
  // link comes up and TEPH gets ready; then the NPU's relay ends, taking
  // the link down, and TEPH is killed and started again: when the checks
  // go on, the unit is not up, whatever the logs said before.
  const std::string out = sb_.path("/terminal.out");
  runScript(sb_.root(), out, "", {{"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}, {"KVR_UNIT_UP_WAIT", "20"}});
  ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("supervisor DOWKE runs as pid") != std::string::npos; }, kStartMs))
      << testReadFile(out);
  pid_t run = 0;
  ASSERT_TRUE(runUntil(
      [&] {
        for (pid_t p : unitOwnPids())
          if (testCommOf(p) == "bash" && nsPidOf(p) == 1) run = p;
        return run != 0;
      },
      kStartMs));
  ASSERT_EQ(0, kill(run, SIGSTOP));
  ASSERT_TRUE(runUntil([&] { return logCount("ETEPH", "VoIP Service is Ready") == 1; }, kStartMs));
  ASSERT_EQ(std::string::npos, testReadFile(out).find("unit up after ")) << testReadFile(out);
  pid_t npu = 0, teph = unitPid("TEPH");
  for (pid_t p : unitPids())
    if (testCommOf(p) == "FAKEPEER" &&
        testReadFile("/proc/" + std::to_string(p) + "/cmdline").find(std::string("NHEDU\0", 6)) != std::string::npos)
      npu = p;
  ASSERT_NE(0, npu);
  ASSERT_NE(0, teph);
  ASSERT_EQ(0, kill(npu, SIGKILL));
  ASSERT_EQ(0, kill(teph, SIGKILL));
  ASSERT_TRUE(runUntil([&] { return hedu("IPC_LINK_STS_DOWN") >= 1; }, 20000));
  EXPECT_NE(0, awaitNew("TEPH", teph, kStartMs));
  ASSERT_TRUE(runUntil([&] { return logCount("ETEPH", "<SWC> GetSysConfigInit") == 2; }, kStartMs));
  ASSERT_EQ(0, kill(run, SIGCONT));

  ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("unit not up after 20 s") != std::string::npos; }, kStartMs))
      << testReadFile(out);
  const std::string said = testReadFile(out);
  EXPECT_EQ(std::string::npos, said.find("unit up after ")) << said;
  const std::string notUp = said.substr(said.find("unit not up after 20 s"));
  EXPECT_NE(std::string::npos, notUp.find("the relay's link to the NPU")) << said;
  EXPECT_NE(std::string::npos, notUp.find("TEPH ready")) << said;
  EXPECT_NE(std::string::npos, said.find("fake ended (pid " + std::to_string(npu) + ", status 137)")) << said;
  // Bash's own notice of the killed fake stays off the terminal.
  EXPECT_EQ(std::string::npos, said.find(" Killed")) << said;
}

TEST_F(RunUnitScriptTest, TheRtpRangeOfARunningUnitRefusesAStartOnlyInItsNetworkNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to put a stand-in of another unit in a network namespace of its own";
  // A stand-in for another unit's supervisor: a program named DOWKE with
  // that unit's RTP base in its environment, here or in a network
  // namespace of its own.
  const std::string noBuild = sb_.path("/no-build");
  testMakeDirs(noBuild);
  const std::string dowke = sb_.path("/other/DOWKE");
  testMakeDirs(sb_.path("/other"));
  ASSERT_EQ(0, symlink("/bin/sleep", dowke.c_str())) << strerror(errno);
  // The range is derived from the unit's first port (30000 + 200 * ((first
  // - 17000) mod 150)).  A first port whose range lies among the test ports
  // lets the range be claimed: no unit of a test alongside sits on it.
  int p0 = 0, derived = 0;
  for (int port = 20000; port < 32000 && p0 == 0; ++port) {
    const int k = (port - 17000) % 150;
    if (k > 9 || !testClaimPorts(uint16_t(port), 1)) continue;
    if (testClaimPorts(uint16_t(30000 + 200 * k), 128)) p0 = port, derived = 30000 + 200 * k;
  }
  ASSERT_NE(0, p0) << "no first port whose derived RTP range is free";
  const std::string ports = std::to_string(p0) + portsText().substr(portsText().find(' '));
  auto otherUnit = [&](bool ownNet) {
    const pid_t test = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != test || (ownNet && unshare(CLONE_NEWNET) != 0)) _exit(126);
      setenv("KVR_UNIT_RTP_BASE", std::to_string(derived + 10).c_str(), 1);
      setenv("KVR_ROOT", sb_.path("/other").c_str(), 1);
      execl(dowke.c_str(), "DOWKE", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    runUntil([&] { return testCommOf(pid) == "DOWKE"; }, 10000);
    return pid;
  };
  struct Case {
    const char* what;
    bool ownNet;
    std::string says;
  };
  const Case cases[] = {
      {"same network namespace", false,
       "the RTP ports " + std::to_string(derived) + " to " + std::to_string(derived + 127) +
           " overlap those of the unit of DOWKE pid "},  // the stand-in's, below
      {"a network namespace of its own", true, "/blocks/dowke/DOWKE is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t other = otherUnit(c.ownNet);
    ASSERT_EQ("DOWKE", testCommOf(other));
    auto [status, said] = runToEnd({sb_.path("/fresh")}, {{"KVR_UNIT_PORTS", ports},
                                                          {"KVR_UNIT_RTP_BASE", ""},
                                                          {"KVR_UNIT_NETNS", "host"},
                                                          {"KVR_BUILD_DIR", noBuild}});
    kill(other, SIGKILL);
    reap(other);
    EXPECT_EQ(1, status) << said;
    const std::string says = c.ownNet ? c.says : c.says + std::to_string(other) + " ";
    EXPECT_NE(std::string::npos, said.find(says)) << said;
  }
}

TEST_F(RunUnitScriptTest, ManyProcessesOfTheRootNamedDowkeRefuseTheStartEachTime) {
  // Stand-ins for a running unit's supervisor and its forks (a fork of
  // DOWKE keeps its name until the block's exec): programs named DOWKE
  // with the root's KVR_ROOT, more of them than the check takes.
  const std::string root = sb_.path("/busy-root"), noBuild = sb_.path("/no-build");
  otherRoots_.push_back(root);
  testMakeDirs(noBuild);
  testMakeDirs(sb_.path("/other"));
  const std::string dowke = sb_.path("/other/DOWKE");
  ASSERT_EQ(0, symlink("/bin/sleep", dowke.c_str())) << strerror(errno);
  const pid_t test = getpid();
  std::vector<pid_t> standIns;
  for (int i = 0; i < 8; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != test) _exit(126);
      setenv("KVR_ROOT", root.c_str(), 1);
      execl(dowke.c_str(), "DOWKE", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    standIns.push_back(pid);
  }
  ASSERT_TRUE(runUntil([&] { return unitPids(root).size() == standIns.size(); }, 10000)) << unitPids(root).size();

  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    auto [status, said] = runToEnd({root}, {{"KVR_BUILD_DIR", noBuild}});
    EXPECT_EQ(1, status) << said;
    EXPECT_NE(std::string::npos, said.find("run-unit: a unit of " + root + " is already running (DOWKE pid ")) << said;
    EXPECT_EQ(1u, countOf(said, "\n")) << said;
    EXPECT_FALSE(testFileExists(root));
  }
  for (pid_t p : standIns) {
    kill(p, SIGKILL);
    reap(p);
  }
}

// Roots another local user could have laid out to take over a run of the
// unit: stand-ins for the commands the run uses, each leaving a mark when
// run, in its bin/ (once first in the run's PATH), or a link where the
// layout writes the service LED's blink delay, to a file of the caller's.
// The start is refused with a line naming what others own or can write
// (or, for the caller's own link, by the layout), and nothing of the root
// runs or is written through.
TEST_F(RunUnitScriptTest, ARootOthersCouldChangeIsRefusedAndNothingPlantedInItRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to give files to another user";
  const uid_t other = 65534;
  const std::string me = std::to_string(getuid());
  const std::string mark = sb_.path("/planted-ran"), mine = sb_.path("/callers-file");
  testWriteFile(mine, "mine\n");
  const char* const led = "/sys/class/leds/svc/delay_on";
  struct Case {
    const char* what;
    const char* above;     // a directory above the root, "" for none
    bool otherOwnsAbove;   // of another user
    bool otherOwnsRoot;    // the root and all in it
    mode_t rootMode;
    mode_t binMode;
    enum { NO_LINK, OTHERS_LINK, OWN_LINK } link;
    std::string says;      // R stands for the root, A for the directory above
    bool otherWritesAbove = false;  // through an ACL entry, its mode 775 (the mask)
  };
  const Case cases[] = {
      {"another user's root", "", false, true, 0755, 0755, Case::NO_LINK, "the root R is not yours but uid 65534's"},
      {"a root others can write", "", false, false, 0777, 0755, Case::NO_LINK,
       "the root R can be written by others (mode 777)"},
      {"another user's directory above it", "/above", true, false, 0755, 0755, Case::NO_LINK,
       "A, on the way to the root R, is uid 65534's"},
      {"a directory above it another user may write through its ACL", "/above", false, false, 0755, 0755,
       Case::NO_LINK, "A, on the way to the root R, can be written by uid 65534 through its ACL", true},
      {"a layout directory others can write", "", false, false, 0755, 0777, Case::NO_LINK,
       "R/bin (uid " + me + ", mode 777), in the root, is another user's or can be written by others"},
      {"another user's link in the layout", "", false, false, 0755, 0755, Case::OTHERS_LINK,
       "R" + std::string(led) + " (uid 65534, mode 777), in the root, is another user's"},
      {"the caller's own link in the layout", "", false, false, 0755, 0755, Case::OWN_LINK,
       "R" + std::string(led) + ": a symbolic link"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string above = sb_.path("/planted-" + std::to_string(++n)) + c.above;
    const std::string root = above + "/unit";
    otherRoots_.push_back(root);
    // An earlier run's root, planted since.
    markLaidOut(root);
    for (const char* dir : {"/bin", "/sys/class/leds/svc"}) testMakeDirs(root + dir);
    std::vector<std::string> made = {root, root + "/bin", root + "/sys", root + "/sys/class", root + "/sys/class/leds",
                                     root + "/sys/class/leds/svc"};
    for (const char* cmd : {"sleep", "ps", "awk", "sed", "grep", "stat", "tail", "date", "cat", "rm", "mv", "cmp",
                            "find", "mkdir", "realpath", "mktemp", "od", "tr", "chmod", "id", "getent", "ss"}) {
      const std::string stub = root + "/bin/" + cmd;
      testWriteFile(stub, "#!/bin/sh\necho \"$0\" >>" + mark + "\nPATH=/usr/bin:/bin\nexec " + cmd + " \"$@\"\n");
      ASSERT_EQ(0, chmod(stub.c_str(), 0755));
      made.push_back(stub);
    }
    if (c.link != Case::NO_LINK) {
      ASSERT_EQ(0, symlink(mine.c_str(), (root + led).c_str()));
    }
    for (const std::string& f : made) {
      ASSERT_TRUE(!c.otherOwnsRoot || lchown(f.c_str(), other, other) == 0) << f;
    }
    if (c.link == Case::OTHERS_LINK) {
      ASSERT_EQ(0, lchown((root + led).c_str(), other, other));
    }
    if (c.otherOwnsAbove) {
      ASSERT_EQ(0, chown(above.c_str(), other, other));
    }
    if (c.otherWritesAbove) {
      // user::rwx user:65534:rwx group::r-x mask::rwx other::r-x
      ASSERT_EQ(0, testSetAcl(above, TEST_ACL_ACCESS,
                              {{TEST_ACL_USER_OBJ, 7, 0}, {TEST_ACL_USER, 7, other}, {TEST_ACL_GROUP_OBJ, 5, 0},
                               {TEST_ACL_MASK, 7, 0}, {TEST_ACL_OTHER, 5, 0}}));
    }
    ASSERT_EQ(0, chmod(root.c_str(), c.rootMode));
    ASSERT_EQ(0, chmod((root + "/bin").c_str(), c.binMode));

    auto [status, said] = runToEnd({root});
    EXPECT_EQ(1, status) << said;
    std::string says = std::regex_replace(c.says, std::regex("\\bR\\b"), root);
    says = std::regex_replace(says, std::regex("\\bA\\b"), above);
    EXPECT_NE(std::string::npos, said.find(says)) << said;
    EXPECT_NE(std::string::npos, said.find("nothing started")) << said;
    EXPECT_FALSE(testFileExists(mark)) << testReadFile(mark);
    EXPECT_EQ("mine\n", testReadFile(mine));
    EXPECT_TRUE(unitPids(root).empty());
  }

  // --stop signals what a root's state file names: another user's root
  // names nothing to it.  Here its file names a process of the caller's.
  const std::string root = sb_.path("/planted-1/unit");
  pid_t victim = fork();
  if (victim == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(runUntil([&] { return testCommOf(victim) == "sleep"; }, 10000));
  const std::string stat = testReadFile("/proc/" + std::to_string(victim) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string start;
  for (int i = 0; i < 20; ++i) fields >> start;
  testMakeDirs(root + "/sim");
  const std::string state = root + "/sim/run-unit.state";
  testWriteFile(state, "run=" + std::to_string(victim) + " " + start + "\nns=pid\nipc=own\n");
  for (const std::string& f : {root + "/sim", state}) ASSERT_EQ(0, lchown(f.c_str(), other, other)) << f;
  auto [status, said] = runToEnd({"--stop", root});
  EXPECT_EQ(1, status) << said;
  EXPECT_NE(std::string::npos, said.find("the root " + root + " is not yours but uid 65534's")) << said;
  // Still running, not a zombie that still bears its name.
  EXPECT_EQ(0, waitpid(victim, nullptr, WNOHANG)) << "the process another user's root names was ended";
  kill(victim, SIGKILL);
  reap(victim);
}

// A symbolic link another user made, at the root or on the way to it, in
// a directory others can write (sticky, as /tmp), could lead the unit, or
// its stop, into any directory of root's: the run, --stop and --exec
// refuse it before anything is made, naming the link escaped, and leave
// its target as it was.  So does a link in a directory others can write
// that is not sticky, whoever made it, and another user's link to the
// build directory.  A link of the caller's own is followed.
TEST_F(RunUnitScriptTest, AnotherUsersLinkToTheRootIsRefusedByEveryCommandAndItsTargetStaysAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to make links as another user";
  const std::string shared = sharedDir(), open = sb_.path("/open"), target = sb_.path("/target");
  const std::string noBuild = sb_.path("/no-build"), fresh = sb_.path("/fresh");
  for (const std::string& d : {open, target, noBuild}) testMakeDirs(d);
  ASSERT_EQ(0, chmod(open.c_str(), 0777));
  ASSERT_EQ(0, chmod(target.c_str(), 0755));
  testWriteFile(target + "/keep", "kept\n");
  // A root under a file cannot be made: a build directory judged only once
  // the root is made would be refused for that instead.
  const std::string unmakable = sb_.path("/a-file") + "/unit";
  testWriteFile(sb_.path("/a-file"), "");
  const std::string others = shared + "/others", strange = shared + "/od\x1b[2Jd\a", mine = shared + "/mine",
                    openMine = open + "/mine";
  for (const std::string& l : {mine, openMine}) ASSERT_EQ(0, symlink(target.c_str(), l.c_str())) << l;
  for (const std::string& l : {others, strange}) {
    pid_t pid = fork();
    if (pid == 0) _exit(becomeNobody() && symlink(target.c_str(), l.c_str()) == 0 ? 0 : 1);
    ASSERT_EQ(0, reap(pid, 5000)) << l;
  }
  const std::vector<std::string> before = testDirNames(target);
  const std::string started = ": another user could change what the unit runs; nothing started";
  const std::string stateFile = ": its state file is not to be trusted; nothing ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    std::string says;
  };
  const Case cases[] = {
      {"at the root", {others}, {}, "run-unit: the root " + others + " is a symbolic link of uid 65534's" + started},
      {"on the way", {others + "/unit"}, {},
       "run-unit: " + others + ", on the way to the root " + others + "/unit, is a symbolic link of uid 65534's" + started},
      {"--stop, at the root", {"--stop", others}, {},
       "run-unit: the root " + others + " is a symbolic link of uid 65534's" + stateFile + "stopped"},
      {"--stop, on the way", {"--stop", others + "/unit"}, {},
       "run-unit: " + others + ", on the way to the root " + others + "/unit, is a symbolic link of uid 65534's" +
           stateFile + "stopped"},
      {"--exec, at the root", {"--exec", others, "--", "true"}, {},
       "run-unit: the root " + others + " is a symbolic link of uid 65534's" + stateFile + "run"},
      {"--exec, on the way", {"--exec", others + "/unit", "--", "true"}, {},
       "run-unit: " + others + ", on the way to the root " + others + "/unit, is a symbolic link of uid 65534's" +
           stateFile + "run"},
      {"named with escape codes", {strange + "/unit"}, {},
       "run-unit: " + shared + "/od\\x1b[2Jd\\x07, on the way to the root " + shared +
           "/od\\x1b[2Jd\\x07/unit, is a symbolic link of uid 65534's" + started},
      {"the caller's own in a directory others can write", {openMine + "/unit"}, {},
       "run-unit: " + openMine + ", on the way to the root " + openMine + "/unit, is a symbolic link in " + open +
           ", which others can write (mode 777)" + started},
      {"to the build directory, before the root is made", {unmakable}, {{"KVR_BUILD_DIR", others}},
       "run-unit: the build directory " + others + " is a symbolic link of uid 65534's" + started},
      // Followed: the start goes on to the programs, which are missing.
      {"the caller's own", {mine + "/unit"}, {},
       "run-unit: " + noBuild + "/blocks/dowke/DOWKE is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env = {{"KVR_BUILD_DIR", noBuild}};
    env.insert(env.end(), c.env.begin(), c.env.end());
    auto [status, said] = runToEnd(c.args, env);
    EXPECT_EQ(1, status) << said;
    EXPECT_NE(std::string::npos, said.find(c.says)) << said;
    EXPECT_EQ(std::string::npos, said.find_first_of("\x1b\a")) << said;
    EXPECT_EQ(before, testDirNames(target));
    EXPECT_EQ("kept\n", testReadFile(target + "/keep"));
    EXPECT_FALSE(testFileExists(fresh));
  }
}

// A process names itself as it likes: a holder of one of the unit's ports
// or RTP ports on the machine's network, named with a terminal's escape
// codes, a direction override, quotes and commas, is named in the refusal
// with those codes escaped, and no escape code reaches the terminal.
TEST_F(RunUnitScriptTest, APortHoldersNameReachesTheTerminalEscaped) {
  const std::string noBuild = sb_.path("/no-build");
  testMakeDirs(noBuild);
  // A right-to-left override (U+202E) too, which would turn the rest of
  // the line around; 12 bytes, within a process name's 15.
  const char name[] = "\x1b[2J\xe2\x80\xae\",W\a\\";
  const std::string escaped = "\\x1b[2J\\xe2\\x80\\xae\",W\\x07\\\\";
  // A child holding the port under that name.
  auto holder = [&](int type, uint16_t port) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return pid_t(0);
    const pid_t test = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
      struct sockaddr_in at = {};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      at.sin_port = htons(port);
      const bool ok = getppid() == test && fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                      (type != SOCK_STREAM || listen(fd, 4) == 0) && prctl(PR_SET_NAME, name) == 0;
      if (write(ready[1], ok ? "r" : "x", 1) != 1 || !ok) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    const bool ok = pid > 0 && read(ready[0], &c, 1) == 1 && c == 'r';
    close(ready[0]);
    return ok ? pid : pid_t(0);
  };
  const int rtp = atoi(rtpBase().c_str());
  struct Case {
    const char* what;
    int type;
    uint16_t port;
    std::string says;  // before "pid <n> (<name>)"
  };
  const Case cases[] = {
      {"a unit's port", SOCK_STREAM, ports_[1], "run-unit: port " + std::to_string(ports_[1]) + " of the unit is held by "},
      {"an RTP port", SOCK_DGRAM, uint16_t(rtp + 6),
       "run-unit: RTP port " + std::to_string(rtp + 6) + " of the unit (" + rtpBase() + " to " +
           std::to_string(rtp + 127) + ") is held by "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t held = holder(c.type, c.port);
    ASSERT_NE(0, held);
    auto [status, said] = runToEnd({sb_.path("/fresh")}, {{"KVR_UNIT_NETNS", "host"}, {"KVR_BUILD_DIR", noBuild}});
    kill(held, SIGKILL);
    reap(held);
    EXPECT_EQ(1, status) << said;
    EXPECT_NE(std::string::npos, said.find(c.says + "pid " + std::to_string(held) + " (" + escaped + "); nothing started"))
        << said;
    EXPECT_EQ(std::string::npos, said.find_first_of("\x1b\a")) << said;
    EXPECT_EQ(std::string::npos, said.find("\xe2\x80\xae")) << said;
    EXPECT_FALSE(testFileExists(sb_.path("/fresh")));
  }
}

// A root named with a blank: the blocks run by their own paths, and a
// program at the root's name cut at the blank never runs.  The unit's own
// access key: laid out in the root, the caller's alone, a fresh odd
// number; every process of the unit takes the handshake's code from it.
// The unit's PATH is its own, the root's stubs and the system's
// directories, whatever the caller's (here one that searches the working
// directory first); the run's own is the caller's.  Each program the
// blocks run by name resolves on it to the root's recording stub, or is a
// tool the unit takes from the system on purpose; a stub only records.
// The unit's programs have the unit's settings and what the run sets,
// nothing else of the caller's environment.
TEST_F(RunUnitScriptTest, ARootWithABlankComesUpOnAnAccessKeyAndAPathOfItsOwnWhoseBoardProgramsAreStubs) {
  const std::string root = sb_.path("/p q"), cut = sb_.path("/p"), ran = sb_.path("/cut-root-ran");
  otherRoots_.push_back(root);
  testWriteProgram(cut, "#!/bin/sh\necho \"$0 $*\" >>'" + ran + "'\n");
  const std::string callers = std::string(".::") + getenv("PATH");
  const std::string out = sb_.path("/terminal.out");
  // The caller's environment beside the unit's settings: a variable of no
  // setting's name and the loader's are none of the unit's; the blocks'
  // own settings reach them, a file named as the copy in the root of what
  // its links lead to.
  const std::string cfgKey = sb_.path("/keys/cfg.key"), cfgKeyLink = sb_.path("/cfg-key");
  testMakeDirs(sb_.path("/keys"));
  testWriteFile(cfgKey, "mkqzwtpr58203916\n");
  ASSERT_EQ(0, chmod(cfgKey.c_str(), 0600));
  ASSERT_EQ(0, symlink(cfgKey.c_str(), cfgKeyLink.c_str()));
  const std::string cliPort = std::to_string(testFreePorts(1).at(0));
  runScript(root, out, "",
            {{"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}, {"PATH", callers}, {"KVR_TEST_MARKER", "x"},
             {"LD_LIBRARY_PATH", sb_.path("/no-libs")}, {"KVR_TEPH_CLI", "1"}, {"KVR_TEPH_CLI_PORT", cliPort},
             {"KVR_CFG_KEY_FILE", cfgKeyLink}, {"LC_ALL", "C"}});
  ASSERT_TRUE(runUntil(
      [&] { return testFileExists(ran) || testReadFile(out).find("unit up after ") != std::string::npos; }, kStartMs))
      << runState(out);
  EXPECT_FALSE(testFileExists(ran)) << "the program at the root's name cut at its blank ran: " << testReadFile(ran);
  ASSERT_NO_FATAL_FAILURE(awaitUpLine(out));
  const std::string key = root + "/access.key";
  struct stat st = {};
  ASSERT_EQ(0, lstat(key.c_str(), &st)) << testReadFile(out);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(getuid(), st.st_uid);
  const std::string number = testReadFile(key);
  ASSERT_TRUE(std::regex_match(number, std::regex("0x[0-9a-f]{8}\n"))) << number.size();
  EXPECT_EQ(1u, strtoul(number.c_str(), nullptr, 16) & 1u);
  // The number never reaches the terminal.
  EXPECT_EQ(std::string::npos, testReadFile(out).find(number.substr(2, 8)));

  auto envOf = [](pid_t pid, const std::string& name) {
    const std::string env = testReadFile("/proc/" + std::to_string(pid) + "/environ");
    const std::string want = name + "=";
    for (size_t at = 0; at < env.size();) {
      size_t nul = env.find('\0', at);
      if (nul == std::string::npos) nul = env.size();
      if (env.compare(at, want.size(), want) == 0) return env.substr(at + want.size(), nul - at - want.size());
      at = nul + 1;
    }
    return std::string("(unset)");
  };
  const std::string unitPath = root + "/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::map<std::string, int> seen;
  for (pid_t p : unitPids(root)) {
    const std::string comm = testCommOf(p);
    const std::string path = envOf(p, "PATH");
    // A short-lived process of the run (a subshell) that ended since the
    // list was taken (gone, or a zombie) shows no environment.
    const std::string stat = testReadFile("/proc/" + std::to_string(p) + "/stat");
    const size_t named = stat.rfind(')');
    if (named == std::string::npos || stat.compare(named + 1, 3, " Z ") == 0) continue;
    if (comm == "bash") {
      EXPECT_EQ(callers, path) << p;
      ++seen[comm];
      continue;
    }
    if (comm != "DOWKE" && comm != "VORN" && comm != "TEPH" && comm != "FAROX" && comm != "HEDU" &&
        comm != "FAKEPEER" && comm != "FAKEHOLMA")
      continue;
    ++seen[comm];
    EXPECT_EQ(key, envOf(p, "KVR_ACCESS_KEY_FILE")) << comm << " " << p;
    EXPECT_EQ(unitPath, path) << comm << " " << p;
    // The unit's settings, what the run sets, HOME, TERM and the locale:
    // nothing else of the caller's.  PWD is the layout's sh wrappers' own
    // (FAKEHOLMA's).
    static const std::set<std::string> listed = {
        "PATH", "PWD", "HOME", "TERM", "TZ", "LANG", "KVR_ROOT", "QK_HOME", "KVR_HOSTNAME", "KVR_UNIT_RTP_BASE",
        "KVR_UNIT_OF_RUN", "KVR_ACCESS_KEY_FILE", "KVR_FAROX_TEMP", "KVR_FAROX_USB_SEC", "KVR_TEPH_IFNAME",
        "KVR_TEPH_START_TICKS", "KVR_TEPH_PASS_TICKS", "KVR_TEPH_CLI", "KVR_TEPH_CLI_PORT", "KVR_RECORD_MAX_BYTES",
        "KVR_CFG_KEY_FILE", "KVR_FAROX_CA_FILE", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"};
    std::istringstream vars(testReadFile("/proc/" + std::to_string(p) + "/environ"));
    for (std::string var; std::getline(vars, var, '\0');) {
      const std::string name = var.substr(0, var.find('='));
      EXPECT_TRUE(listed.count(name) == 1 || name.rfind("LC_", 0) == 0) << comm << " " << p << " has " << name;
    }
    EXPECT_EQ("(unset)", envOf(p, "KVR_TEST_MARKER")) << comm << " " << p;
    EXPECT_EQ("(unset)", envOf(p, "LD_LIBRARY_PATH")) << comm << " " << p;
    EXPECT_EQ("1", envOf(p, "KVR_TEPH_CLI")) << comm << " " << p;
    EXPECT_EQ("C", envOf(p, "LC_ALL")) << comm << " " << p;
    EXPECT_EQ(root + "/sim/settings/KVR_CFG_KEY_FILE", envOf(p, "KVR_CFG_KEY_FILE")) << comm << " " << p;
  }
  for (const char* comm : {"bash", "DOWKE", "VORN", "TEPH", "FAROX", "HEDU", "FAKEPEER", "FAKEHOLMA"})
    EXPECT_GE(seen[comm], 1) << comm;
  EXPECT_EQ("mkqzwtpr58203916\n", testReadFile(root + "/sim/settings/KVR_CFG_KEY_FILE"));

  // The programs the blocks run by name, and where the unit's PATH finds
  // each: a stub of the root's for what would act on the machine or stands
  // for the board's own, the system's for the tools that work on the
  // unit's own files or fetch what its configuration names.
  struct Program {
    const char* name;
    bool stub;
    const char* runBy;
  };
  const Program programs[] = {
      {"cli", true, "DOWKE: a factory reset"},
      {"reboot", true, "FAROX, TEPH: a reboot"},
      {"upgrade", true, "FAROX: a package's install"},
      {"msp-control", true, "TEPH: the DSP's core dump"},
      {"pkill", true, "FAROX: dhclient's end before an upgrade"},
      {"sync", true, "FAROX: the disks before an upgrade's reboot"},
      {"tar", false, "FAROX: packages and log archives; every block: its logs' rotation"},
      {"gzip", false, "every block: its logs' rotation"},
      {"nice", false, "every block: its logs' rotation"},
      {"wget", false, "FAROX: downloads"},
      {"tftp", false, "FAROX: downloads and uploads"},
      {"ftpput", false, "FAROX: uploads"},
      {"expect", false, "FAROX: sftp transfers"},
  };
  auto found = [&](const std::string& name) {
    for (size_t at = 0; at <= unitPath.size();) {
      size_t colon = unitPath.find(':', at);
      if (colon == std::string::npos) colon = unitPath.size();
      const std::string candidate = unitPath.substr(at, colon - at) + "/" + name;
      struct stat cs = {};
      if (stat(candidate.c_str(), &cs) == 0 && S_ISREG(cs.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
      at = colon + 1;
    }
    return std::string();
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(std::string(p.name) + ", run by " + p.runBy);
    const std::string stub = root + "/bin/" + p.name;
    if (!p.stub) {
      EXPECT_FALSE(testFileExists(stub));
      EXPECT_NE(0u, found(p.name).rfind(root + "/", 0)) << found(p.name);
      continue;
    }
    EXPECT_EQ(stub, found(p.name));
    std::string said;
    EXPECT_EQ(0, testRunStdout("/bin/sh", {"-c", "KVR_ROOT=\"$0\" exec \"$1\" dhclient --probe", root, stub}, sb_.root(), &said));
    EXPECT_EQ("", said);
    EXPECT_NE(std::string::npos, testReadFile(root + "/sim/stub.calls").find(stub + " dhclient --probe\n"));
  }
}

// Another user's process named DOWKE with the root's KVR_ROOT and the
// unit's RTP base is no unit of the caller's: the start goes on to the
// build (here a build directory without programs).
TEST_F(RunUnitScriptTest, AnotherUsersDowkeWithTheRootsEnvironmentDoesNotRefuseAStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to run a process as another user";
  const std::string root = sb_.path("/wanted-root"), noBuild = sb_.path("/no-build");
  otherRoots_.push_back(root);
  testMakeDirs(noBuild);
  testMakeDirs(sb_.path("/other"));
  const std::string dowke = sb_.path("/other/DOWKE");
  ASSERT_EQ(0, symlink("/bin/sleep", dowke.c_str())) << strerror(errno);
  // The other user reaches its program through the sandbox.
  ASSERT_EQ(0, chmod(sb_.root().c_str(), 0711));
  ASSERT_EQ(0, chmod(sb_.path("/other").c_str(), 0755));
  const std::string base = rtpBase();
  const pid_t test = getpid();
  pid_t stranger = fork();
  if (stranger == 0) {
    setenv("KVR_ROOT", root.c_str(), 1);
    setenv("KVR_UNIT_RTP_BASE", base.c_str(), 1);
    if (!testBecomeNobody()) _exit(125);
    // Set after the change of user, which clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test) _exit(126);
    execl(dowke.c_str(), "DOWKE", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(runUntil([&] { return testCommOf(stranger) == "DOWKE"; }, 10000));
  auto [status, said] = runToEnd({root}, {{"KVR_BUILD_DIR", noBuild}});
  kill(stranger, SIGKILL);
  reap(stranger);
  EXPECT_EQ(1, status) << said;
  EXPECT_NE(std::string::npos, said.find("run-unit: " + noBuild + "/blocks/dowke/DOWKE is missing")) << said;
  EXPECT_FALSE(testFileExists(root));
}

TEST_F(RunUnitScriptTest, TheHangUpTestPassesInAProgramStartedWithSighupIgnored) {
  // This program run again for the hang-up test as nohup starts it.
  const std::string out = sb_.path("/program.out");
  pid_t program = runThisProgram("RunUnitScriptTest.SecondRunRefusesAndHangupLeavesNothingRunning", out, [] {
    // With the environment it had before this test's fixture.
    for (const char* set : {"KVR_HOSTNAME", "KVR_ROOT", "QK_HOME"}) unsetenv(set);
    signal(SIGHUP, SIG_IGN);
  });
  int status = reap(program, 600000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << testReadFile(out);
  EXPECT_NE(std::string::npos, testReadFile(out).find("[  PASSED  ] 1 test.")) << testReadFile(out);
}

TEST_F(RunUnitScriptTest, ATestProgramKilledMidwayLeavesNoProcessOfItsUnit) {
  // This program run again for a unit test, killed once its unit runs:
  // each process it started carries the mark in its environment, but for
  // the unit's programs, which start with none of the caller's: they are
  // known by the program's root (its KVR_ROOT).
  const std::string mark = "KVR_TEST_MARK=" + std::to_string(getpid()) + "." + std::to_string(rand());
  const std::string out = sb_.path("/program.out");
  pid_t program = runThisProgram("RunUnitScriptTest.CrashedBlockLeavesItsStackRecordAndFakePeerKeepsItsRecords", out,
                                 [&] { putenv(const_cast<char*>(mark.c_str())); });
  auto marked = [&] {
    std::vector<pid_t> pids;
    DIR* d = opendir("/proc");
    for (struct dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
      pid_t pid = pid_t(atoi(e->d_name));
      if (pid <= 0 || pid == getpid()) continue;
      std::string env = testReadFile("/proc/" + std::string(e->d_name) + "/environ");
      std::replace(env.begin(), env.end(), '\0', '\n');
      if (("\n" + env).find("\n" + mark + "\n") != std::string::npos) pids.push_back(pid);
    }
    if (d != nullptr) closedir(d);
    return pids;
  };
  std::string itsRoot;
  ASSERT_TRUE(runUntil(
      [&] {
        // The program's own environ is this one's (its sandbox sets its
        // root later): its run's shows the root.
        for (pid_t p : marked()) {
          const std::string r = environOf(p, "KVR_ROOT");
          if (!r.empty() && r != sb_.root() && unitPid("VORN", r) != 0) {
            itsRoot = r;
            return true;
          }
        }
        return false;
      },
      kStartMs))
      << testReadFile(out);
  ASSERT_EQ(0, kill(program, SIGKILL));
  reap(program, 5000);
  std::vector<pid_t> left;
  EXPECT_TRUE(runUntil(
      [&] {
        left = marked();
        for (pid_t p : unitPids(itsRoot)) left.push_back(p);
        return left.empty();
      },
      15000));
  for (pid_t p : left) ADD_FAILURE() << "left: pid " << p << " " << testCommOf(p);
  // Its sandbox root, which its end left behind.
  if (!itsRoot.empty() && itsRoot != sb_.root()) testRemoveTree(itsRoot);
}

TEST_F(RunUnitScriptTest, StopFromASecondCommandLeavesTheRunsTerminalAsCtrlCDoes) {
  // A user whose mask lets the group write: the run's own files must not
  // make its root look planted to the stop, nor to the next start.
  MaskFor groupWrites(002);
  const std::string out = sb_.path("/terminal.out");
  pid_t script = runScript(sb_.root(), out, "", {{"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}});
  ASSERT_NO_FATAL_FAILURE(awaitUpLine(out));
  const pid_t dowke = unitPid("DOWKE");
  ASSERT_NE(0, dowke);
  // A log that floods as the stop comes: the terminal shows what was
  // written before the stop, and nothing once the unit is stopped.
  const std::string wirl = sb_.path("/GW/log/WIRL.log");
  const pid_t test = getpid();
  pid_t flood = fork();
  if (flood == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test) _exit(126);
    execl("/bin/sh", "sh", "-c",
          "i=0; while [ $i -lt 200000 ]; do for j in 1 2 3 4 5 6 7 8 9 10; do i=$((i + 1)); "
          "echo \"1214 10:00:00.0000 CRI flood line $i\"; done; sleep 0.005; done >>\"$0\"",
          wirl.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("WIRL.log: 1214 10:00:00.0000 CRI flood line ") != std::string::npos; },
                       20000))
      << testReadFile(out);

  auto [stopped, said] = runToEnd({"--stop", sb_.root()});
  EXPECT_EQ(0, stopped) << said;
  int status = reap(script, kStopMs);
  kill(flood, SIGKILL);
  reap(flood);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
  EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 10000)) << unitPids().size();
  const std::string terminal = testReadFile(out);
  // The supervisor was told to stop its blocks (its lines are in its log),
  // and none of the stop's lines reached the terminal.
  EXPECT_EQ(1, ezuv("Sig_Handl signal(2) invoked"));
  for (const char* stopLine : {"Caught Signal", "Sig_Handl signal(", "Kill -2 ", "select rcvNum = -1", "Conn DESTROYED",
                               "Connection reset by peer"}) {
    EXPECT_EQ(std::string::npos, terminal.find(stopLine)) << stopLine << "\n" << terminal;
  }
  // The supervisor by the pid the machine knows, as the terminal gave it.
  EXPECT_NE(std::string::npos, terminal.find("supervisor DOWKE runs as pid " + std::to_string(dowke) + "\n")) << terminal;
  EXPECT_NE(std::string::npos, terminal.find("stopping the unit (DOWKE pid " + std::to_string(dowke) + " ")) << terminal;
  // The terminal's last line is the run's own: no log line after it.
  const std::string last = "unit stopped; its files stay in " + sb_.root() + "\n";
  ASSERT_GE(terminal.size(), last.size());
  EXPECT_EQ(last, terminal.substr(terminal.size() - last.size())) << terminal.substr(terminal.size() > 2000 ? terminal.size() - 2000 : 0);

  // A start again on the root passes its checks (and stops at the missing
  // programs of an empty build).
  const std::string noBuild = sb_.path("/no-build");
  testMakeDirs(noBuild);
  auto [again, againSaid] = runToEnd({sb_.root()}, {{"KVR_BUILD_DIR", noBuild}});
  EXPECT_EQ(1, again) << againSaid;
  EXPECT_NE(std::string::npos, againSaid.find("run-unit: " + noBuild + "/blocks/dowke/DOWKE is missing")) << againSaid;
}

TEST_F(RunUnitScriptTest, WithoutAPidNamespaceTheStartSaysSoAndASigkillOfTheRunStillEndsTheWholeUnit) {
  // The keeper looks the root over before it trusts its state, under a mask
  // that lets the group write as well.
  MaskFor groupWrites(002);
  // As a user without root runs where no namespace can be made: the
  // machine's network and IPC (the test's own) and no PID namespace.  Its
  // output is a pipe, as a terminal is the run's and its shell's.
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  PipeOut terminal(fds[0]);
  pid_t script = runScript(sb_.root(), "", "",
                           {{"KVR_UNIT_PIDNS", "none"}, {"KVR_UNIT_IPC", "host"}, {"KVR_UNIT_NETNS", "host"},
                            {"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}},
                           fds[1]);
  close(fds[1]);
  ASSERT_TRUE(runUntil([&] { return terminal.has("unit up after "); }, kStartMs)) << terminal.text;
  std::string said = terminal.text;
  EXPECT_NE(std::string::npos, said.find("PIDs:     no PID namespace of the unit's own; KVR_UNIT_PIDNS=none asks for none.\n"))
      << said;
  EXPECT_NE(std::string::npos, said.find("SIGKILL too, a keeper (pid ")) << said;
  EXPECT_LT(said.find("PIDs:     "), said.find("supervisor DOWKE runs as pid ")) << said;
  // The unit's programs wake hundreds of times a second: none shares the
  // caller's session, the scheduler's group of whatever busy work the
  // caller runs beside them, where they kept the supervisor and the keeper
  // from two busy cores for seconds at a time.
  const std::set<std::string> programs = {"DOWKE", "VORN", "TEPH", "HEDU", "FAROX", "FAKEPEER", "FAKEHOLMA"};
  int seen = 0;
  for (pid_t p : unitPids()) {
    if (programs.count(testCommOf(p)) == 0) continue;
    ++seen;
    EXPECT_NE(getsid(0), getsid(p)) << testCommOf(p) << " pid " << p;
  }
  EXPECT_GE(seen, 10);

  // What a start without the right to raise priority writes is routine:
  // it stays off the terminal at any time, unlike a line written after it.
  std::ofstream(sb_.path("/GW/log/EZUV.log"), std::ios::app) << "1216 05:12:32.4221 CRI [main] process priority(-18) , ret=-1\n";
  std::ofstream(sb_.path("/GW/log/ETEPH.log"), std::ios::app)
      << "1216 05:12:38.3188 WAR [OAL] SCHED_FIFO not permitted, threads run with inherited scheduling\n";
  const std::string after = "1216 05:12:39.0000 WAR written after them";
  std::ofstream(sb_.path("/GW/log/ETEPH.log"), std::ios::app) << after << "\n";
  ASSERT_TRUE(runUntil([&] { return terminal.has("ETEPH.log: " + after + "\n"); }, 20000)) << terminal.text;
  said = terminal.text;
  EXPECT_EQ(std::string::npos, said.find("process priority(-18)")) << said;
  EXPECT_EQ(std::string::npos, said.find("SCHED_FIFO not permitted")) << said;

  // The unit's processes (its supervisor, blocks and fakes) and queues
  // (TEPH's and the fake API server's) are the machine's, and the run
  // command is killed: its keeper stops them.
  size_t queues = 0;
  ASSERT_TRUE(runUntil([&] { return (queues = countOf(testReadFile("/proc/sysvipc/msg"), "\n")) > 1; }, 10000));
  ASSERT_NE(0, unitPid("DOWKE"));
  ASSERT_NE(0, unitPid("FAKEHOLMA"));
  // A program of the unit that no record names (forked as the run ended,
  // say, with the run's record of its parent): the keeper ends it too, by
  // its name, the root and that record.
  sleepLinks(sb_.path("/stray"), {"FAKEPEER"});
  const std::string record = environOf(unitPid("DOWKE"), "KVR_UNIT_OF_RUN");
  ASSERT_NE("", record);
  const pid_t unrecorded = programOfRun(sb_.path("/stray/FAKEPEER"), sb_.root(), record);
  ASSERT_TRUE(runUntil([&] { return testCommOf(unrecorded) == "FAKEPEER"; }, 5000));
  ASSERT_EQ(0, kill(script, SIGKILL));
  reap(script, 5000);
  // The terminal ends with the run: nothing the run started holds it, so
  // a shell has it back at once, and no line of the keeper's stop of the
  // unit (seconds later) reaches it.
  EXPECT_TRUE(runUntil([&] { return terminal.pump(); }, 5000)) << terminal.text.substr(said.size());
  // The keeper's own waits come to some 6 s (half a second to see the run
  // gone, 5 s for the supervisor's stop, half a second from SIGTERM to
  // SIGKILL); its walks of the machine's processes add seconds on a loaded
  // machine (16 s in all for a sanitizer build beside a full test run).
  std::vector<pid_t> left;
  EXPECT_TRUE(runUntil(
      [&] {
        left = unitPids();
        return left.empty();
      },
      30000));
  for (pid_t p : left)
    ADD_FAILURE() << "left: pid " << p << " " << testCommOf(p) << "\n"
                  << testReadFile("/proc/" + std::to_string(p) + "/stat") << "\nthe keeper's lines:\n"
                  << testReadFile(sb_.path("/sim/run-unit.err"));
  EXPECT_EQ(1u, countOf(testReadFile("/proc/sysvipc/msg"), "\n")) << queues << " before\n" << testReadFile("/proc/sysvipc/msg");
  for (uint16_t p : ports_) EXPECT_FALSE(listening(p)) << p;
  EXPECT_NE(std::string::npos, testReadFile(sb_.path("/sim/run-unit.err")).find("ended without stopping the unit of " + sb_.root()))
      << testReadFile(sb_.path("/sim/run-unit.err"));
  EXPECT_FALSE(testFileExists(sb_.path("/sim/run-unit.state")));
  EXPECT_EQ(unrecorded, waitpid(unrecorded, nullptr, WNOHANG));
  EXPECT_NE(std::string::npos, testReadFile(sb_.path("/sim/run-unit.err"))
                                   .find("pid " + std::to_string(unrecorded) + " (FAKEPEER) of the unit was not in its record"))
      << testReadFile(sb_.path("/sim/run-unit.err"));
  EXPECT_EQ(1, ezuv("Sig_Handl signal(2) invoked"));
  terminal.pump();
  for (const char* stopLine : {"Caught Signal", "Sig_Handl signal(2)", "Kill -2 ", "Conn DESTROYED", "Connection reset by peer"})
    EXPECT_EQ(std::string::npos, terminal.text.find(stopLine, said.size())) << stopLine << "\n" << terminal.text.substr(said.size());
}

// A build whose FAROX ends at once: the unit is never up, and the help the
// terminal gives names files that are there.
TEST_F(RunUnitScriptTest, TheHelpOfAUnitNotUpNamesFilesThatExist) {
  const std::string build = sb_.path("/stand-in-build");
  for (const char* p : {"blocks/dowke/DOWKE", "blocks/vorn/VORN", "blocks/teph/TEPH", "blocks/hedu/HEDU", "sim/FAKEPEER",
                        "sim/FAKEHOLMA", "sim/kvr-sample-unit", "sim/kvr-output-watch"}) {
    const std::string to = build + "/" + p;
    testMakeDirs(to.substr(0, to.rfind('/')));
    ASSERT_EQ(0, symlink((std::string(KVR_BUILD_DIR) + "/" + p).c_str(), to.c_str())) << p;
  }
  testMakeDirs(build + "/blocks/farox");
  testWriteFile(build + "/blocks/farox/FAROX", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(0, chmod((build + "/blocks/farox/FAROX").c_str(), 0755));
  const std::string out = sb_.path("/terminal.out");
  pid_t script = runScript(sb_.root(), out, "",
                           {{"KVR_BUILD_DIR", build}, {"KVR_UNIT_UP_WAIT", "10"}, {"KVR_TEPH_START_TICKS", "2"},
                            {"KVR_TEPH_PASS_TICKS", "1"}});
  ASSERT_TRUE(runUntil([&] { return testReadFile(out).find("  block EFAROX (FAROX 0) is not running; see ") != std::string::npos; },
                       kStartMs))
      << runState(out);
  const std::string said = testReadFile(out);
  EXPECT_NE(std::string::npos, said.find("see " + sb_.path("/GW/log/GFAROX.log") + " and ")) << said;
  // Every file the help names.
  std::istringstream help(said.substr(said.find("unit not up after ")));
  int named = 0;
  for (std::string line; std::getline(help, line);) {
    if (line.find(".log: ") != std::string::npos) continue;  // a log's line, not the help's
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w.compare(0, sb_.root().size(), sb_.root()) != 0) continue;
      while (!w.empty() && (w.back() == ';' || w.back() == ',' || w.back() == ')' || w.back() == ':')) w.pop_back();
      ++named;
      EXPECT_TRUE(testFileExists(w)) << w << "\n" << said;
    }
  }
  EXPECT_GE(named, 2);
  kill(-script, SIGTERM);
  int status = reap(script, kStopMs);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 10000)) << unitPids().size();
}

// Another user's socket bound to a port of the unit without listening (ss
// shows none such) refuses a start on the machine's network, naming its
// holder; in the unit's own network namespace it never meets the unit,
// even once it listens as the start proceeds (it would take the dialled
// block's connections, and their handshakes).  --exec runs a command in
// the unit's namespaces, where its ports are, and gives back its status;
// only for a running unit of a root of the caller's own.  The command runs
// in the caller's working directory as it is: another user who moves a
// directory of theirs on its path away, with their link in its place, as
// the run enters the namespaces (an nsenter first in PATH does it) leads it
// nowhere else.
TEST_F(RunUnitScriptTest, AnotherUsersBoundSocketRefusesAStartOnTheMachinesNetworkAndNeverMeetsTheUnitInItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: to hold a socket as another user";
  const uint16_t vornPort = ports_[1];
  Squatter squatter = squat(vornPort);
  ASSERT_NE(0, squatter.pid);
  auto [status, said] =
      runToEnd({sb_.path("/fresh")}, {{"KVR_UNIT_NETNS", "host"}, {"KVR_ROOT", sb_.path("/fresh")}});
  EXPECT_EQ(1, status) << said;
  EXPECT_NE(std::string::npos, said.find("run-unit: port " + std::to_string(vornPort) + " of the unit is held by pid " +
                                         std::to_string(squatter.pid) + " (" + testCommOf(squatter.pid) +
                                         "); nothing started"))
      << said;
  EXPECT_FALSE(testFileExists(sb_.path("/fresh")));
  EXPECT_TRUE(unitPids(sb_.path("/fresh")).empty());

  // Its own network: the socket listens once the unit's access key is
  // there, and the unit comes up without a connection to it.
  runUnit();
  ASSERT_TRUE(runUntil([&] { return testFileExists(sb_.path("/access.key")); }, kStartMs))
      << runState(sb_.path("/terminal.out"));
  ASSERT_EQ(1, write(squatter.go, "l", 1));
  awaitUnitUp();
  if (HasFatalFailure()) return;
  EXPECT_EQ(0u, taken(squatter));
  EXPECT_NE(std::string::npos, testReadFile(sb_.path("/terminal.out")).find("network:  a network namespace of the unit's own"));

  // The supervisor's port: reached inside, not from the machine's network.
  const std::string supervisor = "/dev/tcp/127.0.0.2/" + std::to_string(ports_[0]);
  auto [inside, insideSaid] = runToEnd({"--exec", sb_.root(), "--", "bash", "-c", "exec 3<>" + supervisor + " && exit 7"});
  EXPECT_EQ(7, inside) << insideSaid;
  EXPECT_FALSE(connects("127.0.0.2", ports_[0]));

  // Away from the root, which must be the caller's alone.
  {
    TestSandbox away;
    const std::string theirs = away.path("/theirs"), cwd = theirs + "/d", bait = away.path("/bait");
    const std::string stubs = away.path("/stubs");
    for (const std::string& d : {cwd, bait, stubs}) testMakeDirs(d);
    ASSERT_EQ(0, chown(theirs.c_str(), kNobody, kNobody));
    testWriteFile(stubs + "/nsenter", "#!/bin/sh\nmv '" + cwd + "' '" + cwd + ".was' && ln -s '" + bait + "' '" + cwd +
                                          "' && chown -h 65534:65534 '" + cwd + "'\nexec /usr/bin/nsenter \"$@\"\n");
    ASSERT_EQ(0, chmod((stubs + "/nsenter").c_str(), 0755));
    {
      InDir in(cwd);
      auto [ran, where] = runToEnd({"--exec", sb_.root(), "--", "env", "pwd", "-P"},
                                   {{"PATH", stubs + ":" + getenv("PATH")}, {"KVR_ROOT", sb_.root()}});
      EXPECT_EQ(0, ran) << where;
      EXPECT_EQ(cwd + ".was\n", where);
    }
  }

  // Refused: a root without a running unit, and another user's root.
  const std::string idle = sb_.path("/idle"), others = sb_.path("/others");
  testMakeDirs(idle);
  testMakeDirs(others);
  ASSERT_EQ(0, chown(others.c_str(), kNobody, kNobody));
  struct Case {
    std::string root, says;
  };
  const Case cases[] = {
      {idle, "run-unit: no unit of " + idle + " is running; nothing run"},
      {others, "run-unit: the root " + others + " is not yours but uid 65534's: its state file is not to be trusted; nothing run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    auto [refused, refusedSaid] = runToEnd({"--exec", c.root, "--", "true"});
    EXPECT_EQ(1, refused) << refusedSaid;
    EXPECT_NE(std::string::npos, refusedSaid.find(c.says)) << refusedSaid;
  }
}

// Two units of a user without root on the default ports, queue keys and RTP
// ports side by side: each in PID, network and IPC namespaces of its own
// (in a user namespace of its own), none of its queues on the IPC it was
// started from; --exec finds them, and --stop ends each, leaving nothing.
TEST_F(RunUnitScriptTest, TwoUnitsOfAUserWithoutRootRunSideBySideOnTheDefaultPortsInNamespacesOfTheirOwn) {
  std::string why = nobodyCannotRun();
  if (why.empty()) why = pidNamespaceMissing(true);
  if (!why.empty()) GTEST_SKIP() << why;
  asNobody_ = true;
  const Env defaults = {{"KVR_UNIT_PORTS", ""}, {"KVR_UNIT_RTP_BASE", ""}, {"KVR_TEPH_START_TICKS", "2"},
                        {"KVR_TEPH_PASS_TICKS", "1"}};
  struct Unit {
    std::string root, out;
    pid_t script;
  };
  Unit units[2];
  for (int i = 0; i < 2; ++i) {
    units[i].root = nobodysRoot("unit" + std::to_string(i)) + "/root";
    units[i].out = sb_.path("/terminal" + std::to_string(i) + ".out");
    units[i].script = runScript(units[i].root, units[i].out, "", defaults);
  }
  for (const Unit& u : units) {
    SCOPED_TRACE(u.root);
    ASSERT_NO_FATAL_FAILURE(awaitUpLine(u.out));
    const std::string said = testReadFile(u.out);
    EXPECT_EQ(std::string::npos, said.find("no PID namespace")) << said;
    EXPECT_NE(std::string::npos, said.find("IPC:      an IPC namespace of the unit's own")) << said;
    const pid_t dowke = unitPid("DOWKE", u.root);
    ASSERT_NE(0, dowke);
    for (const char* kind : {"ipc", "pid", "net", "user"}) EXPECT_NE(nsOf(getpid(), kind), nsOf(dowke, kind)) << kind;
    // TEPH's DSP queues (0x8001 is 32769) are in the unit's IPC only.
    auto [status, queues] = runToEnd({"--exec", u.root, "--", "cat", "/proc/sysvipc/msg"});
    EXPECT_EQ(0, status) << queues;
    EXPECT_NE(std::string::npos, queues.find(" 32769 ")) << queues;
  }
  EXPECT_EQ(1u, countOf(testReadFile("/proc/sysvipc/msg"), "\n")) << testReadFile("/proc/sysvipc/msg");

  for (const Unit& u : units) {
    SCOPED_TRACE(u.root);
    auto [status, said] = runToEnd({"--stop", u.root});
    EXPECT_EQ(0, status) << said;
    EXPECT_NE(std::string::npos, said.find("run-unit: the unit of " + u.root + " is stopped")) << said;
    const int ended = reap(u.script, kStopMs);
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 143) << ended << "\n" << runState(u.out);
    EXPECT_TRUE(runUntil([&] { return unitPids(u.root).empty(); }, 10000)) << unitPids(u.root).size();
  }
}

// Two starts on one root, the second 0.3 s after the first (both still at
// their checks) or some 6 s after it (the first building and laying out,
// its supervisor not there yet): one run holds the root from before it
// builds or lays out anything, and the other, whichever comes second to
// it, is refused at once with nothing of its own started.
TEST_F(RunUnitScriptTest, ASecondStartOnARootThatARunHoldsIsRefusedAtOnce) {
  const std::string stateFile = sb_.path("/sim/run-unit.state");
  for (const int gapMs : {300, 6000}) {
    SCOPED_TRACE("the second start " + std::to_string(gapMs) + " ms after the first");
    const std::string outs[2] = {sb_.path("/first.out"), sb_.path("/second.out")};
    pid_t runs[2];
    runs[0] = runScript(sb_.root(), outs[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    runs[1] = runScript(sb_.root(), outs[1]);
    int refused = -1, status = 0;
    ASSERT_TRUE(runUntil(
        [&] {
          for (int i : {0, 1})
            if (waitpid(runs[i], &status, WNOHANG) == runs[i]) refused = i;
          return refused >= 0;
        },
        kRunMs))
        << runState(outs[0]) << "\n" << runState(outs[1]);
    const pid_t run = runs[1 - refused];
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ("run-unit: a unit of " + sb_.root() + " is starting or running (run pid " + std::to_string(run) +
                  "); nothing started\n",
              testReadFile(outs[refused]));
    ASSERT_NO_FATAL_FAILURE(awaitUpLine(outs[1 - refused]));
    // The run that holds the root said first what it starts, and from
    // which programs.
    const std::string said = testReadFile(outs[1 - refused]);
    EXPECT_EQ(0u, said.rfind("run-unit: starting the unit of " + sb_.root() + " with the programs of " +
                                 std::filesystem::canonical(buildDir_).string() + "\n",
                             0))
        << said;
    // One unit: one supervisor, and the state of the one run.
    int supervisors = 0;
    for (pid_t p : unitPids()) {
      if (testCommOf(p) == "DOWKE" && getsid(p) == p) ++supervisors;
      EXPECT_NE(0u, environOf(p, "KVR_UNIT_OF_RUN").rfind(std::to_string(runs[refused]) + " ", 0))
          << "pid " << p << " " << testCommOf(p) << " of the refused start";
    }
    EXPECT_EQ(1, supervisors);
    const std::string state = testReadFile(stateFile);
    EXPECT_EQ(1u, countOf(state, "run=")) << state;
    EXPECT_NE(std::string::npos, state.find("run=" + std::to_string(run) + " ")) << state;

    ASSERT_EQ(0, kill(run, SIGTERM));
    status = reap(run, kRunMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 10000)) << unitPids().size();
  }
}

// A run stopped as a terminal's Ctrl-Z stops it (its process group), then
// --stop from another terminal: the run wakes to the stop and stops its
// unit cleanly, in seconds, as on Ctrl-C, with a PID namespace of the
// unit's (whose keeper the Ctrl-Z stopped as well) and without.
TEST_F(RunUnitScriptTest, StopOfARunStoppedByCtrlZIsItsCleanStopWithinSeconds) {
  const std::string out = sb_.path("/terminal.out");
  for (const char* pidns : {"own", "none"}) {
    SCOPED_TRACE(std::string("KVR_UNIT_PIDNS=") + pidns);
    pid_t script = runScript(sb_.root(), out, "",
                             {{"KVR_UNIT_PIDNS", pidns}, {"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}});
    ASSERT_NO_FATAL_FAILURE(awaitUpLine(out));
    ASSERT_EQ(0, kill(-script, SIGSTOP));
    ASSERT_TRUE(runUntil([&] { return testReadFile("/proc/" + std::to_string(script) + "/stat").find(") T ") != std::string::npos; }, 5000));
    const auto asked = std::chrono::steady_clock::now();
    auto [stopped, said] = runToEnd({"--stop", sb_.root()});
    const int status = reap(script, kRunMs);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(0, stopped) << said;
    EXPECT_NE(std::string::npos, said.find("run-unit: the unit of " + sb_.root() + " is stopped")) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    // Not the 30 s after which --stop kills a run that does not end (which
    // would leave no "unit stopped" line either, checked below).
    EXPECT_LT(took.count(), 30);
    const std::string terminal = testReadFile(out);
    EXPECT_NE(std::string::npos, terminal.find("stopping the unit (DOWKE pid ")) << terminal;
    const std::string last = "unit stopped; its files stay in " + sb_.root() + "\n";
    ASSERT_GE(terminal.size(), last.size()) << terminal;
    EXPECT_EQ(last, terminal.substr(terminal.size() - last.size())) << terminal;
    EXPECT_TRUE(runUntil([&] { return unitPids().empty(); }, 10000)) << unitPids().size();
  }
}

// A root whose state names, as its run and the process to enter, one that
// is not the run (a sleep of the caller's): --stop signals nothing and
// --exec enters nothing, each with its reason and status 1.
TEST_F(RunUnitScriptTest, StopAndExecTakeNoProcessThatIsNotTheRunForTheRun) {
  const std::string entered = sb_.path("/entered");
  struct Case {
    std::vector<std::string> args;
    std::string nothing;
  };
  for (const Case& c : {Case{{"--stop", sb_.root()}, "nothing stopped"},
                        Case{{"--exec", sb_.root(), "--", "touch", entered}, "nothing run"}}) {
    SCOPED_TRACE(c.args[0]);
    const pid_t test = getpid();
    const pid_t sleeper = fork();
    if (sleeper == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != test) _exit(126);
      execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      _exit(127);
    }
    helpers_.push_back(sleeper);
    ASSERT_TRUE(runUntil([&] { return testCommOf(sleeper) == "sleep"; }, 5000));
    const std::string record = std::to_string(sleeper) + " " + startOf(sleeper);
    testWriteFile(sb_.path("/sim/run-unit.state"),
                  "run=" + record + "\nns=pid\nnet=own\nipc=own\nuser=none\nmnt=own\nenter=" + record + "\n");
    auto [status, said] = runToEnd(c.args);
    EXPECT_EQ(1, status) << said;
    EXPECT_EQ("run-unit: pid " + std::to_string(sleeper) + ", recorded as the run of " + sb_.root() +
                  ", is no run command of yours for it (its environment names no such run); " + c.nothing + "\n",
              said);
    EXPECT_FALSE(processEnded(sleeper)) << "the sleep was signalled";
    EXPECT_FALSE(testFileExists(entered));
  }
}

// --stop while the run holds its root but has not recorded itself yet (its
// layout, a stand-in, takes seconds): the run that a start is refused for
// is the one --stop stops, and it ends with nothing started.  The run
// hears the stop once the layout has ended: the layout lasts well beyond
// what --stop takes to judge the root on a busy machine, and well within
// its 30 s wait for the run.
TEST_F(RunUnitScriptTest, StopWhileTheRunLaysOutStopsThatRun) {
  const std::string build =
      standInBuild(sb_.path("/stand-in-build"), {{"sim/kvr-sample-unit", ": >\"$1/sim/layout-begun\"\nsleep 12\nexit 1\n"}});
  const std::string out = sb_.path("/terminal.out");
  pid_t script = runScript(sb_.root(), out, "", {{"KVR_BUILD_DIR", build}});
  // The run judges its checkout and the stand-in build before it lays out:
  // a start's guard on a busy machine.
  ASSERT_TRUE(runUntil([&] { return testFileExists(sb_.path("/sim/layout-begun")); }, kStartMs)) << runState(out);
  auto [stopped, said] = runToEnd({"--stop", sb_.root()});
  EXPECT_EQ(0, stopped) << said;
  EXPECT_EQ("run-unit: the unit of " + sb_.root() + " is stopped\n", said);
  reap(script, kRunMs);
  EXPECT_NE(std::string::npos,
            testReadFile(out).find("run-unit: the start was stopped by a signal before the unit started; nothing started"))
      << testReadFile(out);
}

// The status a shell gives a command that ended: its exit status, or 128
// and the signal that killed it.
int shellStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Ctrl-C (SIGINT to the run's process group, as a terminal sends it) ends
// the run command with status 130, and SIGTERM to the run alone with 143,
// whenever it comes: while it lays out (the layout a stand-in that takes
// seconds, with a PID namespace of the unit's and without), while the
// unit starts (a stand-in supervisor, not up yet) and while the unit runs
// (up).  Nothing of the unit is left after any of them.  A started unit
// without a PID namespace is left out: its run hears the signal itself,
// and bash (5.2) may take one that comes as it expands a command
// substitution for a syntax error.
TEST_F(RunUnitScriptTest, CtrlCEndsTheRunWith130AndSigtermWith143AtEveryStage) {
  // A layout that lasts long enough for the signal to come while it runs,
  // on a busy machine too.
  const std::string layoutBuild =
      standInBuild(sb_.path("/slow-layout-build"), {{"sim/kvr-sample-unit", ": >\"$1/sim/layout-begun\"\nsleep 10\nexit 1\n"}});
  const std::string startBuild = stayingDowkeBuild(sb_.path("/staying-build"));
  struct Stage {
    const char* what;
    std::string build;  // KVR_BUILD_DIR; this build's when empty
    const char* pidns;
    std::function<bool(const std::string& root, const std::string& out)> reached;
  };
  const auto said = [](const std::string& line) {
    return [line](const std::string&, const std::string& out) { return testReadFile(out).find(line) != std::string::npos; };
  };
  const Stage stages[] = {
      {"laying out", layoutBuild, "own",
       [](const std::string& root, const std::string&) { return testFileExists(root + "/sim/layout-begun"); }},
      {"laying out", layoutBuild, "none",
       [](const std::string& root, const std::string&) { return testFileExists(root + "/sim/layout-begun"); }},
      {"starting", startBuild, "own", said("supervisor DOWKE runs as pid ")},
      {"running", "", "own", said("unit up after ")},
  };
  int n = 0;
  for (const Stage& stage : stages) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(sig == SIGINT ? "Ctrl-C" : "SIGTERM") + " while " + stage.what +
                   ", KVR_UNIT_PIDNS=" + stage.pidns);
      const std::string root = sb_.path("/signalled-" + std::to_string(++n)), out = root + ".out";
      otherRoots_.push_back(root);
      Env env = {{"KVR_UNIT_PIDNS", stage.pidns}, {"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}};
      if (!stage.build.empty()) env.emplace_back("KVR_BUILD_DIR", stage.build);
      const pid_t script = runScript(root, out, otherPortsText(), env);
      ASSERT_TRUE(runUntil([&] { return stage.reached(root, out); }, kStartMs)) << runState(out);
      ASSERT_EQ(0, sig == SIGINT ? kill(-script, SIGINT) : kill(script, SIGTERM));
      EXPECT_EQ(sig == SIGINT ? 130 : 143, shellStatus(reap(script, kRunMs))) << runState(out);
      EXPECT_TRUE(runUntil([&] { return unitPids(root).empty(); }, 10000)) << unitPids(root).size();
    }
  }
}
