// Board paths under the sandbox root.
//
// Every absolute board path (/GW/..., /tmp/XCRITLOG, /dev/mem, sysfs ...)
// is resolved here.  With KVR_ROOT set (and not empty) the path is placed
// under that directory, so a whole unit runs unprivileged in a sandbox;
// unset, the real path is used.  Relative paths are never moved.  A board
// path is placed under the root whatever its text: with KVR_ROOT=/mnt the
// board's /mnt/nand1/log is /mnt/mnt/nand1/log, never the machine's
// /mnt/nand1/log.
#pragma once

#include <cstddef>
#include <string>

// The longest sandbox root (bytes of KVR_ROOT, without a trailing slash)
// with which every board path a unit's programs use still fits the buffer
// it goes into.  The log writer's file names bound it: they are held in
// ULOG_NAME_SIZE (256) bytes with the terminator, and the longest one a
// block of the unit writes is the archive of its log with the most
// generations the settings allow, <root>/GW/log/GFAROX0.log.old.1000.tar,
// 32 bytes past the root (a compressed piece, <root>/GW/log/GFAROX.log.
// 9999999.gz, takes 29, the history's old copy 30).  The other buffers
// leave more room: the supervisor's command line of a block (512 bytes,
// "<root>/bin/FAKEPEER 0 EHEDU+GFAROX "), the program path a block keeps
// for its stack traces (256 bytes, "<root>/bin/FAKEPEER"), the crash record
// and stack tool paths (512).  The run scripts refuse a longer root
// (scripts/root-max.sh states the same number), and a block's log opening
// refuses one (genRootFits).
constexpr size_t GEN_ROOT_MAX = 223;

// Writes the resolved path into buf; returns buf, or null (with the reason
// in genErrText) when the path is null or the result does not fit cap.
const char* genBoardPath(const char* path, char* buf, size_t cap);

// The same, as a string (empty for a null path).
std::string genBoardPathStr(const char* path);

// A path of the machine that is meant to lie inside the root, such as a
// log file a setting names through QK_HOME (which a simulated unit points
// into the root): left as it is when it already lies there, placed under
// the root like a board path when not.  Only for such values: a board path
// whose text begins like the root goes through genBoardPath.
const char* genRootedPath(const char* path, char* buf, size_t cap);

// 1 when KVR_ROOT is unset, empty or at most GEN_ROOT_MAX bytes long; else
// 0 with the reason in genErrText.
int genRootFits();
