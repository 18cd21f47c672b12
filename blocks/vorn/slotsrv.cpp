// The slot services of the core: CARD_START, SLOT_STATUS_REQ,
// SLOT_POWER_STS, CALL_CLEAR, FAN_SPEED and TULQ_PARAM.
#include "cardmsg.h"
#include "dispatch.h"
#include "ipc.h"
#include "slot.h"
#include "slot_service.h"
#include "ulog/ULog.h"
#include "va_mem.h"
#include "vornsvc.h"

namespace {

// Goes through all 40 port numbers rather than the card's own count, so the result does not depend
// on which card is in the slot.
void slotLedsOff(uint8_t slot) {
  for (uint8_t port = 0; port < VORN_PORT_MAX; ++port) setPortLedOff(slot, port);
}

// Start and restart share their steps; a restart also clears the reset
// sequence.
void slotStart(uint8_t slot, bool restart) {
  SlotRec& rec = slotRec[slot];
  // A fresh count gives the card a full run of attempts: stepInitFail triggers again for counts 1
  // to 5 and blocks the slot at 6.
  rec.slotRetryCount = 0;
  if (restart) rec.resetSeqCount = 0;
  // While all slots are held in reset the slot keeps its state, but the counters and the two half
  // flags are still set. When called from CardStartMsgSrv the bring-up has already been ended, so
  // the slotBringUpEnd inside slotRequest returns at once.
  if (!allSlotsReset) slotRequest(slot, SLOT_INIT_TRIGGER);
  half1Enabled = 1;
  half2Enabled = 1;
}

// TULQ_PARAM fields behind the header.
uint16_t tulq16(const uint8_t* msg, size_t off) { return cardGet16(msg + off); }

}  // namespace

void CardStartMsgSrv(const uint8_t* msg, uint16_t len) {
  static const char FN[] = "CardStartMsgSrv";
  (void)len;
  uint8_t slot = portToSlot[cardMsgPort(msg)];
  SlotRec& rec = slotRec[slot];
  // What the bring-up held came first.
  if (cardStartEndsBringUp(msg)) slotBringUpEnd(slot);
  // An unknown subcode changes nothing here, and cardStartEndsBringUp returns false for it, so a
  // bring-up in progress goes on.
  switch (msg[CARD_OFF_SUB]) {
    case 0:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Start Msg Rcv", FN, slot);
      slotLedsOff(slot);
      slotStart(slot, false);
      break;
    case 1:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Restart Msg Rcv", FN, slot);
      slotLedsOff(slot);
      slotStart(slot, true);
      break;
    case 2:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Block Msg Rcv", FN, slot);
      slotLedsOff(slot);
      // The state can be written directly because slotBringUpEnd has already run for this subcode.
      // slotStep does nothing in SLOT_BLOCK, so the slot rests there until something sets another
      // state.
      rec.slotState = SLOT_BLOCK;
      break;
    case 3:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Power Reset Msg Rcv", FN, slot);
      slotLedsOff(slot);
      rec.slotRetryCount = 0;
      rec.resetSeqCount = 0;
      // This must use the same condition as cardStartEndsBringUp: with allSlotsReset set, neither
      // the state nor a running bring-up is touched.
      if (!allSlotsReset) rec.slotState = SLOT_POWER_RESET;
      break;
    case 4:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Power Down Msg Rcv", FN, slot);
      slotLedsOff(slot);
      rec.slotRetryCount = 0;
      rec.resetSeqCount = 0;
      // The reset register is chosen by slot, the power register is slot 0's alone.
      // SlotPowerStsMsgSrv answers 1 while that power register reads 0, and 0 for any other value.
      vaMemWrite(VA_REG_RESET_SLOT0 + slot, 0);
      vaMemWrite(VA_REG_POWER_SLOT0, 0xFF);
      rec.slotState = SLOT_BLOCK;
      break;
    default:
      break;
  }
}

// Mirrors the switch in CardStartMsgSrv: true exactly for the subcodes that will change the slot's
// state. Keep the two in step, or a bring-up is cut short with no new state to follow, or a new
// state is set before the held messages are served.
bool cardStartEndsBringUp(const uint8_t* msg) {
  switch (msg[CARD_OFF_SUB]) {
    case 0:
    case 1:
    case 3:
      return !allSlotsReset;
    case 2:
    case 4:
      return true;
    default:
      return false;
  }
}

