// What a simulated unit runs in place of a board's programs, shared by the
// sample unit's layout and the two-unit bench.
#pragma once

// The directories a simulated unit's processes search after its own bin/
// (PATH is "<root>/bin:" and these): the system's, for the tools that work
// on the unit's own files, never the PATH of whoever started the unit (an
// empty element or "." there searches the working directory, and another
// directory could hold a program of the same name that acts on the
// machine).
constexpr const char* SIM_UNIT_SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// A board program of the simulated unit that records its call in
// "/sim/stub.calls" and does nothing else.
constexpr const char* SIM_STUB_TEXT =
    "#!/bin/sh\n"
    "# Stands for a board program in the simulated unit: records the call, does nothing else.\n"
    "echo \"$0 $*\" >> \"${KVR_ROOT:-.}/sim/stub.calls\"\n";
