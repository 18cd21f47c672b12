#include "support/TestKeeper.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

const char* const TEST_KEEPER_ENV = "KVR_TEST_KEPT";

namespace {

// What the keeper waits for: its children's ends, its parent-death signal
// (SIGTERM), and the signals a terminal sends the whole group.
void addKeeperSignals(sigset_t* set) {
  sigaddset(set, SIGCHLD);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGHUP);
}

// Ends this process as the status says its child ended, so the one that
// started the program sees the tests' own exit code or signal.
[[noreturn]] void endLike(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The processes whose parent is this one, read from /proc (their stat's
// fourth field).
std::vector<pid_t> ownChildren() {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return out;
  pid_t self = getpid();
  while (struct dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "re");
    if (f == nullptr) continue;
    char line[512];
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    // The name in parentheses may hold spaces: the fields after it start
    // at the last ')'.
    char* close = nullptr;
    for (char* p = line; *p != '\0'; ++p)
      if (*p == ')') close = p;
    char state = 0;
    long ppid = 0;
    if (close != nullptr && sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      out.push_back(pid_t(pid));
  }
  closedir(dir);
  return out;
}

// Kills every process below the keeper: each pass kills its children, whose
// own children then come to it, until waitpid has nothing left to reap.
void killEverythingBelow() {
  for (;;) {
    for (pid_t pid : ownChildren()) kill(pid, SIGKILL);
    if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
  }
}

[[noreturn]] void keep(pid_t tests) {
  sigset_t wanted;
  sigemptyset(&wanted);
  addKeeperSignals(&wanted);
  int testsStatus = 0;
  bool testsEnded = false;
  while (!testsEnded) {
    siginfo_t info;
    if (sigwaitinfo(&wanted, &info) < 0) continue;
    if (info.si_signo != SIGCHLD) {  // the started process is gone, or told to go
      killEverythingBelow();
      _exit(128 + SIGKILL);
    }
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
      if (pid == tests) {
        testsStatus = status;
        testsEnded = true;
      }
    }
  }
  killEverythingBelow();
  endLike(testsStatus);
}

// Runs in a new process: the keeper, which forks the tests and returns in
// them.
void becomeKeeper(pid_t started) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != started) _exit(128 + SIGKILL);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  pid_t keeper = getpid();
  pid_t tests = fork();
  if (tests < 0) _exit(127);
  if (tests > 0) keep(tests);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != keeper) _exit(128 + SIGKILL);
}

}  // namespace

void testKeeperAtStart() {
  if (getenv(TEST_KEEPER_ENV) != nullptr) return;
  setenv(TEST_KEEPER_ENV, "1", 1);
  // Blocked before the forks so that no signal of the keeper's is lost
  // between its start and its wait; the tests get their mask back.
  sigset_t wanted, before;
  sigemptyset(&wanted);
  addKeeperSignals(&wanted);
  sigprocmask(SIG_BLOCK, &wanted, &before);
  pid_t started = getpid();
  pid_t keeper = fork();
  if (keeper < 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  if (keeper == 0) {
    becomeKeeper(started);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  while (waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
  }
  endLike(status);
}
