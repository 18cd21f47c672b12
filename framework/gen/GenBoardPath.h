// Board paths under the sandbox root.
//
// Every absolute board path (/GW/..., /tmp/XCRITLOG, /dev/mem, sysfs ...)
// is resolved here.  With KVR_ROOT set (and not empty) the path is placed
// under that directory, so a whole unit runs unprivileged in a sandbox;
// unset, the real path is used.  Relative paths are never moved, nor is a
// path that already lies inside the root (a file named through QK_HOME, which
// a simulated unit points into the sandbox, or a path resolved before).
#pragma once

#include <cstddef>
#include <string>

// Writes the resolved path into buf; returns buf, or null (with the reason
// in genErrText) when the path is null or the result does not fit cap.
const char* genBoardPath(const char* path, char* buf, size_t cap);

// The same, as a string (empty for a null path).
std::string genBoardPathStr(const char* path);
