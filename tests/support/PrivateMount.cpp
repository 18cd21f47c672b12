/*
 * Forks a child, gives it a private mount namespace and runs the body there, with the resulting
 * text coming back through a pipe. The parent tells a skip from a result by a mark at the start of
 * that text.
 */
#include "support/PrivateMount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/ChildRun.h"

namespace {

const char kSkipMark[] = "\x01skip:";

// A pipe may take only part of a long text, hence the loop.
void writeAll(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

bool testInPrivateMounts(const std::function<std::string()>& body, std::string* failures, std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root for a private mount namespace";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "pipe failed";
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    // Private propagation first: nothing mounted here may reach the host.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      out = std::string(kSkipMark) + "no private mount namespace here (" + strerror(errno) + ")";
    else
      out = body();
    writeAll(fds[1], out);
    // _exit, so that the child does not run exit handlers or flush buffers inherited from the
    // parent.
    _exit(0);
  }
  // The parent's copy of the write end must go, or the pipe would never reach its end.
  close(fds[1]);
  std::string text;
  int status = testDrainAndReap(pid, fds[0], &text);
  // sizeof counts the terminating null, which is not part of the mark sent.
  if (text.compare(0, sizeof kSkipMark - 1, kSkipMark) == 0) {
    *why = text.substr(sizeof kSkipMark - 1);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\nchild ended abnormally";
  *failures = text;
  return true;
}

bool testMountTmpfs(const std::string& dir) { return mount("kvrtest", dir.c_str(), "tmpfs", 0, "size=16m") == 0; }

bool testBindFile(const std::string& file, const std::string& target) {
  return mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}
