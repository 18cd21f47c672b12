/*
 * Points the global uLogCtx at a sandbox file for the lifetime of one object. The queries keep no
 * copy of the log: each reads the file again through text(), so it sees what has been written up
 * to that call. Captures that overlap must end in reverse order, since each puts back the state it
 * found.
 */
#include "support/LogCapture.h"

#include <cstdio>
#include <sstream>

// saved_ is copied in the initializer list, before the body changes uLogCtx.
TestLogCapture::TestLogCapture(const TestSandbox& box, uint32_t levels, uint32_t categories) : saved_(uLogCtx) {
  box.makeDir("/GW/log");
  path_ = box.path(BOARD_PATH);
  uLogCloseFd();
  // destFile is a board path: the writer itself places it under KVR_ROOT.
  snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", BOARD_PATH);
  uLogCtx.logLev = levels | ULOG_FILE;
  uLogCtx.procMask = categories;
}

TestLogCapture::~TestLogCapture() {
  uLogCloseFd();
  uLogCtx = saved_;
}

std::string TestLogCapture::text() const { return testReadFile(path_); }

std::vector<std::string> TestLogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool testEndsWith(const std::string& line, const std::string& end) {
  // The size check keeps the subtraction from wrapping when the line is shorter than end.
  return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

bool TestLogCapture::hasLineEndingWith(const std::string& end) const { return countEnding(end) > 0; }

int TestLogCapture::countEnding(const std::string& end) const {
  int n = 0;
  for (const std::string& l : lines()) n += testEndsWith(l, end) ? 1 : 0;
  return n;
}

// Counts lines, not occurrences: a line that holds part twice adds one.
int TestLogCapture::countContaining(const std::string& part) const {
  int n = 0;
  for (const std::string& l : lines()) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}

std::vector<std::string> TestLogCapture::linesFrom(const std::string& marker) const {
  std::vector<std::string> out;
  for (const std::string& l : lines()) {
    size_t at = l.find(marker);
    // The marker itself is kept: with marker "ERR", "12:00 ERR x" gives "ERR x".
    if (at != std::string::npos) out.push_back(l.substr(at));
  }
  return out;
}

void TestLogCapture::clear() const { testWriteFile(path_, ""); }

bool TestLogCapture::mentions(const std::string& part) const { return text().find(part) != std::string::npos; }
