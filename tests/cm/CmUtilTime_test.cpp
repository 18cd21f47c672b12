/*
 * Checks the date and time helpers: digit tests, formatting in every layout, comparison with the
 * current day and time, and validation of typed dates and times. The current moment comes from
 * SkWorld::sNow and the local zone from a TestTz object, so results can be stated as fixed texts.
 * Several helpers return 0 both for a plain "no" and for unusable input, and the log lines then
 * show which it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "cm/CmUtilTime.h"
#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "support/TestTz.h"

namespace {

// Local time is UTC unless a test says otherwise; now is 1 May 2024,
// 10:15:00.
class TimeTextTest : public testing::Test {
 protected:
  TimeTextTest() { setNow(2024, 5, 1, 10, 15, 0); }
  // Takes UTC, not local time, so a test that selects another zone has to allow for its offset.
  void setNow(int y, int mo, int d, int h, int mi, int s) {
    SkWorld::sNow.tv_sec = testUtcSeconds(y, mo, d, h, mi, s);
    SkWorld::sNow.tv_usec = 0;
  }

  TestTz tz_{"UTC0"};
  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

// Fills the six fields the layouts use; tm counts years from 1900 and months from 0. The others,
// such as the weekday, stay 0 and are not worked out from the date.
struct tm brokenDown(int y, int mo, int d, int h, int mi, int s) {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

}  // namespace

TEST_F(TimeTextTest, DigitStringChecks) {
  // Each check accepts more than the one before: digits, then also # and *, then also p and P. An
  // empty text passes all three, so callers that need a value must check the length themselves;
  // null passes none.
  const struct {
    const char* text;
    int onlyDigit, digit, digitOrPause;
  } cases[] = {
      {"0123456789", 1, 1, 1}, {"12#*", 0, 1, 1}, {"1p2P3", 0, 0, 1}, {"", 1, 1, 1},
      {"12a", 0, 0, 0},        {"1 2", 0, 0, 0},  {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(c.onlyDigit, cmUtilStrIsOnlyDigit(c.text));
    EXPECT_EQ(c.digit, cmUtilStrIsDigit(c.text));
    EXPECT_EQ(c.digitOrPause, cmUtilStrIsDigitOrPause(c.text));
  }
  EXPECT_TRUE(log_.hasLineEndingWith("<cmUtilStrIsOnlyDigit()> 12#* is not digit"));
}

TEST_F(TimeTextTest, EveryLayoutKindAndStyle) {
  const struct tm t = brokenDown(2024, 3, 5, 7, 8, 9);
  // Rows are kinds and columns are styles. Style 0 has no separators, 1 and 2 use one sign for
  // date and time, and 3 and 4 put colons in the time. Where a kind has no minutes, as in row 2,
  // styles 1 and 3 look the same.
  const char* const expected[9][5] = {
      {"20240305070809", "2024/03/05 07/08/09", "2024-03-05 07-08-09", "2024/03/05 07:08:09", "2024-03-05 07:08:09"},
      {"202403050708", "2024/03/05 07/08", "2024-03-05 07-08", "2024/03/05 07:08", "2024-03-05 07:08"},
      {"2024030507", "2024/03/05 07", "2024-03-05 07", "2024/03/05 07", "2024-03-05 07"},
      {"0305070809", "03/05 07/08/09", "03-05 07-08-09", "03/05 07:08:09", "03-05 07:08:09"},
      {"03050708", "03/05 07/08", "03-05 07-08", "03/05 07:08", "03-05 07:08"},
      {"0305", "03/05", "03-05", "03/05", "03-05"},
      {"070809", "07/08/09", "07-08-09", "07:08:09", "07:08:09"},
      {"0708", "07/08", "07-08", "07:08", "07:08"},
      {"0305070809.", "03/05 07/08/09.", "03-05 07-08-09.", "03/05 07:08:09.", "03-05 07:08:09."},
  };
  // The limits come from the header, so a new kind or style also needs a row or column above, or
  // the loop reads past the table.
  for (int kind = 0; kind <= CM_TIME_KIND_MAX; ++kind) {
    for (int style = 0; style <= CM_TIME_STYLE_MAX; ++style) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " style " << style);
      // Kind 8 needs the full size: 15 characters up to the dot, 6 digits and the terminator make
      // 22.
      char out[CM_TIME_STR_SIZE] = "";
      cmUtilTimeToStr(&t, out, kind, style);
      if (kind == 8) {
        // The wall clock's microseconds follow the dot.
        std::string text(out);
        EXPECT_EQ(expected[kind][style], text.substr(0, text.size() - 6));
        // The digits differ on every run because they do not come from the loop clock, so only
        // their form can be checked.
        EXPECT_TRUE(std::regex_match(text.substr(text.size() - 6), std::regex("[0-9]{6}"))) << text;
      } else {
        EXPECT_STREQ(expected[kind][style], out);
      }
    }
  }
}

TEST_F(TimeTextTest, LayoutOutOfRangeLeavesTheBufferAndLongFieldsAreCut) {
  const struct tm t = brokenDown(2024, 3, 5, 7, 8, 9);
  // One step beyond either end of each range; the old text must stay, since the function returns
  // nothing that would report the refusal.
  const struct {
    int kind, style;
  } refused[] = {{9, 0}, {-1, 0}, {0, 5}, {0, -1}};
  for (const auto& r : refused) {
    char out[CM_TIME_STR_SIZE] = "unchanged";
    cmUtilTimeToStr(&t, out, r.kind, r.style);
    EXPECT_STREQ("unchanged", out);
  }
  // A year of ten digits would run past the 22 bytes the caller holds.
  char guarded[CM_TIME_STR_SIZE + 8];
  memset(guarded, 'G', sizeof guarded);
  const struct tm far = brokenDown(2000000000, 3, 5, 7, 8, 9);
  // The full text would be 25 characters, so it has to be cut to 21 with the terminator in the
  // last byte.
  cmUtilTimeToStr(&far, guarded, 0, 4);
  EXPECT_EQ(size_t(CM_TIME_STR_SIZE - 1), strlen(guarded));
  // The first byte behind the buffer still holds the fill, so the cut happened before writing and
  // not after.
  EXPECT_EQ('G', guarded[CM_TIME_STR_SIZE]);
}

TEST_F(TimeTextTest, NowShiftedByHoursOrMinutes) {
  char out[CM_TIME_STR_SIZE];
  // The shift may cross a day or month: 10:15 plus 15 hours is 01:15 on 2 May, and 10:15 minus 11
  // hours is 23:15 on 30 April, shown without minutes by kind 2.
  cmUtilGetTimeStrAfterHour(15, out, 0, 4);
  EXPECT_STREQ("2024-05-02 01:15:00", out);
  cmUtilGetTimeStrBeforeMin(16, out, 1, 3);
  EXPECT_STREQ("2024/05/01 09:59", out);
  cmUtilGetTimeStrBeforeHour(11, out, 2, 0);
  EXPECT_STREQ("2024043023", out);
}

TEST_F(TimeTextTest, DatesAndTimesAgainstTodayAndNow) {
  // Going by the results, 1 means the date is still to come; today itself gives 0.
  EXPECT_EQ(0, cmUtilDatePassedToday(20240501));
  EXPECT_EQ(1, cmUtilDatePassedToday(20240502));
  EXPECT_TRUE(log_.hasLineEndingWith("Input Date Is Passed[Current=20240501][date=20240501]"));
  // Here today counts as acceptable and gives 1, unlike in the check above.
  EXPECT_EQ(1, cmUtilDateBeforeToday("20240501"));
  EXPECT_EQ(0, cmUtilDateBeforeToday("20240430"));
  EXPECT_TRUE(log_.hasLineEndingWith("Input Date Is Before[Current=20240501][date=20240430]"));
  EXPECT_EQ(1, cmUtilDateIsToday("20240501"));
  EXPECT_EQ(0, cmUtilDateIsToday("20240502"));
  EXPECT_TRUE(log_.hasLineEndingWith("Input Date is Not Today[Current=20240501][date=20240502]"));

  // The current minute gives 0, so only a later time gives 1. Number and text forms must agree,
  // which is why each value goes through both.
  const struct {
    int32_t hhmm;
    int result;
  } times[] = {{1016, 1}, {1015, 0}, {1014, 0}};
  for (const auto& t : times) {
    SCOPED_TRACE(t.hhmm);
    EXPECT_EQ(t.result, cmUtilTimePassedToday(t.hhmm));
    EXPECT_EQ(t.result, cmUtilTimePassedToday(std::to_string(t.hhmm).c_str()));
  }
  EXPECT_TRUE(log_.hasLineEndingWith("Input Time Is Passed[Current=1015][time=1015]"));
  EXPECT_EQ(1, cmUtilTimePassedTodayWithSec(101501));
  // With seconds the rule is the same: the exact second gives 0 and the next one 1.
  EXPECT_EQ(0, cmUtilTimePassedTodayWithSec(101500));
  EXPECT_TRUE(log_.hasLineEndingWith("Input Time Is Passed[Current=101500][time=101500]"));
}

TEST_F(TimeTextTest, DateAndTimeTextsThatAreNotNumbersGiveZero) {
  // The cast gives the list a single element type; a bare nullptr beside texts would not compile.
  // The date with a leading blank lies in the future, so a lenient number parser would return 1
  // for it.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "2099x", " 20991231", "-1"}) {
    SCOPED_TRACE(bad != nullptr ? bad : "(null)");
    EXPECT_EQ(0, cmUtilDateBeforeToday(bad));
    EXPECT_EQ(0, cmUtilDateIsToday(bad));
    EXPECT_EQ(0, cmUtilTimePassedToday(bad));
  }
  EXPECT_TRUE(log_.hasLineEndingWith("<cmUtilDateBeforeToday()> [2099x] is not a number"));
}

TEST_F(TimeTextTest, DaysOfYear) {
  // Century years are leap years only when divisible by 400, so 1900 has 365 days and 2000 has
  // 366. Short years are taken as they stand: 100 has 365 days and is not read as 2000.
  const struct {
    int32_t year, days;
  } cases[] = {{2024, 366}, {2023, 365}, {2000, 366}, {1900, 365}, {96, 366}, {99, 365}, {100, 365}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(c.days, cmUtilTimeGetYDay(c.year));
  }
}

TEST_F(TimeTextTest, SecondsUntilATimeOfDay) {
  // From 10:15 to 11:00 is 45 minutes or 2700 seconds, and to 23:59 it is 13 hours 44 minutes or
  // 49440. The present minute, earlier times and impossible ones such as 1160 all give 0, so 0
  // does not tell them apart.
  const struct {
    int32_t hhmm, seconds;
  } cases[] = {{1100, 2700}, {1016, 60}, {2359, 49440}, {1015, 0}, {1000, 0}, {2400, 0}, {1160, 0}, {-5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hhmm);
    EXPECT_EQ(c.seconds, cmUtilGetSecFromDestTime(c.hhmm));
  }
  EXPECT_TRUE(log_.hasLineEndingWith("[LEFT_TIME=2700]"));
}

TEST_F(TimeTextTest, SecondsUntilATimeOfDayUnderDaylightSavingTime) {
  TestTz cet("CET-1CEST,M3.5.0,M10.5.0/3");
  setNow(2024, 7, 1, 8, 15, 0);  // 10:15 in summer time
  // Treating the target as standard time would shift the result by 3600 seconds.
  EXPECT_EQ(2700, cmUtilGetSecFromDestTime(1100));
}

TEST_F(TimeTextTest, TimeValidator) {
  // The text is split after two characters: "930" becomes 93 and 0, and the one-digit minute is
  // the reason logged. An empty minute, as in "12", is refused here although the plain digit check
  // accepts an empty text.
  const struct {
    const char* text;
    int valid;
    const char* line;  // the reason logged, when given
  } cases[] = {
      {"2359", 1, nullptr},
      {"0000", 1, nullptr},
      {"2400", 0, "<cmUtilIsTime()> HOUR 24 is out of range"},
      {"1260", 0, "<cmUtilIsTime()> MINUTE 60 is out of range"},
      {"12", 0, "<cmUtilIsTime()> MINUTE  is not digit"},
      {"1#30", 0, "<cmUtilIsTime()> HOUR 1# is not digit"},
      {"930", 0, "<cmUtilIsTime()> MINUTE 0 is not digit"},
      {"12*0", 0, "<cmUtilIsTime()> MINUTE *0 is not digit"},
      {"12345", 0, "<cmUtilIsTime()> 12345 is longer than HHMM"},
      {"", 0, nullptr},
      {nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    // Cleared so that a reason logged for an earlier row cannot satisfy this one.
    log_.clear();
    EXPECT_EQ(c.valid, cmUtilIsTime(c.text));
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.hasLineEndingWith(c.line));
    }
  }
}

TEST_F(TimeTextTest, DateValidator) {
  // The parts are four, two and two characters, each needing its full width, so "2024051" fails on
  // day "1". The year is examined before the total length: "12#.1.1.1" has nine characters like
  // "202405011" but is refused for its year. 2100 is no leap year, so its 29 February is out of
  // range.
  const struct {
    const char* text;
    int valid;
    const char* line;
  } cases[] = {
      {"20240229", 1, "<cmUtilIsDate()> Finish"},
      {"19700101", 1, nullptr},
      {"20241231", 1, nullptr},
      {"20230229", 0, "<cmUtilIsDate()> day 29 is out of range"},
      {"21000229", 0, "<cmUtilIsDate()> day 29 is out of range"},
      {"20240431", 0, "<cmUtilIsDate()> day 31 is out of range"},
      {"20240500", 0, "<cmUtilIsDate()> day 0 is out of range"},
      {"19691231", 0, "<cmUtilIsDate()> year 1969 must larger than 1970"},
      {"20241301", 0, "<cmUtilIsDate()> month 13 is out of range"},
      {"20240001", 0, "<cmUtilIsDate()> month 0 is out of range"},
      {"2024#101", 0, "<cmUtilIsDate()> month #1 is not digit"},
      {"2024051", 0, "<cmUtilIsDate()> day 1 is not digit"},
      {"202405011", 0, "<cmUtilIsDate()> 202405011 is longer than YYYYMMDD"},
      {"1..2.3", 0, "<cmUtilIsDate()> year 1..2 is not digit"},
      {"12#.1.1.1", 0, "<cmUtilIsDate()> year 12#. is not digit"},
      {"", 0, "<cmUtilIsDate()> year  is not digit"},
      {nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    log_.clear();
    EXPECT_EQ(c.valid, cmUtilIsDate(c.text));
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.hasLineEndingWith(c.line));
    }
  }
}
