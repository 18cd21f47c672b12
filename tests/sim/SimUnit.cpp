/*
 * Builds the configuration text of a simulated unit, lays it out in a sandbox, and runs and ends
 * the processes that use it. Text comes from the blocks added so far and reaches disk in one write
 * step, so the unit has to be complete before that. Tests and the probe or stub programs then
 * exchange data through plain files under /sim: commands and exit statuses go out, records and
 * calls come back. Processes are found by scanning /proc, and waiting is done by polling against
 * the wall clock.
 */
#include "sim/SimUnit.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "support/ChildRun.h"

namespace {

// The highest unit index is 7 (type 110), which uses all seven names; a higher index needs more
// entries here.
const char* const simSpareSections[] = {"spare0", "spare1", "spare2", "spare3", "spare4", "spare5", "spare6"};

std::string simHex(int value) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%04X", value);
  return buf;
}

// With port 5000, "EZUV", 0x0500 and "/GW/bin" give "EZUV 0x0500 /GW/bin 5000"; further ports
// follow, separated by blanks.
std::string simBlockInfoLine(const std::string& name, int blkId, const std::string& dir,
                             const std::vector<uint16_t>& ports) {
  std::string line = name + " " + simHex(blkId) + " " + dir;
  for (uint16_t p : ports) line += " " + std::to_string(p);
  return line + "\n";
}

// The section is named for instance 0, as in "[EZUV_0]", while the log file name carries no
// instance.
std::string simLogSection(const std::string& name) {
  return "[" + name +
         "_0]\n"
         "loglevel: LOG_CRIT LOG_MAJ LOG_MIN LOG_WARN LOG_INFO LOG_DEB0 LOG_DEB1 LOG_DEB2\n"
         "logformat: DATE\n"
         "destmask: FILE\n"
         "destfile: /GW/log/" +
         name +
         ".log\n"
         "procmask: APP\n";
}

void simLink(const std::string& target, const std::string& link) {
  // symlink() fails on an existing name, so an old link goes first; laying out the same sandbox
  // twice then works.
  unlink(link.c_str());
  if (symlink(target.c_str(), link.c_str()) != 0) perror(link.c_str());
}

void simDirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // A path without a slash, or directly under "/", has no directory to make.
  if (slash != std::string::npos && slash > 0) testMakeDirs(path.substr(0, slash));
}

pid_t simParentOf(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  // The name may hold blanks and parentheses: the fields follow the last ')'.
  size_t close = text.rfind(')');
  // A process that ended before the read leaves the text empty and gives -1. Otherwise "12 (a b) S
  // 7" leaves " S 7", so the parent is 7.
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  long ppid = -1;
  rest >> state >> ppid;
  return pid_t(ppid);
}

}  // namespace

SimUnit::SimUnit(int unitType, std::string sysName) : unitType_(unitType), sysName_(std::move(sysName)) {}

SimBlock SimUnit::probe(const std::string& name, int blkId, uint16_t port, const std::string& severity,
                        int heartbeat) const {
  SimBlock b;
  b.name = name;
  b.blkId = blkId;
  // The variable stays unexpanded here and goes into BLOCK_INFO as this very text.
  b.dir = "$KVR_ROOT/bin";
  b.ports = {port};
  b.severity = severity;
  b.heartbeat = heartbeat;
  b.command = "SIMPROBE 0 " + name;
  return b;
}

// Gives the position of the unit's section in its SYSLOAD_INFO line. The codes have gaps: 6 gives
// 5, but 100 gives 6.
int simUnitIndex(int unitType) {
  switch (unitType) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
      return 4;
    case 6:
      return 5;
    case 100:
      return 6;
    case 110:
      return 7;
    default:
      return -1;
  }
}

