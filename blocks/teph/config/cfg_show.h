// The printouts of the parameter sets, logged when WIRL delivers a changed
// set so the unit's log shows what the DSP now works with.
#pragma once

#include "config/dsp_para.h"

void showDspInfo(const QevDspPara& p);
void showToneInfo(const QevToneTable& t);
