#include "NetBench.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "system/SimSystem.h"
#include "unit/LayoutMark.h"
#include "unit/SimStubs.h"

namespace {

// A directory below the bench's directory is taken only when it is the
// caller's own and no one else may write it: the units run as root, and a
// directory of another user's (or a link to one) would let that user put
// links where the units' files are written and programs where they run.
bool netOwnDir(const std::string& path, std::string* why) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *why = path + ": " + strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *why = path + ": a symbolic link, not a directory";
  } else if (!S_ISDIR(st.st_mode)) {
    *why = path + ": not a directory";
  } else if (st.st_uid != geteuid()) {
    *why = path + ": a directory of uid " + std::to_string(st.st_uid) + ", not the caller's";
  } else if ((st.st_mode & 022) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
    *why = path + ": can be written by others (mode " + mode + ")";
  } else {
    return true;
  }
  return false;
}

// dir/rel made one directory at a time, each one that was there already
// judged before anything below it is looked at (dir itself is the caller's
// to judge).
bool netMakeDirs(const std::string& dir, const std::string& rel, std::string* why) {
  for (size_t slash = rel.find('/');; slash = rel.find('/', slash + 1)) {
    std::string part = dir + "/" + (slash == std::string::npos ? rel : rel.substr(0, slash));
    if (mkdir(part.c_str(), 0755) != 0) {
      if (errno != EEXIST) {
        *why = part + ": " + strerror(errno);
        return false;
      }
      if (!netOwnDir(part, why)) return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// A file of the unit written afresh: what was there (an earlier run's file,
// or a link) is removed, and the new one made in its place, never through
// a link.
bool netWriteFile(const std::string& path, const std::string& text, mode_t mode, std::string* why) {
  int fd = -1;
  if (unlink(path.c_str()) == 0 || errno == ENOENT)
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (close(fd) == 0 && ok) return true;
  }
  *why = path + ": cannot be written: " + strerror(errno);
  return false;
}

bool netWrite(const std::string& path, const std::string& text, std::string* why) {
  return netWriteFile(path, text, 0644, why);
}

bool netLink(const std::string& target, const std::string& link, std::string* why) {
  if ((unlink(link.c_str()) == 0 || errno == ENOENT) && symlink(target.c_str(), link.c_str()) == 0) return true;
  *why = link + ": cannot be linked: " + strerror(errno);
  return false;
}

// A process's environment as it started (/proc/<pid>/environ, readable
// only by its owner and root), one "NAME=value" a string.
std::vector<std::string> netEnvironOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> vars;
  for (size_t at = 0; at < all.size();) {
    size_t nul = all.find('\0', at);
    if (nul == std::string::npos) nul = all.size();
    vars.push_back(all.substr(at, nul - at));
    at = nul + 1;
  }
  return vars;
}

bool netHas(const std::vector<std::string>& vars, const std::string& var) {
  return std::find(vars.begin(), vars.end(), var) != vars.end();
}

// A process's real uid (/proc/<pid>/status), -1 when it cannot be read.
long netRealUid(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) == 0) return strtol(line.c_str() + 4, nullptr, 10);
  }
  return -1;
}

// The caller's settings the units are handed, as the run command passes
// them on (scripts/unit-env.sh: UNIT_CALLER_SETTINGS and TZ), less the
// ones that name a file (KVR_CFG_KEY_FILE, KVR_FAROX_CA_FILE): the run
// command judges such a file and hands the unit a copy, which the bench
// does not, so scripts/run-two-units.sh refuses them instead.
constexpr const char* NET_CALLER_SETTINGS[] = {
    "KVR_TEPH_START_TICKS", "KVR_TEPH_PASS_TICKS", "KVR_TEPH_CLI", "KVR_TEPH_CLI_PORT", "KVR_RECORD_MAX_BYTES",
    "ASAN_OPTIONS",         "UBSAN_OPTIONS",       "LSAN_OPTIONS", "TSAN_OPTIONS",      "TZ"};

// The run's token: the bench's pid and 16 random bytes, so that no one
// can make it up; empty when the kernel gives no random bytes.
std::string netRunToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += size_t(n);
  }
  std::string token = std::to_string(getpid()) + ".";
  for (unsigned char b : bytes) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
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
bool netWriteAccessKey(const std::string& path, uint32_t multiplier, std::string* why) {
  char line[16];
  snprintf(line, sizeof line, "0x%08x\n", multiplier);
  return netWriteFile(path, line, 0600, why);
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

std::string netBenchShown(const std::string& text) {
  std::string out;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7f) {
      out += b == '\\' ? "\\\\" : std::string(1, char(b));
      ++i;
      continue;
    }
    // A sequence as the decoders take it: no overlong form, no surrogate,
    // nothing past U+10FFFF.  Anything else is a lone byte.
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      len = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
      len = 3;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      len = 4;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    }
    for (size_t k = 1; k < len; ++k, lo = 0x80, hi = 0xbf) {
      const unsigned c = i + k < n ? static_cast<unsigned char>(text[i + k]) : 0;
      if (c < lo || c > hi) len = 0;
    }
    const unsigned second = len > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
    const unsigned third = len > 2 ? static_cast<unsigned char>(text[i + 2]) : 0;
    // C1 controls are c2 80 to c2 9f, U+061C d8 9c; U+200E and U+200F
    // e2 80 8e and e2 80 8f, U+2028 to U+202E e2 80 a8 to e2 80 ae, U+2066
    // to U+2069 e2 81 a6 to e2 81 a9.
    const bool hide = len == 0 || (b == 0xc2 && second <= 0x9f) || (b == 0xd8 && second == 0x9c) ||
                      (b == 0xe2 && second == 0x80 && (third == 0x8e || third == 0x8f)) ||
                      (b == 0xe2 && second == 0x80 && third >= 0xa8 && third <= 0xae) ||
                      (b == 0xe2 && second == 0x81 && third >= 0xa6 && third <= 0xa9);
    if (len == 0) len = 1;
    if (!hide) {
      out.append(text, i, len);
    } else {
      for (size_t k = 0; k < len; ++k) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i + k]));
        out += hex;
      }
    }
    i += len;
  }
  return out;
}

