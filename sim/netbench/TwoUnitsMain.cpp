// kvr-two-units: an NPU and a GWU in network namespaces of their own,
// their relays linked over a veth pair (NetBench.h).
//
//   kvr-two-units <dir> <DOWKE> <HEDU> <SIMPROBE>
//
// A <dir> that is neither empty nor laid out by it before (its mark,
// NET_BENCH_MARK) is refused, nothing written in it.  Runs until SIGINT,
// SIGTERM or SIGHUP, then stops both units and removes the namespaces;
// the units' files stay under <dir>.  Killed (SIGKILL, where nothing of
// it runs on), its keeper does the same.  What it was started with open
// (the lock run-two-units.sh holds <dir> by) its keeper keeps until the
// units are gone; the units never hold it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "NetBench.h"

namespace {

// Every descriptor the bench was started with, but its standard ones,
// closes as a program of it starts: a unit that held the directory's lock
// would keep the directory from its next run long after the bench and its
// keeper (forks of it, which keep them) are gone.
void closeInheritedOnExec() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  const int own = dirfd(d);
  for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    char* end = nullptr;
    const long fd = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = fcntl(int(fd), F_GETFD);
    if (flags >= 0) fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(d);
}

// The keeper: a fork of the bench, from before its units start, that
// stops them as the bench's own stop does once the bench is gone however
// it ended (a SIGKILL included), which it learns from the end of a pipe
// only the bench holds open for writing.  It leads a session of its own,
// so that the signals of the bench's process group (Ctrl-C, a kill of
// the group) end the bench alone, and it ends only once the units have:
// until then it holds what the bench was started with (the directory's
// lock).  Its pid, with the pipe's end to close in *tie; -1 when none
// could be started.
pid_t startKeeper(NetBench& bench, int* tie) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    setsid();
    char byte;
    while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    bench.down();
    _exit(0);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return -1;
  }
  *tie = fds[1];
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  // The names printed are escaped for the terminal: the directory's, and
  // all that holds it, may have been chosen by anyone.
  const std::string self = netBenchShown(argv[0]);
  if (argc != 5) {
    fprintf(stderr, "usage: %s <dir> <DOWKE> <HEDU> <SIMPROBE>\n", self.c_str());
    return 2;
  }
  closeInheritedOnExec();
  std::string why;
  // Judged here as well as by the script that starts it: the layout
  // writes over what is there, and a directory of the caller's own files
  // keeps them.
  if (!netBenchDirTaken(argv[1], &why)) {
    fprintf(stderr, "%s: %s; nothing started\n", self.c_str(), netBenchShown(why).c_str());
    return 1;
  }
  if (!NetBench::available(&why)) {
    fprintf(stderr, "%s: %s\n", self.c_str(), netBenchShown(why).c_str());
    return 1;
  }
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  // The supervisors detach; their daemons stay this program's children.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  NetBench bench(argv[1]);
  if (!bench.up({argv[2], argv[3], argv[4]}, "", &why)) {
    fprintf(stderr, "%s: %s; nothing started\n", self.c_str(), netBenchShown(why).c_str());
    return 1;
  }
  int tie = -1;
  const pid_t keeper = startKeeper(bench, &tie);
  if (keeper < 0) {
    fprintf(stderr, "%s: no keeper for the units could be started; nothing started\n", self.c_str());
    return 1;
  }
  // The units' processes must not inherit the blocked signals.
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  pid_t npu = bench.startUnit(bench.npu());
  pid_t gwu = bench.startUnit(bench.gwu());
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  waitpid(npu, nullptr, 0);
  waitpid(gwu, nullptr, 0);
  for (const NetUnit* u : {&bench.npu(), &bench.gwu()})
    printf("%s: system %s at %s in namespace %s, logs in %s/GW/log\n", u->type == 1 ? "NPU" : "GWU",
           u->sysName.c_str(), u->addr.c_str(), u->ns.c_str(), netBenchShown(u->root).c_str());
  printf("relay links at port %d; the GWU's probe blocks record in %s/sim/<block>.rec\n", bench.heduPort() + 1,
         netBenchShown(bench.gwu().root).c_str());
  // A setting to paste: the name as one shell word.
  printf("the handshake's access multiplier: KVR_ACCESS_KEY_FILE=%s (and the GWU's copy)\n",
         netBenchQuoted(bench.accessKeyFile(bench.npu())).c_str());
  printf("Ctrl-C stops both units.\n");
  fflush(stdout);
  int sig = 0;
  for (;;) {
    siginfo_t info;
    struct timespec tick = {1, 0};
    sig = sigtimedwait(&stop, &info, &tick);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (sig > 0) break;
  }
  bench.down();
  // The keeper finds nothing left to stop; once it has ended, nothing of
  // the bench holds the directory.
  close(tie);
  waitpid(keeper, nullptr, 0);
  printf("both units stopped (signal %d); their files stay in %s\n", sig, netBenchShown(argv[1]).c_str());
  return 0;
}
