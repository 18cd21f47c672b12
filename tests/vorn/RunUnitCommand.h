// The run command (scripts/run-unit.sh) as the tests start it, and the
// processes of a unit it runs, found by the root in their environment.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/Sandbox.h"

namespace vorntest {

using RunUnitEnv = std::vector<std::pair<std::string, std::string>>;

// Starts `bash <script> <args>` as a user starts it from a terminal,
// whatever this program inherited (nohup ignores SIGHUP, and a script
// cannot trap a signal ignored at its start): in a process group of its
// own, every signal at its default but SIGINT when asked, its output and
// errors to outFd, env set.  `prepare`, when given, runs in the child
// before env is set (a change of user, say); false ends the child with
// status 125.  The child dies with the test program, however that ends.
inline pid_t runUnitCommand(const std::string& script, const std::vector<std::string>& args, int outFd,
                            const RunUnitEnv& env, bool sigintIgnored = false,
                            const std::function<bool()>& prepare = nullptr) {
  const pid_t test = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test) _exit(126);
  setpgid(0, 0);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (sigintIgnored) signal(SIGINT, SIG_IGN);
  if (outFd >= 0) {
    dup2(outFd, 1);
    dup2(outFd, 2);
  }
  if (prepare && !prepare()) _exit(125);
  for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
  std::vector<char*> argv = {const_cast<char*>("bash"), const_cast<char*>(script.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv("/bin/bash", argv.data());
  _exit(127);
}

// The processes other than this one with KVR_ROOT=<root> in their
// environment (ended ones show none).
inline std::vector<pid_t> runUnitPids(const std::string& root) {
  std::vector<pid_t> pids;
  const std::string want = "KVR_ROOT=" + root;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid == getpid()) continue;
    std::string env = testReadFile("/proc/" + std::string(e->d_name) + "/environ");
    for (size_t at = 0; at < env.size();) {
      size_t nul = env.find('\0', at);
      if (nul == std::string::npos) nul = env.size();
      if (env.compare(at, nul - at, want) == 0) {
        pids.push_back(pid_t(pid));
        break;
      }
      at = nul + 1;
    }
  }
  closedir(d);
  return pids;
}

}  // namespace vorntest
