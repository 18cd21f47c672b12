// The steps every DSP command builder (the mm_* functions) follows.
//
// A builder composes its record in a local DspCmdMsg: the media, DSP
// control and configuration threads and the DTMF pacing all build for the
// same channel, so a shared per-channel buffer would let one thread's
// command overwrite another's before it is sent.  Its result is the
// outcome of its own command as SendData reports it (a time-out is a
// failure), never the process-wide KeepGoing that another channel's answer
// may have set.
//
// A channel builder:
//   DspCmdMsg rec;
//   if (dspChanInit(&rec, ch, length, cls, type, fcode) != 0) return -1;
//   rec.ausParam[1] = ...;
//   dspTraceName("mm_...");
//   if (dspChanSend(&rec, ch, stage) == 0) { success line; return 0; }
//   failure line (with dspOutcome(-1)); return -1;
// A supervisor builder uses dspSupInit and dspSupSend the same way.
#pragma once

#include <cstdint>

#include "dsp_record.h"

// The channel a builder argument names: its low 16 bits.
inline uint32_t dspChanNo(uint32_t ch) { return ch & 0xffffu; }

// 1 when ch (its low 16 bits) is a voice channel of the table.  Builders
// that have a refusal line of their own test this first and write it;
// dspChanInit then passes.
int dspChanValid(uint32_t ch);

// Clears rec and writes the header of a command of voice channel ch.  -1
// (with ast_init's log line) when ch is not a voice channel of the table:
// the builder then sends nothing and changes no field.
int dspChanInit(DspCmdMsg* rec, uint32_t ch, uint8_t length, uint8_t cls, uint8_t type, uint16_t fcode);
// Writes the channel's command stage, the record's channel id, index and
// waitAck, and sends it tagged with the channel's DSP id.  0, or -1 when
// the send failed, a failure answer came or no answer came in time.
int dspChanSend(DspCmdMsg* rec, uint32_t ch, uint8_t stage, uint32_t waitAck = 1);

// Clears rec and writes the header of a device-wide (supervisor) command.
void dspSupInit(DspCmdMsg* rec, uint8_t length, uint8_t cls, uint8_t type, uint16_t fcode);
// Supervisor channel id, the given index and waitAck; sends under the
// supervisor row's lock.  0 or -1 as dspChanSend.
int dspSupSend(DspCmdMsg* rec, uint8_t index, uint32_t waitAck = 1);

// The value the builders' "KeepGoing=%x" texts print: their own outcome.
inline unsigned dspOutcome(int result) { return result == 0 ? 1u : 0u; }

// For answers to DSP indications, which go out with waitAck 0: a DEB1
// line saying the result is the send's alone (no answer is waited for).
void dspLogUnanswered(const char* name, uint32_t ch, int result);

// " ########   %s()" at DEB1, written after the parameters and before the
// send by the builders that trace.
void dspTraceName(const char* name);

// The channel's command stage (call_info's current_state).  It is shown,
// not acted on, but several threads write it, so it is accessed atomically.
void dspStageSet(uint32_t ch, uint8_t stage);
uint8_t dspStageGet(uint32_t ch);

// Random bytes for the DSP (initial RTP sequence numbers, the voice random
// of a call), from the crypto library unless a test installs its source.
// 1 with n bytes in buf; 0 when the source failed (logged, buf zeroed).
typedef int (*DspRandomFn)(uint8_t* buf, int n, void* user);
int dspRandomBytes(uint8_t* buf, int n);
// A null fn restores the crypto library.
void dspSetRandomSource(DspRandomFn fn, void* user);