void SlotStatusReqMsgSrv(const uint8_t*, uint16_t) { SendCfgMsgSlotStatusResp(); }

void SlotPowerStsMsgSrv(const uint8_t*, uint16_t) {
  // Zeroed first, so bytes that are not filled in below go out as 0.
  uint8_t buf[CARD_LEN_SLOT_POWER_STS_RESP] = {};
  msgHdrBuild(buf, slotBasePort[0], CARD_LEN_SLOT_POWER_STS_RESP);
  buf[CARD_OFF_DST] = CARD_TASK_WIRL;
  buf[CARD_OFF_SRC] = CARD_TASK_VORN;
  buf[CARD_OFF_CODE] = CARD_TX_SLOT_POWER_STS_RESP;
  // Only slot 0 has a power control register.
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot)
    buf[CARD_HDR_LEN + slot] = vaMemRead(VA_REG_POWER_SLOT0) == 0 ? 1 : 0;
  SendMsg(buf, "SlotPowerStsResp");
}

// The message is not read: the four calls take no slot or port, so the clear is not limited to the
// port the message names.
void CallClearMsgSrv(const uint8_t*, uint16_t) {
  dspChResetAll();
  sliReleaseAll();
  trkPortClearAll();
  tswClearAll();
}

void FanSpeedMsgSrv(const uint8_t*, uint16_t) {}

void TulqParamMsgSrv(const uint8_t* msg, uint16_t len) {
  // Checked before the first assignment, so a short message leaves the earlier parameters whole.
  if (len < CARD_LEN_TULQ_PARAM_MIN) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[TulqParamMsgSrv] TULQ_PARAM of %u bytes, at least %u: dropped", len,
         CARD_LEN_TULQ_PARAM_MIN);
    return;
  }
  // A reference to the shared record: each field counts as soon as it is assigned, and a later
  // return does not undo it.
  TulqParam& p = tulqParam;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "ZUVIR_VORN_TULQ_PARAM msg rcvd");
  p.startPort = tulq16(msg, 12);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Start Port No. : 0x%04X", p.startPort);
  p.countryCode = countryByteToCode(msg[15]);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Country Code   : %d", p.countryCode);
  applyCountryCode(p.countryCode);
  p.dspVoiceOption = msg[37];
  p.hookOffTime = tulq16(msg, 24);
  p.hookOnTime = tulq16(msg, 26);
  p.hookFlashMax = tulq16(msg, 28);
  p.hookFlashMin = tulq16(msg, 30);
  p.mwOnTime = tulq16(msg, 32);
  p.mwOffTime = tulq16(msg, 34);
  p.mwType = msg[36];
  // Ports are marked only after the hook and message-waiting times are stored, so a port that
  // restarts later finds the new values in tulqParam.
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    if (!slotIsLineCard(slot)) continue;
    uint16_t ports = cardApiPortCount(slot);
    // Bounded by both the card's count and the table size, so the port is at most 39 and the cast
    // to uint8_t loses nothing.
    for (uint16_t port = 0; port < ports && port < VORN_PORT_MAX; ++port) sliPortMarkRestart(slot, uint8_t(port));
  }
  p.dspEcSwitch = msg[38] != 0 ? 1 : 0;
  // With the switch off the earlier kind is kept. A byte of 5 at offset 38 stores 1 in dspEcSwitch
  // and takes the kind from offset 39.
  if (p.dspEcSwitch) p.dspEcKind = msg[39];
  p.busyOnTime = tulq16(msg, 50);
  p.busyOffTime = tulq16(msg, 52);
  p.nuCongOnTime = tulq16(msg, 54);
  p.nuCongOffTime = tulq16(msg, 56);
  p.busyMargin = msg[58];
  p.nuCongMargin = msg[59];
  // On a negative result the function returns before the four times at offsets 40 to 47 are
  // stored. Those keep their former values while the fields above are already new.
  if (mm_cp_set_country_code_params(p.busyOnTime, p.busyOffTime, p.nuCongOnTime, p.nuCongOffTime, p.busyMargin,
                                    p.nuCongMargin) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "mm_cptone_set ERROR!");
    return;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "mm_cptone_set Complete!");
  p.ringDetTime = tulq16(msg, 40);
  p.noRingTime = tulq16(msg, 42);
  p.coDiscDetTime = tulq16(msg, 44);
  p.hookFlashTime = tulq16(msg, 46);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "ZUVIR_VORN_TULQ_PARAM msg rcvd finish!");
}
