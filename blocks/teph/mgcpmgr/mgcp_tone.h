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

// The fax calling-tone event (NTE) that a UC terminal's channel sends when
// the DSP detected CNG.  The reader only posts this record to the channel's
// mailbox: the command waits for an answer that only the reader can read,
// so the channel's media thread sends it.  Record: sender id
// MGCP_SENDER_TEPH, message type MGCP_NTE, channel (bytes 6-7).
constexpr uint8_t MGCP_NTE = 10;
constexpr int MGCP_NTE_LEN = 8;

// The reader's part: 0, or -1 (logged) when the record was not queued.
int mgcpNtePost(int ch);
// The media thread's part: a record of MGCP_NTE_LEN bytes for channel ch
// sends the event; another length or channel is refused (-1).
int mgcpNteServe(int ch, const uint8_t* rec, int len);
