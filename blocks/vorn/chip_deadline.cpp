/*
 * Keeps one shared deadline on the monotonic clock, which vornChipStep sets on entry and clears on
 * exit. INT64_MAX stands for no deadline, since no clock reading can exceed it.
 */
#include "chip_deadline.h"

#include <time.h>

namespace {

constexpr int64_t NO_DEADLINE = INT64_MAX;
int64_t chipDeadline = NO_DEADLINE;

}  // namespace

uint32_t vornChipLimitMs = VORN_CHIP_LIMIT_MS;
uint32_t vornStepBudgetMs = VORN_STEP_BUDGET_MS;

int64_t vornChipNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void vornChipDeadlineSet(int64_t startMs) { chipDeadline = startMs + int64_t(vornChipLimitMs); }

void vornChipDeadlineClear() { chipDeadline = NO_DEADLINE; }

bool vornChipPastDeadline() { return vornChipNowMs() > chipDeadline; }