std::string SimUnit::sysInfoText() const {
  std::ostringstream out;
  out << "# simulated unit\n[SYSTEM]\n" << sysName_ << " " << unitType_ << "\n";
  out << "[COMPONENT]\n" << sysName_ << "_comp ALONE " << sysName_ << "\n";
  out << "[CIMP_LOCATION]\n" << sysName_ << " rack-1\n";
  out << "[IP_VERSION]\nIP_VERSION IPV4\n";
  out << "[APPL_ENABLE]\nDWO_ENABLE 0\nRVT_ENABLE 0\n";
  out << "[BLOCK_INFO]\n";
  out << simBlockInfoLine("EZUV", 0x0500, "/GW/bin", {supervisorPort_});
  for (const SimBlock& b : blocks_) out << simBlockInfoLine(b.name, b.blkId, b.dir, b.ports);
  out << simBlockInfoLine("DOWKE", 0x0500, "/GW/bin", {supervisorPort_});
  // The supervisor of another unit, as relayed messages address it.
  out << simBlockInfoLine("GZUV", 0x0501, "/GW/bin", {supervisorPort_});
  out << "[SYSLOAD_INFO]\n" << sysName_;
  int index = simUnitIndex(unitType_);
  // For unit type 3 the index is 2, so the line reads name, spare0, spare1, name. An unknown type
  // gives -1, adds no spare and looks like index 0.
  for (int s = 0; s < index; ++s) out << " " << simSpareSections[s];
  out << " " << sysName_ << "\n";
  out << "[" << sysName_ << "]\n";
  // A block with loaded unset still has its BLOCK_INFO line and log section; it is absent only
  // from this load list.
  for (const SimBlock& b : blocks_)
    if (b.loaded) out << b.name << " " << b.severity << " " << b.heartbeat << " " << b.command << "\n";
  return out.str();
}

std::string SimUnit::logLevelText() const {
  std::string text = "# simulated unit\n" + simLogSection("EZUV");
  for (const SimBlock& b : blocks_) text += simLogSection(b.name);
  return text;
}

// The files are a snapshot: a port set or a block added later shows up only after another write.
void SimUnit::write(const TestSandbox& sb) const {
  sb.makeDir("/GW/config");
  sb.makeDir("/GW/fail");
  sb.makeDir("/GW/log");
  sb.makeDir("/bin");
  sb.makeDir("/sim");
  testWriteFile(sb.path("/GW/config/SYS_INFO.ini"), sysInfoText());
  testWriteFile(sb.path("/GW/config/QK_LOG_LEVEL.ini"), logLevelText());
}

void simInstallPrograms(const TestSandbox& sb, const std::vector<std::string>& stubBoardPaths,
                        const std::vector<std::string>& stubNames) {
  sb.makeDir("/bin");
  sb.makeDir("/sim");
  simLink(KVR_SIM_PROBE_BIN, sb.path("/bin/SIMPROBE"));
  for (const std::string& boardPath : stubBoardPaths) {
    simDirOf(sb.path(boardPath));
    // One stub program can serve many names because it takes its own name from argv[0], which is
    // the link it was called by.
    simLink(KVR_SIM_STUB_BIN, sb.path(boardPath));
  }
  for (const std::string& name : stubNames) simLink(KVR_SIM_STUB_BIN, sb.path("/bin/" + name));
  const char* path = getenv("PATH");
  std::string bin = sb.path("/bin");
  std::string newPath = bin + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  // The change applies to the whole test process and is inherited by programs it starts; each call
  // puts another directory in front.
  setenv("PATH", newPath.c_str(), 1);
}

std::vector<std::string> simStubCalls(const TestSandbox& sb) {
  std::vector<std::string> calls;
  std::istringstream in(testReadFile(sb.path("/sim/stub.calls")));
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// The stub reads this file at each run, so the status holds for later calls until it is
// overwritten.
void simSetStubStatus(const TestSandbox& sb, const std::string& name, int status) {
  testWriteFile(sb.path("/sim/" + name + ".status"), std::to_string(status) + "\n");
}

std::string SimRecord::field(const std::string& name) const {
  std::string prefix = name + "=";
  // Matching from the start of the field and including "=" keeps "pid" from finding "ppid=7". The
  // first match wins.
  for (const std::string& f : fields)
    if (f.compare(0, prefix.size(), prefix) == 0) return f.substr(prefix.size());
  return "";
}

std::vector<SimRecord> simProbeRecords(const TestSandbox& sb, const std::string& block) {
  std::vector<SimRecord> records;
  std::istringstream in(testReadFile(sb.path("/sim/" + block + ".rec")));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    SimRecord r;
    r.line = line;
    std::string time;
    // A line without both a kind and a time is skipped. Values are split at blanks, so "cmd=send 3
    // 4" becomes three fields; the line member keeps the full text.
    if (!(words >> r.kind >> time)) continue;
    r.time = atof(time.c_str());
    for (std::string w; words >> w;) r.fields.push_back(w);
    records.push_back(r);
  }
  return records;
}

std::vector<SimRecord> simProbeRecords(const TestSandbox& sb, const std::string& block, const std::string& kind) {
  std::vector<SimRecord> all = simProbeRecords(sb, block);
  std::vector<SimRecord> some;
  for (const SimRecord& r : all)
    if (r.kind == kind) some.push_back(r);
  return some;
}

