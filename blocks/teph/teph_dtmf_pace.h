// DTMF pacing: digits that the call block asked to send are generated
// four at a time, the next four once the DSP confirmed the last digit, and
// a sequence not confirmed within 5 s is dropped.
//
// The channel's media thread is the only sender of its DTMF commands and
// owns its digit queue: the 50-ms send timer on the event loop only posts
// a pace record to the mailbox of each channel with a sequence armed, and
// the media thread runs the step when it takes the record.
#pragma once

#include <cstdint>

// Mailbox record of one pace step: sender id, message type, channel.
constexpr uint8_t MGCP_SENDER_TEPH = 0x31;
constexpr uint8_t MGCP_DTMF_PACE = 9;
constexpr int MGCP_DTMF_PACE_LEN = 8;
constexpr int DTMF_PACE_TICK_MS = 50;
constexpr int DTMF_PACE_GIVE_UP_MS = 5000;
constexpr int DTMF_PACE_DIGITS = 4;

// Called by whoever filled the channel's queue and set dtmf_send_req (on
// the channel's media thread): the send timer starts posting steps.
void dspDtmfPaceArm(int ch);
// The reader's part: the DSP reported a generation complete on the
// channel; the digits in flight count as sent at the next step.
void dspDtmfGenDone(int ch);
// 1 while the channel has a sequence armed.
int dspDtmfPaceArmed(int ch);

// The send timer's pass: one pace record to each armed channel that has
// none waiting.  Returns 1.
int dspDtmfSendSrv();

// The media thread's part: a record of MGCP_DTMF_PACE_LEN bytes for
// channel ch; a record of another length or channel is refused (-1).
int mgcpDtmfPaceServe(int ch, const uint8_t* rec, int len);
// One step on channel ch (the media thread's own, also for tests).
void dspDtmfPaceStep(int ch);
// Start state of every channel (tests).
void dspDtmfPaceReset();
