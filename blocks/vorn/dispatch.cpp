#include "dispatch.h"

#include "card_hold.h"
#include "cardmsg.h"
#include "ce/CeEntity.h"
#include "cli.h"
#include "cm/CmFuncTrace.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "util.h"
#include "vornsvc.h"

uint8_t msgRxTrace = 0;

namespace {

// How the dispatcher treats a code.
enum DispatchKind : uint8_t {
  DISPATCH_CALL,        // the service, whatever the slot's state
  DISPATCH_IN_SERVICE,  // the service only while the slot is in SERVICE
  DISPATCH_LINK_ACK,    // the link-check flag
};

struct DispatchRow {
  uint8_t code;
  DispatchKind kind;
  CardMsgSrvFn service;
};

const DispatchRow DISPATCH_TABLE[] = {
    {CARD_RX_TSW, DISPATCH_CALL, TswMsgSrv},
    {CARD_RX_TONE, DISPATCH_CALL, ToneMsgSrv},
    {CARD_RX_SLI, DISPATCH_IN_SERVICE, SliMsgSrv},
    {CARD_RX_TRUNK, DISPATCH_IN_SERVICE, TrkMsgSrv},
    {CARD_RX_DTMF_SEND, DISPATCH_CALL, DtmfSendMsgSrv},
    {CARD_RX_DIALPULSE_SEND, DISPATCH_CALL, TrkDialpulseSendMsgSrv},
    {CARD_RX_TRK_DIAG, DISPATCH_IN_SERVICE, TrkLoopTestMsgSrv},
    {CARD_RX_SLOT_STATUS_REQ, DISPATCH_CALL, SlotStatusReqMsgSrv},
    {CARD_RX_LINK_CHK_ACK, DISPATCH_LINK_ACK, nullptr},
    {CARD_RX_CARD_START, DISPATCH_CALL, CardStartMsgSrv},
    {CARD_RX_TULQ_PARAM, DISPATCH_CALL, TulqParamMsgSrv},
    {CARD_RX_RING_PARA, DISPATCH_CALL, RingParamMsgSrv},
    {CARD_RX_TONE_PARA, DISPATCH_CALL, ToneParaMsgSrv},
    {CARD_RX_TRK_PORT_PARAM, DISPATCH_CALL, TrkPortParamMsgSrv},
    {CARD_RX_SLI_PORT_PARAM, DISPATCH_CALL, SliPortParamMsgSrv},
    {CARD_RX_CALL_CLEAR, DISPATCH_CALL, CallClearMsgSrv},
    {CARD_RX_SET_REF_CLK, DISPATCH_CALL, SetRefClkMsgSrv},
    {CARD_RX_PORT_LED, DISPATCH_CALL, PortLedCntlMsgSrv},
    {CARD_RX_FAN_SPEED, DISPATCH_CALL, FanSpeedMsgSrv},
    {CARD_RX_SLOT_POWER_STS, DISPATCH_CALL, SlotPowerStsMsgSrv},
};

const DispatchRow* dispatchRowOf(uint8_t code) {
  for (const DispatchRow& row : DISPATCH_TABLE)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace

uint16_t countryByteToCode(uint8_t countryByte) {
  switch (countryByte) {
    case 2:
      return 1;
    case 3:
      return 44;
    case 4:
      return 39;
    case 5:
      return 49;
    case 8:
      return 61;
    case 9:
      return 27;
    default:  // 1, 6, 7, 0 and above 9
      return 82;
  }
}

namespace {

void serveRow(const DispatchRow& row, uint8_t slot, const uint8_t* msg, uint16_t len) {
  switch (row.kind) {
    case DISPATCH_LINK_ACK:
      cfgLinkAcked = 1;
      return;
    case DISPATCH_IN_SERVICE:
      if (slotRec[slot].slotState != SLOT_SERVICE) return;
      break;
    case DISPATCH_CALL:
      break;
  }
  row.service(msg, len);
}

// Whether a message must wait for the slot's bring-up.  Those whose
// result is known now are served now, so a peer that sends on while a
// card comes up spends no room of the hold: the link check's answer
// touches no card, a CARD_START that moves the slot ends the bring-up, and
// an in-service kind for a slot not in SERVICE is refused.  The last is
// the result it would get after the bring-up too: a bring-up serves in
// INIT TRIGGER or RECOVERY REQ, and its held messages are served when it
// ends, in the state it ends in (success or failure of the step, or the
// block, power reset or request that ended it), never in SERVICE, which
// only the next step sets.
bool waitsForBringUp(const DispatchRow& row, uint8_t slot, const uint8_t* msg) {
  switch (row.kind) {
    case DISPATCH_LINK_ACK:
      return false;
    case DISPATCH_IN_SERVICE:
      return slotRec[slot].slotState == SLOT_SERVICE;
    case DISPATCH_CALL:
      break;
  }
  return row.code != CARD_RX_CARD_START || !cardStartEndsBringUp(msg);
}

}  // namespace

void cb_rqVORNMsg(const uint8_t* msg, uint16_t len) {
  CmFuncTrace trace("cb_rqVORNMsg", __FILE__, __LINE__);
  if (msg == nullptr || len < CARD_HDR_LEN) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "card length", "cb_rqVORNMsg", len, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[cb_rqVORNMsg] card message of %u bytes dropped%s", len, tail);
    return;
  }
  uint8_t code = msg[CARD_OFF_CODE];
  const char* hex = vornHexTrace(msg, len);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[MSG RX:%s]%s", cardRxCodeName(code), hex);
  if (msgRxTrace) cliPrint("[MSG RX:%s]%s", cardRxCodeName(code), hex);
  uint16_t port = cardMsgPort(msg);
  if (port >= portCount || port >= VORN_PORT_MAX) {
    if (char tail[64] = ""; ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "port wrong", "cb_rqVORNMsg", port, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "port Number 0x%04X is wrong!%s", port, tail);
    return;
  }
  uint8_t slot = portToSlot[port];
  const DispatchRow* row = dispatchRowOf(code);
  if (row == nullptr || slot >= VORN_SLOT_COUNT) return;
  if (slotBringUpHolds(slot) && waitsForBringUp(*row, slot, msg)) {
    cardHoldPut(slot, msg, len);
    return;
  }
  // Messages held before this one keep their place.
  if (row->kind != DISPATCH_LINK_ACK) cardHoldRelease(slot);
  serveRow(*row, slot, msg, len);
}

void cardMsgServe(const uint8_t* msg, uint16_t len) {
  if (msg == nullptr || len < CARD_HDR_LEN) return;
  uint16_t port = cardMsgPort(msg);
  if (port >= VORN_PORT_MAX) return;
  uint8_t slot = portToSlot[port];
  const DispatchRow* row = dispatchRowOf(msg[CARD_OFF_CODE]);
  if (row == nullptr || slot >= VORN_SLOT_COUNT) return;
  serveRow(*row, slot, msg, len);
}
