// Record files of the simulation (what a fake peer or the board model did,
// one line per event): appended to by several processes at once and kept
// to a size, so that a unit left running does not fill its disk.
//
// A line goes to the end of the file in one write (O_APPEND).  Once the file
// has reached its limit, the next writer moves it to "<path>.1" (replacing
// the older piece) and starts the file anew: at most the limit plus one
// line, twice, stays on disk.  The limit is the environment variable
// KVR_RECORD_MAX_BYTES (bytes; 0 keeps every line), default
// GEN_RECORD_MAX_DEFAULT.
#pragma once

#include <cstddef>

constexpr long GEN_RECORD_MAX_DEFAULT = 8L * 1024 * 1024;

// Appends len bytes (a whole line, its newline included).  1, or 0 with the
// reason in genErrText.
int genRecordAppend(const char* path, const char* text, size_t len);

// The limit in force: KVR_RECORD_MAX_BYTES, else the default.
long genRecordMax();
