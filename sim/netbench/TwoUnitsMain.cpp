// kvr-two-units: an NPU and a GWU in network namespaces of their own,
// their relays linked over a veth pair (NetBench.h).
//
//   kvr-two-units <dir> <DOWKE> <HEDU> <SIMPROBE>
//
// A <dir> that is neither empty nor laid out by it before (its mark,
// NET_BENCH_MARK) is refused, nothing written in it.  Runs until SIGINT,
// SIGTERM or SIGHUP, then stops both units and removes the namespaces;
// the units' files stay under <dir>.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "NetBench.h"

int main(int argc, char** argv) {
  // The names printed are escaped for the terminal: the directory's, and
  // all that holds it, may have been chosen by anyone.
  const std::string self = netBenchShown(argv[0]);
  if (argc != 5) {
    fprintf(stderr, "usage: %s <dir> <DOWKE> <HEDU> <SIMPROBE>\n", self.c_str());
    return 2;
  }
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
  printf("both units stopped (signal %d); their files stay in %s\n", sig, netBenchShown(argv[1]).c_str());
  return 0;
}
