// Time values of the event world: second/microsecond pairs, their
// arithmetic, the time-stamp text and the one clock the loop reads.
//
// A time value is the host's struct timeval, 64-bit seconds on this host, so
// no computation inside the process wraps in 2038; 32-bit time words exist
// only where a wire format asks for them.
#pragma once

#include <sys/time.h>

#include <cstdint>

// A dated stamp "MMDD_hhmmss_uuuuuu" with its terminator; the undated form
// is shorter.  Buffers handed to skUtilTimeToStr hold this many bytes.
constexpr int SK_TIME_STR_SIZE = 19;

// out = a - b, then microseconds brought back up into 0..999999; returns out.
struct timeval* skUtilTimeSub(struct timeval* out, const struct timeval* a, const struct timeval* b);
// out = a + b, then whole seconds carried out of the microseconds; returns out.
struct timeval* skUtilTimeAdd(struct timeval* out, const struct timeval* a, const struct timeval* b);
// a -= b; returns a.
struct timeval* skUtilTimeSubFrom(struct timeval* a, const struct timeval* b);
// a += b; returns a.
struct timeval* skUtilTimeAddTo(struct timeval* a, const struct timeval* b);

// "MMDD_hhmmss_uuuuuu" (withDate) or "hhmmss_uuuuuu" in local time, written
// into buf (SK_TIME_STR_SIZE bytes, cut there); a null value means now.
char* skUtilTimeToStr(char* buf, const struct timeval* tv, int withDate);

// a later than b: seconds greater, or equal seconds and microseconds greater.
bool skTimevalGreater(const struct timeval* a, const struct timeval* b);

// A number of milliseconds as a time value.
struct timeval skTimeFromMs(uint32_t ms);
// A time value in whole milliseconds (microseconds truncated).
int64_t skTimeToMs(const struct timeval* tv);

// The event world's clock.  Every reading of "now" in the event world goes
// through skTimeNow, so a test can step time by installing its own clock.
using SkTimeClockFn = void (*)(struct timeval* now);
void skTimeNow(struct timeval* now);
// Installs a clock; null puts the wall clock (gettimeofday) back.
void skTimeSetClock(SkTimeClockFn fn);

// Milliseconds of a clock that no setting of the date moves (the system's
// monotonic clock), for waits that a clock set back must not lengthen.
int64_t skTimeMonoMs();
// Installs a monotonic clock for tests; null puts the system's back.
void skTimeSetMonoClock(SkTimeClockFn fn);
