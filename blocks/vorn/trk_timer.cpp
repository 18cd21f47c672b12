// The trunk service's settings at start-up and its timers on the block's
// 10 ms service.
#include "card_api.h"
#include "cm/CmBlock.h"
#include "init.h"
#include "slot_service.h"
#include "trk_core.h"
#include "ulog/ULog.h"

namespace {

constexpr uint16_t TRK_RING_DETECT_MS = 100, TRK_NO_RING_MS = 4000, TRK_CO_DISCONNECT_MS = 2000,
                   TRK_HOOK_FLASH_MS = 500;

// What the slot machine runs of the trunk port service.
const SlotTrkPortOps TRK_PORT_OPS = {trkSlotPortsInit, trkPortsMarkGainPending, trkPortStep};

// Each row pairs a period with its callback, and the period must agree with the step the
// callback's work assumes.
const VornTimerDef TRK_TIMERS[] = {
    {"Trk10msTimer", VORN_TICKS_10MS, Trk10msTimer},
    {"Trk50msTimer", VORN_TICKS_50MS, Trk50msTimer},
    {"Trk1000msTimer", VORN_TICKS_1S, Trk1000msTimer},
};

}  // namespace

// The country code must already be in tulqParam, because the coefficient table is chosen from it.
// The port operations are handed over last, once times, coefficients and chip variables are set.
void trkParamInit() {
  tulqParam.ringDetTime = TRK_RING_DETECT_MS;
  tulqParam.noRingTime = TRK_NO_RING_MS;
  tulqParam.coDiscDetTime = TRK_CO_DISCONNECT_MS;
  tulqParam.hookFlashTime = TRK_HOOK_FLASH_MS;
  cardApiTrkSelectCoef(tulqParam.countryCode);
  cardApiTrkChipInit();
  slotSetTrkPortOps(&TRK_PORT_OPS);
}

// The count comes from the array's size, so a timer added to the table is attached without a
// change here.
void trkTimerStart() { vornTimersAttach(TRK_TIMERS, sizeof TRK_TIMERS / sizeof TRK_TIMERS[0]); }

namespace {

// On each tick the dial pulses are stepped before the polarity.
void trk10msSteps(void*) {
  trkDialPulseStep();
  trkPolarityStep();
}

// The argument is the time per call in milliseconds and must match the 50 ms period in the table.
void trk50msSteps(void*) { trkCoreService(TRK_STEP_MS); }

void trk1000msSteps(void*) { trkChipFaultCheck(); }

}  // namespace

int32_t Trk10msTimer(SkPTmCbInfo* info) { return cmBlockTimerRun(info, trk10msSteps, nullptr); }
int32_t Trk50msTimer(SkPTmCbInfo* info) { return cmBlockTimerRun(info, trk50msSteps, nullptr); }
int32_t Trk1000msTimer(SkPTmCbInfo* info) { return cmBlockTimerRun(info, trk1000msSteps, nullptr); }
