// Sends the process log into a file of the sandbox for one test and puts
// the log state back afterwards.  Lines carry the writer's time prefix, so
// checks look at how a line ends or what the log mentions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "ulog/ULog.h"

bool testEndsWith(const std::string& line, const std::string& end);

class TestLogCapture {
 public:
  // Every level bit and every category on unless told otherwise.
  explicit TestLogCapture(const TestSandbox& box, uint32_t levels = 0x3F1F00, uint32_t categories = 0xFFFFFFFF);
  ~TestLogCapture();
  TestLogCapture(const TestLogCapture&) = delete;
  TestLogCapture& operator=(const TestLogCapture&) = delete;

  static constexpr const char* BOARD_PATH = "/GW/log/test.log";
  const std::string& path() const { return path_; }
  std::string text() const;
  std::vector<std::string> lines() const;
  bool hasLineEndingWith(const std::string& end) const;
  bool mentions(const std::string& part) const;
  int countEnding(const std::string& end) const;
  int countContaining(const std::string& part) const;
  // What follows the first `marker` of each line that has one.
  std::vector<std::string> linesFrom(const std::string& marker) const;
  void clear() const;

 private:
  ULogCtx saved_;
  std::string path_;
};
