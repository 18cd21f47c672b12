// What arms the temperature watch and the USB check on the block's
// one-second timer service.  Both are off unless a start-up setting turns
// them on: KVR_FAROX_TEMP=1 runs the watch every check_interval seconds,
// KVR_FAROX_USB_SEC=<n> looks for a package on the USB stick every n
// seconds.
#pragma once

#include <cstdint>

// KVR_FAROX_TEMP is "1".
bool faroxTempArmed();
// KVR_FAROX_USB_SEC as a period in seconds; 0 when unset or unusable.
int32_t faroxUsbPeriodSec();

// (Re-)arms the watch with the current check_interval when it is on; 1,
// or 0 when the timer could not be set.
int setTemperatureTimer();
// The watch, and the USB check once; 1 or 0.
int setTimer();
// Forgets the timers (tests; the service they ran on is gone).
void faroxArmReset();
