// Insert and find of 32-bit keys in GenHashMap (default construction, as
// the messaging catalogs make it) against std::unordered_multimap.  Each row
// reports the GenHashMap time, the ratio to std::unordered_multimap on the same
// keys, and the longest chain that mStat finds after the inserts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "BenchSmoke.h"
#include "gen/GenErr.h"
#include "gen/GenHashMap.h"

namespace {

enum Pattern { SEQUENTIAL = 0, RANDOM = 1 };

std::vector<uint32_t> makeKeys(Pattern pattern, size_t n) {
  std::vector<uint32_t> keys(n);
  std::mt19937 rng(12345);
  for (size_t i = 0; i < n; ++i)
    keys[i] = pattern == SEQUENTIAL ? 0x00010000u + uint32_t(i) : uint32_t(rng());  // message ids count up
  return keys;
}

using Clock = std::chrono::steady_clock;

double genHashMapRun(const std::vector<uint32_t>& keys, int& longestChain) {
  auto start = Clock::now();
  GenHashMap<uint32_t, uint32_t> map;
  for (uint32_t k : keys) map.mInsert(k, &k, 0);
  uint64_t sum = 0;
  for (uint32_t k : keys) {
    uint32_t v = 0;
    map.mFind(k, v);
    sum += v;
  }
  benchmark::DoNotOptimize(sum);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  map.mStat();
  longestChain = 0;
  if (const char* max = strstr(genErrText, "max:")) sscanf(max, "max:%d", &longestChain);
  return seconds;
}

double stdMapRun(const std::vector<uint32_t>& keys) {
  auto start = Clock::now();
  std::unordered_multimap<uint32_t, uint32_t> map;
  for (uint32_t k : keys) map.emplace(k, k);
  uint64_t sum = 0;
  for (uint32_t k : keys) {
    auto it = map.find(k);
    if (it != map.end()) sum += it->second;
  }
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_InsertFind(benchmark::State& state) {
  const auto pattern = static_cast<Pattern>(state.range(0));
  const auto keys = makeKeys(pattern, size_t(state.range(1)));
  double genTotal = 0, stdTotal = 0;
  int longest = 0;
  for (auto _ : state) {
    double genSeconds = genHashMapRun(keys, longest);
    stdTotal += stdMapRun(keys);
    genTotal += genSeconds;
    state.SetIterationTime(genSeconds);
  }
  state.SetLabel(pattern == SEQUENTIAL ? "sequential ids" : "random");
  state.counters["ratio_vs_std"] = stdTotal > 0 ? genTotal / stdTotal : 0;
  state.counters["longest_chain"] = longest;
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(1));
}

}  // namespace

BENCHMARK(BM_InsertFind)
    ->ArgsProduct({{SEQUENTIAL, RANDOM}, {1000, 100000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// A million keys take minutes per run with growth by a fixed 127 chains
// (not in a smoke run).
BENCHMARK(BM_InsertFind)
    ->ArgsProduct({{SEQUENTIAL, RANDOM}, {benchCount(1000000, 1000)}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
