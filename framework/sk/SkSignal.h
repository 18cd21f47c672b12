// What the signal policy needs inside a signal handler.
//
// A fatal signal may interrupt the allocator, a stream or the log writer
// while they hold a lock, so the fatal path takes no lock and allocates
// nothing: texts are built in the caller's buffers, times are broken down
// with a UTC offset taken beforehand, log lines go to the log file with
// open/write/close, and every path is resolved before any signal comes
// (skSigFatalPrepare at installation, skSigFatalRefresh from the loop).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Room for a resolved path of the fatal path; a longer one is left empty.
constexpr size_t SK_SIG_PATH_SIZE = 512;

// A text in a caller's buffer of cap bytes; what does not fit is cut, the
// terminator always fits.  Async-signal-safe.
class SkSafeText {
 public:
  SkSafeText(char* buf, size_t cap);
  SkSafeText& add(const char* text);
  SkSafeText& addChar(char c);
  // Decimal, zero-padded to width digits.
  SkSafeText& addInt(long value, int width = 0);
  const char* text() const { return mBuf; }
  size_t len() const { return mLen; }

 private:
  char* mBuf;
  size_t mCap;
  size_t mLen;
};

// The short name of a signal number; "UNKNOWN" for unnamed ones.
const char* skSignalName(int sigNo);

// The wall clock in local time, by the offset last prepared.
struct SkSafeTime {
  int year, mon, day, hour, min, sec, usec;
};
void skSafeLocalTime(SkSafeTime* t);

// One log line with the writer's prefix, appended to the log file and
// shown on the terminal as the log settings ask (not sent to a network
// collector: its address sits behind the writer's lock).  The caller tests
// the level and category bits.  Async-signal-safe.
void skSafeLog(uint32_t level, const char* text);

// Resolves the paths of the fatal path (critical-error file and its ".old",
// the stack tool: "/usr/bin/pstack" under the board root, else "pstack"
// through PATH) and the log file, and takes the local-time offset.
void skSigFatalPrepare();
// Follows changes of the log file setting and the local-time offset (once
// a minute); the loop calls it every pass.  Nothing before a prepare.
void skSigFatalRefresh();

struct SkSigFatalPaths {
  const char* critLog;     // the board's /tmp/XCRITLOG
  const char* critLogOld;  // critLog with ".old" appended
  const char* stackTool;
};
// Null before the first prepare.
const SkSigFatalPaths* skSigFatalPaths();
