/*
 * Brings the block up in stages, each stage arming the timer that leads to the next. The first
 * start request initialises memory windows, variables and hardware, then arms the peer wait and
 * the one-second board tick. Once the peers are connected the transmit services start and the link
 * check repeats until it is acknowledged, after which the boot report goes out and the remaining
 * services start. All timers share one service, which must be open before anything is armed. A
 * callback returns 1 to run again and 0 to end its timer.
 */
#include "init.h"

#include <cstdlib>

#include "card_hold.h"
#include "cli_srv.h"
#include "cm/CmBlock.h"
#include "cm/CmUtilFailLog.h"
#include "dispatch.h"
#include "dsp_service.h"
#include "ipc.h"
#include "led.h"
#include "maltro.h"
#include "power.h"
#include "sli_port.h"
#include "slot.h"
#include "spi.h"
#include "tsw.h"
#include "thermal.h"
#include "trk_core.h"
#include "ulog/ULog.h"
#include "va_mem.h"
#include "vornsvc.h"

SkPTmEntity* vornTimer = nullptr;
VornTimerOpenFn vornTimerOpen = skPTmOpen;

// Timers set before a refused one stay armed; those after it are not tried.
void vornTimersAttach(const VornTimerDef* defs, size_t count) {
  if (vornTimer == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    uint32_t id = skPTmSet(vornTimer, defs[i].ticks, 0, nullptr, nullptr, 0, defs[i].fn, nullptr);
    if (id == 0) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. %s Attach Fail.", defs[i].name);
      return;
    }
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "%s Attach OK. tmID(%d)", defs[i].name, int(id));
  }
}

namespace {

constexpr const char* VORN_TIMER_FAIL = "VORN skPTmOpen Fail";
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

// Without its timer service the block could never work: it ends, and the
// supervisor sees why.
void vornTimerOpenOrExit() {
  vornTimer = vornTimerOpen(SK_PTM_10MSEC, VORN_TIMER_MAX, 0, 0, -1, -1, 0);
  if (vornTimer != nullptr) return;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", VORN_TIMER_FAIL);
  cmUtilInitFailLog(VORN_TIMER_FAIL);
  exit(1);
}

void boardIdentity() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Reset Cause : 0x%02X", vaMemRead(VA_REG_RESET_CAUSE));
  // Only the low four bits are the version: a register reading of 0xA3 gives 3.
  vornPcbVer = uint8_t(vaMemRead(VA_REG_PCB_VER) & 0x0F);
  vornPldVer = uint8_t(vaMemRead(VA_REG_PLD_VER) & 0x0F);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "PCB Ver:0x%02X, PLD Ver:0x%02X", vornPcbVer, vornPldVer);
  tswInit();
  ULOG(ULOG_INFO, ULOG_CAT_APP, "TSW Initial Complete.");
  // Only the exact value BOARD_TYPE_40 selects 40 ports; any other reading is treated as a 20-port
  // board.
  bool forty = vaMemRead(VA_REG_BOARD_TYPE) == BOARD_TYPE_40;
  slotRec[0].cardType = forty ? CARD_TYPE_40SLI : CARD_TYPE_20SLI;
  portCount = forty ? 40 : 20;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", forty ? "ECU Type : 40SLU" : "ECU Type : 20SLU");
}

}  // namespace

void vornVarInit() {
  handlerNestCount = 0;
  cfgLinkAcked = 0;
  slotRec[0].slotState = SLOT_BLOCK;
  slotRec[0].slotRetryCount = 0;
  cardHoldForget();
  portLedReset();
  tulqParam.countryCode = 82;
  tulqParam.dspVoiceOption = 0;
  sliParamInit();
  dspServiceInit();
  vornTimerOpenOrExit();
  // The rings are empty at process start and the bring-up runs once: what
  // they hold now was queued since and is kept.
  txFailCount = 0;
  thermalVarInit();
  boardCtrlShadow = 0xFF;
  half1Enabled = 1;
  half2Enabled = 1;
  // Must be settled before fanInit runs later in the bring-up, because fanSpeedSet uses it to
  // choose between simulated values and the bus.
  sensorSimActive = maltroUsable() ? 1 : 0;
  spiTrace = 0;
  tswTrace = 0;
  sliHookTrace = 0;
  msgRxTrace = 0;
  msgTxTrace = 0;
  cidRxTrace = 0;
  tswTablesInit();
  trkParamInit();
}

