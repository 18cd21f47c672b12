#include "NetBench.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "system/SimSystem.h"

namespace {

bool netMakeDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

bool netWrite(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return bool(out);
}

bool netLink(const std::string& target, const std::string& link) {
  unlink(link.c_str());
  return symlink(target.c_str(), link.c_str()) == 0;
}

std::string netEnvOf(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string want = key + "=";
  for (size_t at = 0; at < all.size();) {
    size_t nul = all.find('\0', at);
    if (nul == std::string::npos) nul = all.size();
    if (all.compare(at, want.size(), want) == 0) return all.substr(at + want.size(), nul - at - want.size());
    at = nul + 1;
  }
  return "";
}

// In a fresh child: the unit's network namespace, new UTS, IPC and mount
// namespaces, the host name and the hosts file.  false on any failure.
bool netEnter(const NetUnit& u, bool ownNamespaces) {
  int fd = open(("/run/netns/" + u.ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return false;
  close(fd);
  if (!ownNamespaces) return true;
  if (unshare(CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount((u.root + "/etc/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return false;
  return sethostname(u.sysName.c_str(), u.sysName.size()) == 0;
}

// The access multiplier both units' blocks use, in a key file of the
// unit's own as an operator sets it: an odd 32-bit number other than the
// built-in one, fresh for every bench.
bool netWriteAccessKey(const std::string& path, uint32_t multiplier) {
  char line[16];
  snprintf(line, sizeof line, "0x%08x\n", multiplier);
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, line, strlen(line)) == ssize_t(strlen(line));
  return close(fd) == 0 && ok;
}

uint32_t netFreshMultiplier() {
  uint32_t m = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, &m, sizeof m) != ssize_t(sizeof m)) m = 0;
    close(fd);
  }
  if (m == 0) m = uint32_t(getpid()) * 2654435761u;
  return m | 1u;
}

}  // namespace

int netBenchRun(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NetBench::NetBench(const std::string& dir, int unitType) : accessMultiplier_(netFreshMultiplier()) {
  std::string tag = std::to_string(getpid());
  npu_ = {"kvrnpu" + tag, "kn" + tag, NPU_ADDR, NPU_SYS, 1, dir + "/npu"};
  gwu_ = {"kvrgwu" + tag, "kg" + tag, GWU_ADDR, unitType == 3 ? ECU_SYS : GWU_SYS, unitType == 3 ? 3 : 2,
          dir + "/gwu"};
}

NetBench::~NetBench() { down(); }

std::string NetBench::accessKeyFile(const NetUnit& unit) const { return unit.root + "/access.key"; }

bool NetBench::available(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root for network namespaces";
    return false;
  }
  if (netBenchRun({"ip", "-V"}) != 0) {
    *why = "needs the ip command";
    return false;
  }
  std::string probe = "kvrprobe" + std::to_string(getpid());
  bool ok = netBenchRun({"ip", "netns", "add", probe}) == 0;
  netBenchRun({"ip", "netns", "del", probe});
  if (!ok) *why = "network namespaces cannot be made here";
  return ok;
}

int NetBench::layout(const NetUnit& u, const NetBenchBins& bins, const std::string& sysInfo,
                     const std::string& ipcConfig, std::string* why) {
  for (const char* d : {"/GW/config", "/GW/log", "/GW/fail", "/bin", "/sim", "/tmp", "/etc"}) {
    if (!netMakeDirs(u.root + d)) {
      *why = u.root + d + ": " + strerror(errno);
      return 0;
    }
  }
  std::string hosts = std::string("127.0.0.1 localhost\n") + NPU_ADDR + " " + NPU_SYS + "\n" + GWU_ADDR + " " +
                      gwu_.sysName + "\n";
  bool ok = netWrite(u.root + "/GW/config/SYS_INFO.ini", sysInfo) &&
            netWrite(u.root + "/GW/config/QK_LOG_LEVEL.ini",
                     SimSystem::logLevelText({"EZUV", "EHEDU", "DEREZ", "ETEPH", "EFAROX", "GVORN"})) &&
            netWrite(u.root + "/GW/config/IPC_CONFIG.ini", ipcConfig) && netWrite(u.root + "/etc/hosts", hosts) &&
            netLink(bins.dowke, u.root + "/bin/DOWKE") && netLink(bins.hedu, u.root + "/bin/HEDU") &&
            netLink(bins.probe, u.root + "/bin/SIMPROBE") &&
            (u.type != 3 || netWrite(u.root + "/GW/config/ecu_info", "1\n")) &&
            netWriteAccessKey(accessKeyFile(u), accessMultiplier_);
  if (!ok) *why = u.root + ": the unit's files cannot be written";
  return ok ? 1 : 0;
}

int NetBench::up(const NetBenchBins& bins, const std::string& ipcConfig, std::string* why) {
  SimSystem sys({PORT_BASE, uint16_t(PORT_BASE + 1), uint16_t(PORT_BASE + 2), uint16_t(PORT_BASE + 3), heduPort()});
  sys.addUnit(NPU_SYS, 1);
  sys.addUnit(gwu_.sysName, gwu_.type);
  sys.load(NPU_SYS, "NHEDU", "HEDU 0");
  // The relay takes the record EHEDU, which no unit loads (so it carries
  // each unit's own system), whatever name its load entry has.
  sys.load(gwu_.sysName, "GHEDU", "HEDU 0");
  for (const char* b : {"DEREZ", "ETEPH", "EFAROX"}) sys.load(gwu_.sysName, b, std::string("SIMPROBE 0 ") + b);
  sys.load(NPU_SYS, "GVORN", "SIMPROBE 0 GVORN");
  std::string text = sys.sysInfoText();
  if (!layout(npu_, bins, text, ipcConfig, why) || !layout(gwu_, bins, text, ipcConfig, why)) return 0;
  made_ = true;
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "netns", "add", npu_.ns},
      {"ip", "netns", "add", gwu_.ns},
      {"ip", "link", "add", npu_.ifname, "type", "veth", "peer", "name", gwu_.ifname},
      {"ip", "link", "set", npu_.ifname, "netns", npu_.ns},
      {"ip", "link", "set", gwu_.ifname, "netns", gwu_.ns},
      {"ip", "-n", npu_.ns, "addr", "add", std::string(NPU_ADDR) + "/24", "dev", npu_.ifname},
      {"ip", "-n", gwu_.ns, "addr", "add", std::string(GWU_ADDR) + "/24", "dev", gwu_.ifname},
      {"ip", "-n", gwu_.ns, "addr", "add", std::string(STRANGER_ADDR) + "/24", "dev", gwu_.ifname},
      {"ip", "-n", npu_.ns, "link", "set", npu_.ifname, "up"},
      {"ip", "-n", gwu_.ns, "link", "set", gwu_.ifname, "up"},
      {"ip", "-n", npu_.ns, "link", "set", "lo", "up"},
      {"ip", "-n", gwu_.ns, "link", "set", "lo", "up"},
  };
  for (const auto& step : steps) {
    if (netBenchRun(step) != 0) {
      *why = "failed: ";
      for (const std::string& w : step) *why += w + " ";
      return 0;
    }
  }
  return 1;
}

