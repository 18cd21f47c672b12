// The zone lookups read the clock file and the C library's idea of local
// time in-process: no shell and no outside tool is run.  Their log lines
// still name the commands the board's tools would run, since the board's
// operators search the logs for them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cm/CmUtilTime.h"
#include "gen/GenBoardPath.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

int32_t cmTimeZoneInfoIdx = -1;

namespace {

constexpr const char* CLOCK_FILE = "/etc/sysconfig/clock";
constexpr const char* ZONE_COMMAND = "cat /etc/sysconfig/clock | grep ZONE=";
constexpr const char* OFFSET_COMMAND = "date -R | awk '{print $6}'";
constexpr size_t ZONE_LINE_MAX = 127;  // characters of the line that count
constexpr const char* ZONE_PREFIX = "ZONE=\"";

struct OffsetPlace {
  const char* offset;  // as "date -R" prints it
  const char* minutes;
  const char* place;
};

const OffsetPlace OFFSET_PLACES[] = {
    {"+0000", "0", "London"},
    {"+0100", "60", "Milan, Frankfurt"},
    {"+0200", "120", "Istanbul, Pretoria"},
    {"+0300", "180", "Moscow"},
    {"+0400", "240", "Dubai"},
    {"+0500", "300", "Tashkent"},
    {"+0600", "360", "Novosibirsk"},
    {"+0700", "420", "Bangkok, Jakarta"},
    {"+0800", "480", "Beijing, Perth"},
    {"+0900", "540", "Seoul, Tokyo"},
    {"+1000", "600", "Sydney"},
    {"+1100", "660", "none"},
    {"+1200", "720", "Auckland"},
    {"-1100", "-660", "none"},
    {"-1000", "-600", "Hawaii"},
    {"-0900", "-540", "Alaska"},
    {"-0800", "-480", "US Pacific  Time"},
    {"-0700", "-420", "US Mountain Time"},
    {"-0600", "-360", "US Central  Time"},
    {"-0500", "-300", "US Eastern  Time"},
    {"-0400", "-240", "US Atlantic Time"},
    {"-0300", "-180", "Brasilia"},
    {"-0200", "-120", "none"},
    {"-0100", "-60", "none"},
    {"+0330", "210", "Iran"},
    {"+0430", "270", "Afghanistan"},
    {"+0530", "330", "India"},
    {"+0630", "390", "Myanmar"},
    {"+0930", "570", "Adelaide, Darwin"},
    {"-0430", "-270", "Venezuela"},
    {"-0330", "-210", "Newfoundland"},
};
constexpr int32_t OFFSET_PLACE_COUNT = sizeof OFFSET_PLACES / sizeof OFFSET_PLACES[0];

// The first line of the clock file that holds ZONE=, cut to what the
// lookup reads.  0 when the file cannot be opened (*opened false) or has
// no such line.
int zoneReadLine(std::string* line, bool* opened) {
  std::string path = genBoardPathStr(CLOCK_FILE);
  FILE* fp = fopen(path.c_str(), "r");
  *opened = fp != nullptr;
  if (fp == nullptr) return 0;
  char* buf = nullptr;
  size_t cap = 0;
  int found = 0;
  while (!found && getline(&buf, &cap, fp) >= 0) {
    if (strstr(buf, "ZONE=") == nullptr) continue;
    line->assign(buf, strnlen(buf, ZONE_LINE_MAX));
    found = 1;
  }
  free(buf);
  fclose(fp);
  return found;
}

// The zone of a ZONE="name" line; empty for a line of another form.
std::string zoneFromLine(std::string line) {
  while (!line.empty() && strchr("\r\n\"", line.back()) != nullptr) line.pop_back();
  if (line.compare(0, strlen(ZONE_PREFIX), ZONE_PREFIX) != 0) return std::string();
  std::string zone = line.substr(strlen(ZONE_PREFIX));
  return zone.substr(0, zone.find_first_of(" \t\v\f\r\n"));
}

// The standard offset of local time at the loop's clock, for the log.
void zoneLogLocalOffset() {
  time_t now = SkWorld::sNow.tv_sec;
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  long nonStandard = local.tm_gmtoff;
  long standard = local.tm_isdst == 1 ? nonStandard - 3600 : nonStandard;
  long hours = standard / 3600;
  long minutes = labs(standard % 3600) / 60;
  ULOG(ULOG_INFO, ULOG_CAT_APP,
       "[cmUtilGetTimeZoneIdx] [DaylightTimeFlag:%d] [GMT_OFFSET(non-standard):%ld(sec)] "
       "[[GMT_OFFSET(standard):%ld(sec)][%ld:%ld]",
       local.tm_isdst, nonStandard, standard, hours, minutes);
  char text[32];
  snprintf(text, sizeof text, "%c%02ld:%02ld", standard < 0 ? '-' : '+', labs(hours), minutes);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Current Standard GMT Offset [%s]", text);
}

// The UTC offset of local time now as "date -R" prints it ("+0900").
bool zoneCurrentOffset(char* text, size_t cap) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return false;
  long offset = local.tm_gmtoff;
  long minutes = labs(offset) / 60;
  snprintf(text, cap, "%c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return true;
}

}  // namespace

int cmUtilGetTimeZoneIdx() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Start cmUtilGetTimeZoneIdx");
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Command is [%s]", ZONE_COMMAND);
  std::string line;
  bool opened = false;
  if (!zoneReadLine(&line, &opened)) {
    if (!opened)
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Cannot Get Zone Information");
    else
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Cannot Get Zone Information Data");
    return 0;
  }
  std::string zone = zoneFromLine(line);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Zone Information[%s]", zone.c_str());
  zoneLogLocalOffset();
  int32_t row = cmUtilFindTimeZoneRow(zone.c_str());
  if (row < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Zone(Country) and TimeZone Matching Fail");
    return 0;
  }
  cmTimeZoneIdx = row;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cmUtilGetTimeZoneIdx] Zone(Country) and TimeZone Matched");
  cmUtilPrintTimeZoneIdx();
  ULOG(ULOG_INFO, ULOG_CAT_APP, "End cmUtilGetTimeZoneIdx");
  return 1;
}

int GetTimeZoneInfo() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[GetTimeZoneInfo] Command is [%s]", OFFSET_COMMAND);
  char offset[48];
  if (!zoneCurrentOffset(offset, sizeof offset)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[GetTimeZoneInfo] Cannot Get Time Zone Information Data");
    return 0;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[GetTimeZoneInfo] Relative Time : [%s]", offset);
  for (int32_t row = 0; row < OFFSET_PLACE_COUNT; ++row) {
    if (strcmp(OFFSET_PLACES[row].offset, offset) != 0) continue;
    cmTimeZoneInfoIdx = row;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[GetTimeZoneInfo] RelativeTime[%s] Country[%s]", offset, OFFSET_PLACES[row].place);
    return 1;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[GetTimeZoneInfo] Cannot Get TimeZone Information");
  return 0;
}

int64_t cmUtilGetMonoSec() {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "Error Get clock_gettime Value");
    return 0;
  }
  return static_cast<int64_t>(ts.tv_sec);
}