std::string netBenchQuoted(const std::string& text) {
  bool word = !text.empty();
  for (char c : text)
    word = word && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c != '\0' && strchr("_./+,:=@%-", c) != nullptr));
  if (word) return text;
  std::string out = "$'";
  for (char c : netBenchShown(text)) out += c == '\'' ? std::string("\\'") : std::string(1, c);
  return out + "'";
}

int netBenchDirTaken(const std::string& dir, std::string* why) {
  return simLayoutTakes(dir, {{NET_BENCH_MARK, NET_BENCH_MARK_TEXT}, {NET_BENCH_EARLIER_FILE, NET_BENCH_EARLIER_TEXT}},
                        why);
}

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

NetBench::NetBench(const std::string& dir, int unitType)
    : dir_(dir), accessMultiplier_(netFreshMultiplier()), token_(netRunToken()) {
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
  std::string unitDir = u.root.substr(u.root.rfind('/') + 1);
  for (const char* d : {"/GW/config", "/GW/log", "/GW/fail", "/bin", "/sim", "/tmp", "/etc"}) {
    if (!netMakeDirs(dir_, unitDir + d, why)) return 0;
  }
  std::string hosts = std::string("127.0.0.1 localhost\n") + NPU_ADDR + " " + NPU_SYS + "\n" + GWU_ADDR + " " +
                      gwu_.sysName + "\n";
  bool ok = netWrite(u.root + "/GW/config/SYS_INFO.ini", sysInfo, why) &&
            netWrite(u.root + "/GW/config/QK_LOG_LEVEL.ini",
                     SimSystem::logLevelText({"EZUV", "EHEDU", "DEREZ", "ETEPH", "EFAROX", "GVORN"}), why) &&
            netWrite(u.root + "/GW/config/IPC_CONFIG.ini", ipcConfig, why) &&
            netWrite(u.root + "/etc/hosts", hosts, why) && netLink(bins.dowke, u.root + "/bin/DOWKE", why) &&
            netLink(bins.hedu, u.root + "/bin/HEDU", why) && netLink(bins.probe, u.root + "/bin/SIMPROBE", why) &&
            netWriteFile(u.root + "/bin/cli", SIM_STUB_TEXT, 0755, why) &&
            (u.type != 3 || netWrite(u.root + "/GW/config/ecu_info", "1\n", why)) &&
            netWriteAccessKey(accessKeyFile(u), accessMultiplier_, why);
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
  // Without the token, down() could not tell the units' processes.
  if (token_.empty()) {
    *why = std::string("no random bytes for the run's token: ") + strerror(errno);
    return 0;
  }
  // The mark first: a layout cut short is still known as the bench's.
  if (!netWrite(dir_ + NET_BENCH_MARK, NET_BENCH_MARK_TEXT, why)) return 0;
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
  // The environment and arguments are made before the fork (netEnter
  // still builds the paths of the unit's namespaces after it, as for the
  // children of inNetns).
  // The unit's own bin/ and the system's directories, none of the
  // caller's: the supervisor runs the board's cli by name.
  std::vector<std::string> env = {"PATH=" + u.root + "/bin:" + SIM_UNIT_SYSTEM_PATH, "KVR_ROOT=" + u.root,
                                  "QK_HOME=" + u.root, "KVR_ACCESS_KEY_FILE=" + accessKeyFile(u),
                                  "KVR_UNIT_OF_RUN=" + token_};
  for (const char* name : NET_CALLER_SETTINGS) {
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& var : env) envp.push_back(&var[0]);
  envp.push_back(nullptr);
  std::string prog = u.root + "/bin/" + argv.at(0);
  std::vector<char*> args;
  args.push_back(&prog[0]);
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!netEnter(u, true) || chdir("/") != 0) _exit(126);
  execve(prog.c_str(), args.data(), envp.data());
  _exit(127);
}

std::vector<pid_t> NetBench::pidsOf(const NetUnit& u) const {
  std::vector<pid_t> pids;
  if (token_.empty()) return pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == getpid()) continue;
    if (netRealUid(pid_t(pid)) != long(geteuid())) continue;
    const std::vector<std::string> vars = netEnvironOf(pid_t(pid));
    if (netHas(vars, "KVR_UNIT_OF_RUN=" + token_) && netHas(vars, "KVR_ROOT=" + u.root)) pids.push_back(pid_t(pid));
  }
  closedir(d);
  return pids;
}

void NetBench::down() {
  if (!made_) return;
  // A process forked while the others are killed (a supervisor restarting
  // a block) is not in the list it was forked after: the units are looked
  // for again until none is left (a bounded while).
  for (int round = 0; round < 100; ++round) {
    bool any = false;
    for (const NetUnit* u : {&npu_, &gwu_}) {
      for (pid_t p : pidsOf(*u)) any = kill(p, SIGKILL) == 0 || any;
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!any) break;
    usleep(20 * 1000);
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
