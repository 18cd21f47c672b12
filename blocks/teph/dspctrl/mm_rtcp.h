// DSP commands that switch RTCP on for a voice channel and ask the DSP for
// channel status and statistics.  The answers are decoded by the response
// reader; these only send.  Each returns 0, or -1 on failure.
#pragma once

#include <cstdint>

// rtcp_flag 7 enables RTCP; any other value sends the plain mode word.
int8_t mm_control_rtcp(uint32_t ch, uint8_t rtcp_flag);
// The report period: the parameter set's RTCP loss check period when it is
// 2 to 10 s, else 5 s.
int8_t mm_granularity_rtcp(uint32_t ch);
int8_t mm_ntp_timestamp_rtcp(uint32_t ch);

int8_t mm_rtcp_query(uint32_t ch);
int8_t mm_vocoder_status(uint32_t ch);
int8_t mm_rtcp_statistics(uint32_t ch);
int8_t mm_voiceinfo_statistics(uint32_t ch);
int8_t mm_ip_statistics(uint32_t ch);
int8_t mm_icmp_statistics(uint32_t ch);
