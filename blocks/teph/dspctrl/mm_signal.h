// DSP commands that shape a voice channel's RTP payload and its tone and
// signalling events.  Each returns 0, or -1 when the channel is not in the
// table, the send failed, a failure answer came or no answer came in time.
#pragma once

#include <cstdint>

// The channel's payload-type map; pt is the dynamic payload type (96 to
// 127, anything else is taken as 101).
int8_t mm_voip_ptmng(uint32_t ch, uint8_t pt);
// A random initial RTP sequence number, 0 to 32766.
int8_t mm_set_rtp_tx_seqnum(uint32_t ch);
// How RFC 2833 events received from the network are played.
int8_t mm_config_rfc2833_tone_play(uint32_t ch);
// Non-tone voice detection with the process-wide thresholds; enable 0
// switches it off.
int8_t mm_voip_ntenergy(uint32_t ch, uint8_t enable);
int8_t mm_enable_signaling(uint32_t ch);
// Voice/silence detection; the DSP takes 4 x time, kept within 2..1020.
int8_t mm_voip_voisidet(uint32_t ch, uint8_t enable, uint16_t time);
int8_t mm_set_contry_code(uint32_t ch, uint16_t code);
// A single payload-type pair, for sending and as receive-side override.
int8_t mm_voip_ptset(uint32_t ch, uint16_t a, uint16_t b);
int8_t mm_voip_ptsetrxovr(uint32_t ch, uint16_t a, uint16_t b);
