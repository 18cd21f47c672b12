// The benchmarks of TEPH's queues run in an IPC namespace of their own, so
// their queues never meet those of a unit running on the machine.  Making
// one needs root; without it the program is left out, as scripts/bench.sh
// expects of a program that cannot run here: a "skipped" line on standard
// output and exit status 0, not a failure.
#pragma once

#include <errno.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

// True when the process is now in an IPC namespace of its own; else the
// skip line naming benchName and what is missing has been printed.
inline bool benchPrivateIpc(const char* benchName) {
  if (unshare(CLONE_NEWIPC) == 0) return true;
  int err = errno;
  printf("%s skipped: %s (unshare CLONE_NEWIPC: %s)\n", benchName,
         err == EPERM ? "needs root for an IPC namespace of its own" : "no IPC namespace of its own here",
         strerror(err));
  return false;
}
