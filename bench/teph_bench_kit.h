// What the media-gateway block's benchmarks share: the fake API-server
// block answering at once behind the block's own ACOM client, the floor of
// a command round trip (an echo of 260-byte records over two bare System V
// queues), and a main that runs in a private IPC namespace of its own.
// Header-only, so every benchmark stays one source file.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "BenchPrivateIpc.h"
#include "apiserver/FakeHolma.h"
#include "teph/adapt/acom_client.h"
#include "teph/adapt/os_queue.h"
#include "teph/dspctrl/dsp_api.h"
#include "ulog/ULog.h"

// The fake of the process, null until tephBenchStartDspSide started it.
inline FakeHolma*& tephBenchFakeSlot() {
  static FakeHolma* fake = nullptr;
  return fake;
}
inline FakeHolma* tephBenchFake() { return tephBenchFakeSlot(); }

// Starts the fake and the client once for the process; 1 when this call
// started them, 0 when they ran already.  A fake that cannot open ends the
// program with its error behind the benchmark's name.
inline int tephBenchStartDspSide(const char* benchName) {
  FakeHolma*& fake = tephBenchFakeSlot();
  if (fake != nullptr) return 0;
  uLogCtx.logLev = 0;
  OAL_sysinfo_init(0);
  fake = new FakeHolma(DSP_ACOM_TX_KEY, DSP_ACOM_RX_KEY);
  fake->keepSeen(0);  // the block's side is measured, not the fake's record
  if (!fake->open()) {
    fprintf(stderr, "%s: %s\n", benchName, fake->error().c_str());
    exit(1);
  }
  std::thread([] { tephBenchFake()->run(); }).detach();
  start_acom_client();
  while (qevAcomTxId.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// A thread echoing every record sent to it back on a second queue, for
// the life of the object.
class TephBenchEcho {
 public:
  TephBenchEcho()
      : there_(msgget(IPC_PRIVATE, IPC_CREAT | 0600)),
        back_(msgget(IPC_PRIVATE, IPC_CREAT | 0600)),
        echo_([this] {
          uint8_t buf[DSP_RECORD_LEN];
          while (oalMsgReceive(there_, 88, buf, sizeof buf, 0) == ssize_t(DSP_RECORD_LEN))
            oalMsgSend(back_, 88, buf, DSP_RECORD_LEN, 0);
        }) {}
  ~TephBenchEcho() {
    msgctl(there_, IPC_RMID, nullptr);  // ends the echo
    echo_.join();
    msgctl(back_, IPC_RMID, nullptr);
  }
  TephBenchEcho(const TephBenchEcho&) = delete;
  TephBenchEcho& operator=(const TephBenchEcho&) = delete;

  void roundTrip(uint8_t (&rec)[DSP_RECORD_LEN]) {
    oalMsgSend(there_, 88, rec, sizeof rec, 0);
    oalMsgReceive(back_, 88, rec, sizeof rec, 0);
  }

 private:
  int there_, back_;
  std::thread echo_;
};

// The whole program of a benchmark: its own IPC namespace (root; left out
// without it), the benchmarks, then the client's threads stopped before the
// process ends.
inline int tephBenchMain(const char* benchName, int argc, char** argv) {
  if (!benchPrivateIpc(benchName)) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  acomThreadStop();  // the reader and its pacer end before the process does
  return 0;
}
