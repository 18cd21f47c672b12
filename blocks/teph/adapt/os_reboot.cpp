/*
 * Replaces a forked child with the reboot program and waits for it, so the caller learns from the
 * exit status whether it ran through.
 */
#include "os_reboot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ulog/ULog.h"

int qev_cmd_reboot() {
  printf("[QEV_CMD] system reboot !!\n");
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[QEV_CMD] reboot not started: %s", strerror(errno));
    return -1;
  }
  if (pid == 0) {
    char name[] = "reboot";
    char* argv[] = {name, nullptr};
    execvp(name, argv);
    // Reached only when the exec failed; 127 becomes -1 in the parent, and _exit leaves the copied
    // stdio buffers unflushed.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}
