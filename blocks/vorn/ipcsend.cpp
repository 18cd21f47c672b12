// The senders: one per card message the block sends.  Each builds its
// message in a buffer of its own and hands it to SendMsg, which copies what
// it keeps.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cardmsg.h"
#include "cli.h"
#include "gen/GenBoardPath.h"
#include "ipc.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "va_mem.h"

// Turns on the caller id trace: while it is nonzero, SendCallMsgTrkCid prints the message it has
// built before sending it.
uint8_t cidRxTrace = 0;

namespace {

// Longest text a field carries; cidPutField cuts a longer one.
constexpr size_t CID_TEXT_MAX = 16;
// The three fields lie back to back at 18 bytes each: 12 + 18 = 30 and 30 + 18 = 48. A change of
// the field size moves the two later offsets.
constexpr size_t CID_OFF_DATE = 12;
constexpr size_t CID_OFF_NUMBER = 30;
constexpr size_t CID_OFF_NAME = 48;
constexpr size_t BOOT_VERSION_OFF = 16;
constexpr int BOOT_VERSION_LINE = 16;  // a line read with a 16-byte limit

// A zeroed message with its header: port, length, destination task, the
// block's source task, code and sub code.
void txBuild(uint8_t* buf, uint16_t port, uint16_t len, uint8_t dst, uint8_t code, uint8_t sub) {
  // Clearing must come first, as it would wipe the header and the fields set below. The senders
  // rely on these zeros for padding and to end their texts. buf must hold len bytes.
  memset(buf, 0, len);
  msgHdrBuild(buf, port, len);
  buf[CARD_OFF_DST] = dst;
  buf[CARD_OFF_SRC] = CARD_TASK_VORN;
  buf[CARD_OFF_CODE] = code;
  buf[CARD_OFF_SUB] = sub;
}

// The board-level port of a slot; false (with a line) for a slot the tables
// do not have.
bool txSlotPort(uint8_t slot, uint8_t port, const char* label, uint16_t* out) {
  // slot indexes slotBasePort, so the check must come before the table read. On false, out is left
  // as it was and the caller sends nothing.
  if (slot >= VORN_SLOT_MAX) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] slot %u out of range: not sent", label, slot);
    return false;
  }
  *out = uint16_t(slotBasePort[slot] + port);
  // With a slot base of 20, port 3 becomes 23. Only the slot is checked here, so the port must be
  // valid already.
  return true;
}

// A message of the call block with an optional one-byte body.
void txCall(uint8_t slot, uint8_t port, uint8_t code, uint8_t sub, const char* label, uint16_t len = CARD_HDR_LEN,
            int byte12 = -1) {
  uint16_t boardPort = 0;
  if (!txSlotPort(slot, port, label, &boardPort)) return;
  // The len a caller passes must not exceed CARD_LEN_DIAG_RESP, because txBuild clears len bytes
  // of this buffer.
  uint8_t buf[CARD_LEN_DIAG_RESP];
  txBuild(buf, boardPort, len, CARD_TASK_PELVA, code, sub);
  // -1 means no body byte. 0 is a real value and is written, which is why the parameter is an int.
  if (byte12 >= 0) buf[CARD_HDR_LEN] = uint8_t(byte12);
  SendMsg(buf, label);
}

// A message of the configuration block without a body.
void txCfg(uint16_t port, uint8_t code, uint8_t sub, const char* label, uint16_t len = CARD_HDR_LEN,
           int byte12 = -1) {
  // As in txCall, the buffer sets the limit for len, here CARD_LEN_CARD_IN_OUT.
  uint8_t buf[CARD_LEN_CARD_IN_OUT];
  txBuild(buf, port, len, CARD_TASK_WIRL, code, sub);
  if (byte12 >= 0) buf[CARD_HDR_LEN] = uint8_t(byte12);
  SendMsg(buf, label);
}

// The alarm id travels as the sub code and raised as the first body byte, so the start and the end
// of one alarm differ only in that byte and in the text.
void txAlarm(uint16_t port, uint8_t alarmId, uint8_t raised, const char* text, const char* label) {
  uint8_t buf[CARD_LEN_ALARM];
  txBuild(buf, port, CARD_LEN_ALARM, CARD_TASK_WIRL, CARD_TX_ALARM, alarmId);
  buf[CARD_HDR_LEN] = raised;
  const char* t = text != nullptr ? text : "";
  size_t n = strlen(t);
  // A zero byte must remain after the text, so a text of exactly CARD_ALARM_TEXT_SIZE characters
  // already loses its last one. The copy below adds no terminator; the zeros from txBuild end the
  // text.
  if (n >= CARD_ALARM_TEXT_SIZE) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] alarm text of %zu characters cut to %zu", label, n, CARD_ALARM_TEXT_SIZE - 1);
    n = CARD_ALARM_TEXT_SIZE - 1;
  }
  memcpy(buf + CARD_ALARM_TEXT_OFF, t, n);
  SendMsg(buf, label);
}

