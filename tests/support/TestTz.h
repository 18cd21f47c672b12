// Local time under a chosen TZ rule for one test, and the seconds of a
// UTC calendar time, so date and zone checks do not depend on the host.
#pragma once

#include <ctime>
#include <string>

class TestTz {
 public:
  explicit TestTz(const char* rule);
  ~TestTz();
  TestTz(const TestTz&) = delete;
  TestTz& operator=(const TestTz&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

time_t testUtcSeconds(int year, int month, int day, int hour, int minute, int second);
