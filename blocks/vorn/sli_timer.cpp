/*
 * Attaches three periodic callbacks to the block's timer service, then starts the card timers.
 * Sli10msTimer, Sli50msTimer and Sli1000msTimer do no work themselves: they hand a step function
 * to cmBlockTimerRun with a null argument. The 50 ms step runs the slot machine first and the
 * three cadences after it, all with the same elapsed time.
 */
#include "sli_timer.h"

#include "card_api.h"
#include "card_pending.h"
#include "cli.h"
#include "cm/CmBlock.h"
#include "init.h"
#include "sli_cadence.h"
#include "sli_port.h"
#include "slot_service.h"
#include "ulog/ULog.h"

namespace {

const VornTimerDef SLI_TIMERS[] = {
    {"Sli10msTimer", VORN_TICKS_10MS, Sli10msTimer},
    {"Sli50msTimer", VORN_TICKS_50MS, Sli50msTimer},
    {"Sli1000msTimer", VORN_TICKS_1S, Sli1000msTimer},
};

// One match is enough. A card that passes both the SLI and the VXT check is passed over, so
// dxtTimerStart is not called for it.
bool fourPortCardPresent() {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot)
    if (cardApiIsSliCard(slot) && !cardApiIsVxtCard(slot)) return true;
  return false;
}

}  // namespace

void sliTimerStart() {
  vornTimersAttach(SLI_TIMERS, sizeof SLI_TIMERS / sizeof SLI_TIMERS[0]);
  cliPrint("Sli Sub-Thread Creation Start.");
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Sli Sub-Thread Creation Start.");
  cardApiTimerStart();
  // The 4-port card has its own event poll, which the dispatch layer's
  // timer start does not reach.
  if (fourPortCardPresent()) dxtTimerStart();
}

namespace {

void sli10msSteps(void*) { sliSwHookStep(SLI_HOOK_STEP_MS); }

void sli50msSteps(void*) {
  SliCoreService(SLI_STEP_MS);
  sliRingCadenceStep(SLI_STEP_MS);
  sliMwCadenceStep(SLI_STEP_MS);
  sliCallWaitingStep(SLI_STEP_MS);
}

void sli1000msSteps(void*) { sliChipFaultCheck(); }

}  // namespace

int32_t Sli10msTimer(SkPTmCbInfo* info) { return cmBlockTimerRun(info, sli10msSteps, nullptr); }
int32_t Sli50msTimer(SkPTmCbInfo* info) { return cmBlockTimerRun(info, sli50msSteps, nullptr); }
int32_t Sli1000msTimer(SkPTmCbInfo* info) { return cmBlockTimerRun(info, sli1000msSteps, nullptr); }
