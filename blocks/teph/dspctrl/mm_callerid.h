// DSP commands of a voice channel's caller number delivery generator and
// its caller ID detector.
#pragma once

#include <cstdint>

// The record's room for a caller ID message (on-hook leads with one byte).
constexpr uint16_t CND_ONHOOK_MAX = 245;
constexpr uint16_t CND_OFFHOOK_MAX = 246;

// All return 0, or -1 on failure (nothing sent when an argument is refused).
// contry_code 0 or 1.
int mm_cnd_set_params(uint32_t ch, uint16_t contry_code);
// msg: len bytes, 1 to CND_ONHOOK_MAX / CND_OFFHOOK_MAX.
int mm_cnd_onhook_gen(uint32_t ch, const uint8_t* msg, uint16_t len);
int mm_cnd_offhook_gen(uint32_t ch, const uint8_t* msg, uint16_t len);
int mm_cnd_stop(uint32_t ch);
int mm_cid_detect_set_params(uint32_t ch, uint16_t contry_code);
// A switch of 1 turns its detector bit on, any other value off.
int mm_cid_detect_control(uint32_t ch, uint16_t first, uint16_t second);