// An empty text counts as blank, since the loop does not run. cidPutField relies on this for a
// given field with a null pointer, which is then not read.
bool cidAllBlanks(const char* text, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (text[i] != ' ') return false;
  return true;
}

// Marker of an absent number or name.
uint8_t cidAbsentMarker(uint8_t reason, bool isNumber) {
  // Only a number has numeric reasons: 0 gives 0xF3, 1 gives 0xF4 and 2 gives 0xF5. For a name the
  // same reasons reach the default and give 0.
  if (isNumber && reason <= 2) return uint8_t(0xF3 + reason);
  switch (reason) {
    case 'O':
      return 0xF1;
    case 'P':
      return 0xF0;
    case 'C':
      return 0xF2;
    default:
      return 0;
  }
}

// One 18-byte field: marker, length, text.
void cidPutField(uint8_t* at, const CidField& f, bool isDate, bool isNumber) {
  // A length of 20 is cut to 16. A field that is not given or has no text pointer gets 0, so its
  // text is not copied below.
  size_t len = f.given && f.text != nullptr ? (f.len > CID_TEXT_MAX ? CID_TEXT_MAX : f.len) : 0;
  // The date's marker tells only whether it was given: blanks are not looked for and an absence
  // reason is not sent.
  if (isDate) {
    at[0] = f.given ? 1 : 0;
  } else if (!f.given) {
    at[0] = cidAbsentMarker(f.absentReason, isNumber);
  } else if (cidAllBlanks(f.text, len)) {
    // A blank text goes out as marker 0 without text, so the length is cleared before it is
    // written below.
    at[0] = 0;
    len = 0;
  } else {
    at[0] = 1;
  }
  at[1] = uint8_t(len);
  if (len != 0) memcpy(at + 2, f.text, len);
}

// The text of one field as the message carries it, for the trace line; a
// byte that is not printable shows as '.' so the line stays one line.
std::string cidFieldText(const uint8_t* at) {
  std::string text;
  // at[1] is the length and the text starts at at[2]. The bytes are unsigned, as isprint requires.
  for (uint8_t i = 0; i < at[1] && i < CID_TEXT_MAX; ++i) text.push_back(isprint(at[2 + i]) ? char(at[2 + i]) : '.');
  return text;
}

void cidTrace(uint8_t slot, uint8_t port, const uint8_t* msg) {
  // Reads the built message and not the caller's fields, so the line shows the texts after cutting
  // and after blank ones were dropped.
  cliPrint("[CID RX] SLOT:%d PORT:%d DATE:%s NUMBER:%s NAME:%s", slot, port,
           cidFieldText(msg + CID_OFF_DATE).c_str(), cidFieldText(msg + CID_OFF_NUMBER).c_str(),
           cidFieldText(msg + CID_OFF_NAME).c_str());
}

// The start of the first line of the version file as a 16-byte line read
// gives it; empty when the file is missing or empty.
void bootVersionLine(char* out) {
  // Cleared first, so a missing file leaves an empty text.
  memset(out, 0, BOOT_VERSION_LINE);
  FILE* fp = fopen(genBoardPathStr("/GW/version.ini").c_str(), "r");
  if (fp == nullptr) return;
  // fgets takes at most 15 characters, keeps a line end that fits and adds the terminator. After a
  // read error the buffer's content is undefined, hence the second clearing.
  if (fgets(out, BOOT_VERSION_LINE, fp) == nullptr) memset(out, 0, BOOT_VERSION_LINE);
  fclose(fp);
}

}  // namespace

// ---- call block ----

