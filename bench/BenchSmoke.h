// A smoke run of the benchmarks (KVR_BENCH_SMOKE=1, as scripts/bench.sh
// --smoke sets it): each benchmark once with a tiny count, only to show
// that it still runs; its figures mean nothing.
#pragma once

#include <cstdlib>
#include <cstring>

inline bool benchSmoke() {
  const char* on = getenv("KVR_BENCH_SMOKE");
  return on != nullptr && strcmp(on, "1") == 0;
}

// The count of a full run, or of a smoke run.
inline int benchCount(int full, int smoke) { return benchSmoke() ? smoke : full; }
