// Lines per second of the log writer against plain fprintf on a kept
// stream, both writing the same line (sequence number, date, time, tag,
// text) into a temporary directory.
#include <benchmark/benchmark.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ulog/ULog.h"

namespace {

std::string benchDir;
FILE* keptStream = nullptr;
int fprintfSeq = 0;

// The directory is made on first use and kept for the whole process. Both setups take their path
// from here, so either benchmark can run alone.
const std::string& dir() {
  if (benchDir.empty()) {
    char pattern[] = "/tmp/ulogbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    benchDir = pattern;
    // Registered after benchDir was constructed, so it runs before that string is destroyed. The
    // two files go first, since rmdir removes only an empty directory.
    atexit([] {
      unlink((benchDir + "/ulog.log").c_str());
      unlink((benchDir + "/fprintf.log").c_str());
      rmdir(benchDir.c_str());
    });
  }
  return benchDir;
}

void setUpWriter(const benchmark::State& state) {
  std::string file = dir() + "/ulog.log";
  unlink(file.c_str());
  // A descriptor kept from an earlier run would still lead to the file just unlinked; after the
  // close, lines go to destFile as set below.
  uLogCloseFd();
  snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", file.c_str());
  uLogCtx.logSize = INT_MAX;  // the line path alone, no rotation
  uLogCtx.logLev = ULOG_FILE | ULOG_SEQNO | ULOG_YEAR | ULOG_DATE | (state.range(0) ? ULOG_ONCEOPEN : 0);
}

void tearDownWriter(const benchmark::State&) {
  uLogCloseFd();
  uLogCtx.logLev = 0;
}

void BM_uLogGen(benchmark::State& state) {
  // Each thread counts its own lines, so with 8 threads the same number can appear up to eight
  // times.
  int i = 0;
  for (auto _ : state) uLogGen(ULOG_INFO, __FILE__, __LINE__, "bench line %d value %s", ++i, "some text");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_uLogGen)
    ->ArgName("onceopen")
    ->Arg(0)
    ->Arg(1)
    ->Setup(setUpWriter)
    ->Teardown(tearDownWriter)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void setUpStream(const benchmark::State&) {
  std::string file = dir() + "/fprintf.log";
  unlink(file.c_str());
  keptStream = fopen(file.c_str(), "a");
  if (keptStream == nullptr) abort();
}

void tearDownStream(const benchmark::State&) {
  // The stream is buffered, so the last lines reach the file here, outside the timed loop.
  fclose(keptStream);
  keptStream = nullptr;
}

// The same line, formatted the way the writer does it.
void BM_fprintf(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    // Eight threads share this counter. The atomic add gives each line a different number; relaxed
    // order is enough because no other data depends on it.
    int seq = __atomic_add_fetch(&fprintfSeq, 1, __ATOMIC_RELAXED);
    fprintf(keptStream, "[%d] %04d%02d%02d %02d:%02d:%02d.%04d %3s bench line %d value %s\n", seq,
            tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            static_cast<int>(now.tv_usec / 100), "INF", ++i, "some text");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_fprintf)->Setup(setUpStream)->Teardown(tearDownStream)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
