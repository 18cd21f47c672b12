// DSP commands that play call-progress tones and DTMF digits towards the
// line and send a named telephony event towards the network.  Each returns
// 0, or -1 on failure; where nothing has to be sent the result is 0.
#pragma once

#include <cstdint>

constexpr uint8_t MM_TONE_OFF = 6;
constexpr uint8_t MM_TONE_ON = 7;
// A generation record holds at most this many segments.
constexpr int MM_TONE_SEGMENTS_MAX = 14;
constexpr uint8_t MM_DTMF_CODE_MAX = 15;

// msg_id MM_TONE_ON plays entry tone_no (0..11) of the tone table, MM_TONE_OFF
// stops the tone.  A channel in THC mode plays no tone of tone_type 0.
int8_t mm_tone_generation(uint32_t ch, uint8_t msg_id, uint8_t tone_no, uint8_t tone_type);
// One segment per digit code (0..15, at most 14 digits); -1 and nothing
// sent for a code or a count outside those.
int8_t mm_dtmf_generation(uint32_t ch, const uint8_t* digits, uint8_t digit_cnt);
// As mm_dtmf_generation with both levels of every digit at level.
int8_t mm_test_dtmf_generation(uint32_t ch, const uint8_t* digits, uint8_t digit_cnt, uint16_t level);
// The named telephony event the network side is told of.
int8_t mm_voip_sendnte(uint32_t ch);
// mm_voip_sendnte with its failure logged.
void nte_ind_msg(uint32_t ch);
