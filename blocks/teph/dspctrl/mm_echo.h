// DSP commands of a voice channel's line echo canceller and the digital
// gains of its voice path.  Each returns 0, or -1 when the channel is not
// in the table, the send failed, a failure answer came or no answer came
// in time.
#pragma once

#include <cstdint>

struct QevDspPara;

// echo_flag 1 switches the canceller on with the tail length and NLP tune
// of the DSP parameter set; voice_mode 0 when the pass-through auto-switch
// is on.
int8_t mm_enable_echo_cancelor(uint16_t ch, uint8_t echo_flag, uint8_t voice_mode);
// The same from a given parameter set, for a caller that sends several
// commands from one snapshot.
int8_t mmEnableEchoCancelorFrom(uint32_t ch, uint8_t echo_flag, uint8_t voice_mode, const QevDspPara& para);
int8_t mm_ec_control(uint16_t ch, uint8_t sdf_epcd_en, uint8_t fast_convergence);
// Gain settings 18..38, 32 the neutral one; a setting outside takes the
// nearest end.  The output volume travels first.
int8_t mm_set_dgain(uint16_t ch, uint16_t inGain, uint16_t outVol);
int8_t mm_set_EC_dgain(uint16_t ch, uint16_t gain);

// The DSP value of a gain setting: (setting - 32) x 10 within -140..60.
int16_t dspGainValue(uint16_t setting);
