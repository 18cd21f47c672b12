/*
 * Swaps the process-wide TZ for the object's lifetime, and converts UTC fields to seconds without
 * consulting it.
 */
#include "support/TestTz.h"

#include <cstdlib>
#include <cstring>

TestTz::TestTz(const char* rule) {
  const char* old = getenv("TZ");
  // An empty TZ differs from an unset one, so old_ alone could not tell them apart.
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv("TZ", rule, 1);
  tzset();
}

TestTz::~TestTz() {
  if (had_)
    setenv("TZ", old_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

time_t testUtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}
