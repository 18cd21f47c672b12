/*
 * Logs the start and end of a scope through objects whose constructor writes the Start line and
 * whose destructor writes the End line. The constructors end up in logStart, which raises the
 * shared depth counter; the destructors lower it again. Both sides ask traceOn first, so a
 * disabled level touches neither log nor counter.
 */
#include "cm/CmFuncTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "ulog/ULog.h"

namespace {

std::atomic<int32_t> nestCount{0};

// The log words are loaded atomically because they can change while threads are tracing; relaxed
// order is enough as nothing else depends on them.
bool traceOn(uint32_t level) {
  return (__atomic_load_n(&uLogCtx.logLev, __ATOMIC_RELAXED) & level) != 0 &&
         (__atomic_load_n(&uLogCtx.procMask, __ATOMIC_RELAXED) & ULOG_CAT_APP) != 0;
}

void logStart(uint32_t level, const char* funcName, const char* srcFile, int32_t line, const char* message) {
  if (!traceOn(level)) return;
  // Taking the depth from fetch_add itself gives two threads starting together different numbers.
  int32_t depth = nestCount.fetch_add(1) + 1;
  if (message == nullptr)
    uLogGen(level, srcFile, line, "(%d) Start %s()", depth, funcName);
  else
    uLogGen(level, srcFile, line, "(%d) Start %s() : %s", depth, funcName, message);
}

void logStartV(uint32_t level, const char* funcName, const char* srcFile, int32_t line, const char* fmt,
               va_list ap) {
  char message[CM_FUNC_TRACE_MSG_SIZE];
  // A null format or a formatting error leaves an empty message, which still logs the colon; only
  // a null message drops it. Formatting happens before logStart tests the level.
  if (fmt == nullptr || vsnprintf(message, sizeof message, fmt, ap) < 0) message[0] = '\0';
  logStart(level, funcName, srcFile, line, message);
}

}  // namespace

int32_t cmFuncTraceDepth() { return nestCount.load(); }

CmFuncTrace::CmFuncTrace(uint32_t level, const char* funcName, const char* srcFile, int32_t line)
    : mLevel(level), mFuncName(funcName), mSrcFile(srcFile), mLine(line) {
  logStart(mLevel, mFuncName, mSrcFile, mLine, nullptr);
}

CmFuncTrace::CmFuncTrace(const char* funcName, const char* srcFile, int32_t line)
    : CmFuncTrace(CM_FUNC_TRACE_DEFAULT_LEVEL, funcName, srcFile, line) {}

CmFuncTrace::CmFuncTrace(uint32_t level, const char* funcName, const char* srcFile, int32_t line, const char* fmt,
                         ...)
    : mLevel(level), mFuncName(funcName), mSrcFile(srcFile), mLine(line) {
  // Variable arguments cannot be passed on to another variadic constructor, so this one does not
  // delegate and hands a va_list to logStartV.
  va_list ap;
  va_start(ap, fmt);
  logStartV(mLevel, mFuncName, mSrcFile, mLine, fmt, ap);
  va_end(ap);
}

CmFuncTrace::CmFuncTrace(const char* funcName, const char* srcFile, int32_t line, const char* fmt, ...)
    : mLevel(CM_FUNC_TRACE_DEFAULT_LEVEL), mFuncName(funcName), mSrcFile(srcFile), mLine(line) {
  va_list ap;
  va_start(ap, fmt);
  logStartV(mLevel, mFuncName, mSrcFile, mLine, fmt, ap);
  va_end(ap);
}

CmFuncTrace::~CmFuncTrace() {
  if (!traceOn(mLevel)) return;
  // Logged before the decrement, so that End shows the same depth as its Start if no other thread
  // changed the counter.
  uLogGen(mLevel, mSrcFile, mLine, "(%d) End %s()", nestCount.load(), mFuncName);
  nestCount.fetch_sub(1);
}

CmFuncTimer::CmFuncTimer(uint32_t level, const char* funcName, const char* srcFile, int32_t line)
    : mLevel(level), mFuncName(funcName), mSrcFile(srcFile), mLine(line), mStart(), mEnd() {
  // Taken before the Start line is written, so the cost of that line is part of the measured time.
  gettimeofday(&mStart, nullptr);
  logStart(mLevel, mFuncName, mSrcFile, mLine, nullptr);
}

CmFuncTimer::CmFuncTimer(const char* funcName, const char* srcFile, int32_t line)
    : CmFuncTimer(CM_FUNC_TRACE_DEFAULT_LEVEL, funcName, srcFile, line) {}

CmFuncTimer::~CmFuncTimer() {
  gettimeofday(&mEnd, nullptr);
  if (!traceOn(mLevel)) return;
  int64_t elapsed = (int64_t(mEnd.tv_sec) - mStart.tv_sec) * 1000000 + (int64_t(mEnd.tv_usec) - mStart.tv_usec);
  // Division truncates towards zero: -300000 gives 0 and -300000, corrected below to -1 and
  // 700000.
  int64_t sec = elapsed / 1000000, usec = elapsed % 1000000;
  if (usec < 0) {  // the clock was set back: keep the microseconds in 0..999999
    usec += 1000000;
    --sec;
  }
  uLogGen(mLevel, mSrcFile, mLine, "(%d) End %s(), ProcessTime[%d.%06d]", nestCount.load(), mFuncName,
          static_cast<int>(sec), static_cast<int>(usec));
  nestCount.fetch_sub(1);
}
