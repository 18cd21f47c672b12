/*
 * Does the arithmetic on second/microsecond pairs, turns them into text and milliseconds, and
 * reads the wall and monotonic clocks. Both clocks sit behind process-wide function pointers that
 * start at the system's clocks and can be replaced, so whatever reads time through skTimeNow or
 * skTimeMonoMs follows the installed one. The sums and differences bring microseconds back into
 * range, which skTimevalGreater relies on when it compares two values.
 */
#include "sk/SkTime.h"

#include <cstdio>
#include <ctime>

namespace {

void skTimeWallClock(struct timeval* now) { gettimeofday(now, nullptr); }

SkTimeClockFn skTimeClock = skTimeWallClock;

void skTimeSteadyClock(struct timeval* now) {
  struct timespec ts;
  // The starting point of this clock is arbitrary, so its readings are good for differences only,
  // not as dates.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  now->tv_sec = ts.tv_sec;
  now->tv_usec = suseconds_t(ts.tv_nsec / 1000);
}

SkTimeClockFn skTimeMonoClock = skTimeSteadyClock;

}  // namespace

struct timeval* skUtilTimeSub(struct timeval* out, const struct timeval* a, const struct timeval* b) {
  out->tv_sec = a->tv_sec - b->tv_sec;
  out->tv_usec = a->tv_usec - b->tv_usec;
  // Borrows seconds until the microseconds are no longer negative: 5.200000 - 3.700000 gives 2 s
  // and -500000 us, then 1 s and 500000 us. A negative result keeps positive microseconds, so -0.5
  // s is held as -1 s and 500000 us.
  while (out->tv_usec < 0) {
    out->tv_usec += 1000000;
    --out->tv_sec;
  }
  return out;
}

struct timeval* skUtilTimeAdd(struct timeval* out, const struct timeval* a, const struct timeval* b) {
  out->tv_sec = a->tv_sec + b->tv_sec;
  out->tv_usec = a->tv_usec + b->tv_usec;
  while (out->tv_usec > 999999) {
    out->tv_usec -= 1000000;
    ++out->tv_sec;
  }
  return out;
}

struct timeval* skUtilTimeSubFrom(struct timeval* a, const struct timeval* b) {
  struct timeval in = *a;
  return skUtilTimeSub(a, &in, b);
}

struct timeval* skUtilTimeAddTo(struct timeval* a, const struct timeval* b) {
  struct timeval in = *a;
  return skUtilTimeAdd(a, &in, b);
}

char* skUtilTimeToStr(char* buf, const struct timeval* tv, int withDate) {
  struct timeval now;
  if (tv == nullptr) {
    skTimeNow(&now);
    tv = &now;
  }
  time_t secs = tv->tv_sec;
  // localtime rather than its reentrant form: date utilities of the
  // framework read the C library's broken-down result of the last call.
  const struct tm* t = localtime(&secs);
  struct tm zero = {};
  // A time that localtime can't convert is printed from a zeroed record, so the date part reads
  // 0100.
  if (t == nullptr) t = &zero;
  long usec = long(tv->tv_usec);
  // Values out of their ranges make a longer text; it is cut at the buffer.
  int len;
  if (withDate)
    len = snprintf(buf, SK_TIME_STR_SIZE, "%02d%02d_%02d%02d%02d_%06ld", t->tm_mon + 1, t->tm_mday, t->tm_hour,
                   t->tm_min, t->tm_sec, usec);
  else
    len = snprintf(buf, SK_TIME_STR_SIZE, "%02d%02d%02d_%06ld", t->tm_hour, t->tm_min, t->tm_sec, usec);
  if (len < 0) buf[0] = 0;
  return buf;
}

bool skTimevalGreater(const struct timeval* a, const struct timeval* b) {
  return a->tv_sec > b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_usec > b->tv_usec);
}

struct timeval skTimeFromMs(uint32_t ms) {
  struct timeval tv;
  tv.tv_sec = time_t(ms / 1000);
  tv.tv_usec = suseconds_t((ms % 1000) * 1000);
  return tv;
}

int64_t skTimeToMs(const struct timeval* tv) { return int64_t(tv->tv_sec) * 1000 + int64_t(tv->tv_usec) / 1000; }

void skTimeNow(struct timeval* now) { skTimeClock(now); }

void skTimeSetClock(SkTimeClockFn fn) { skTimeClock = fn ? fn : skTimeWallClock; }

int64_t skTimeMonoMs() {
  struct timeval now;
  skTimeMonoClock(&now);
  return skTimeToMs(&now);
}

void skTimeSetMonoClock(SkTimeClockFn fn) { skTimeMonoClock = fn ? fn : skTimeSteadyClock; }
