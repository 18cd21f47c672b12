#include "slot_service.h"

#include <algorithm>

#include "card_api.h"
#include "card_hold.h"
#include "chip_deadline.h"
#include "cli.h"
#include "ipc.h"
#include "sli_port.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t SLOT_PCM_PARAM[VORN_SLOT_MAX] = {0, 0, 0, 0};  // first time slot of each slot

int trkNoPortsInit(uint8_t) { return 1; }
void trkNoGain(uint8_t) {}
void trkNoStep(uint8_t, uint8_t, int) {}
const SlotTrkPortOps TRK_NO_PORT_OPS = {trkNoPortsInit, trkNoGain, trkNoStep};
SlotTrkPortOps trkPortOps = TRK_NO_PORT_OPS;

// The two kinds of card the machine serves differ in their driver calls,
// their ports and a few texts.
struct SlotKind {
  const char* name;
  bool trunk;
  // One step of a bring-up (recovery); start begins a line card over.
  int (*init)(uint8_t slot, int start);
  int (*recover)(uint8_t slot, int start);
  int (*portsInit)(uint8_t slot);
  void (*markReapply)(uint8_t slot);
  void (*service)(uint8_t slot);
};

int sliInit(uint8_t slot, int start) {
  return cardApiInitSlotStep(slot, tulqParam.dspVoiceOption, SLOT_PCM_PARAM[slot], tulqParam.hookOnTime,
                             tulqParam.hookOffTime, tulqParam.hookFlashMin, tulqParam.hookFlashMax, start);
}
void sliMarkReapply(uint8_t slot) {
  for (uint8_t port = 0; port < VORN_PORT_MAX; ++port) sliPortMarkReapply(slot, port);
}
void sliService(uint8_t slot) {
  uint16_t ports = std::min<uint16_t>(cardApiPortCount(slot), VORN_PORT_MAX);
  for (uint16_t port = 0; port < ports; ++port) sliPortStep(slot, uint8_t(port));
}

int trkInit(uint8_t slot, int) { return cardApiTrkInit(slot, tulqParam.dspVoiceOption, SLOT_PCM_PARAM[slot]); }
int trkRecover(uint8_t slot, int) {
  return cardApiTrkRecovery(slot, tulqParam.dspVoiceOption, SLOT_PCM_PARAM[slot]);
}
int trkPortsInit(uint8_t slot) { return trkPortOps.portsInit(slot); }
void trkMarkGain(uint8_t slot) { trkPortOps.markGainPending(slot); }
void trkService(uint8_t slot) {
  uint16_t ports = cardApiTrkPortCount(slot);
  for (uint16_t port = 0; port < ports; ++port)
    trkPortOps.portStep(slot, uint8_t(port), cardApiTrkStatusBit(slot, uint8_t(port)));
}

const SlotKind SLI_KIND = {"SliCoreService", false, sliInit, sliInit, sliSlotPortsInit, sliMarkReapply, sliService};
const SlotKind TRK_KIND = {"trkCoreService", true, trkInit, trkRecover, trkPortsInit, trkMarkGain, trkService};

// A line card comes up in steps, so the loop answers the supervisor's
// heartbeat, the debug line and the peers between them.  The driver's
// result (1, 2), or 0 while the bring-up goes on.
int bringUpStep(int (*fn)(uint8_t, int), uint8_t slot, SlotRec& rec) {
  bool start = rec.bringUpState == 0;
  rec.bringUpState = rec.slotState;
  int r = fn(slot, start ? 1 : 0);
  if (r == VORN_INIT_MORE) return 0;
  rec.bringUpState = 0;
  return r;
}

void stepInitTrigger(const SlotKind& k, uint8_t slot, SlotRec& rec) {
  if (!k.trunk && rec.bringUpState == 0) {
    cliPrint("Slot:0x%02X SLI Initial Start.", slot);
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Initial Start", k.name, slot);
  }
  int r = bringUpStep(k.init, slot, rec);
  if (r == 0) return;
  if (r != 1) {
    rec.slotState = SLOT_INIT_FAIL;
    return;
  }
  rec.slotState = SLOT_INIT_SUCCESS;
  if (k.trunk)
    cliPrint("SLOT:%d TRK INIT SUCCESS.", slot);
  else
    cliPrint("SLOT:0x%02X SLI Initial SUCCESS", slot);
}

void stepInitSuccess(const SlotKind& k, uint8_t slot, SlotRec& rec) {
  if (k.portsInit(slot) != 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, k.trunk ? "S:%d Init Fail." : "S:%d Init Fail", slot);
    rec.slotState = SLOT_INIT_FAIL;
    return;
  }
  SendCfgMsgInitSuccess(slot);
  ULOG(ULOG_INFO, ULOG_CAT_APP, k.trunk ? "S:%d Init Success." : "S:%d Init Success", slot);
  rec.slotState = SLOT_SERVICE;
  rec.slotRetryCount = 0;
}

void stepInitFail(uint8_t slot, SlotRec& rec) {
  if (++rec.slotRetryCount < SLOT_RETRY_LIMIT) {
    rec.slotState = SLOT_INIT_TRIGGER;
  } else {
    rec.slotState = SLOT_BLOCK;
    cliPrint("SLOT 0x%02X Initial Fail %d times! Stop Recovery.", slot, SLOT_RETRY_TEXT);
    ULOG(ULOG_MIN, ULOG_CAT_APP, "S:%d Init Fail %d times! Stop Recovery.", slot, SLOT_RETRY_TEXT);
    rec.slotRetryCount = 0;
  }
  SendCfgMsgInitFail(slot);
}

