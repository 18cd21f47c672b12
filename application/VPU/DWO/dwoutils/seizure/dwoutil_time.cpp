// Clock and date texts of the messaging-server utilities.
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dwoutil.h"

int dwo_gettid() { return static_cast<int>(syscall(SYS_gettid)); }

// Milliseconds since local midnight, not since system start. The count falls back to 0 each day,
// so differences must go through dwo_DiffTicks.
long dwo_GetTickCount() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tm.tm_hour * 3600000L + tm.tm_min * 60000L + tm.tm_sec * 1000L + tv.tv_usec / 1000;
}

// An end below the start means midnight has passed, and a day is added: from 86399000 to 500 is
// 1500. Spans of a day or more cannot be told apart from shorter ones.
long dwo_DiffTicks(long start, long end) { return end >= start ? end - start : end + 86400000L - start; }

namespace {

bool nowInDst() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  return tm.tm_isdst > 0;
}

// Copies n characters from a fixed position of a date text (fewer when it ends).
void field(const char* text, size_t at, size_t n, char* out) {
  size_t len = strlen(text), i = 0;
  for (; i < n && at + i < len; ++i) out[i] = text[at + i];
  out[i] = '\0';
}

}  // namespace

time_t Date2Long(const char* text) {
  if (text == nullptr) return 0;
  char y[5] = "", s1[2] = "", mo[3] = "", s2[2] = "", d[3] = "", h[3] = "", mi[3] = "", se[3] = "";
  // Reads "2026-03-05 14:07:09"; the separators of the date may be any single non-blank character.
  // Parts that are missing stay empty and count as 0, so a date alone means midnight.
  sscanf(text, "%4s%1s%2s%1s%2s %2s:%2s:%2s", y, s1, mo, s2, d, h, mi, se);
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year = atoi(y) - 1900;
  tm.tm_mon = atoi(mo) - 1;
  tm.tm_mday = atoi(d);
  tm.tm_hour = atoi(h);
  tm.tm_min = atoi(mi);
  tm.tm_sec = atoi(se);
  tm.tm_isdst = nowInDst() ? 1 : 0;
  return mktime(&tm);
}

// out needs 20 bytes for the 19 characters and the terminator. Date2Long can read this form back.
char* dwo_db_getdate(char* out) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  sprintf(out, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec);
  return out;
}

int chage_to_local_date(const char* text, char* out) {
  char yy[5], mm[3], dd[3], hh[3], mh[3], ss[3];
  // The fields are cut at the fixed positions of "YYYY-MM-DD hh:mm:ss", and the separators are not
  // checked.
  field(text, 0, 4, yy);
  field(text, 5, 2, mm);
  field(text, 8, 2, dd);
  field(text, 11, 2, hh);
  field(text, 14, 2, mh);
  field(text, 17, 2, ss);
  DWO_LOG(1, "xszTimeStr=%s, szYY=%s, szMM=%s, szDD=%s, szHH=%s, szMH=%s, szSS=%s", text, yy, mm, dd, hh, mh, ss);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  tm.tm_year = atoi(yy) - 1900;
  tm.tm_mon = atoi(mm) - 1;
  tm.tm_mday = atoi(dd);
  tm.tm_hour = atoi(hh);
  tm.tm_min = atoi(mh);
  tm.tm_sec = atoi(ss);
  tm.tm_wday = 0;
  tm.tm_yday = 0;
  // mktime also brings the fields into range and works out the weekday, which asctime_r prints
  // below; without this call the 0 set above would show as Sunday.
  time_t t = mktime(&tm);
  DWO_LOG(1, "t=%d, tm_year=%d, tm_mon=%d, tm_mday=%d, tm_hour=%d, tm_min=%d, tm_sec=%d", static_cast<int>(t),
          tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Must be settled before the hour is changed to the 12-hour form, where morning and afternoon
  // look alike.
  const char* marker = tm.tm_hour > 11 ? "PM" : "AM";
  char asc[32];
  asctime_r(&tm, asc);
  // The change is made on a copy so that tm keeps the 24-hour time for the log: 14 becomes 2, 0
  // becomes 12 and 12 stays.
  struct tm shown = tm;
  if (shown.tm_hour > 12) shown.tm_hour -= 12;
  if (shown.tm_hour == 0) shown.tm_hour = 12;
  char asc12[32];
  asctime_r(&shown, asc12);
  // The first 19 characters of asctime_r's text end before its year, so the marker fits between:
  // "Thu Mar  5 02:07:09 PM 2026". That takes 28 bytes of out with the terminator.
  sprintf(out, "%.19s %s %s", asc12, marker, yy);
  DWO_LOG(1, "szTempStr=[%s] <- %s", out, asc);
  return 0;
}
