// The block's start-up flags and counters that the card-message handlers,
// the configuration thread and the start-up sequencer share, and the
// block's own interface record.
//
// The flags are atomic: the configuration thread ends the card-start wait
// when a download completes the parameter sets, while the event loop reads
// them.  The interface record is written by the sequencer on the event loop
// before the first announcement and read on the loop only.
#pragma once

#include <atomic>
#include <cstdint>

#include "adapt/os_adpt.h"

// 1 at start: the block still waits for the card start parameters.
extern std::atomic<int32_t> qevCardStartWait;
// 1 at start; cleared by every start announcement, set when both parameter
// sets are in place.
extern std::atomic<int32_t> qevParaReady;
// One per sequencer pass (about a second).
extern std::atomic<uint32_t> qevSecondsCount;
// The block's own record ("qev"): MAC and IPv4 address of eth0.
extern QevIfRecord qevOwnIf;

int qevCardStartWaitGet();
void qevCardStartWaitSet(int value);
int qevParaReadyGet();
void qevParaReadySet(int value);
