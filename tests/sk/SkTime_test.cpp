/*
 * Checks timeval arithmetic, comparison, conversion to and from milliseconds, and time stamp
 * texts. Results are compared field by field, so a microsecond part that was not carried or
 * borrowed shows even when the total is right. Stamps are built from local times, which keeps the
 * expected texts the same in any time zone. One test installs its own clock and has to take it out
 * again, since the clock is shared by the whole process.
 */
#include "sk/SkTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

struct TimeCase {
  struct timeval a, b, sum, diff;
};

TEST(SkTime, ArithmeticCarriesAndBorrowsMicroseconds) {
  // Microseconds stay within 0 to 999999 and the sign is carried by the seconds. For example 1.6 s
  // + 0.5 s gives 1100000 us, which becomes {2, 100000}, and 0 minus 1 us becomes {-1, 999999}.
  const TimeCase cases[] = {
      {{5, 100}, {3, 200}, {8, 300}, {1, 999900}},
      {{1, 600000}, {0, 500000}, {2, 100000}, {1, 100000}},
      {{0, 0}, {0, 1}, {0, 1}, {-1, 999999}},
      // Seconds past 2038 do not wrap inside the process.
      {{4000000000LL, 999999}, {1, 1}, {4000000002LL, 0}, {3999999999LL, 999998}},
  };
  for (const TimeCase& c : cases) {
    struct timeval out;
    skUtilTimeAdd(&out, &c.a, &c.b);
    EXPECT_EQ(c.sum.tv_sec, out.tv_sec);
    EXPECT_EQ(c.sum.tv_usec, out.tv_usec);
    skUtilTimeSub(&out, &c.a, &c.b);
    EXPECT_EQ(c.diff.tv_sec, out.tv_sec);
    EXPECT_EQ(c.diff.tv_usec, out.tv_usec);

    struct timeval acc = c.a;
    // The in-place forms return their first argument, so calls can be nested.
    EXPECT_EQ(&acc, skUtilTimeAddTo(&acc, &c.b));
    EXPECT_EQ(c.sum.tv_sec, acc.tv_sec);
    EXPECT_EQ(c.sum.tv_usec, acc.tv_usec);
    acc = c.a;
    EXPECT_EQ(&acc, skUtilTimeSubFrom(&acc, &c.b));
    EXPECT_EQ(c.diff.tv_sec, acc.tv_sec);
    EXPECT_EQ(c.diff.tv_usec, acc.tv_usec);
  }
}

TEST(SkTime, GreaterComparesSecondsThenMicroseconds) {
  // b is greater than c although its microseconds are smaller, because the seconds decide first.
  // Equal values are not greater.
  struct timeval a = {5, 10}, b = {5, 9}, c = {4, 999999}, d = {-1, 0};
  EXPECT_TRUE(skTimevalGreater(&a, &b));
  EXPECT_FALSE(skTimevalGreater(&b, &a));
  EXPECT_FALSE(skTimevalGreater(&a, &a));
  EXPECT_TRUE(skTimevalGreater(&b, &c));
  EXPECT_TRUE(skTimevalGreater(&c, &d));
}

TEST(SkTime, MillisecondConversions) {
  struct timeval tv = skTimeFromMs(3001);
  EXPECT_EQ(3, tv.tv_sec);
  EXPECT_EQ(1000, tv.tv_usec);
  // The largest 32-bit value: 4294967 s and 295 ms. The way back cuts off instead of rounding, so
  // 345999 us counts as 345 ms.
  tv = skTimeFromMs(4294967295u);
  EXPECT_EQ(4294967, tv.tv_sec);
  EXPECT_EQ(295000, tv.tv_usec);
  struct timeval v = {12, 345999};
  EXPECT_EQ(12345, skTimeToMs(&v));
}

// mktime() reads the fields as local time, and -1 lets it work out daylight saving itself. The
// year is fixed because the stamp does not show it.
time_t localTime(int mon, int day, int h, int m, int s) {
  struct tm t = {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(SkTime, TimeStampTexts) {
  struct timeval tv = {localTime(3, 3, 14, 5, 9), 42};
  char buf[SK_TIME_STR_SIZE];
  EXPECT_STREQ("0303_140509_000042", skUtilTimeToStr(buf, &tv, 1));
  EXPECT_STREQ("140509_000042", skUtilTimeToStr(buf, &tv, 0));
}

struct timeval fixedNow;
void fixedClock(struct timeval* now) { *now = fixedNow; }

TEST(SkTime, NullValueReadsTheInstalledClock) {
  fixedNow = {localTime(12, 31, 23, 59, 58), 999999};
  skTimeSetClock(fixedClock);
  char buf[SK_TIME_STR_SIZE];
  EXPECT_STREQ("1231_235958_999999", skUtilTimeToStr(buf, nullptr, 1));
  struct timeval now;
  skTimeNow(&now);
  EXPECT_EQ(fixedNow.tv_sec, now.tv_sec);
  // Null brings back the wall clock. Without this, later tests would still read fixedNow.
  skTimeSetClock(nullptr);
  skTimeNow(&now);
  EXPECT_NEAR(double(time(nullptr)), double(now.tv_sec), 2.0);  // the wall clock again
  // Undated form with the wall clock: six digits, underscore, six digits.
  skUtilTimeToStr(buf, nullptr, 0);
  ASSERT_EQ(13u, strlen(buf));
  EXPECT_EQ('_', buf[6]);
}

TEST(SkTime, OutOfRangeMicrosecondsAreCutAtTheBuffer) {
  // This microsecond value needs ten characters where the stamp has room planned for six. The text
  // must be cut to fit with its terminator, and the eight '#' bytes behind the limit show any
  // overrun.
  struct timeval tv = {localTime(1, 1, 0, 0, 0), -123456789};
  char buf[SK_TIME_STR_SIZE + 8];
  memset(buf, '#', sizeof buf);
  skUtilTimeToStr(buf, &tv, 1);
  EXPECT_EQ(size_t(SK_TIME_STR_SIZE - 1), strlen(buf));
  for (size_t i = SK_TIME_STR_SIZE; i < sizeof buf; ++i) EXPECT_EQ('#', buf[i]);
}

}  // namespace
