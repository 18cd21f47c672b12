// The line service's timers on the block's 10 ms timer service, attached
// once the configuration block acknowledged the link: software hook
// detection every 10 ms; slot service, ring, message-waiting and
// call-waiting cadences every 50 ms; the chip fault check every second.
#pragma once

#include <cstdint>

#include "sk/SkPTm.h"

void sliTimerStart();
int32_t Sli10msTimer(SkPTmCbInfo* info);
int32_t Sli50msTimer(SkPTmCbInfo* info);
int32_t Sli1000msTimer(SkPTmCbInfo* info);
