// DSP commands of the dual-filter echo canceller and the automatic gain
// control, and the pass-through switch that moves a channel's jitter
// buffer and echo canceller between voice and voice-band data.  Each
// returns 0, or -1 on failure.
#pragma once

#include <atomic>
#include <cstdint>

struct QevDspPara;


// nlp 0 switches the non-linear processor off.
int8_t mm_enable_dual_echo_cancelor(uint32_t ch, uint8_t nlp);
int8_t mm_dual_echo_tuning(uint32_t ch);
// mode 1 selects the second control value.
int8_t mm_set_agc(uint32_t ch, uint16_t mode);

// enable nonzero: the channel goes to pass-through (jitter buffer 0, 0, 0,
// non-linear processor off); 0: back to voice (the set's jitter limits,
// processor on).  mode is accepted and not used.  Stops at the first
// failing command.
int8_t mm_set_passthru_autoswitch(uint32_t ch, uint8_t enable, uint8_t mode);
