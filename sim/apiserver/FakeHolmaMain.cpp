// FAKEHOLMA [--cmd-key K] [--rsp-key K] [--record FILE] [--script FILE]
// The fake API-server block as a program; SIGHUP reads the script again,
// SIGTERM and SIGINT end it (the queues it created are removed).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "FakeHolma.h"
#include "dspctrl/dsp_api.h"

namespace {

volatile sig_atomic_t gotHup = 0;
volatile sig_atomic_t gotEnd = 0;
void onHup(int) { gotHup = 1; }
void onEnd(int) { gotEnd = 1; }

void install(int sig, void (*fn)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigaction(sig, &sa, nullptr);  // no SA_RESTART: the wait wakes on a signal
}

}  // namespace

int main(int argc, char** argv) {
  int cmdKey = DSP_ACOM_TX_KEY, rspKey = DSP_ACOM_RX_KEY;
  std::string recordPath, scriptPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--cmd-key") cmdKey = int(strtol(argv[i + 1], nullptr, 0));
    else if (opt == "--rsp-key") rspKey = int(strtol(argv[i + 1], nullptr, 0));
    else if (opt == "--record") recordPath = argv[i + 1];
    else if (opt == "--script") scriptPath = argv[i + 1];
    else {
      fprintf(stderr, "FAKEHOLMA: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  // The signals stay blocked but in the wait, so none is lost between the
  // test of the flags and the wait; the server thread never takes them.
  // Set before the queues appear, which is when a test may signal.
  sigset_t block, waitMask;
  sigemptyset(&block);
  sigaddset(&block, SIGHUP);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  sigprocmask(SIG_BLOCK, &block, &waitMask);
  sigdelset(&waitMask, SIGHUP);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  install(SIGHUP, onHup);
  install(SIGTERM, onEnd);
  install(SIGINT, onEnd);
  FakeHolma fake(cmdKey, rspKey, recordPath);
  if (!fake.open()) {
    fprintf(stderr, "FAKEHOLMA: %s\n", fake.error().c_str());
    return 1;
  }
  if (!scriptPath.empty() && !fake.loadScript(scriptPath)) fprintf(stderr, "FAKEHOLMA: %s\n", fake.error().c_str());
  std::thread server([&fake] { fake.run(); });
  printf("FAKEHOLMA ready\n");
  fflush(stdout);
  while (!gotEnd) {
    sigsuspend(&waitMask);
    if (gotHup && !scriptPath.empty()) {
      gotHup = 0;
      fake.clearRules();
      if (!fake.loadScript(scriptPath)) fprintf(stderr, "FAKEHOLMA: %s\n", fake.error().c_str());
    }
  }
  fake.stop();
  server.join();
  return 0;
}
