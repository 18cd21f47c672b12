// Time to voipReady on 64 channels: the commands of one device
// initialisation run (the unit's address, then each channel's two
// parameter commands, every answer waited for) with the fake API-server
// block answering at once, against 129 bare msgsnd/msgrcv round trips of
// 260-byte records, the floor of the same number of commands.  The
// one-time part of the first run (queues and worker threads) is left out:
// it is paced by the voice start's own pauses.  Runs in a private IPC
// namespace of its own.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "teph/adapt/os_queue.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/dspctrl/dsp_vpinit.h"
#include "teph_bench_dsp.h"

namespace {

constexpr int ROUND_TRIPS = 1 + 2 * QEV_CHANNEL_MAX;

void startDspSide() { tephBenchDspSide("teph_start_bench"); }

void BM_DeviceInitRun64(benchmark::State& state) {
  startDspSide();
  dspInitWaits = 1;
  for (auto _ : state)
    if (!dspVpCommands()) state.SkipWithError("a command failed");
  dspInitWaits = 0;
  state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}
BENCHMARK(BM_DeviceInitRun64)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoundTrips129Floor(benchmark::State& state) {
  int there = msgget(IPC_PRIVATE, IPC_CREAT | 0600), back = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  std::thread echo([there, back] {
    uint8_t buf[DSP_RECORD_LEN];
    while (oalMsgReceive(there, 88, buf, sizeof buf, 0) == ssize_t(DSP_RECORD_LEN))
      oalMsgSend(back, 88, buf, DSP_RECORD_LEN, 0);
  });
  uint8_t rec[DSP_RECORD_LEN] = {};
  for (auto _ : state)
    for (int i = 0; i < ROUND_TRIPS; ++i) {
      oalMsgSend(there, 88, rec, sizeof rec, 0);
      oalMsgReceive(back, 88, rec, sizeof rec, 0);
    }
  msgctl(there, IPC_RMID, nullptr);
  echo.join();
  msgctl(back, IPC_RMID, nullptr);
  state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}
BENCHMARK(BM_RoundTrips129Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tephBenchPrivateIpc("teph_start_bench");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  acomThreadStop();
  return 0;
}