void SendCallMsgSliHookOff(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_SLI_HOOK_OFF, 0, "CallMsgSliHookOff");
}
void SendCallMsgSliHookOn(uint8_t slot, uint8_t port) { txCall(slot, port, CARD_TX_SLI_HOOK_ON, 0, "CallMsgSliHookOn"); }
void SendCallMsgSliHookFlash(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_SLI_HOOK_FLASH, 0, "CallMsgSliHookFlash");
}
void SendCallMsgSliLoopOpenEnd(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_SLI_LOOP_OPEN_END, 0, "CallMsgSliLoopOpenEnd");
}
// The digit travels as the sub code, without a body byte.
void SendCallMsgSliDigit(uint8_t slot, uint8_t port, uint8_t digit) {
  txCall(slot, port, CARD_TX_SLI_DIGIT, digit, "CallMsgSliDigit");
}
void SendCallMsgTrkRingDetect(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_RING_DETECT, 0, "CallMsgTrkRingDetect");
}
void SendCallMsgTrkNoRing(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_NO_RING, 0, "CallMsgTrkNoRing");
}
void SendCallMsgTrkPrs(uint8_t slot, uint8_t port) { txCall(slot, port, CARD_TX_TRK_PRS, 0, "CallMsgTrkPrs"); }
void SendCallMsgTrkLoopOpen(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_LOOP_OPEN, 0, "CallMsgTrkLoopOpen");
}
void SendCallMsgTrkHookFlashEnd(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_HOOK_FLASH_END, 0, "CallMsgTrkHookFlashEnd");
}
void SendCallMsgTrkDialPulseEnd(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_DIAL_PULSE_END, 0, "CallMsgTrkDialPulseEnd");
}
// The loop response is one code with its result in the sub code: 0 ack, 1 nack, 2 collision. The
// diagnostic response uses the same three values.
void SendCallMsgTrkLoopRespAck(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_LOOP_RESP, 0, "CallMsgTrkLoopRespAck");
}
void SendCallMsgTrkLoopRespNack(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_LOOP_RESP, 1, "CallMsgTrkLoopRespNack");
}
void SendCallMsgTrkLoopRespCollision(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_LOOP_RESP, 2, "CallMsgTrkLoopRespCollision");
}
void SendCallMsgTrkDiagRespAck(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_DIAG_RESP, 0, "CallMsgTrkDiagRespAck", CARD_LEN_DIAG_RESP);
}
void SendCallMsgTrkDiagRespNack(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_DIAG_RESP, 1, "CallMsgTrkDiagRespNack", CARD_LEN_DIAG_RESP);
}
void SendCallMsgTrkDiagRespCollision(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_DIAG_RESP, 2, "CallMsgTrkDiagRespCollision", CARD_LEN_DIAG_RESP);
}
// The kind of tone is the sub code: 2 here, 3 and 4 in the next two senders. The body byte is 0,
// as there is no digit to report.
void SendCallMsgTrkBusytoneDet(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_TONE_DET, 2, "CallMsgTrkBusytoneDet", CARD_LEN_TONE_DET, 0);
}
void SendCallMsgTrkNutoneDet(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_TRK_TONE_DET, 3, "CallMsgTrkNutoneDet", CARD_LEN_TONE_DET, 0);
}
// Here the digit goes into the body byte, because the sub code already holds the kind of tone.
void SendCallMsgTrkDTMFDet(uint8_t slot, uint8_t port, uint8_t digit) {
  txCall(slot, port, CARD_TX_TRK_TONE_DET, 4, "CallMsgTrkDTMFDet", CARD_LEN_TONE_DET, digit);
}
void SendCallMsgDtmfSendEnd(uint8_t slot, uint8_t port) {
  txCall(slot, port, CARD_TX_DTMF_SEND_END, 0, "CallMsgDtmfSendEnd");
}

void SendCallMsgTrkCid(uint8_t slot, uint8_t port, const CidField& date, const CidField& number,
                       const CidField& name) {
  static const char LABEL[] = "CallMsgTrkCid";
  uint16_t boardPort = 0;
  if (!txSlotPort(slot, port, LABEL, &boardPort)) return;
  uint8_t buf[CARD_LEN_CID];
  txBuild(buf, boardPort, CARD_LEN_CID, CARD_TASK_PELVA, CARD_TX_TRK_CID, 0);
  cidPutField(buf + CID_OFF_DATE, date, true, false);
  cidPutField(buf + CID_OFF_NUMBER, number, false, true);
  cidPutField(buf + CID_OFF_NAME, name, false, false);
  if (cidRxTrace) cidTrace(slot, port, buf);
  SendMsg(buf, LABEL);
}

// ---- configuration block ----

