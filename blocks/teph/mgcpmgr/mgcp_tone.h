// Tones and DTMF digits on a channel, on the channel's media thread.
// Neither returns a result: a failure is logged and leaves the channel as
// it was, never running the control-fail path.
#pragma once

#include <cstdint>

// Tone off (type 6) or on (type 7) record: tone number at byte 8, tone
// type at byte 10 (0 within a running call, 1 over a path set up for it).
void MGCPmgr_ToneMsg(const uint8_t* rec);
// DTMF_SEND record: the digits join the channel's send queue and the
// block timer's pacing starts.
void MGCPmgr_DtmfSendMsg(const uint8_t* rec);
// The pacing count of a digit length in ms (clamped to 100..10000).
uint8_t mgcpDtmfSendReq(uint16_t fxoDtmfTimeMs);
