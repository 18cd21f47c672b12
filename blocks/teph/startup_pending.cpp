// Stand-in for the SRTP data set-up until the SRTP key handling exists.
#include "startup_pending.h"

int QevInitSrtpData(int) { return 0; }
