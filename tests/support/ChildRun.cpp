/*
 * Starts programs with their output on a pipe, and finds and ends child processes through /proc.
 * testRunStdout and testRunCapture both go through testRunPiped, which forks, execs and hands the
 * pipe's read end to testDrainAndReap. The first passes the raw wait status on, the second decodes
 * it. testKillChildren takes its pids from the same /proc scan that callers can use directly.
 */
#include "support/ChildRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Draining comes before waitpid: a child that fills the pipe blocks in write, so waiting first
// could hang both sides. A grandchild that keeps the write end open holds up the end of file even
// after the child has exited.
int testDrainAndReap(pid_t pid, int fd, std::string* text) {
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (text != nullptr) *text = got;
  return status;
}

namespace {

// Runs argv[0] with argv, its standard output (and standard error too, when
// asked) into a pipe that is drained into out; prepare runs in the child
// before the exec (false: exit status 126).  The wait status, or -1.
int testRunPiped(const std::vector<std::string>& argv, std::string* out, bool withStderr,
                 const std::function<bool()>& prepare) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    if (withStderr) dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (prepare && !prepare()) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
    // unflushed and its exit handlers unrun.
    _exit(127);
  }
  // The parent's own copy of the write end must go before the drain, or read would never see end
  // of file.
  close(fds[1]);
  return testDrainAndReap(pid, fds[0], out);
}

}  // namespace

int testRunStdout(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                  std::string* out) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  return testRunPiped(argv, out, false, [&] { return chdir(cwd.c_str()) == 0; });
}

int testRunCapture(const std::vector<std::string>& argv, std::string* out, const std::function<bool()>& prepare) {
  int status = testRunPiped(argv, out, true, [&] {
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    return !prepare || prepare();
  });
  if (status < 0) return -1;
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool testBecomeNobody() {
  // setuid comes after the group calls because it gives up the privilege they need.
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && unsetenv("CI") == 0;
}

std::vector<pid_t> testChildPids() { return testChildPidsOf(getpid()); }

std::vector<pid_t> testChildPidsOf(pid_t parent) {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string text;
    std::getline(in, text);
    size_t close = text.rfind(')');  // the name may hold blanks and parentheses
    if (close == std::string::npos) continue;
    // For "7 (a) b) S 1 ..." the text after the last parenthesis is " S 1 ...", so state is S and
    // ppid is 1.
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") pids.push_back(pid_t(pid));
  }
  closedir(d);
  return pids;
}

std::string testCommOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

void testKillChildren(pid_t group) {
  // A negative pid addresses a whole group; 0 would signal this process's own group, hence the
  // guard.
  if (group > 0) kill(-group, SIGKILL);
  for (pid_t p : testChildPids()) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
}
