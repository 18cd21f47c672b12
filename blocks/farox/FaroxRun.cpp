/*
 * Runs an outside tool as a child in a process group of its own and blocks the caller until the
 * tool has ended or been killed. faroxRun makes the pipe and forks; the parent reads the output
 * first and reaps afterwards, both against one deadline. A failure comes back as the return value,
 * with its reason left through genErrSet.
 */
#include "FaroxRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "gen/GenErr.h"

int faroxToolTimeoutSec = 600;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as waiting without end.
int msLeft(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

[[noreturn]] void faroxExecChild(const std::vector<std::string>& argv, int outFd, const FaroxRunIo* io) {
  // A group led by the child lets faroxReap kill the tool's own children along with it.
  setpgid(0, 0);
  // A blocked-signal mask and ignored signals survive exec, so both are reset before the tool
  // starts.
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  int nullFd = open("/dev/null", O_RDWR);
  if (nullFd < 0) _exit(127);
  dup2(nullFd, 0);
  dup2(outFd >= 0 ? outFd : nullFd, 1);
  dup2(outFd >= 0 ? outFd : nullFd, 2);
  closefrom(3);
  if (io != nullptr)
    for (const std::string& e : io->env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Splits what arrived into lines, keeping an unfinished one in `part`.
void faroxTakeLines(std::string* part, std::vector<std::string>* lines) {
  size_t nl;
  while ((nl = part->find('\n')) != std::string::npos) {
    lines->push_back(part->substr(0, nl));
    part->erase(0, nl + 1);
  }
}

// Reads the child's output until it closes its end or the time is up.
void faroxDrain(int fd, Clock::time_point end, std::vector<std::string>* lines) {
  std::string part;
  char buf[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, msLeft(end));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output is read even when lines is null, since a full pipe would block the tool.
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    part.append(buf, size_t(got));
    if (lines != nullptr) faroxTakeLines(&part, lines);
  }
  if (lines != nullptr && !part.empty()) lines->push_back(part);
}

int faroxReap(pid_t pid, Clock::time_point end) {
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      genErrSet("waitpid: %s", strerror(errno));
      return -1;
    }
    if (Clock::now() >= end) {
      kill(-pid, SIGKILL);
      // Covers a child that has not reached its setpgid yet, when no group of that number exists.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      genErrSet("killed after %d s", faroxToolTimeoutSec);
      return -1;
    }
    usleep(5000);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  genErrSet("ended by signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return -1;
}

}  // namespace

int faroxRun(const std::vector<std::string>& argv, FaroxRunIo* io) {
  if (argv.empty()) {
    genErrSet("no program");
    return -1;
  }
  int pipeFd[2] = {-1, -1};
  if (pipe2(pipeFd, O_CLOEXEC) != 0) {
    genErrSet("pipe: %s", strerror(errno));
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    genErrSet("fork: %s", strerror(errno));
    close(pipeFd[0]);
    close(pipeFd[1]);
    return -1;
  }
  if (pid == 0) faroxExecChild(argv, pipeFd[1], io);
  // Without this the parent's own write end would keep the pipe open and faroxDrain would see no
  // end of file.
  close(pipeFd[1]);
  Clock::time_point end = Clock::now() + std::chrono::seconds(faroxToolTimeoutSec);
  faroxDrain(pipeFd[0], end, io != nullptr ? io->lines : nullptr);
  close(pipeFd[0]);
  int status = faroxReap(pid, end);
  // 127 is the child's exit when exec fails; it is returned as it is, beside the text.
  if (status == 127) genErrSet("%s could not be started", argv[0].c_str());
  return status;
}
