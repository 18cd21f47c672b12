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

struct SliTimerDef {
  int32_t ticks;
  SkPTmFn fn;
  const char* name;
};

const SliTimerDef SLI_TIMERS[] = {
    {VORN_TICKS_10MS, Sli10msTimer, "Sli10msTimer"},
    {VORN_TICKS_50MS, Sli50msTimer, "Sli50msTimer"},
    {VORN_TICKS_1S, Sli1000msTimer, "Sli1000msTimer"},
};

void attachSliTimers() {
  if (vornTimer == nullptr) return;
  for (const SliTimerDef& t : SLI_TIMERS) {
    uint32_t id = skPTmSet(vornTimer, t.ticks, 0, nullptr, nullptr, 0, t.fn, nullptr);
    if (id == 0) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. %s Attach Fail.", t.name);
      return;
    }
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "%s Attach OK. tmID(%d)", t.name, int(id));
  }
}

bool fourPortCardPresent() {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot)
    if (cardApiIsSliCard(slot) && !cardApiIsVxtCard(slot)) return true;
  return false;
}

}  // namespace

void sliTimerStart() {
  attachSliTimers();
  cliPrint("Sli Sub-Thread Creation Start.");
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Sli Sub-Thread Creation Start.");
  cardApiTimerStart();
  // The 4-port card has its own event poll, which the dispatch layer's
  // timer start does not reach.
  if (fourPortCardPresent()) dxtTimerStart();
}

int32_t Sli10msTimer(SkPTmCbInfo* info) {
  CmHandlerNest nest;
  if (info == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
    return 0;
  }
  sliSwHookStep(SLI_HOOK_STEP_MS);
  return 1;
}

int32_t Sli50msTimer(SkPTmCbInfo* info) {
  CmHandlerNest nest;
  if (info == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
    return 0;
  }
  SliCoreService(SLI_STEP_MS);
  sliRingCadenceStep(SLI_STEP_MS);
  sliMwCadenceStep(SLI_STEP_MS);
  sliCallWaitingStep(SLI_STEP_MS);
  return 1;
}

int32_t Sli1000msTimer(SkPTmCbInfo* info) {
  CmHandlerNest nest;
  if (info == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
    return 0;
  }
  sliChipFaultCheck();
  return 1;
}
