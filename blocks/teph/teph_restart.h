// The block's ways out when start-up cannot go on: a board reboot, or the
// end of the process with the soft-reset marker that tells the board the
// media processor needs a reset; and the media processor's core dump taken
// before a reboot.
#pragma once

#include <cstdint>

constexpr const char* TEPH_SOFT_RESET_MARKER = "/tmp/msp_soft_reset";
constexpr const char* TEPH_MSP_CORE = "/GW/log/mspcore";

// Flag 1 (its low byte): "reboot" is run and the call returns.  Any other
// value: the marker is created and the process ends with status 1 (the
// supervisor starts the block again).
void tephRestart(uint32_t rebootFlag);
// Removes the earlier dumps (files named mspcore* in /GW/log) and has
// "msp-control" write a new one; the program's exit status, or -1.
int tephMspCoreDump();
// Creates the marker (a symlink in its place is refused); 1 or 0.
int tephSoftResetMark();
// The end of the process; tests replace it to stay alive.
extern void (*tephExit)(int status);
