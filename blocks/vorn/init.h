// The timer service that carries every timer of the block and the chain of
// start-up timers: wait for the peer blocks, start the transmit services,
// check the link with the configuration block, then start the services.
#pragma once

#include <cstdint>

#include "sk/SkPTm.h"

constexpr uint32_t VORN_TIMER_MAX = 100;
constexpr int32_t VORN_TICKS_1S = 100;  // ticks of 10 ms
constexpr int32_t VORN_TICKS_10MS = 1;

// The 10 ms service; null until the first OAMS_nfStartup (or when it could
// not be opened).
extern SkPTmEntity* vornTimer;

// Opens the service and arms the wait for the peer blocks, once for the
// life of the process: a repeated OAMS_nfStartup changes nothing.
void vornStartTimers();

// Every second until the DSP block, the relay block and the supervisor are
// connected; then the transmit services and the link check start.
int32_t cbWaitBlkConnected(SkPTmCbInfo* info);
// Every second a link check until the configuration block acknowledges;
// then the services start.
int32_t cbWaitLinkWithWIRL(SkPTmCbInfo* info);
