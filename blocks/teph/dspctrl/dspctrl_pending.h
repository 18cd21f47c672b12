// The fax level the fax commands take from the trace settings; until the
// trace configuration carries one, dspctrl_pending.cpp stands in for it.
#pragma once

#include <cstdint>

// The fax level of the trace settings (default 10).
int32_t dspTraceFaxLevel();