void SendCfgMsgSlotStatusResp() {
  // Only the two absent bits count: a status of 0x0C gives sub code 2 and 0x0D gives 1. A supply
  // that is present but bad therefore gives 2 as well.
  static const char LABEL[] = "CfgMsgSlotStatusResp";
  // Sub code 1 when the board status shows a power supply absent.
  uint8_t sub = (vaMemRead(VA_REG_BOARD_STATUS) & 0x03) != 0 ? 1 : 2;
  uint8_t buf[CARD_LEN_SLOT_STATUS_RESP];
  txBuild(buf, slotBasePort[0], CARD_LEN_SLOT_STATUS_RESP, CARD_TASK_WIRL, CARD_TX_SLOT_STATUS_RESP, sub);
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) buf[CARD_HDR_LEN + slot] = slotRec[slot].cardType;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] %02X %02X %02X %02X", LABEL, buf[12], buf[13], buf[14], buf[15]);
  SendMsg(buf, LABEL);
}

void SendCfgMsgLinkCheck() { txCfg(0, CARD_TX_LINK_CHECK, 0, "CfgMsgLinkCheck"); }

void SendCfgMsgVornBootUp() {
  uint8_t buf[CARD_LEN_BOOT_UP];
  txBuild(buf, 0, CARD_LEN_BOOT_UP, CARD_TASK_WIRL, CARD_TX_BOOT_UP, 0);
  buf[CARD_HDR_LEN] = vornPcbVer;
  buf[CARD_HDR_LEN + 1] = vornPldVer;
  // The text stays empty when the file cannot be read, and the message is sent all the same.
  bootVersionLine(reinterpret_cast<char*>(buf + BOOT_VERSION_OFF));
  SendMsg(buf, "CfgMsgVornBootUp");
}

// Builds its own buffer because it has two body bytes, while txCfg writes just one.
void SendCgfMsgCardIn(uint8_t slot, uint8_t value) {
  uint16_t port = 0;
  if (!txSlotPort(slot, 0, "CgfMsgCardIn", &port)) return;
  uint8_t buf[CARD_LEN_CARD_IN_OUT];
  txBuild(buf, port, CARD_LEN_CARD_IN_OUT, CARD_TASK_WIRL, CARD_TX_CARD_IN, 0);
  buf[CARD_HDR_LEN] = slot;
  buf[CARD_HDR_LEN + 1] = value;
  SendMsg(buf, "CgfMsgCardIn");
}

void SendCfgMsgCardOut(uint8_t slot) {
  uint16_t port = 0;
  if (!txSlotPort(slot, 0, "CfgMsgCardOut", &port)) return;
  // Same length as the card-in message; the second body byte stays 0.
  txCfg(port, CARD_TX_CARD_OUT, 0, "CfgMsgCardOut", CARD_LEN_CARD_IN_OUT, slot);
}

void SendCfgMsgFanErrAlarm() { txAlarm(0, CARD_ALM_FAN_ERR, 1, "FAN ERROR", "CfgMsgFanErrAlarm"); }
void SendCfgMsgFanErrAlarmEnd() { txAlarm(0, CARD_ALM_FAN_ERR, 0, "FAN ERROR END", "CfgMsgFanErrAlarmEnd"); }
void SendCfgMsgCritTempAlarm() {
  txAlarm(0, CARD_ALM_CRIT_TEMP, 1, "CRITICAL TEMPERATURE", "CfgMsgCritTempAlarm");
}
void SendCfgMsgTempSensorErrAlarm() {
  txAlarm(0, CARD_ALM_TEMP_SENSOR, 1, "Temperature Seneor Failure", "CfgMsgTempSensorErrAlarm");
}
void SendCfgMsgHighTempAlarm() { txAlarm(0, CARD_ALM_HIGH_TEMP, 1, "HIGH TEMPERATURE", "CfgMsgHighTempAlarm"); }
void SendCfgMsgHighTempAlarmEnd() {
  txAlarm(0, CARD_ALM_HIGH_TEMP, 0, "HIGH TEMPERATURE END", "CfgMsgHighTempAlarmEnd");
}
void SendCfgMsgPower1ErrAlarm() { txAlarm(0, CARD_ALM_POWER1, 1, "POWER1 ERROR DETECT", "CfgMsgPower1ErrAlarm"); }
void SendCfgMsgPower1Recovered() { txAlarm(0, CARD_ALM_POWER1, 0, "POWER1 RECOVERED", "CfgMsgPower1Recovered"); }
void SendCfgMsgPower2ErrAlarm() { txAlarm(0, CARD_ALM_POWER2, 1, "POWER2 ERROR DETECT", "CfgMsgPower2ErrAlarm"); }
void SendCfgMsgPower2Recovered() { txAlarm(0, CARD_ALM_POWER2, 0, "POWER2 RECOVERED", "CfgMsgPower2Recovered"); }
void SendCfgMsgPowerCutAlarm(const char* text) {
  txAlarm(0, CARD_ALM_POWER_CUT, 1, text, "CfgMsgPowerCutAlarm");
}

