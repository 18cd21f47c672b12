// Scope objects that log a function's start and end with the nesting depth
// of traced functions in the process: "(%d) Start %s()" when made and
// "(%d) End %s()" when the scope ends.  CmFuncTimer also logs the wall-clock
// time in between.
//
// Both lines are written, and the depth changed, only when the object's
// level is set in logLev and the APP category in procMask; the test is made
// again at the end, so a change of the log words in between can leave a
// Start without an End or the reverse.  The depth is one atomic counter
// shared by all threads.
#pragma once

#include <sys/time.h>

#include <cstdint>

constexpr uint32_t CM_FUNC_TRACE_DEFAULT_LEVEL = 0x80000;  // DEB3
constexpr int CM_FUNC_TRACE_MSG_SIZE = 1024;

// The current nesting depth.
int32_t cmFuncTraceDepth();

// The names are not copied: they must outlive the object (callers pass
// literals).
class CmFuncTrace {
 public:
  CmFuncTrace(uint32_t level, const char* funcName, const char* srcFile, int32_t line);
  CmFuncTrace(const char* funcName, const char* srcFile, int32_t line);
  // The message is cut to CM_FUNC_TRACE_MSG_SIZE - 1 characters.
  CmFuncTrace(uint32_t level, const char* funcName, const char* srcFile, int32_t line, const char* fmt, ...)
      __attribute__((format(printf, 6, 7)));
  CmFuncTrace(const char* funcName, const char* srcFile, int32_t line, const char* fmt, ...)
      __attribute__((format(printf, 5, 6)));
  ~CmFuncTrace();
  CmFuncTrace(const CmFuncTrace&) = delete;
  CmFuncTrace& operator=(const CmFuncTrace&) = delete;

 private:
  uint32_t mLevel;
  const char* mFuncName;
  const char* mSrcFile;
  int32_t mLine;
};

class CmFuncTimer {
 public:
  CmFuncTimer(uint32_t level, const char* funcName, const char* srcFile, int32_t line);
  CmFuncTimer(const char* funcName, const char* srcFile, int32_t line);
  ~CmFuncTimer();
  CmFuncTimer(const CmFuncTimer&) = delete;
  CmFuncTimer& operator=(const CmFuncTimer&) = delete;

 private:
  uint32_t mLevel;
  const char* mFuncName;
  const char* mSrcFile;
  int32_t mLine;
  struct timeval mStart;
  struct timeval mEnd;
};