void simProbeCommand(const TestSandbox& sb, const std::string& block, const std::string& command) {
  // Append only: the probe remembers its byte offset in this file, so rewriting it would make the
  // probe miss commands. The newline matters too, since the probe leaves an unfinished line for
  // later.
  std::ofstream out(sb.path("/sim/" + block + ".ctl"), std::ios::app);
  out << command << "\n";
}

// Uses the same clock as the probe's records, so the two times can be compared.
double simNow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

bool simWaitFor(const std::function<bool()>& cond, double timeoutSec) {
  double end = simNow() + timeoutSec;
  for (;;) {
    if (cond()) return true;
    // One more check after the deadline counts a condition that came true during the last sleep;
    // even a zero timeout tests it.
    if (simNow() > end) return cond();
    usleep(20000);
  }
}

// Finds direct children only, zombies included until they are reaped. The result is a snapshot, as
// processes come and go during the scan.
std::vector<pid_t> simChildrenOf(pid_t ppid) {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  for (struct dirent* ent = readdir(d); ent != nullptr; ent = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(ent->d_name, &end, 10);
    // Skips entries that are not wholly numeric, such as "self".
    if (end == ent->d_name || *end != '\0') continue;
    if (simParentOf(pid_t(pid)) == ppid) pids.push_back(pid_t(pid));
  }
  closedir(d);
  return pids;
}

bool simProcAlive(pid_t pid) {
  // Signal 0 only tests for the process. Zero and negative values are excluded because kill()
  // would address process groups.
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // A zombie has ended.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close + 1, 3, " Z ") != 0;
}

SimSupervisor::~SimSupervisor() { killAll(); }

double SimSupervisor::start(const std::vector<std::string>& args) {
  // Has to come before the fork: otherwise the daemon, once its launcher ends, could be adopted by
  // another process and would not be found or waited for here.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  double started = simNow();
  pid_t launcher = fork();
  if (launcher == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KVR_DOWKE_BIN));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KVR_DOWKE_BIN, argv.data());
    // _exit keeps the child of a failed exec from running the test process's exit handlers or
    // flushing its copied buffers.
    _exit(127);
  }
  if (launcher < 0) return 0;
  // The launcher is the parent half of the detach and ends at once; the
  // daemon half is then ours.
  waitpid(launcher, nullptr, 0);
  pid_t me = getpid();
  // The launcher is already reaped here; as a remaining child running the same program it could be
  // mistaken for the daemon.
  simWaitFor(
      [&] {
        for (pid_t p : simChildrenOf(me))
          if (testCommOf(p) == "DOWKE") pid_ = p;
        return pid_ != 0;
      },
      3.0);
  reaped_ = false;
  return pid_ != 0 ? started : 0;
}

int SimSupervisor::signal(int sigNo) const { return pid_ > 0 ? kill(pid_, sigNo) : -1; }

// The result is the raw wait status, so an exit with 1 reads as 256. Once the daemon is reaped,
// another call gives -1.
int SimSupervisor::waitExit(double timeoutSec) {
  if (pid_ <= 0) return -1;
  int status = -1;
  double end = simNow() + timeoutSec;
  for (;;) {
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      return status;
    }
    if (got < 0 || simNow() > end) return -1;
    usleep(20000);
  }
}

void SimSupervisor::killAll() {
  // The daemon goes first so that it can't start further blocks during the cleanup. A reaped pid
  // is not signalled, as the system may have given it to another process.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  // Blocks left behind are adopted by this process: end them all.
  pid_t me = getpid();
  // Killing a block hands its own children to this process, and only the next scan sees them,
  // hence the rounds. The scan takes every direct child, so a test must not have another one it
  // still needs.
  for (int round = 0; round < 50; ++round) {
    std::vector<pid_t> orphans = simChildrenOf(me);
    if (orphans.empty()) break;
    for (pid_t p : orphans) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
}

// Output is appended to *out, or discarded when out is null. Only a failed pipe or fork gives -1;
// a failed exec shows as exit status 127, which is wait status 32512.
int simRunProgram(const std::string& path, const std::vector<std::string>& args, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // While this process held the write end, the read loop would never see the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  // Reads to the end before waiting: a program that fills the pipe blocks until someone reads, and
  // would never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    if (out != nullptr) out->append(buf, size_t(n));
  close(fds[0]);
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}
