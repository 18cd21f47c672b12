#include "support/LogCapture.h"

#include <cstdio>
#include <sstream>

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

bool TestLogCapture::hasLineEndingWith(const std::string& end) const {
  for (const std::string& l : lines())
    if (l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0) return true;
  return false;
}

bool TestLogCapture::mentions(const std::string& part) const { return text().find(part) != std::string::npos; }
