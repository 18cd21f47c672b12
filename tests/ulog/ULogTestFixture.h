// Shared fixture of the log writer tests: a sandbox with /GW/log, the log
// state of a freshly opened DEREZ 0 log, a fixed clock and small helpers.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Sandbox.h"
#include "ulog/ULog.h"

// 12 December 2026 09:43:33 local time, microseconds from fixedUsec.
inline long fixedUsec = 41234;
inline void fixedClock(struct timeval* now) {
  struct tm tm = {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 12;
  tm.tm_hour = 9;
  tm.tm_min = 43;
  tm.tm_sec = 33;
  tm.tm_isdst = -1;
  now->tv_sec = mktime(&tm);
  now->tv_usec = fixedUsec;
}

// Standard output redirected into a file until finish().
class StdoutCapture {
 public:
  explicit StdoutCapture(const std::string& path) : path_(path) {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutCapture() { finish(); }
  std::string finish() {
    if (saved_ >= 0) {
      fflush(stdout);
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return testReadFile(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// Polls every 10 ms for up to 100 s: the rotation jobs run at nice 19 and
// may wait long on a busy machine (the poll ends as soon as they are done).
inline bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Output of a command run by the test itself (gzip -dc, tar -tf).
inline std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class ULogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = uLogCtx;
    box_ = std::make_unique<TestSandbox>();
    box_->makeDir("/GW/log");
    uLogCtx.logLev = 0;
    uLogCtx.procMask = 0xFFFFFFFFu;
    uLogCtx.logFd = -1;
    uLogCtx.logSize = 4000000;
    uLogCtx.gzBudget = 1000000;
    snprintf(uLogCtx.destFile, sizeof uLogCtx.destFile, "%s", "/GW/log/DEREZ0.log");
    snprintf(uLogCtx.archivePath, sizeof uLogCtx.archivePath, "%s", "/GW/log/DEREZ0.log");
    snprintf(uLogCtx.blkName, sizeof uLogCtx.blkName, "%s", "DEREZ");
    uLogCtx.instId = 0;
    uLogCtx.oldCount = 1;
    uLogCtx.netSock = -1;
    uLogCtx.seqNo = 0;
    uLogCtx.netSeqNo = 0;
    uLogSetClock(fixedClock);
    fixedUsec = 41234;
  }

  void TearDown() override {
    // Jobs end and are reaped before their directory goes.
    EXPECT_TRUE(waitForJobs());
    uLogCloseFd();
    uLogSetClock(nullptr);
    uLogCtx = saved_;
    box_.reset();
  }

  std::string logFile() const { return box_->path("/GW/log/DEREZ0.log"); }
  std::string inLog(const std::string& name) const { return box_->path("/GW/log/" + name); }

  // A rotation job holds the lock of the log directory for as long as it
  // runs: polls until the lock is free, for up to 20 s.
  bool waitForJobs() const {
    int fd = open(box_->path("/GW/log").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    bool free = waitUntil([fd] { return flock(fd, LOCK_EX | LOCK_NB) == 0; });
    close(fd);
    return free;
  }

  std::unique_ptr<TestSandbox> box_;

 private:
  ULogCtx saved_;
};
