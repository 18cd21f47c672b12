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

struct TrkTimerDef {
  const char* name;
  int32_t ticks;
  SkPTmFn fn;
};

// What the slot machine runs of the trunk port service.
const SlotTrkPortOps TRK_PORT_OPS = {trkSlotPortsInit, trkPortsMarkGainPending, trkPortStep};

const TrkTimerDef TRK_TIMERS[] = {
    {"Trk10msTimer", VORN_TICKS_10MS, Trk10msTimer},
    {"Trk50msTimer", VORN_TICKS_50MS, Trk50msTimer},
    {"Trk1000msTimer", VORN_TICKS_1S, Trk1000msTimer},
};

}  // namespace

void trkParamInit() {
  tulqParam.ringDetTime = TRK_RING_DETECT_MS;
  tulqParam.noRingTime = TRK_NO_RING_MS;
  tulqParam.coDiscDetTime = TRK_CO_DISCONNECT_MS;
  tulqParam.hookFlashTime = TRK_HOOK_FLASH_MS;
  cardApiTrkSelectCoef(tulqParam.countryCode);
  cardApiTrkChipInit();
  slotSetTrkPortOps(&TRK_PORT_OPS);
}

void trkTimerStart() {
  if (vornTimer == nullptr) return;
  for (const TrkTimerDef& t : TRK_TIMERS) {
    uint32_t id = skPTmSet(vornTimer, t.ticks, 0, nullptr, nullptr, 0, t.fn, nullptr);
    if (id == 0) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. %s Attach Fail.", t.name);
      return;
    }
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "%s Attach OK. tmID(%d)", t.name, int(id));
  }
}

int32_t Trk10msTimer(SkPTmCbInfo* info) {
  CmHandlerNest nest;
  if (info == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
    return 0;
  }
  trkDialPulseStep();
  trkPolarityStep();
  return 1;
}

int32_t Trk50msTimer(SkPTmCbInfo* info) {
  CmHandlerNest nest;
  if (info == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
    return 0;
  }
  trkCoreService(TRK_STEP_MS);
  return 1;
}

int32_t Trk1000msTimer(SkPTmCbInfo* info) {
  CmHandlerNest nest;
  if (info == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
    return 0;
  }
  trkChipFaultCheck();
  return 1;
}
