#include "chip_deadline.h"

#include <time.h>

namespace {

constexpr int64_t NO_DEADLINE = INT64_MAX;
int64_t chipDeadline = NO_DEADLINE;

int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void vornChipDeadlineStart(uint32_t ms) { chipDeadline = nowMs() + ms; }

void vornChipDeadlineClear() { chipDeadline = NO_DEADLINE; }

bool vornChipPastDeadline() { return nowMs() > chipDeadline; }
