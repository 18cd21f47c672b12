// The board's service LED, a sysfs LED of the timer trigger: its blink
// tells the start-up phase of the media-gateway block.
#pragma once

#include <cstdint>

// Writes the on and off times (ms) into the LED's delay_on and delay_off
// files, each as the decimal number and a line feed.  1 when both were
// written; 0 after a log line naming the file that could not be.
int tephSvcLedBlink(uint32_t onMs, uint32_t offMs);
