// Internals shared by the sources of the log writer; other modules use
// ULog.h and ULogNet.h.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ulog/ULog.h"

// Held for the whole of a log call: a thread cancelled meanwhile finishes
// the line and is cancelled at its next cancellation point.  Function traces
// and log streams write from destructors, where a cancel acted upon ends the
// process; elsewhere it would leave a descriptor open or a kept one closed
// under the writer's feet.
class ULogNoCancel {
 public:
  ULogNoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &mBefore); }
  ~ULogNoCancel() { pthread_setcancelstate(mBefore, nullptr); }
  ULogNoCancel(const ULogNoCancel&) = delete;
  ULogNoCancel& operator=(const ULogNoCancel&) = delete;

 private:
  int mBefore = PTHREAD_CANCEL_ENABLE;
};

// Serialises the file stage, the rotation, the kept descriptor and seqNo.
extern std::mutex uLogFileLock;

// Where one line goes, chosen by the caller instead of read from logLev:
// the report of a failed datagram must reach the file even while FILE is
// clear, and must not go back to the network it failed on.
struct ULogDest {
  bool file;
  bool tty;
  int sock;  // -1: no datagram
};

int uLogGenTo(const ULogDest& dest, uint32_t level, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Prints on standard output, only when it is a terminal.
void uLogTty(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats a file name into a buffer of ULOG_NAME_SIZE bytes; 0, with a
// terminal message naming the caller, when it does not fit.
int uLogMakeName(char* buf, const char* who, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Resolves a board path held in a field of `field` bytes into a buffer of
// ULOG_NAME_SIZE bytes; 0 (with a terminal message) when the path is null,
// not terminated within its field or does not fit.  A path named through a
// variable (named: destFile and its history under destNamed) is placed as
// uLogPlaceDest places it.
int uLogResolvePath(const char* path, size_t field, char* buf, const char* who, int named = 0);

// uLogFnHistory of a log file named as destFile is (named: destNamed).
int uLogHistoryOf(const char* logPath, int named);

// rename, where a missing source counts as done; any other failure prints
// failFmt (source, target, error text) on the terminal and returns 0.
int uLogRenameOrReport(const char* from, const char* to, const char* failFmt);

// The terminal message of a failed rename in a rotation (source, target,
// error text).
extern const char ULOG_RENAME_FAIL[];

// Member k of a numbered family of files of stem, into a buffer of
// ULOG_NAME_SIZE bytes; 0 when it does not fit.
using ULogMemberNameFn = int (*)(char* buf, const char* stem, int k);

// Moves every member up by one: for k from top down to first + 1, removes
// member k and renames member k - 1 to it, a missing member being no
// failure.  0 when a name does not fit or a rename fails (ULOG_RENAME_FAIL
// on the terminal).
int uLogShiftUp(const char* stem, int first, int top, ULogMemberNameFn name);

// Rotations of the current log file, which the caller has closed; 1 when
// every step succeeded.
int uLogRotatePieces(const char* file);
int uLogRotateOld(const char* file);

// oldCount (or another count of numbered files) brought into 1..max.
int uLogKeepCount(int count);
