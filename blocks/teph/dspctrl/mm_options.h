// DSP commands that tell a voice channel how to packetise voice and how to
// size its receive jitter buffer.  Each returns 0, or -1 when the channel
// is not in the table, the send failed, a failure answer came or no answer
// came in time.
#pragma once

#include <cstdint>

struct QevDspPara;

// voip_type 0 voice, 1 the fax pass-through profile (20 ms, no silence
// suppression), 3 the fixed 60-ms profile.  Law, silence suppression and
// the voice flag come from the DSP parameter set, codec and frame count
// from the channel's call record.
int8_t mm_set_voice_options(uint16_t ch, uint8_t bEnablePktGen, uint8_t bEnablePktRcv, uint8_t voip_type);
// Jitter-buffer bounds; the adaptation period and delete length come from
// the DSP parameter set.
int8_t mm_set_rpph_params(uint16_t ch, uint8_t ucLpwInit, uint8_t ucLpwMin, uint8_t ucLpwMax);
// The same from a given parameter set, for a caller that sends several
// commands from one snapshot.
int8_t mmSetRpphParamsFrom(uint32_t ch, uint8_t ucLpwInit, uint8_t ucLpwMin, uint8_t ucLpwMax,
                           const QevDspPara& para);