void SendCfgMsgCardErrDetect(uint8_t slot, const char* text) {
  uint16_t port = 0;
  if (!txSlotPort(slot, 0, "CfgMsgCardErrDetect", &port)) return;
  txAlarm(port, CARD_ALM_CARD_ERR, 1, text, "CfgMsgCardErrDetect");
}

void SendCfgMsgCardRecovered(uint8_t slot) {
  uint16_t port = 0;
  if (!txSlotPort(slot, 0, "CfgMsgCardRecovered", &port)) return;
  char text[32];
  snprintf(text, sizeof text, "SLOT %d RECOVERED", slot);
  // A recovery has an alarm id of its own, so raised is 1 here too; it is not sent as
  // CARD_ALM_CARD_ERR with 0.
  txAlarm(port, CARD_ALM_CARD_RECOVERED, 1, text, "CfgMsgCardRecovered");
}

void SendCfgMsgCardRecoveryFail(uint8_t slot) {
  uint16_t port = 0;
  if (!txSlotPort(slot, 0, "CfgMsgCardRecoveryFail", &port)) return;
  char text[32];
  snprintf(text, sizeof text, "SLOT %d RECOVERY FAIL", slot);
  txAlarm(port, CARD_ALM_CARD_RECOVERY_FAIL, 1, text, "CfgMsgCardRecoveryFail");
}

void SendCfgMsgInitSuccess(uint8_t slot) {
  uint16_t port = 0;
  // Success and failure share one code and differ in the sub code, 0 here and 1 in
  // SendCfgMsgInitFail.
  if (txSlotPort(slot, 0, "CfgMsgInitSuccess", &port)) txCfg(port, CARD_TX_INIT_RESULT, 0, "CfgMsgInitSuccess");
}

void SendCfgMsgInitFail(uint8_t slot) {
  uint16_t port = 0;
  if (txSlotPort(slot, 0, "CfgMsgInitFail", &port)) txCfg(port, CARD_TX_INIT_RESULT, 1, "CfgMsgInitFail");
}

void SendCgfMsgCabinetBlock() { txCfg(0, CARD_TX_CABINET_BLOCK, 0, "CgfMsgCabinetBlock"); }

void SendCfgMsg40Fxs1stHalfServiceBlock() {
  // Sub code 0 reports the block and 1 the recovery; the body byte names the half, 0 for the first
  // and 1 for the second.
  txCfg(0, CARD_TX_HALF_SERVICE, 0, "CfgMsg40Fxs1stHalfServiceBlock", CARD_LEN_HALF_SERVICE, 0);
}
void SendCfgMsg40Fxs1stHalfServiceRecovered() {
  txCfg(0, CARD_TX_HALF_SERVICE, 1, "CfgMsg40Fxs1stHalfServiceRecovered", CARD_LEN_HALF_SERVICE, 0);
}
void SendCfgMsg40Fxs2ndHalfServiceBlock() {
  txCfg(0, CARD_TX_HALF_SERVICE, 0, "CfgMsg40Fxs2ndHalfServiceBlock", CARD_LEN_HALF_SERVICE, 1);
}
void SendCfgMsg40Fxs2ndHalfServiceRecovered() {
  txCfg(0, CARD_TX_HALF_SERVICE, 1, "CfgMsg40Fxs2ndHalfServiceRecovered", CARD_LEN_HALF_SERVICE, 1);
}

void SendCfgMsgCabinetStatus(int8_t value1, uint16_t value2, uint16_t value3, uint16_t value4) {
  uint8_t buf[CARD_LEN_CABINET_STATUS];
  txBuild(buf, slotBasePort[0], CARD_LEN_CABINET_STATUS, CARD_TASK_WIRL, CARD_TX_CABINET_STATUS, 0);
  // Widened with its sign: -5 goes out as 0xFFFB, not as 0x00FB.
  cardPut16(buf + 12, uint16_t(int16_t(value1)));
  cardPut16(buf + 14, value2);
  cardPut16(buf + 16, value3);
  cardPut16(buf + 18, value4);
  SendMsg(buf, "CfgMsgCabinetStatus");
}
