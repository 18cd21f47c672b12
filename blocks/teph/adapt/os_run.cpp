/*
 * Runs a program in a forked child, waits for it across signals and hands its exit status back.
 */
#include "os_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ulog/ULog.h"

int oalRunArgv(const char* const argv[]) {
  pid_t pid = fork();
  if (pid < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [OAL] %s not started: %s", argv[0], strerror(errno));
    return -1;
  }
  if (pid == 0) {
    execvp(argv[0], const_cast<char* const*>(argv));
    // A program that cannot be executed reaches the caller as status 127, not as -1.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
