#include "init.h"

#include "cm/CmBlock.h"
#include "ipc.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

SkPTmEntity* vornTimer = nullptr;

namespace {

bool vornTimersStarted = false;

// Arms a repeating timer; its id, or 0 after the failure line.
uint32_t vornArm(int32_t ticks, SkPTmFn fn, const char* name) {
  uint32_t id = skPTmSet(vornTimer, ticks, 0, nullptr, nullptr, 0, fn, nullptr);
  if (id == 0)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. %s Attach Fail.", name);
  else
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "%s Attach OK. skPTmSet OK. tmID(%d)", name, int(id));
  return id;
}

}  // namespace

void vornStartTimers() {
  if (vornTimersStarted) return;
  vornTimersStarted = true;
  vornTimer = skPTmOpen(SK_PTM_10MSEC, VORN_TIMER_MAX, 0, 0, -1, -1, 0);
  if (vornTimer == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "VORN skPTmOpen Fail");
    return;
  }
  uint32_t id = skPTmSet(vornTimer, VORN_TICKS_1S, 0, nullptr, nullptr, 0, cbWaitBlkConnected, nullptr);
  if (id == 0)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. cbWaitBlkConnected Attach Fail.");
  else
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "cbWaitBlkConnected Attach OK. tmID(%d)", int(id));
}

int32_t cbWaitBlkConnected(SkPTmCbInfo* info) {
  if (info == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
    return 0;
  }
  if (!cmBlockAllPeersConnected()) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Wait for connecting with ohter blocks.");
    return 1;
  }
  if (vornArm(VORN_TICKS_10MS, cbMsgTxSrv, "cbMsgTxSrv") == 0) return 0;
  if (vornArm(VORN_TICKS_10MS, cbDspMsgTxSrv, "cbDspMsgTxSrv") == 0) return 0;
  vornArm(VORN_TICKS_1S, cbWaitLinkWithWIRL, "cbWaitLinkWithWIRL");
  return 0;
}

int32_t cbWaitLinkWithWIRL(SkPTmCbInfo* info) {
  if (info == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
    return 0;
  }
  if (!cfgLinkAcked) {
    SendCfgMsgLinkCheck();
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Waiting for Link Check Ack Message.");
    return 1;
  }
  vornServicesStart();
  return 0;
}
