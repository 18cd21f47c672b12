// The hang guard of the line-card chip being brought up, and the steps a
// chip's bring-up is cut into.  A chip fails by what its bring-up counts
// (retries, polls); the guard only ends a chip that hangs past any working
// one.  Outside a bring-up step there is no guard.
#pragma once

#include <cstdint>

// The time one chip's bring-up may take, on the monotonic clock.  A real
// 10 us sleep lasts 80-300 us on a busy machine, so at the slowest SPI rate
// the controller's busy wait lets through, a working chip took up to 45 s
// here in steps on the 50 ms tick, nearly all of it the firmware transfer
// (the README gives the figures).  The guard is four times that; the loop
// runs between the steps, so a long guard costs no heartbeat.
constexpr uint32_t VORN_CHIP_LIMIT_MS = 180000;
// The limit in use (setting, VORN_CHIP_LIMIT_MS).
extern uint32_t vornChipLimitMs;

// The time a bring-up step may run before it hands the loop back; a step
// ends after the unit of work (a firmware piece, a table section, one
// channel's commands) that reaches it.  At most a few hundred milliseconds
// at the slowest SPI rate.
constexpr uint32_t VORN_STEP_BUDGET_MS = 200;
// The budget in use (tests set 0: one unit a step).
extern uint32_t vornStepBudgetMs;

// A card bring-up step's result besides 1 (card up) and 2 (failed): the
// bring-up goes on at the next step.
constexpr int VORN_INIT_MORE = 3;

// A step of a chip that started at startMs (monotonic) runs under the
// chip's guard, startMs + vornChipLimitMs; at the step's end there is none.
void vornChipDeadlineSet(int64_t startMs);
void vornChipDeadlineClear();
// Whether the chip's time is up; never outside a bring-up step.
bool vornChipPastDeadline();
// The monotonic clock in milliseconds.
int64_t vornChipNowMs();

// A chip's bring-up as a row of phases, each a count of units of work.  A
// unit returns CHIP_UNIT_NEXT, CHIP_UNIT_PHASE_DONE (the rest of the phase
// is not needed, as a wait that saw its flag) or CHIP_UNIT_FAIL (after its
// failure lines).
enum ChipUnitResult { CHIP_UNIT_NEXT, CHIP_UNIT_PHASE_DONE, CHIP_UNIT_FAIL };
template <class Run>
struct ChipPhase {
  int (*count)(const Run& run);
  ChipUnitResult (*unit)(Run& run, int index);
};
// Where a chip's bring-up stands.
struct ChipProgress {
  int phase = 0;
  int index = 0;
  int64_t startMs = vornChipNowMs();
};
enum ChipStepResult { CHIP_STEP_MORE, CHIP_STEP_DONE, CHIP_STEP_FAIL, CHIP_STEP_PAST_GUARD };

// Runs the chip's units from where it stands until the step budget is
// spent, the chip is done or it failed; past the guard no further unit
// runs.
template <class Run>
ChipStepResult vornChipStep(Run& run, ChipProgress& at, const ChipPhase<Run>* phases, int phaseCount) {
  int64_t start = vornChipNowMs();
  vornChipDeadlineSet(at.startMs);
  ChipStepResult result = CHIP_STEP_MORE;
  while (result == CHIP_STEP_MORE) {
    if (at.phase >= phaseCount) {
      result = CHIP_STEP_DONE;
    } else if (at.index >= phases[at.phase].count(run)) {
      ++at.phase;
      at.index = 0;
    } else if (vornChipPastDeadline()) {
      result = CHIP_STEP_PAST_GUARD;
    } else {
      ChipUnitResult r = phases[at.phase].unit(run, at.index);
      if (r == CHIP_UNIT_FAIL) {
        result = CHIP_STEP_FAIL;
      } else if (r == CHIP_UNIT_PHASE_DONE) {
        ++at.phase;
        at.index = 0;
      } else {
        ++at.index;
      }
      if (result == CHIP_STEP_MORE && vornChipNowMs() - start >= int64_t(vornStepBudgetMs)) break;
    }
  }
  vornChipDeadlineClear();
  return result;
}
