// Channel services that the start-up path calls and that belong to the
// channel primitives and SRTP handling.  startup_pending.cpp holds
// stand-ins until those land.
#pragma once

#include <cstdint>

// The channel's parameter set (echo canceller control and enable); on
// success set_parameter_exist is 2.  0 or -1.
int MGCPmgr_device_paraset(uint16_t ch);
// The SRTP data of the channels; negative on failure.
int QevInitSrtpData(int channels);
