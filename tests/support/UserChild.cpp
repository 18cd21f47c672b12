/*
 * Forks a child that gives up root and runs the given body, tied to the test by two pipes: reports
 * come in on one, and closing the other tells the child the test is over.
 */
#include "support/UserChild.h"

#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

TestUserChild::TestUserChild(uid_t uid, const std::function<void(int report, int over)>& body) {
  int report[2], over[2];
  if (pipe(report) != 0) return;
  if (pipe(over) != 0) {
    close(report[0]);
    close(report[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Only its pipes: a copy of the test's sockets here would keep open
    // what the test closes.
    for (long fd = 3, end = sysconf(_SC_OPEN_MAX); fd < end; ++fd)
      if (fd != report[1] && fd != over[0]) close(int(fd));
    // Without the test's groups (root's): the other user is only that.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
    body(report[1], over[0]);
    // _exit skips the exit handlers and stdio buffers copied from the test.
    _exit(0);
  }
  // With the child's write end closed here, its death shows up as end of file in read.
  close(report[1]);
  close(over[0]);
  report_ = report[0];
  over_ = over[1];
}

TestUserChild::~TestUserChild() { stop(); }

std::string TestUserChild::read(size_t atLeast, int maxMs) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  do {
    struct pollfd p = {report_, POLLIN, 0};
    // Waits in steps of 10 ms so the deadline is checked between them; atLeast 0 takes one look
    // without waiting.
    if (report_ < 0 || poll(&p, 1, got.size() < atLeast ? 10 : 0) != 1) continue;
    char buf[64];
    ssize_t n = ::read(report_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  } while (got.size() < atLeast && std::chrono::steady_clock::now() < end);
  return got;
}

void TestUserChild::stop() {
  if (over_ >= 0) close(over_);
  over_ = -1;
  // The guard matters: kill with -1 would signal every process the caller may reach. Resetting the
  // fields lets the destructor follow an explicit stop harmlessly.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (report_ >= 0) close(report_);
  report_ = -1;
}
