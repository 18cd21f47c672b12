#ifndef KVR_GEN_FILE_MODE_H
#define KVR_GEN_FILE_MODE_H
// Files of the unit steer it (configuration, priorities, log levels) or
// record what it did (logs, records): other users of the machine may read
// them but never write them.  Created files get GEN_FILE_MODE whatever the
// process's file-creation mask, rewrites drop the group and other write
// bits of the file they replace.
#include <sys/types.h>

#include <cstdio>

constexpr mode_t GEN_FILE_MODE = 0644;
// The mask a process of the unit runs with: no write for group and others.
constexpr mode_t GEN_UMASK = 022;

// open with GEN_FILE_MODE for a created file; an existing file of this
// process's user that group or others may write loses those bits, so a
// file left open to them (by an earlier run or another mask) is closed to
// them before the unit writes to it again.  -1 on failure (errno set).
// Async-signal-safe.
int genOpen(const char* path, int flags);
// fopen with GEN_FILE_MODE for a created file.  `how` is "r", "w" or "a",
// optionally with "+" and "e" (close on exec); null on failure (errno set).
// An existing file is narrowed as by genOpen.
FILE* genFopen(const char* path, const char* how);
// The mode a rewritten file gets: that of the file it replaces, without
// write for group and others.
mode_t genKeptMode(mode_t old);
// Adds GEN_UMASK to the process's file-creation mask (async-signal-safe).
void genNarrowUmask();

#endif
