/*
 * Compares dates and times with the present and validates HHMM and YYYYMMDD texts. For a
 * comparison, clockNow writes the loop clock's local time as digits in the same layout as the
 * input and reads them back as a number, so that a plain integer comparison gives the order in
 * time. The validators do not look at the clock: they cut the text into fields, check the digits,
 * then the length, then the ranges. Leap years are left to the C library through
 * cmUtilTimeGetYDay.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cm/CmUtilTime.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// ---- today and now ----

struct Clock {
  // The same moment in two forms: the number is compared, the text goes into the log lines. For
  // 09:05 they are 905 and "0905".
  int32_t value;  // YYYYMMDD, HHMMSS or HHMM
  char text[48];
};

// Selects the layout and thereby the precision; a value may only be compared with input of the
// same form.
enum class ClockForm { DATE, TIME_WITH_SEC, TIME };

bool loopNow(struct tm* local) {
  time_t now = SkWorld::sNow.tv_sec;
  return localtime_r(&now, local) != nullptr;
}

// Value 0 and an empty text come back when local time cannot be made.
Clock clockNow(ClockForm form) {
  Clock c{0, ""};
  struct tm t;
  if (!loopNow(&t)) return c;
  if (form == ClockForm::DATE)
    snprintf(c.text, sizeof c.text, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  else if (form == ClockForm::TIME_WITH_SEC)
    snprintf(c.text, sizeof c.text, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
  else
    snprintf(c.text, sizeof c.text, "%02d%02d", t.tm_hour, t.tm_min);
  // Base 10 is given explicitly, because base 0 would read a leading zero such as that of "0905"
  // as octal.
  c.value = static_cast<int32_t>(strtol(c.text, nullptr, 10));
  return c;
}

// A text of digits only as a number (held at INT32_MAX beyond it); false
// with a log line for a null, empty or other text.
bool numberOf(const char* fn, const char* text, int32_t* value) {
  // The null test must come first, and the empty text needs its own test because strspn would let
  // it pass.
  if (text == nullptr || text[0] == '\0' || text[strspn(text, "0123456789")] != '\0') {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "<%s()> [%s] is not a number", fn, text != nullptr ? text : "(null)");
    return false;
  }
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would spoil a
  // good number. The check below covers both sizes of long: ERANGE where it has 32 bits, the
  // comparison where it has 64.
  errno = 0;
  long v = strtol(text, nullptr, 10);
  *value = (errno == ERANGE || v > INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
  return true;
}

// ---- validators ----

// The characters [from, from + len) of the text, fewer where it ends.
std::string fieldOf(const char* text, size_t from, size_t len) {
  size_t have = strlen(text);
  // Keeps the start inside the text and the subtraction below from wrapping. Field 2 of "12" comes
  // out empty and later fails its digit check.
  if (from >= have) return std::string();
  return std::string(text + from, std::min(len, have - from));
}

// Exactly len characters, all 0-9.
bool isDigitField(const std::string& field, size_t len) {
  return field.size() == len && field.find_first_not_of("0123456789") == std::string::npos;
}

// The month must be 1 to 12, as it indexes the table; cmUtilIsDate checks that before calling.
int32_t monthDays(int32_t year, int32_t month) {
  static const int32_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year of 366 days is a leap year: 2024 gives 29 days, 2023 falls through to 28.
  if (month == 2 && cmUtilTimeGetYDay(year) == 366) return 29;
  return DAYS[month - 1];
}

// The digit checks of cmUtilIsDate, fields in order.  false after the
// field's log line.
bool dateFieldsAreDigits(const std::string& year, const std::string& month, const std::string& day) {
  if (!isDigitField(year, 4)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> year %s is not digit", year.c_str());
    return false;
  }
  if (!isDigitField(month, 2)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> month %s is not digit", month.c_str());
    return false;
  }
  if (!isDigitField(day, 2)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> day %s is not digit", day.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Returns 1 for a date strictly after today; today itself gives 0. The number is not checked to be
// a real date.
int cmUtilDatePassedToday(int32_t yyyymmdd) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilDatePassedToday()> Start");
  Clock today = clockNow(ClockForm::DATE);
  if (!(today.value < yyyymmdd)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Input Date Is Passed[Current=%s][date=%d]", today.text, yyyymmdd);
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilDatePassedToday()> Finish");
  return 1;
}

// Unlike cmUtilDatePassedToday, today counts here: on 2024-03-10 the text "20240310" gives 1 and
// "20240309" gives 0.
int cmUtilDateBeforeToday(const char* yyyymmdd) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilDateBeforeToday()> Start");
  int32_t date = 0;
  if (!numberOf("cmUtilDateBeforeToday", yyyymmdd, &date)) return 0;
  Clock today = clockNow(ClockForm::DATE);
  if (!(date >= today.value)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Input Date Is Before[Current=%s][date=%s]", today.text, yyyymmdd);
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilDateBeforeToday()> Finish");
  return 1;
}

int cmUtilDateIsToday(const char* yyyymmdd) {
  int32_t date = 0;
  if (!numberOf("cmUtilDateIsToday", yyyymmdd, &date)) return 0;
  Clock today = clockNow(ClockForm::DATE);
  if (date != today.value) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Input Date is Not Today[Current=%s][date=%s]", today.text, yyyymmdd);
    return 0;
  }
  return 1;
}

// The number is HHMMSS without leading zeros, so 09:05:07 is 90507. The current second gives 0.
int cmUtilTimePassedTodayWithSec(int32_t hhmmss) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilTimePassedTodayWithSec()> Start");
  Clock now = clockNow(ClockForm::TIME_WITH_SEC);
  if (!(now.value < hhmmss)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Input Time Is Passed[Current=%s][time=%d]", now.text, hhmmss);
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilTimePassedTodayWithSec()> Finish");
  return 1;
}

// Seconds are dropped, so the running minute counts as passed: at 14:30:20, 1430 gives 0 and 1431
// gives 1.
int cmUtilTimePassedToday(int32_t hhmm) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilTimePassedToday()> Start");
  Clock now = clockNow(ClockForm::TIME);
  if (!(now.value < hhmm)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Input Time Is Passed[Current=%s][time=%d]", now.text, hhmm);
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilTimePassedToday()> Finish");
  return 1;
}

int cmUtilTimePassedToday(const char* hhmm) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilTimePassedToday()> Start");
  int32_t time = 0;
  if (!numberOf("cmUtilTimePassedToday", hhmm, &time)) return 0;
  Clock now = clockNow(ClockForm::TIME);
  if (!(now.value < time)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Input Time Is Passed[Current=%s][time=%s]", now.text, hhmm);
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilTimePassedToday()> Finish");
  return 1;
}

// Asks mktime which day of the year 31 December is. mktime fills in tm_yday, counted from 0, so
// 364 stands for 365 days and 365 for 366.
int32_t cmUtilTimeGetYDay(int32_t year) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilTimeGetYDay()> Start");
  struct tm t;
  memset(&t, 0, sizeof t);
  // 99 is kept and means 1999, while 2024 becomes 124; both end up as years since 1900.
  t.tm_year = year >= 100 ? year - 1900 : year;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_isdst = -1;
  if (mktime(&t) == static_cast<time_t>(-1)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<cmUtilTimeGetYDay()> mktime failed");
    return -1;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilTimeGetYDay()> Finish");
  return t.tm_yday + 1;
}

int32_t cmUtilGetSecFromDestTime(int32_t hhmm) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilGetSecFromDestTime()> Start");
  // Beyond 23:59 mktime would roll into another day and give a wrong wait.
  if (hhmm < 0 || hhmm / 100 > 23 || hhmm % 100 > 59) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "<cmUtilGetSecFromDestTime()> [%d] is not a time of day", hhmm);
    return 0;
  }
  // Refuses the running minute too, so the code below works on a target later today.
  if (cmUtilTimePassedToday(hhmm) == 0) return 0;
  struct tm dest;
  // Supplies today's date; the time of day is overwritten below.
  if (!loopNow(&dest)) return 0;
  dest.tm_hour = hhmm / 100;
  dest.tm_min = hhmm % 100;
  dest.tm_sec = 0;
  // Left to mktime, so a wait under daylight-saving time is not an hour off.
  dest.tm_isdst = -1;
  time_t when = mktime(&dest);
  if (when == static_cast<time_t>(-1)) return 0;
  // Both sides are seconds since the epoch: at 14:30:20 the input 1431 leaves 40 seconds.
  int32_t left = static_cast<int32_t>(when - SkWorld::sNow.tv_sec);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[LEFT_TIME=%d]", left);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilGetSecFromDestTime()> Finish");
  return left;
}

int cmUtilIsTime(const char* hhmm) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "<cmUtilIsTime()> Start");
  // A null text is handled as an empty one and fails at the hour's digit check.
  const char* text = hhmm != nullptr ? hhmm : "";
  std::string hour = fieldOf(text, 0, 2), minute = fieldOf(text, 2, 2);
  if (!isDigitField(hour, 2)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsTime()> HOUR %s is not digit", hour.c_str());
    return 0;
  }
  if (!isDigitField(minute, 2)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsTime()> MINUTE %s is not digit", minute.c_str());
    return 0;
  }
  // Shorter texts have already failed a digit check, so what is caught here is a text with
  // something after its fourth character.
  if (strlen(text) != 4) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsTime()> %s is longer than HHMM", text);
    return 0;
  }
  int h = atoi(hour.c_str()), m = atoi(minute.c_str());
  if (h > 23) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsTime()> HOUR %d is out of range", h);
    return 0;
  }
  if (m > 59) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsTime()> MINUTE %d is out of range", m);
    return 0;
  }
  return 1;
}

int cmUtilIsDate(const char* yyyymmdd) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> Start");
  const char* text = yyyymmdd != nullptr ? yyyymmdd : "";
  std::string yearField = fieldOf(text, 0, 4), monthField = fieldOf(text, 4, 2), dayField = fieldOf(text, 6, 2);
  if (!dateFieldsAreDigits(yearField, monthField, dayField)) return 0;
  // As in cmUtilIsTime, a text that gets here has at least its eight digits, so a different length
  // means a longer one.
  if (strlen(text) != 8) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> %s is longer than YYYYMMDD", text);
    return 0;
  }
  int32_t year = atoi(yearField.c_str()), month = atoi(monthField.c_str()), day = atoi(dayField.c_str());
  if (year <= 1969) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> year %d must larger than 1970", year);
    return 0;
  }
  // Has to precede the day check, where monthDays uses the month as an index.
  if (month < 1 || month > 12) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> month %d is out of range", month);
    return 0;
  }
  // The upper limit depends on month and year: "20240229" passes, "20230229" does not.
  if (day < 1 || day > monthDays(year, month)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> day %d is out of range", day);
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilIsDate()> Finish");
  return 1;
}
