// DSP queries for a voice channel's RTP packet statistics (received and
// sent).  The answers are kept per channel by the response reader; these
// only ask.  Each returns 0, or -1 when no answer came.
#pragma once

#include <cstdint>

int8_t mm_voip_packet_rx_statistics(uint32_t ch);
int8_t mm_voip_packet_tx_statistics(uint32_t ch);
