// The hardware bring-up after the first OAMS_nfStartup, the timer service
// that carries every timer of the block, and the chain of start-up timers:
// wait for the peer blocks, start the transmit services, check the link
// with the configuration block, send the boot report, then start the LED
// timer and the services.  The one-second board timer runs from the
// bring-up on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sk/SkPTm.h"

constexpr uint32_t VORN_TIMER_MAX = 100;
constexpr int32_t VORN_TICKS_1S = 100;  // ticks of 10 ms
constexpr int32_t VORN_TICKS_50MS = 5;
constexpr int32_t VORN_TICKS_10MS = 1;

constexpr uint8_t BOARD_TYPE_40 = 5;

// The 10 ms service; null until the first OAMS_nfStartup.
extern SkPTmEntity* vornTimer;
// How the service is opened (tests put a failing one in its place).
using VornTimerOpenFn = SkPTmEntity* (*)(SkPTmUnit, uint32_t, uint32_t, uint32_t, int32_t, int32_t, uint32_t);
extern VornTimerOpenFn vornTimerOpen;

// A periodic timer of a line service.
struct VornTimerDef {
  const char* name;
  int32_t ticks;
  SkPTmFn fn;
};
// Sets the timers on the service in order, each with its "Attach OK" line;
// the first one refused ends the run after its CRIT line.  Nothing before
// the service is open.
void vornTimersAttach(const VornTimerDef* defs, size_t count);

// Bring-up and the board and start-up timers, once for the life of the
// process: a repeated OAMS_nfStartup changes nothing.  A timer service that
// cannot be opened ends the program (status 1, start-up failure log).
void vornStartTimers();

// The steps of the bring-up, in order: windows, variables, identity (reset
// cause, versions, board type, port count), board monitors.
void hwBringUp();
void vornVarInit();
// Tests: the process as before its first OAMS_nfStartup.
void vornForgetStart();

// Every second until the DSP block, the relay block and the supervisor are
// connected; then the transmit services and the link check start.
int32_t cbWaitBlkConnected(SkPTmCbInfo* info);
// Every second a link check until the configuration block acknowledges;
// then the boot report, the LED timer and the services.
int32_t cbWaitLinkWithWIRL(SkPTmCbInfo* info);
// The board tick: thermal supervision, power monitor, status bits,
// temperature poll.
int32_t VORNBase1000msTimer(SkPTmCbInfo* info);
