// The dispositions of every signal as a test found them, given back when
// the object goes: a loop that registers signal sensors installs its
// handler, and ending the loop leaves the handler in place.
#pragma once

#include <signal.h>

class TestSavedSignals {
 public:
  TestSavedSignals();
  ~TestSavedSignals();
  TestSavedSignals(const TestSavedSignals&) = delete;
  TestSavedSignals& operator=(const TestSavedSignals&) = delete;

 private:
  struct sigaction saved_[NSIG];
};
