// T.38 fax on a channel, on the channel's media thread: FAX_START replaces
// the voice channel on the DSP by a fax channel towards the peer, FAX_END
// restores the voice channel and RTP.  A failed
// DSP step ends in the control-fail path; a missing peer only stops.
#pragma once

#include <cstdint>

void FaxStartMsg(const uint8_t* rec);
void FaxStopMsg(const uint8_t* rec);
