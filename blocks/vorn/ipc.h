// Everything the block says to the configuration block WIRL and the call
// block PELVA, and every DSP command record it sends to the DSP block.
//
// Card messages go out at once through the relay block when the relay link
// is up and nothing older waits; otherwise they wait in a ring (alarms in
// their own) that the 10 ms transmit service drains in order, alarms first
// and only once the configuration block acknowledged the link.  DSP records
// go to the DSP block directly, with a ring and a service of their own.
//
// A full ring refuses the new message with a log line and counts it; what
// it holds is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cardmsg.h"
#include "sk/SkPTm.h"
#include "txring.h"

constexpr size_t VORN_MSG_RING_SLOTS = 1024;
constexpr size_t VORN_ALARM_RING_SLOTS = 100;
constexpr size_t VORN_DSP_RING_SLOTS = 1024;
constexpr size_t DSP_CMD_MSG_LEN = 260;  // one DspCmdMsg record
constexpr uint32_t YOSK_rqMsg_FromVORN = 0x06050002;
constexpr uint32_t VORN_rqMsg_FromHOLMA = 0x06060002;  // the DSP block's answers

using VornMsgRing = VornTxRing<CARD_MSG_MAX, VORN_MSG_RING_SLOTS>;
using VornAlarmRing = VornTxRing<CARD_MSG_MAX, VORN_ALARM_RING_SLOTS>;
using VornDspRing = VornTxRing<DSP_CMD_MSG_LEN, VORN_DSP_RING_SLOTS>;

extern VornMsgRing msgTxQueue;
extern VornAlarmRing alarmTxQueue;
extern VornDspRing dspTxQueue;
// Consecutive failed sends of the transmit service.
extern uint32_t txFailCount;

// PCB and PLD versions of the board for the boot report, as the bring-up
// read them (0 before).
extern uint8_t vornPcbVer;
extern uint8_t vornPldVer;

// Trace switches of the debug command line: the transmit trace (MSGT /
// MSGO) prints every card message sent, the CID receive trace (CIDR) every
// caller-ID report sent to the call block.
extern uint8_t msgTxTrace;
extern uint8_t cidRxTrace;

// Sends or queues one card message a sender built (its port field is
// rewritten for the unit's link).  A length outside 12..512 is refused.
void SendMsg(uint8_t* msg, const char* label);
// Sends or queues one 260-byte DSP command record: 1, or 0 when the full
// ring refused it.
int dspMsgQueuePut(const uint8_t* record);
// The transmit services, every 10 ms: 1 keeps the timer, 0 (no record) ends it.
int32_t cbMsgTxSrv(SkPTmCbInfo* info);
int32_t cbDspMsgTxSrv(SkPTmCbInfo* info);

// ---- senders, one per card message ----

void SendCallMsgSliHookOff(uint8_t slot, uint8_t port);
void SendCallMsgSliHookOn(uint8_t slot, uint8_t port);
void SendCallMsgSliHookFlash(uint8_t slot, uint8_t port);
void SendCallMsgSliLoopOpenEnd(uint8_t slot, uint8_t port);
void SendCallMsgSliDigit(uint8_t slot, uint8_t port, uint8_t digit);
void SendCallMsgTrkRingDetect(uint8_t slot, uint8_t port);
void SendCallMsgTrkNoRing(uint8_t slot, uint8_t port);
void SendCallMsgTrkPrs(uint8_t slot, uint8_t port);
void SendCallMsgTrkLoopOpen(uint8_t slot, uint8_t port);
void SendCallMsgTrkHookFlashEnd(uint8_t slot, uint8_t port);
void SendCallMsgTrkDialPulseEnd(uint8_t slot, uint8_t port);
void SendCallMsgTrkLoopRespAck(uint8_t slot, uint8_t port);
void SendCallMsgTrkLoopRespNack(uint8_t slot, uint8_t port);
void SendCallMsgTrkLoopRespCollision(uint8_t slot, uint8_t port);
void SendCallMsgTrkDiagRespAck(uint8_t slot, uint8_t port);
void SendCallMsgTrkDiagRespNack(uint8_t slot, uint8_t port);
void SendCallMsgTrkDiagRespCollision(uint8_t slot, uint8_t port);
void SendCallMsgTrkBusytoneDet(uint8_t slot, uint8_t port);
void SendCallMsgTrkNutoneDet(uint8_t slot, uint8_t port);
void SendCallMsgTrkDTMFDet(uint8_t slot, uint8_t port, uint8_t digit);
void SendCallMsgDtmfSendEnd(uint8_t slot, uint8_t port);

// One field of the caller-ID record: given or absent (with the absence
// reason), and the text with its length (cut to 16).
struct CidField {
  uint8_t given;
  uint8_t len;
  const char* text;
  uint8_t absentReason;
};
void SendCallMsgTrkCid(uint8_t slot, uint8_t port, const CidField& date, const CidField& number,
                       const CidField& name);

void SendCfgMsgSlotStatusResp();
void SendCfgMsgLinkCheck();
void SendCfgMsgVornBootUp();
void SendCgfMsgCardIn(uint8_t slot, uint8_t value);
void SendCfgMsgCardOut(uint8_t slot);
void SendCfgMsgFanErrAlarm();
void SendCfgMsgFanErrAlarmEnd();
void SendCfgMsgCritTempAlarm();
void SendCfgMsgTempSensorErrAlarm();
void SendCfgMsgHighTempAlarm();
void SendCfgMsgHighTempAlarmEnd();
void SendCfgMsgPower1ErrAlarm();
void SendCfgMsgPower1Recovered();
void SendCfgMsgPower2ErrAlarm();
void SendCfgMsgPower2Recovered();
void SendCfgMsgPowerCutAlarm(const char* text);
void SendCfgMsgCardErrDetect(uint8_t slot, const char* text);
void SendCfgMsgCardRecovered(uint8_t slot);
void SendCfgMsgCardRecoveryFail(uint8_t slot);
void SendCfgMsgInitSuccess(uint8_t slot);
void SendCfgMsgInitFail(uint8_t slot);
void SendCgfMsgCabinetBlock();
void SendCfgMsg40Fxs1stHalfServiceBlock();
void SendCfgMsg40Fxs1stHalfServiceRecovered();
void SendCfgMsg40Fxs2ndHalfServiceBlock();
void SendCfgMsg40Fxs2ndHalfServiceRecovered();
void SendCfgMsgCabinetStatus(int8_t value1, uint16_t value2, uint16_t value3, uint16_t value4);
