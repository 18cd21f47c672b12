// FAKEHOLMA [--cmd-key K] [--rsp-key K] [--record FILE] [--script FILE]
//           [--status FILE] [--record-all] [--deliver-to BLOCK]
// The fake API-server block as a program; SIGUSR1 reads the script again,
// SIGTERM, SIGINT and SIGHUP (a closed terminal) end it, as they end the
// blocks (the queues it created are removed).  The
// status file holds the media model's counts, one JSON line a channel
// (FakeMedia::statusLines), replaced as a whole every 10 ms, so that a
// reader never sees half of it.  The commands kept in memory are the last
// FAKE_HOLMA_SEEN_STANDALONE unless --record-all keeps every one.
// --deliver-to names the media-gateway block (ETEPH) of the unit's system
// information file: the script line "deliver message" then sends answers
// and indications to it as framework messages (FakeHolmaLink.h), and the
// main thread runs that connection's event loop.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "FakeHolma.h"
#include "FakeHolmaLink.h"
#include "dspctrl/dsp_api.h"

namespace {

volatile sig_atomic_t gotReread = 0;
volatile sig_atomic_t gotEnd = 0;
int wakeFd = -1;  // the message path's loop, woken by a signal
void wake() {
  if (wakeFd >= 0) {
    char c = 1;
    ssize_t n = write(wakeFd, &c, 1);
    (void)n;  // a full pipe already wakes the loop
  }
}
void onReread(int) {
  gotReread = 1;
  wake();
}
void onEnd(int) {
  gotEnd = 1;
  wake();
}

void install(int sig, void (*fn)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigaction(sig, &sa, nullptr);  // no SA_RESTART: the wait wakes on a signal
}

constexpr int STATUS_PERIOD_MS = 10;

void writeStatus(FakeHolma* fake, const std::string& path) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << fake->media().statusLines();
    if (!out) return;
  }
  rename(tmp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int cmdKey = DSP_ACOM_TX_KEY, rspKey = DSP_ACOM_RX_KEY;
  std::string recordPath, scriptPath, statusPath, deliverTo;
  int recordAll = 0;
  for (int i = 1; i < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--record-all") {
      recordAll = 1;
      --i;  // a flag without a value
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "FAKEHOLMA: %s needs a value\n", argv[i]);
      return 2;
    }
    if (opt == "--cmd-key") cmdKey = int(strtol(argv[i + 1], nullptr, 0));
    else if (opt == "--rsp-key") rspKey = int(strtol(argv[i + 1], nullptr, 0));
    else if (opt == "--record") recordPath = argv[i + 1];
    else if (opt == "--script") scriptPath = argv[i + 1];
    else if (opt == "--status") statusPath = argv[i + 1];
    else if (opt == "--deliver-to") deliverTo = argv[i + 1];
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
  const int signals[] = {SIGUSR1, SIGTERM, SIGINT, SIGHUP};
  for (int sig : signals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &waitMask);
  for (int sig : signals) sigdelset(&waitMask, sig);
  install(SIGUSR1, onReread);
  install(SIGTERM, onEnd);
  install(SIGINT, onEnd);
  install(SIGHUP, onEnd);
  FakeHolma fake(cmdKey, rspKey, recordPath);
  // A unit runs for hours: the record in memory keeps the last commands only
  // (the record file, when named, still gets every one).
  if (!recordAll) fake.seenLimit(FAKE_HOLMA_SEEN_STANDALONE);
  if (!fake.open()) {
    fprintf(stderr, "FAKEHOLMA: %s\n", fake.error().c_str());
    return 1;
  }
  if (!deliverTo.empty()) {
    std::string why;
    if (!fakeHolmaLinkOpen(&fake, deliverTo.c_str(), &why)) {
      fprintf(stderr, "FAKEHOLMA: %s\n", why.c_str());
      return 1;
    }
    wakeFd = fakeHolmaLinkWakeFd();
  }
  if (!scriptPath.empty() && !fake.loadScript(scriptPath)) fprintf(stderr, "FAKEHOLMA: %s\n", fake.error().c_str());
  std::thread server([&fake] { fake.run(); });
  std::atomic<int> ending{0};
  std::thread status;
  if (!statusPath.empty())
    status = std::thread([&] {
      while (!ending.load()) {
        writeStatus(&fake, statusPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(STATUS_PERIOD_MS));
      }
    });
  printf("FAKEHOLMA ready\n");
  fflush(stdout);
  // With a message path the loop runs here, the signals open to this thread
  // alone; each handler also wakes the loop.
  if (wakeFd >= 0) pthread_sigmask(SIG_SETMASK, &waitMask, nullptr);
  while (!gotEnd) {
    if (wakeFd >= 0)
      fakeHolmaLinkPass();
    else
      sigsuspend(&waitMask);
    if (gotReread && !scriptPath.empty()) {
      gotReread = 0;
      fake.clearRules();
      if (!fake.loadScript(scriptPath)) fprintf(stderr, "FAKEHOLMA: %s\n", fake.error().c_str());
    }
  }
  ending = 1;
  if (status.joinable()) status.join();
  fake.stop();
  server.join();
  return 0;
}
