// Stand-in for the trace settings' fax level until the trace configuration
// carries one.
#include "dspctrl_pending.h"

int32_t dspTraceFaxLevel() { return 10; }
