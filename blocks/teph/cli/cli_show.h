// The tables the debug command line shows: the channel table, the table of
// calls and the parameter sets.  Each channel's row is read once, as one
// copy, and formatted from that copy into the caller's line buffer, so a
// row never mixes fields read at different moments of a call.
#pragma once

#include <cstddef>

#include "config/cfg_show.h"
#include "mgcpmgr/call_info.h"

constexpr size_t CLI_LINE_SIZE = 1024;

// A copy of channel ch's record (ch within the table).
void cliRowSnapshot(int ch, QevCallInfo* out);

// The channel table's row of a record copy, without a line end.
const char* cliChanRowFormat(int ch, const QevCallInfo& row, int keepGoing, char* buf, size_t size);
// The call table's row of a record copy; pcmType decides the name of codec 0.
const char* cliCallRowFormat(int ch, const QevCallInfo& row, int pcmType, char* buf, size_t size);
// The codec's name ("G.711U" / "G.711A" for 0 by the PCM law), "-" when unknown.
const char* cliCodecName(int codec, int pcmType);

// The whole tables, line by line; the call table returns its row count.
void cliChanTableShow(ShowLineFn fn, void* user);
int cliCallTableShow(ShowLineFn fn, void* user);
// The DSP parameter set, an empty line and the tone table, from one
// snapshot of the configuration.
void cliDspInfoShow(ShowLineFn fn, void* user);
