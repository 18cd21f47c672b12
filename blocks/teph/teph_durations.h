// The waits of the start-up sequencer, as settings: a board runs with the
// defaults, a simulated unit or a test shortens them through the
// environment, read once when the block's timers start.
//
//   KVR_TEPH_START_TICKS  main-timer ticks (100 ms) before the interface is
//                         first read (default 100, about 10 s)
//   KVR_TEPH_PASS_TICKS   main-timer ticks between sequencer passes (default
//                         10, one second); resends and retries count passes
//   KVR_TEPH_IFNAME       the interface the unit's address is read from
//                         (default "eth0")
#pragma once

#include <cstdint>

constexpr int TEPH_IFNAME_MAX = 8;  // as the interface record holds

struct TephDurations {
  uint32_t startTicks;
  uint32_t passTicks;
  char ifName[TEPH_IFNAME_MAX + 1];
};

extern TephDurations tephDur;

// The defaults, then what the environment sets; a value that is not a
// positive number (or an interface name too long) is ignored with a line.
void tephDurationsLoad();
