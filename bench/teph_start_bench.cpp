// Time to voipReady on 64 channels: the commands of one device
// initialisation run (the unit's address, then each channel's two
// parameter commands, every answer waited for) with the fake API-server
// block answering at once, against 129 bare msgsnd/msgrcv round trips of
// 260-byte records, the floor of the same number of commands.  The
// one-time part of the first run (queues and worker threads) is left out:
// it is paced by the voice start's own pauses.  Runs in a private IPC
// namespace of its own.
#include "teph/dspctrl/dsp_vpinit.h"
#include "teph_bench_kit.h"

namespace {

constexpr int ROUND_TRIPS = 1 + 2 * QEV_CHANNEL_MAX;

void BM_DeviceInitRun64(benchmark::State& state) {
  tephBenchStartDspSide("teph_start_bench");
  // A run itself does not wait for its answers; the device counts as ready
  // here so that each command's answer is waited for, and the time is
  // that of the whole exchange.
  voipReady = 1;
  for (auto _ : state) {
    dspVpCommands();
    if (KeepGoing.load() != 1) state.SkipWithError("a command failed");
  }
  voipReady = 0;
  state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}
BENCHMARK(BM_DeviceInitRun64)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RoundTrips129Floor(benchmark::State& state) {
  TephBenchEcho echo;
  uint8_t rec[DSP_RECORD_LEN] = {};
  for (auto _ : state)
    for (int i = 0; i < ROUND_TRIPS; ++i) echo.roundTrip(rec);
  state.SetItemsProcessed(state.iterations() * ROUND_TRIPS);
}
BENCHMARK(BM_RoundTrips129Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tephBenchMain("teph_start_bench", argc, argv); }
