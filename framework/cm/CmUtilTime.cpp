/*
 * Checks digit strings and writes dates and times as text in a chosen layout. The functions that
 * shift the time go through formatShifted, which adds seconds to the event loop's clock, converts
 * to local time and hands the result to cmUtilTimeToStr. There the kind selects which fields are
 * printed and, with the style, the format string. The format table and the field tables must
 * therefore agree for each kind.
 */
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cm/CmUtilTime.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// ---- digit strings ----

// 1 when every character of the text is in the set.
int digitsIn(const char* text, const char* set) {
  if (text == nullptr) return 0;
  // strspn gives the length of the leading run of allowed characters, so a NUL at that place means
  // the run covers the whole text. An empty text passes for the same reason.
  return text[strspn(text, set)] == '\0' ? 1 : 0;
}

// ---- layouts ----

constexpr int KIND_COUNT = CM_TIME_KIND_MAX + 1;
// Both counts are the header's highest value plus one, so the range checks in cmUtilTimeToStr also
// bound the table lookups.
constexpr int STYLE_COUNT = CM_TIME_STYLE_MAX + 1;

// Formats by kind and style.  Kind 8 ends with the microseconds text.
const char* const LAYOUTS[KIND_COUNT][STYLE_COUNT] = {
    {"%04d%02d%02d%02d%02d%02d", "%04d/%02d/%02d %02d/%02d/%02d", "%04d-%02d-%02d %02d-%02d-%02d",
     "%04d/%02d/%02d %02d:%02d:%02d", "%04d-%02d-%02d %02d:%02d:%02d"},
    {"%04d%02d%02d%02d%02d", "%04d/%02d/%02d %02d/%02d", "%04d-%02d-%02d %02d-%02d", "%04d/%02d/%02d %02d:%02d",
     "%04d-%02d-%02d %02d:%02d"},
    {"%04d%02d%02d%02d", "%04d/%02d/%02d %02d", "%04d-%02d-%02d %02d", "%04d/%02d/%02d %02d",
     "%04d-%02d-%02d %02d"},
    {"%02d%02d%02d%02d%02d", "%02d/%02d %02d/%02d/%02d", "%02d-%02d %02d-%02d-%02d", "%02d/%02d %02d:%02d:%02d",
     "%02d-%02d %02d:%02d:%02d"},
    {"%02d%02d%02d%02d", "%02d/%02d %02d/%02d", "%02d-%02d %02d-%02d", "%02d/%02d %02d:%02d", "%02d-%02d %02d:%02d"},
    {"%02d%02d", "%02d/%02d", "%02d-%02d", "%02d/%02d", "%02d-%02d"},
    {"%02d%02d%02d", "%02d/%02d/%02d", "%02d-%02d-%02d", "%02d:%02d:%02d", "%02d:%02d:%02d"},
    {"%02d%02d", "%02d/%02d", "%02d-%02d", "%02d:%02d", "%02d:%02d"},
    {"%02d%02d%02d%02d%02d.%s", "%02d/%02d %02d/%02d/%02d.%s", "%02d-%02d %02d-%02d-%02d.%s",
     "%02d/%02d %02d:%02d:%02d.%s", "%02d-%02d %02d:%02d:%02d.%s"},
};

constexpr int KIND_WITH_MICROSECONDS = 8;
constexpr int FIELD_MAX = 6;

// The fields a kind prints, in order; returns their count.
int layoutFields(const struct tm* tm, int kind, int fields[FIELD_MAX]) {
  // The C library counts years from 1900 and months from 0.
  const int year = tm->tm_year + 1900, month = tm->tm_mon + 1;
  const int all[FIELD_MAX] = {year, month, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec};
  // First field and count of each kind within year .. second.
  static const int FIRST[KIND_COUNT] = {0, 0, 0, 1, 1, 1, 3, 3, 1};
  // Kind 4 starts at field 1 and takes 4: month, day, hour, minute. Kind 6 starts at 3 and takes
  // 3: hour, minute, second.
  static const int COUNT[KIND_COUNT] = {6, 5, 4, 5, 4, 2, 3, 2, 5};
  for (int i = 0; i < COUNT[kind]; ++i) fields[i] = all[FIRST[kind] + i];
  return COUNT[kind];
}

