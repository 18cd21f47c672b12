/*
 * Turns card message codes into names for text such as log lines. Received codes are searched for
 * in RX_NAMES, while sent codes are split by range into a call group and a configuration group,
 * where some codes also need the sub code and byte 12. A combination without a name gives an empty
 * string, not null, so the result can go straight into a %s.
 */
#include "cardmsg.h"

namespace {

struct RxName {
  uint8_t code;
  const char* name;
};

// Searched by value, so the rows may stand in any order and the codes may have gaps.
const RxName RX_NAMES[] = {
    {CARD_RX_TSW, "TSW"},
    {CARD_RX_TONE, "TONE"},
    {CARD_RX_SLI, "SLI"},
    {CARD_RX_TRUNK, "TRUNK"},
    {CARD_RX_DTMF_SEND, "DTMF_SEND"},
    {CARD_RX_DIALPULSE_SEND, "DIALPULSE_SEND"},
    {CARD_RX_TRK_DIAG, "TRK_DIAG"},
    {CARD_RX_SLOT_STATUS_REQ, "SLOT_STATUS_REQ"},
    {CARD_RX_LINK_CHK_ACK, "LINK_CHK_ACK"},
    {CARD_RX_CARD_START, "CARD_START"},
    {CARD_RX_TULQ_PARAM, "TULQ_PARAM"},
    {CARD_RX_RING_PARA, "RING_PARA"},
    {CARD_RX_TONE_PARA, "TONE_PARA"},
    {CARD_RX_TRK_PORT_PARAM, "TRK_PORT_PARAM"},
    {CARD_RX_SLI_PORT_PARAM, "SLI_PORT_PARAM"},
    {CARD_RX_CALL_CLEAR, "CALL_CLEAR"},
    {CARD_RX_SET_REF_CLK, "ZUVIR_VORN_SET_REF_CLK"},
    {CARD_RX_PORT_LED, "PORT_LED"},
    {CARD_RX_FAN_SPEED, "FAN_SPEED"},
    {CARD_RX_SLOT_POWER_STS, "SLOT_POWER_STS"},
};

// Indexed by the code itself, so no entry may move: code 9 gives "CallMsgTrkPrs". The empty
// strings keep the places of codes without a name in this table.
const char* const CALL_NAMES[] = {
    "CallMsgSliHookOff",     "CallMsgSliHookOn",    "CallMsgSliHookFlash", "CallMsgSliDigit",
    "CallMsgSliLoopOpenEnd", "CallMsgTrkRingDetect", "CallMsgTrkNoRing",    "CallMsgTrkCid",
    "",                      "CallMsgTrkPrs",        "CallMsgTrkLoopOpen",  "",
    "",                      "CallMsgTrkHookFlashEnd", "CallMsgDtmfSendEnd", "CallMsgTrkDialPulseEnd",
};

// Indexed by the code less CARD_TX_SLOT_STATUS_RESP: offset 7 gives "CgfMsgCabinetBlock". Dropping
// an empty entry would shift each later name.
const char* const CFG_NAMES[] = {
    "CfgMsgSlotStatusResp", "CfgMsgLinkCheck", "CfgMsgVornBootUp", "CgfMsgCardIn",        "CfgMsgCardOut", "",
    "",                     "CgfMsgCabinetBlock", "",              "CfgMsgCabinetStatus", "SlotPowerStsResp",
};

struct AlarmName {
  const char* raised;
  const char* ended;
};

// Indexed by the sub code. An empty second name means that the end of that alarm has no text.
const AlarmName ALARM_NAMES[] = {
    {"CfgMsgFanErrAlarm", "CfgMsgFanErrAlarmEnd"},
    {"CfgMsgCritTempAlarm", ""},
    {"CfgMsgPower1ErrAlarm", "CfgMsgPower1Recovered"},
    {"CfgMsgPower2ErrAlarm", "CfgMsgPower2Recovered"},
    {"CfgMsgPowerCutAlarm", ""},
    {"CfgMsgCardErrDetect", ""},
    {"CfgMsgCardRecovered", ""},
    {"CfgMsgCardRecoveryFail", ""},
    {"CfgMsgTempSensorErrAlarm", ""},
    {"CfgMsgHighTempAlarm", "CfgMsgHighTempAlarmEnd"},
};

const char* pick3(uint8_t sub, const char* a, const char* b, const char* c) {
  return sub == 0 ? a : sub == 1 ? b : sub == 2 ? c : "";
}

const char* cardCallName(uint8_t code, uint8_t sub) {
  switch (code) {
    case CARD_TX_TRK_TONE_DET:
      // The named sub codes start at 2 here, so pick3, which counts from 0, does not fit.
      return sub == 2 ? "CallMsgTrkBusytoneDet" : sub == 3 ? "CallMsgTrkNutoneDet" : sub == 4 ? "CallMsgTrkDTMFDet" : "";
    case CARD_TX_TRK_LOOP_RESP:
      return pick3(sub, "CallMsgTrkLoopRespAck", "CallMsgTrkLoopRespNack", "CallMsgTrkLoopRespCollision");
    case CARD_TX_TRK_DIAG_RESP:
      return pick3(sub, "CallMsgTrkDiagRespAck", "CallMsgTrkDiagRespNack", "CallMsgTrkDiagRespCollision");
    default:
      // The codes handled above never reach the table, so whatever it holds at their index is not
      // used.
      return code < sizeof CALL_NAMES / sizeof CALL_NAMES[0] ? CALL_NAMES[code] : "";
  }
}

const char* cardCfgName(uint8_t code, uint8_t sub, uint8_t byte12) {
  switch (code) {
    case CARD_TX_ALARM:
      if (sub >= sizeof ALARM_NAMES / sizeof ALARM_NAMES[0]) return "";
      // Byte 12 tells raised from ended: sub 0 with byte 12 at 1 gives "CfgMsgFanErrAlarm", with 0
      // "CfgMsgFanErrAlarmEnd".
      return byte12 != 0 ? ALARM_NAMES[sub].raised : ALARM_NAMES[sub].ended;
    case CARD_TX_INIT_RESULT:
      return sub == 0 ? "CfgMsgInitSuccess" : sub == 1 ? "CfgMsgInitFail" : "";
    case CARD_TX_HALF_SERVICE:
      // Byte 12 picks the half of the card and sub picks blocked (0) or recovered (1): sub 1 with
      // byte 12 at 0 gives "CfgMsg40Fxs1stHalfServiceRecovered".
      if (sub > 1 || byte12 > 1) return "";
      if (byte12 == 0) return sub == 0 ? "CfgMsg40Fxs1stHalfServiceBlock" : "CfgMsg40Fxs1stHalfServiceRecovered";
      return sub == 0 ? "CfgMsg40Fxs2ndHalfServiceBlock" : "CfgMsg40Fxs2ndHalfServiceRecovered";
    default:
      // No bounds test here: the range check in cardTxCodeName keeps the index valid, so CFG_NAMES
      // needs an entry for each code up to CARD_TX_SLOT_POWER_STS_RESP.
      return CFG_NAMES[code - CARD_TX_SLOT_STATUS_RESP];
  }
}

}  // namespace

const char* cardTxCodeName(uint8_t code, uint8_t sub, uint8_t byte12) {
  if (code <= CARD_TX_TRK_DIAL_PULSE_END) return cardCallName(code, sub);
  // Codes between the two groups, or past the second, have no name.
  if (code >= CARD_TX_SLOT_STATUS_RESP && code <= CARD_TX_SLOT_POWER_STS_RESP) return cardCfgName(code, sub, byte12);
  return "";
}

const char* cardRxCodeName(uint8_t code) {
  for (const RxName& row : RX_NAMES)
    if (row.code == code) return row.name;
  // card_hold.cpp passes this name, not the code, to ceLineOnce, so codes missing from the table
  // look alike there.
  return "";
}
