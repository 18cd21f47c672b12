// DSP commands that switch the packet side of a voice channel: RTP with a
// codec, voice for the THC set-up, RTP off, T.38 fax and THC mode.  Each
// returns 0, or -1 when the channel is not in the table, the send failed,
// a failure answer came or no answer came in time.
#pragma once

#include <cstdint>

// codec: its low 7 bits; the call's voice_random travels along.
int8_t mm_enable_rtp(uint16_t ch, uint16_t codec);
int8_t mm_enable_voice(uint16_t ch, uint16_t codec);
// The stage afterwards says what is left of the channel (7 created with
// parameters, 1 created, 12 otherwise), whatever the answer.
int8_t mm_disable_rtp(uint16_t ch);
int8_t mm_enable_foip(uint16_t ch);
int8_t mm_enable_thc_mode(uint16_t ch);
