// DSP commands that choose which events the DSP reports on a voice channel
// and how it handles DTMF, and the answer to its payload-type change
// indication.  Each returns 0, or -1 on failure.
#pragma once

#include <cstdint>

// Any nonzero argument switches its indications on.
int8_t mm_tone_indication_control(uint32_t ch, uint8_t dtmf_bEnable, uint8_t fax_detect_enable,
                                  uint8_t cp_tone_enable);
// The call's DTMF transport: 1 and 2 have their own option words, any
// other type sends 0.
int8_t mm_config_dtmf_options(uint32_t ch, uint8_t dtmf_type);
int8_t mm_control_indication(uint32_t ch, uint8_t flag);
int8_t mm_config_dtmf_dettune(uint32_t ch);
int8_t mm_config_dtmf_detpara(uint32_t ch);
int8_t mm_ip_dtmf_control(uint32_t ch);
int8_t mm_ec_dtmf_control(uint32_t ch);
int8_t mm_tone_relay_option(uint32_t ch);
// Goes out without waiting for an answer: the result is the send's.
int8_t mm_ptchng_indication_response(uint32_t ch);