pid_t NetBench::startUnit(const NetUnit& u) { return startProgram(u, {"DOWKE"}); }

pid_t NetBench::startProgram(const NetUnit& u, const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!netEnter(u, true)) _exit(126);
  setenv("KVR_ROOT", u.root.c_str(), 1);
  setenv("QK_HOME", u.root.c_str(), 1);
  setenv("KVR_ACCESS_KEY_FILE", accessKeyFile(u).c_str(), 1);
  unsetenv("KVR_HOSTNAME");
  const char* path = getenv("PATH");
  setenv("PATH", (u.root + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
  if (chdir("/") != 0) _exit(126);
  std::string prog = u.root + "/bin/" + argv.at(0);
  std::vector<char*> args;
  args.push_back(&prog[0]);
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);
  execv(prog.c_str(), args.data());
  _exit(127);
}

std::vector<pid_t> NetBench::pidsOf(const NetUnit& u) const {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == getpid()) continue;
    if (netEnvOf(pid_t(pid), "KVR_ROOT") == u.root) pids.push_back(pid_t(pid));
  }
  closedir(d);
  return pids;
}

void NetBench::down() {
  if (!made_) return;
  for (const NetUnit* u : {&npu_, &gwu_}) {
    for (pid_t p : pidsOf(*u)) kill(p, SIGKILL);
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  netBenchRun({"ip", "netns", "del", npu_.ns});
  netBenchRun({"ip", "netns", "del", gwu_.ns});
  made_ = false;
}

int NetBench::inNetns(const NetUnit& u, const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!netEnter(u, false)) _exit(126);
    _exit(fn());
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