void stepRecoveryReq(const SlotKind& k, uint8_t slot, SlotRec& rec) {
  if (!k.trunk && rec.bringUpState == 0) {
    cliPrint("Slot:0x%02X SLI Recovery Start.", slot);
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Recovery Start", k.name, slot);
  }
  int r = bringUpStep(k.recover, slot, rec);
  if (r == 0) return;
  bool ok = r == 1;
  rec.slotState = ok ? SLOT_RECOVERY_SUCCESS : SLOT_RECOVERY_FAIL;
  if (k.trunk)
    cliPrint(ok ? "SLOT:%d TRK RECOVERY SUCCESS." : "SLOT:%d TRK RECOVERY FAIL.", slot);
  else
    cliPrint(ok ? "SLOT:0x%02X SLI Recovery SUCCESS" : "SLOT:0x%02X SLI Recovery FAIL", slot);
}

void stepRecoverySuccess(const SlotKind& k, uint8_t slot, SlotRec& rec) {
  k.markReapply(slot);
  rec.slotRetryCount = 0;
  ULOG(ULOG_INFO, ULOG_CAT_APP, k.trunk ? "S:%d Recovery Success." : "S:%d Recovery Success", slot);
  SendCfgMsgCardRecovered(slot);
  rec.slotState = SLOT_SERVICE;
}

void stepRecoveryFail(uint8_t slot, SlotRec& rec) {
  if (++rec.slotRetryCount < SLOT_RETRY_LIMIT) {
    rec.slotState = SLOT_RECOVERY_REQ;
    cliPrint("SLOT 0x%02X Re-Recovery Start!", slot);
  } else {
    rec.slotState = SLOT_BLOCK;
    cliPrint("SLOT 0x%02X Recovery Fail %d times! Stop Recovery.", slot, SLOT_RETRY_TEXT);
    ULOG(ULOG_MIN, ULOG_CAT_APP, "S:%d Recovery Fail %d times! Stop Recovery.", slot, SLOT_RETRY_TEXT);
    rec.slotRetryCount = 0;
  }
  SendCfgMsgCardRecoveryFail(slot);
}

void slotStep(const SlotKind& k, uint8_t slot) {
  SlotRec& rec = slotRec[slot];
  // A bring-up that another state took over (block, power reset, another
  // request) is not continued: the next one starts with the first chip.
  // So is one that a request ended (slotBringUpEnd), even for the same
  // state again.
  if (rec.bringUpState != rec.slotState || rec.bringUpStartOver) rec.bringUpState = 0;
  rec.bringUpStartOver = 0;
  switch (rec.slotState) {
    case SLOT_INIT_TRIGGER:
      stepInitTrigger(k, slot, rec);
      break;
    case SLOT_INIT_SUCCESS:
      stepInitSuccess(k, slot, rec);
      break;
    case SLOT_INIT_FAIL:
      stepInitFail(slot, rec);
      break;
    case SLOT_RECOVERY_REQ:
      stepRecoveryReq(k, slot, rec);
      break;
    case SLOT_RECOVERY_SUCCESS:
      stepRecoverySuccess(k, slot, rec);
      break;
    case SLOT_RECOVERY_FAIL:
      stepRecoveryFail(slot, rec);
      break;
    case SLOT_SERVICE:
      k.service(slot);
      break;
    default:  // BLOCK, POWER RESET
      break;
  }
  // What reached the card while the bring-up ran is served now, in the
  // state the bring-up left, as it would have been had the bring-up held
  // the loop throughout.
  if (rec.bringUpState == 0) cardHoldRelease(slot);
}

using FaultReadFn = int (*)(uint8_t slot, char* text, size_t cap);

void faultCheck(int (*isKind)(uint8_t), FaultReadFn read) {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    if (!isKind(slot) || slotRec[slot].slotState != SLOT_SERVICE) continue;
    char text[SLOT_FAULT_TEXT_MAX] = "";
    if (read(slot, text, sizeof text) == 0) continue;
    SendCfgMsgCardErrDetect(slot, text);
    slotRec[slot].slotState = SLOT_RECOVERY_REQ;
  }
}

}  // namespace

const char* slotStateText(uint32_t state) {
  static const char* const TEXTS[] = {"BLOCK",        "INIT TRIGGER",     "INIT_SUCCESS",
                                      "INIT FAIL",    "RECOVERY REQ",     "RECOVERY_SUCCESS",
                                      "RECOVERY FAIL", "POWER RESET",     "SERVICE"};
  return state < sizeof TEXTS / sizeof TEXTS[0] ? TEXTS[state] : "UNKNOWN";
}

void SliCoreService(uint32_t) {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot)
    if (cardApiIsSliCard(slot)) slotStep(SLI_KIND, slot);
}

void trkCoreService(uint32_t) {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot)
    if (cardApiIsTrunkCard(slot)) slotStep(TRK_KIND, slot);
}

void sliChipFaultCheck() { faultCheck(cardApiIsSliCard, cardApiReadEvents); }
void trkChipFaultCheck() { faultCheck(cardApiIsTrunkCard, cardApiTrkCfCiStatus); }

void slotBringUpEnd(uint8_t slot) {
  if (!slotBringUpHolds(slot)) return;
  // Ended before the held messages are served, so one of them that asks
  // for a state (a start held while all slots were reset) finds no
  // bring-up left to end.
  slotRec[slot].bringUpState = 0;
  slotRec[slot].bringUpStartOver = 1;
  cardHoldServe(slot);
}

void slotRequest(uint8_t slot, uint32_t state) {
  if (slot >= VORN_SLOT_MAX) return;
  slotBringUpEnd(slot);
  slotRec[slot].slotState = state;
}

void slotSetTrkPortOps(const SlotTrkPortOps* ops) { trkPortOps = ops != nullptr ? *ops : TRK_NO_PORT_OPS; }
