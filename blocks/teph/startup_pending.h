// The SRTP data the start-up path sets up; startup_pending.cpp stands in
// until the SRTP key handling lands.
#pragma once

#include <cstdint>

#include "mgcpmgr/mgcp_chan.h"

// The SRTP data of the channels; negative on failure.
int QevInitSrtpData(int channels);
