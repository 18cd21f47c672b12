// Time zones (CmUtilTimeZone.cpp, CmUtilTimeZoneInfo.cpp) and date and time
// texts and checks (CmUtilTime.cpp, CmUtilTimeCheck.cpp).
//
// The row number of a zone in the time-zone table is the time-zone index
// of the whole system: the supervisor keeps it, changes the zone by it and
// reports it to other blocks, so the rows and their order never change.
//
// Now and today are the seconds of the event loop's clock SkWorld::sNow in
// local time.  Everything here serves the thread of the event loop.
// Log lines: category APP.
#pragma once

#include <cstdint>
#include <ctime>

constexpr int CM_TZ_ROW_COUNT = 407;
constexpr int CM_TZ_NAME_SIZE = 65;    // up to 64 characters
constexpr int CM_TZ_OFFSET_SIZE = 19;  // "+09:00"
constexpr int32_t CM_TZ_LONDON = 171;

struct CmTimeZone {
  char zoneName[CM_TZ_NAME_SIZE];
  char standardTime[CM_TZ_OFFSET_SIZE];  // the standard (winter) offset
};

// Empty until cmUtilInitTimeZoneTable has run.
extern CmTimeZone cmTimeZoneTable[CM_TZ_ROW_COUNT];
// The selected row; set only by a lookup that found its zone.
extern int32_t cmTimeZoneIdx;

// ---- time zones ----

void cmUtilInitTimeZoneTable();
void cmUtilPrintTimeZoneTable();
void cmUtilPrintTimeZoneIdx();

// The first row whose zone name is the given one; -1 for a null or empty
// zone and for a zone of no row.
int32_t cmUtilFindTimeZoneRow(const char* zone);

// Selects the row of the ZONE="..." line of /etc/sysconfig/clock.  1/0.
int cmUtilGetTimeZoneIdx();

// The row's standard offset in minutes (-210 for "-03:30"); 0 for an
// empty row or a row number outside the table (with a log line).
int32_t cmUtilGetRelativeTime(int32_t row);

// Finds the current UTC offset of local time in the offset table of
// place names ("+0900" is "Seoul, Tokyo").  1/0.
int GetTimeZoneInfo();
// The offset table's row found by GetTimeZoneInfo, -1 before.
extern int32_t cmTimeZoneInfoIdx;

// Whole seconds of the monotonic clock, 0 when it cannot be read.
int64_t cmUtilGetMonoSec();

// ---- digit strings ----

// 1 when every character is in the set (an empty text passes), else 0;
// a null text gives 0.
int cmUtilStrIsOnlyDigit(const char* text);     // 0-9
int cmUtilStrIsDigit(const char* text);         // 0-9 # *
int cmUtilStrIsDigitOrPause(const char* text);  // 0-9 # * p P

// ---- date and time texts ----

// Layout kinds: 0 YMDhms, 1 YMDhm, 2 YMDh, 3 MDhms, 4 MDhm, 5 MD, 6 hms,
// 7 hm, 8 MDhms with the wall clock's microseconds.  Styles: 0 digits only,
// 1 "/" everywhere, 2 "-" everywhere, 3 "/" in the date and ":" in the time,
// 4 "-" in the date and ":" in the time.
constexpr int CM_TIME_KIND_MAX = 8;
constexpr int CM_TIME_STYLE_MAX = 4;
// What the longest layout needs with its NUL; fields beyond their normal
// ranges are cut to it.
constexpr int CM_TIME_STR_SIZE = 22;

// Writes the time into out (CM_TIME_STR_SIZE bytes); out stays as it was
// for a kind or style out of range or a null time.
void cmUtilTimeToStr(const struct tm* tm, char* out, int kind, int style);
// Now shifted by the hours or minutes, as cmUtilTimeToStr writes it.
void cmUtilGetTimeStrAfterHour(int32_t hours, char* out, int kind, int style);
void cmUtilGetTimeStrBeforeMin(int32_t minutes, char* out, int kind, int style);
void cmUtilGetTimeStrBeforeHour(int32_t hours, char* out, int kind, int style);

// ---- comparisons with today and now ----
//
// Date texts are YYYYMMDD, times HHMM; a text that is not all digits (or
// null) gives 0 with a log line.

int cmUtilDatePassedToday(int32_t yyyymmdd);       // 1: after today
int cmUtilDateBeforeToday(const char* yyyymmdd);   // 1: today or later
int cmUtilDateIsToday(const char* yyyymmdd);       // 1: today
int cmUtilTimePassedTodayWithSec(int32_t hhmmss);  // 1: later than now
int cmUtilTimePassedToday(int32_t hhmm);           // 1: later than now (minutes)
int cmUtilTimePassedToday(const char* hhmm);

// 365 or 366 for a calendar year (100 or more) or a count of years since
// 1900 (below 100); -1 when the C library cannot place the year.
int32_t cmUtilTimeGetYDay(int32_t year);

// Seconds from now until hh:mm:00 today; 0 when that time has come or
// hhmm is not a time of day.
int32_t cmUtilGetSecFromDestTime(int32_t hhmm);

// ---- validators ----
//
// Strict: exactly four (HHMM) or eight (YYYYMMDD) characters, all 0-9.

int cmUtilIsTime(const char* hhmm);      // 00:00 - 23:59
int cmUtilIsDate(const char* yyyymmdd);  // 1970-01-01 on, real calendar days
