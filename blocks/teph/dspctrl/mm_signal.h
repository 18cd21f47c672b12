// DSP commands that shape a voice channel's RTP payload and its tone and
// signalling events.
#pragma once

#include <cstdint>

// The channel's payload-type map; pt is the dynamic payload type (96 to
// 127, anything else is taken as 101).  0, or -1 on failure.
int8_t mm_voip_ptmng(uint32_t ch, uint8_t pt);
