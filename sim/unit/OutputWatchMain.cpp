// Tells the run command that nobody reads what it writes any more:
//
//   kvr-output-watch <pid>
//
// waits until the reader of its standard output (a pipe, as in
// "run-unit.sh | head", or a socket) is gone, then sends SIGPIPE to <pid>
// (as a write of its own would: the run stops as on a hang-up, not as on
// SIGTERM) and ends.  A writer learns of a gone reader only at its next write, and
// the run command may write nothing for long; the watch learns of it at
// once.  On a terminal or a file it waits until it is ended; without a
// standard output it ends at once.  <pid> may be 1 where that is its
// parent (the run in a PID namespace of its own).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  char* end = nullptr;
  long pid = argc == 2 ? strtol(argv[1], &end, 10) : 0;
  // Pid 1 only as its parent: the run command's first process in the
  // unit's PID namespace, never a machine's init.
  if (argc != 2 || *end != '\0' || pid < 1 || (pid == 1 && getppid() != 1)) {
    fprintf(stderr, "usage: %s <pid>\n", argv[0]);
    return 2;
  }
  // A pipe's write end reports POLLERR once its last reader closed.
  struct pollfd out = {STDOUT_FILENO, 0, 0};
  for (;;) {
    int n = poll(&out, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if ((out.revents & POLLNVAL) != 0) return 0;  // no output to watch
    if ((out.revents & (POLLERR | POLLHUP)) != 0) break;
  }
  return kill(pid_t(pid), SIGPIPE) == 0 ? 0 : 1;
}
