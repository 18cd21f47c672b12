// The services of the card, line, trunk, time-slot, tone, LED, DSP and
// reference-clock modules as the dispatcher and the slot services call
// them.  Until a module is part of the block, absent.cpp answers for it as
// for a slot without a card: nothing is driven, nothing is reported done.
#pragma once

#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "card_api.h"

// A service of one received card message code: the whole message and its
// length, already checked against what arrived.
using CardMsgSrvFn = void (*)(const uint8_t* msg, uint16_t len);

// Per-code services: each takes the whole message.
void TswMsgSrv(const uint8_t* msg, uint16_t len);
void ToneMsgSrv(const uint8_t* msg, uint16_t len);
void SliMsgSrv(const uint8_t* msg, uint16_t len);
void TrkMsgSrv(const uint8_t* msg, uint16_t len);
void DtmfSendMsgSrv(const uint8_t* msg, uint16_t len);
void TrkDialpulseSendMsgSrv(const uint8_t* msg, uint16_t len);
void TrkLoopTestMsgSrv(const uint8_t* msg, uint16_t len);
void RingParamMsgSrv(const uint8_t* msg, uint16_t len);
void ToneParaMsgSrv(const uint8_t* msg, uint16_t len);
void TrkPortParamMsgSrv(const uint8_t* msg, uint16_t len);
void SliPortParamMsgSrv(const uint8_t* msg, uint16_t len);
void SetRefClkMsgSrv(const uint8_t* msg, uint16_t len);
void PortLedCntlMsgSrv(const uint8_t* msg, uint16_t len);

// Requests the port's LED off.
void setPortLedOff(uint8_t slot, uint8_t port);
// Selects the trunk coefficients and the line-card coefficient set.
void applyCountryCode(uint16_t countryCode);
// Sends the tone-detection parameters to the DSP; negative on failure.
int mm_cp_set_country_code_params(uint16_t busyOn, uint16_t busyOff, uint16_t nuCongOn, uint16_t nuCongOff,
                                  uint8_t busyMargin, uint8_t nuCongMargin);
// Restart of a line port's message-waiting indication and hook timing.
void sliPortMarkRestart(uint8_t slot, uint8_t port);
// A line port taken out of service by a failed supply, and back.
void sliReportHookOnIfOffHook(uint8_t slot, uint8_t port);
void sliPortRelease(uint8_t slot, uint8_t port);
void sliPortSetBlocked(uint8_t slot, uint8_t port);
void sliPortReset(uint8_t slot, uint8_t port);
// CALL_CLEAR steps.
void dspChResetAll();
void sliReleaseAll();
void trkPortClearAll();
void tswClearAll();
// The time-slot switch: dst takes src; ts disconnected.
void TSWConnect(uint8_t dst, uint8_t src);
void TSWDisconnect(uint8_t ts);

// Starts the LED, line, trunk and DSP timers and the debug command line
// once the configuration block acknowledged the link.
void vornServicesStart();

// Handler of the DSP block's replies (VORN_rqMsg_FromHOLMA).
void cb_YARLMsgRx(CeMsg* msg, CeEntity* entity, CeConn* conn);