// Unused trailing arguments are never read by the format.
void layoutWrite(char* text, size_t cap, int kind, int style, const int f[FIELD_MAX]) {
  const char* format = LAYOUTS[kind][style];
  if (kind != KIND_WITH_MICROSECONDS) {
    snprintf(text, cap, format, f[0], f[1], f[2], f[3], f[4], f[5]);
    return;
  }
  // struct tm has no fraction of a second, so the microseconds are those of the wall clock at the
  // moment of writing.
  struct timeval wall;
  gettimeofday(&wall, nullptr);
  char micro[24];
  snprintf(micro, sizeof micro, "%06ld", static_cast<long>(wall.tv_usec));
  // The sixth argument must be a string here because the formats of this kind end in %s; the
  // six-number call above would pass an int for it.
  snprintf(text, cap, format, f[0], f[1], f[2], f[3], f[4], micro);
}

// Local time of the loop's clock shifted by some seconds.
bool shiftedNow(int64_t shift, struct tm* out) {
  time_t when = static_cast<time_t>(SkWorld::sNow.tv_sec + shift);
  return localtime_r(&when, out) != nullptr;
}

// When local time cannot be made, the output buffer stays as it was.
void formatShifted(int64_t shift, char* out, int kind, int style) {
  struct tm local;
  if (!shiftedNow(shift, &local)) return;
  cmUtilTimeToStr(&local, out, kind, style);
}

}  // namespace

int cmUtilStrIsOnlyDigit(const char* text) {
  if (digitsIn(text, "0123456789")) return 1;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilStrIsOnlyDigit()> %s is not digit", text != nullptr ? text : "(null)");
  return 0;
}

int cmUtilStrIsDigit(const char* text) {
  if (digitsIn(text, "0123456789#*")) return 1;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilStrIsDigit()> %s is not digit", text != nullptr ? text : "(null)");
  return 0;
}

int cmUtilStrIsDigitOrPause(const char* text) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilStrIsDigitOrPause()> Start");
  if (!digitsIn(text, "0123456789#*pP")) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilStrIsDigitOrPause()> %s is not digit", text != nullptr ? text : "(null)");
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "<cmUtilStrIsDigitOrPause()> Finish");
  return 1;
}

void cmUtilTimeToStr(const struct tm* tm, char* out, int kind, int style) {
  if (tm == nullptr || out == nullptr) return;
  // This must come before layoutFields and layoutWrite, which index their tables with both values
  // unchecked.
  if (kind < 0 || kind > CM_TIME_KIND_MAX || style < 0 || style > CM_TIME_STYLE_MAX) return;
  int fields[FIELD_MAX] = {0, 0, 0, 0, 0, 0};
  layoutFields(tm, kind, fields);
  // Fields far out of their ranges make longer texts than the caller's
  // buffer is sized for: they are cut to it.
  char text[128];
  layoutWrite(text, sizeof text, kind, style, fields);
  size_t len = strlen(text);
  // The limit includes the NUL. The longest normal text, "12-31 23:59:59.123456", has 21
  // characters and just fits in 22 bytes.
  if (len >= static_cast<size_t>(CM_TIME_STR_SIZE)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<cmUtilTimeToStr()> %s cut to %d characters", text, CM_TIME_STR_SIZE - 1);
    len = CM_TIME_STR_SIZE - 1;
  }
  memcpy(out, text, len);
  out[len] = '\0';
}

void cmUtilGetTimeStrAfterHour(int32_t hours, char* out, int kind, int style) {
  // Widened before multiplying, since 600000 hours are 2160000000 seconds, more than 32 bits hold.
  formatShifted(int64_t{hours} * 3600, out, kind, style);
}

void cmUtilGetTimeStrBeforeMin(int32_t minutes, char* out, int kind, int style) {
  // Widening first also lets the lowest 32-bit value be negated. A negative count moves the time
  // forward.
  formatShifted(-int64_t{minutes} * 60, out, kind, style);
}

void cmUtilGetTimeStrBeforeHour(int32_t hours, char* out, int kind, int style) {
  formatShifted(-int64_t{hours} * 3600, out, kind, style);
}
