// DSP events on many channels at once: DTMF indications injected by the
// fake API-server block on 32 channels, counted as event reports framed for
// the call block PELVA (the IPCW thread's framing, on a thread that stands
// in for it and for PELVA), with command round trips on another channel
// measured idle and while the reports flow.  Each channel's digits are
// spaced 100 ms apart, so a burst of 10 digits a channel takes about a
// second at best.  Runs in a private IPC namespace of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "cm/CmCardMsg.h"
#include "teph/adapt/os_adpt.h"
#include "teph/adapt/voip_start.h"
#include "teph/ipcw_main.h"
#include "teph/mgcpmgr/call_info.h"
#include "teph_bench_kit.h"

namespace {

constexpr int LOAD_CHANNELS = 32;
constexpr int DIGITS = 10;  // a channel, each burst
constexpr uint16_t RT_CHANNEL = 40;
constexpr int IDLE_MS = 200;  // before and after each burst
constexpr int BURST_LIMIT_MS = 10000;

using Clock = std::chrono::steady_clock;

std::atomic<int> digitReports{0};

double usSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Takes the IPCW records and frames them as the IPCW thread does; counts
// the DTMF event reports addressed to PELVA.  Ends when the queue goes.
void pelvaSide() {
  for (;;) {
    uint8_t rec[IPCW_RECORD_MAX] = {};
    int got = OAL_queue_receive(IPCW.load(), rec, sizeof rec, 0);
    if (got < 0) return;
    uint8_t frame[IPCW_FRAME_BUF], dst = 0;
    int len = ipcwFrame(rec, got, frame, &dst);
    if (len > CARD_HDR_LEN && dst == CARD_TASK_PELVA_ID && frame[CARD_OFF_CODE] == 0x22 && frame[CARD_HDR_LEN] == 2)
      ++digitReports;
  }
}

void startEventSide() {
  static bool started = false;
  if (started) return;
  started = true;
  tephBenchStartDspSide("teph_events_bench");
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) call_info[ch].chn_id = uint16_t(ch);
  oalQueueKey = OAL_QUEUE_KEY_FIRST;
  IPCW = OAL_queue_create();
  std::thread(pelvaSide).detach();
  voipReady = 1;
}

// One command on RT_CHANNEL answered: its time in microseconds, or -1.
double roundTripUs() {
  DspCmdMsg cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.chnId = RT_CHANNEL;
  cmd.length = 10;
  cmd.cmdCls = 2;
  cmd.usFCode = 0x0100;
  cmd.waitAck = 1;
  auto t0 = Clock::now();
  return SendData(cmd, RT_CHANNEL) == 0 ? usSince(t0) : -1;
}

// The value below which the fraction q of the samples lie.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[size_t(q * double(v.size() - 1))];
}

// Round trips on a thread of their own while fn runs, idle or loaded alike.
template <typename Fn>
void sampleDuring(std::vector<double>* out, Fn fn) {
  std::atomic<bool> running{true};
  std::thread sampler([&] {
    while (running.load()) out->push_back(roundTripUs());
  });
  fn();
  running = false;
  sampler.join();
}

void idleRoundTrips(std::vector<double>* out) {
  sampleDuring(out, [] { std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_MS)); });
}

// The burst: DIGITS DTMF indications on each load channel, all queued at
// once; the seconds until PELVA had every report (or the limit).
double burst(FakeHolma* fake, int* got) {
  int before = digitReports.load();
  DspCmdMsg ind;
  memset(&ind, 0, sizeof ind);
  ind.cmdCls = 2;
  ind.cmdType = 3;
  ind.usFCode = 0x8017;
  ind.length = 14;
  auto t0 = Clock::now();
  for (int d = 0; d < DIGITS; ++d)
    for (int ch = 0; ch < LOAD_CHANNELS; ++ch) {
      ind.chnId = uint16_t(ch);
      ind.ausParam[1] = uint16_t(d % 10);
      fake->send(ind);
    }
  const int want = DIGITS * LOAD_CHANNELS;
  auto limit = t0 + std::chrono::milliseconds(BURST_LIMIT_MS);
  while (digitReports.load() - before < want && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  *got = digitReports.load() - before;
  return usSince(t0) / 1e6;
}

// The round trips of all bursts are pooled, idle ones taken right before
// and after each burst, so a shared machine's swings weigh on both alike.
void BM_DtmfReports32Channels(benchmark::State& state) {
  startEventSide();
  tephBenchStartDspSide("teph_events_bench");
  FakeHolma* fake = tephBenchFake();
  std::vector<double> idle, loaded;
  double reports = 0, seconds = 0;
  for (auto _ : state) {
    idleRoundTrips(&idle);
    int got = 0;
    double s = 0;
    sampleDuring(&loaded, [&] { s = burst(fake, &got); });
    idleRoundTrips(&idle);
    state.SetIterationTime(s);
    reports += got;
    seconds += s;
  }
  if (std::count(idle.begin(), idle.end(), -1.0) + std::count(loaded.begin(), loaded.end(), -1.0) > 0)
    state.SkipWithError("a round trip failed");
  double idle50 = quantile(idle, 0.5), load50 = quantile(loaded, 0.5);
  state.counters["reports_per_s"] = reports / seconds;
  state.counters["per_channel_per_s"] = reports / seconds / LOAD_CHANNELS;
  state.counters["rt_idle_p50_us"] = idle50;
  state.counters["rt_load_p50_us"] = load50;
  state.counters["rt_idle_p90_us"] = quantile(idle, 0.9);
  state.counters["rt_load_p90_us"] = quantile(loaded, 0.9);
  state.counters["rt_p50_ratio"] = idle50 > 0 ? load50 / idle50 : 0;
}
BENCHMARK(BM_DtmfReports32Channels)->Iterations(benchCount(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tephBenchMain("teph_events_bench", argc, argv); }
