// The RTCP receipt check: once a second it ages each active channel's
// count of seconds since its last RTCP report, which the reader restarts
// at every report, and logs a channel whose reports stopped for more than
// 30 seconds.
#pragma once

#include <atomic>
#include <cstdint>

// Age above which a channel is reported (the count starts at 1 with each
// report, so the report comes 31 passes after the last one).
constexpr uint16_t RTCP_RX_TIMEOUT = 30;

// The pause between two passes; tests shorten it.
extern std::atomic<int> rtcpCheckPeriodMs;

// Set: the thread ends after its current pass (tests end it this way
// rather than by cancellation).
extern std::atomic<int> rtcpCheckStop;
// The thread body; returns only when told to stop.
void* RTCP_pkt_check(void*);
// One pass over the voice channels.
void rtcpCheckPass();
// The reader's side: a report arrived on channel ch.
void rtcpRxRestart(int ch);
uint16_t rtcpRxCounter(int ch);
void rtcpRxCounterSet(int ch, uint16_t value);
// Queues a channel-stop request for the configuration task; nothing in the
// block calls it.
void RTCP_channel_stop(int ch);
