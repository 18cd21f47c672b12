// The printouts of the parameter sets, logged when WIRL delivers a changed
// set so the unit's log shows what the DSP now works with; the debug
// command line shows the same lines to its client.
#pragma once

#include "config/dsp_para.h"

// Takes one printout line (without a line end).
using ShowLineFn = void (*)(void* user, const char* line);

enum ShowForm { SHOW_FOR_LOG, SHOW_FOR_CLIENT };

void showDspInfo(const QevDspPara& p);
void showToneInfo(const QevToneTable& t);
// The same lines to a sink; the two forms differ in the DTMF line only.
void showDspInfoLines(const QevDspPara& p, ShowForm form, ShowLineFn fn, void* user);
void showToneInfoLines(const QevToneTable& t, ShowLineFn fn, void* user);
