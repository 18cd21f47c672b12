// Test fixture of the event-world tests that look at log lines: a fresh
// sandbox with /GW/log and /tmp and the log captured there with every level
// and category on.  Lines carry a time prefix, so checks look at line ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "ulog/ULog.h"

class SkLogTest : public ::testing::Test {
 protected:
  SkLogTest() { box_.makeDir("/tmp"); }

  std::vector<std::string> logLines() const { return log_.lines(); }
  int countEnding(const std::string& tail) const { return log_.countEnding(tail); }
  int countContaining(const std::string& part) const { return log_.countContaining(part); }
  std::vector<std::string> linesFrom(const std::string& marker) const { return log_.linesFrom(marker); }
  void clearLog() const { log_.clear(); }

  TestSandbox box_;

 private:
  TestLogCapture log_{box_};
};
