// The DSP command that gives a voice channel the IPv4 and UDP header
// template of one of its streams; the DSP fills length and checksums.
#pragma once

#include <cstdint>

// remote_ip in host order; flag 1 the RTCP stream, anything else RTP.  The
// source address and type of service come from the DSP parameter set.
// 0, or -1 when the channel is not in the table, the send failed, a
// failure answer came or no answer came in time.
int8_t mm_set_ip_header(uint16_t ch, uint32_t remote_ip, uint16_t remote_port, uint16_t local_port, uint8_t flag);
