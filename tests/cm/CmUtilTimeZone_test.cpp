/*
 * Checks the time zone table and the functions that look into it: the row named by the clock file,
 * the minutes of a row's offset, and the place that fits the current local offset. A lookup reads
 * the file, searches the table by name and stores the row in the global cmTimeZoneIdx only on a
 * match. The table and both index globals are shared by the tests, so they are given known values
 * before use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "cm/CmUtilTime.h"
#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "support/TestTz.h"

namespace {

class TimeZoneTest : public testing::Test {
 protected:
  TimeZoneTest() {
    // Rebuilt for every test, because one of them wipes the table and the others depend on its
    // rows.
    cmUtilInitTimeZoneTable();
    // A known starting row lets a test see that a failed lookup left the selection alone.
    cmTimeZoneIdx = CM_TZ_LONDON;
    sb_.makeDir("/etc/sysconfig");
  }
  void writeClock(const std::string& text) const { testWriteFile(sb_.path("/etc/sysconfig/clock"), text); }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

}  // namespace

TEST_F(TimeZoneTest, RowsKeepTheirNumbersNamesAndOffsets) {
  // Rows are addressed by number, so these samples fail if a row is inserted, removed or moved
  // before them.
  const struct {
    int32_t row;
    const char* zone;
    const char* offset;
  } cases[] = {
      {0, "Pacific/Midway", "-11:00"},      {8, "Pacific/Marquesas", "-09:30"},
      {87, "America/Caracas", "-04:30"},    {88, "Atlantic/Stanley", "-03:00"},
      {89, "America/St_Thomas", "-04:00"},  {128, "America/St_Johns", "-03:30"},
      {171, "Europe/London", "+00:00"},     {233, "Europe/Prague", "+01:00"},
      {313, "Asia/Kathmandu", "+05:45"},    {356, "Asia/Tokyo", "+09:00"},
      {360, "Asia/Seoul", "+09:00"},        {401, "Pacific/Chatham", "+12:45"},
      {406, "Pacific/Kiritimati", "+14:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_STREQ(c.zone, cmTimeZoneTable[c.row].zoneName);
    EXPECT_STREQ(c.offset, cmTimeZoneTable[c.row].standardTime);
  }
  // A name on two rows would make every lookup of it land on the first.
  std::set<std::string> names;
  for (const CmTimeZone& z : cmTimeZoneTable) {
    // Also catches rows left unfilled, since their empty names would repeat.
    EXPECT_TRUE(names.insert(z.zoneName).second) << z.zoneName;
    // The form is a sign, two digits, a colon and two digits; the offset is cut up by position, so
    // the sign is needed even for "+00:00".
    EXPECT_EQ(6u, strlen(z.standardTime)) << z.zoneName;
  }
}

TEST_F(TimeZoneTest, RelativeMinutesOfTheStandardOffset) {
  // The sign covers the minutes as well: "-03:30" is -(3 x 60 + 30) = -210, and "+12:45" is 765.
  // Rows 407 and -1 lie outside the table and give 0, the same as a real zero offset.
  const struct {
    int32_t row;
    int32_t minutes;
  } cases[] = {{356, 540}, {128, -210}, {87, -270}, {401, 765}, {160, 0}, {0, -660}, {406, 840},
               {407, 0},   {-1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(c.minutes, cmUtilGetRelativeTime(c.row));
  }
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetRelativeTime] relativeTime[-210]"));
  // Only this line distinguishes an invalid row from one at zero offset.
  EXPECT_TRUE(log_.mentions("[cmUtilGetRelativeTime] index[407] out of range"));
}

TEST_F(TimeZoneTest, AnEmptyTableMatchesNoZoneAndHasNoOffset) {
  // Leaves every name and offset as an empty text, the state before cmUtilInitTimeZoneTable has
  // run.
  memset(cmTimeZoneTable, 0, sizeof cmTimeZoneTable);
  writeClock("ZONE=\"Asia/Seoul\"\n");
  EXPECT_EQ(0, cmUtilGetTimeZoneIdx());
  EXPECT_EQ(0, cmUtilGetRelativeTime(360));
  // An empty zone must not match the empty rows either.
  writeClock("ZONE=Asia/Seoul\n");
  EXPECT_EQ(0, cmUtilGetTimeZoneIdx());
  EXPECT_EQ(-1, cmUtilFindTimeZoneRow(""));
  // Neither of the failed lookups may have moved the selection.
  EXPECT_EQ(CM_TZ_LONDON, cmTimeZoneIdx);
}

TEST_F(TimeZoneTest, ClockFileSelectsTheRowOfItsQuotedZone) {
  // At 75 characters the name is longer than a table row can hold, which must end as a mismatch
  // and not as a match on a shortened name.
  const std::string longZone = "Asia/" + std::string(70, 'x');
  // The zone starts after the quote that follows ZONE= and ends at the next quote or blank. The
  // first line containing ZONE= decides, even when it is a comment, so a good line below it is not
  // reached.
  const struct {
    const char* name;
    std::string text;
    int result;
    int32_t selected;
    const char* zoneLine;
  } cases[] = {
      {"quoted", "ZONE=\"Asia/Seoul\"\n", 1, 360, "Zone Information[Asia/Seoul]"},
      {"other lines around", "UTC=true\nZONE=\"Asia/Tokyo\"\r\nARC=false\n", 1, 356, "Zone Information[Asia/Tokyo]"},
      {"blank ends the zone", "ZONE=\"Europe/Paris extra\n", 1, 207, "Zone Information[Europe/Paris]"},
      {"unquoted", "ZONE=Asia/Seoul\n", 0, CM_TZ_LONDON, "Zone Information[]"},
      {"first ZONE= line only", "# ZONE=\"Asia/Tokyo\"\nZONE=\"Asia/Seoul\"\n", 0, CM_TZ_LONDON, "Zone Information[]"},
      {"case matters", "ZONE=\"asia/seoul\"\n", 0, CM_TZ_LONDON, "Zone Information[asia/seoul]"},
      {"too long for a row", "ZONE=\"" + longZone + "\"\n", 0, CM_TZ_LONDON, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row; otherwise a failing row would still show the zone selected by an earlier
    // one.
    cmTimeZoneIdx = CM_TZ_LONDON;
    log_.clear();
    writeClock(c.text);
    EXPECT_EQ(c.result, cmUtilGetTimeZoneIdx());
    EXPECT_EQ(c.selected, cmTimeZoneIdx);
    EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetTimeZoneIdx] Command is [cat /etc/sysconfig/clock | grep ZONE=]"));
    // The overlong name has no expected text here, so only its failure is checked.
    if (c.zoneLine != nullptr) {
      EXPECT_TRUE(log_.hasLineEndingWith(std::string("[cmUtilGetTimeZoneIdx] ") + c.zoneLine));
    }
    // Exactly one of the two closing lines may appear, in step with the return value.
    EXPECT_EQ(c.result == 1, log_.hasLineEndingWith("[cmUtilGetTimeZoneIdx] Zone(Country) and TimeZone Matched"));
    EXPECT_EQ(c.result == 0, log_.hasLineEndingWith("[cmUtilGetTimeZoneIdx] Zone(Country) and TimeZone Matching Fail"));
  }
  writeClock("ZONE=\"Asia/Seoul\"\n");
  ASSERT_EQ(1, cmUtilGetTimeZoneIdx());
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetTimeZoneIdx] Index[360] : TimeZone[Asia/Seoul] StandardTime[+09:00]"));
  EXPECT_TRUE(log_.hasLineEndingWith("End cmUtilGetTimeZoneIdx"));
}

TEST_F(TimeZoneTest, MissingClockFileOrZoneLineFailsWithItsLine) {
  // Only the directory exists at this point, so the command yields nothing because the file is
  // absent. Below, the file is there but has no matching line, which is reported differently.
  EXPECT_EQ(0, cmUtilGetTimeZoneIdx());
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetTimeZoneIdx] Cannot Get Zone Information"));
  writeClock("UTC=true\n");
  EXPECT_EQ(0, cmUtilGetTimeZoneIdx());
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetTimeZoneIdx] Cannot Get Zone Information Data"));
  EXPECT_EQ(CM_TZ_LONDON, cmTimeZoneIdx);
}

TEST_F(TimeZoneTest, LookupLogsTheStandardOffsetOfLocalTimeAtTheLoopClock) {
  writeClock("ZONE=\"Asia/Seoul\"\n");
  // POSIX zone texts count west as positive, so NST3:30 is -(3 x 3600 + 1800) = -12600 seconds. In
  // July the CET row is 7200 seconds ahead including daylight saving, of which 3600 remain as the
  // standard offset.
  const struct {
    const char* tz;
    int month;  // of 2024, the 15th at noon UTC
    const char* flagsLine;
    const char* offsetText;
  } cases[] = {
      {"KST-9", 1, "[DaylightTimeFlag:0] [GMT_OFFSET(non-standard):32400(sec)] [[GMT_OFFSET(standard):32400(sec)][9:0]",
       "+09:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 7,
       "[DaylightTimeFlag:1] [GMT_OFFSET(non-standard):7200(sec)] [[GMT_OFFSET(standard):3600(sec)][1:0]", "+01:00"},
      {"NST3:30", 1, "[DaylightTimeFlag:0] [GMT_OFFSET(non-standard):-12600(sec)] [[GMT_OFFSET(standard):-12600(sec)][-3:30]",
       "-03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    // Set before the lookup, which takes the offset from local time. The clock file names Seoul
    // throughout, so the logged offset clearly does not come from the selected row.
    TestTz tz(c.tz);
    // The date comes from the loop clock and not the real one, so daylight saving does not depend
    // on the day the test runs.
    SkWorld::sNow.tv_sec = testUtcSeconds(2024, c.month, 15, 12, 0, 0);
    log_.clear();
    cmUtilGetTimeZoneIdx();
    EXPECT_TRUE(log_.hasLineEndingWith(std::string("[cmUtilGetTimeZoneIdx] ") + c.flagsLine));
    EXPECT_TRUE(log_.hasLineEndingWith(std::string("[cmUtilGetTimeZoneIdx] Current Standard GMT Offset [") +
                                       c.offsetText + "]"));
  }
}

TEST_F(TimeZoneTest, CurrentOffsetFindsItsPlace) {
  // These rows belong to a separate, shorter list with its own numbering: Seoul is 9 here and 360
  // in the large table. An offset missing from that list, such as +05:45, finds nothing.
  const struct {
    const char* tz;
    int result;
    int32_t row;
    const char* line;
  } cases[] = {
      {"KST-9", 1, 9, "[GetTimeZoneInfo] RelativeTime[+0900] Country[Seoul, Tokyo]"},
      {"NST3:30", 1, 30, "[GetTimeZoneInfo] RelativeTime[-0330] Country[Newfoundland]"},
      {"UTC0", 1, 0, "[GetTimeZoneInfo] RelativeTime[+0000] Country[London]"},
      {"<+0545>-5:45", 0, 0, "[GetTimeZoneInfo] Cannot Get TimeZone Information"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    TestTz tz(c.tz);
    // Row 0 is a valid result, so -1 marks that nothing was stored.
    cmTimeZoneInfoIdx = -1;
    log_.clear();
    EXPECT_EQ(c.result, GetTimeZoneInfo());
    EXPECT_EQ(c.result ? c.row : -1, cmTimeZoneInfoIdx);
    EXPECT_TRUE(log_.hasLineEndingWith(c.line));
    EXPECT_TRUE(log_.hasLineEndingWith("[GetTimeZoneInfo] Command is [date -R | awk '{print $6}']"));
  }
}

TEST_F(TimeZoneTest, TablePrintNumbersRowsFromOne) {
  cmUtilPrintTimeZoneTable();
  // One line per row, so a skipped or repeated row changes the count.
  EXPECT_EQ(CM_TZ_ROW_COUNT, log_.countContaining(" : StandardTime["));
  // The printed number is one above the index: London is row 171 and appears as 172.
  EXPECT_TRUE(log_.hasLineEndingWith("172 : StandardTime[+00:00] TimeZone[Europe/London]"));
  EXPECT_TRUE(log_.hasLineEndingWith(" 1 : StandardTime[-11:00] TimeZone[Pacific/Midway]"));
}