void hwBringUp() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "2014-11-25 15:54");
  // Comes first because boardIdentity reads its registers through vaMemRead.
  vaMemInit();
  spiInit();
  vornVarInit();
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Variables Init Complete.!!!!!!");
  boardIdentity();
  tempStateReset();
  fanInit();
  boardStatusApply();
  boardStateReset();
}

void vornStartTimers() {
  if (vornTimersStarted) return;
  // Set before the work, so a repeated call returns at once even if a timer below was refused.
  vornTimersStarted = true;
  hwBringUp();
  uint32_t id = skPTmSet(vornTimer, VORN_TICKS_1S, 0, nullptr, nullptr, 0, cbWaitBlkConnected, nullptr);
  if (id == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. cbWaitBlkConnected Attach Fail.");
    // Leaves without arming the board tick as well.
    return;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "cbWaitBlkConnected Attach OK. tmID(%d)", int(id));
  id = skPTmSet(vornTimer, VORN_TICKS_1S, 0, nullptr, nullptr, 0, VORNBase1000msTimer, nullptr);
  if (id == 0)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. VORNBase1000msTimer Attach Fail.");
  else
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "VORNBase1000msTimer Attach OK. skPTmSet OK. tmID(%d)", int(id));
}

// Clearing the flag and the pointer together lets the next vornStartTimers open a new service;
// until then vornTimersAttach does nothing.
void vornForgetStart() {
  vornTimersStarted = false;
  if (vornTimer != nullptr) skPTmClose(vornTimer);
  vornTimer = nullptr;
  vaMemForget();
  spiForget();
}

int32_t cbWaitBlkConnected(SkPTmCbInfo* info) {
  if (!cmBlockTimerInfoOk(info)) return 0;
  if (!cmBlockAllPeersConnected()) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Wait for connecting with ohter blocks.");
    return 1;
  }
  // If either transmit service is refused, the chain ends here and the link check never starts.
  // The result of the third is not needed, as this timer ends either way.
  if (vornArm(VORN_TICKS_10MS, cbMsgTxSrv, "cbMsgTxSrv") == 0) return 0;
  if (vornArm(VORN_TICKS_10MS, cbDspMsgTxSrv, "cbDspMsgTxSrv") == 0) return 0;
  vornArm(VORN_TICKS_1S, cbWaitLinkWithWIRL, "cbWaitLinkWithWIRL");
  return 0;
}

int32_t cbWaitLinkWithWIRL(SkPTmCbInfo* info) {
  if (!cmBlockTimerInfoOk(info)) return 0;
  // cfgLinkAcked is looked at once per tick, so the boot report can follow the acknowledgement by
  // up to a second.
  if (!cfgLinkAcked) {
    SendCfgMsgLinkCheck();
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Waiting for Link Check Ack Message.");
    return 1;
  }
  SendCfgMsgVornBootUp();
  // A refusal here ends the chain before the services and the command line are started.
  if (vornArm(VORN_TICKS_50MS, VORNBase50msTimer, "VORNBase50msTimer") == 0) return 0;
  vornServicesStart();
  dspServiceTimerStart();
  // Last: its commands reach every service started above.
  cliSrvStart();
  return 0;
}

namespace {

// The 1000 passed to the steps matches the timer's period, 100 ticks of 10 ms; change them
// together.
void base1000msSteps(void*) {
  thermalSupervisor(1000);
  powerMonitor(1000);
  boardStatusApply();
  tempPoll(1000);
}

}  // namespace

int32_t VORNBase1000msTimer(SkPTmCbInfo* info) { return cmBlockTimerRun(info, base1000msSteps, nullptr); }
