// A simulated GWU unit in a sandbox for process tests of DOWKE: the stubs
// of the board scripts in place, probe blocks on free loopback ports, the
// supervisor's log at hand.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "sim/SimUnit.h"
#include "support/LoopTest.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

class DowkeUnitTest : public testing::Test {
 protected:
  DowkeUnitTest() {
    const char* path = getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    setenv("KVR_HOSTNAME", "gwu", 1);
    ports_ = testFreePorts(12);
    simInstallPrograms(sb_, {"/GW/config/restart_system.sh", "/GW/gw"}, {"cli"});
    unit_.setSupervisorPort(port(0));
  }
  ~DowkeUnitTest() override {
    dowke_.killAll();
    setenv("PATH", savedPath_.c_str(), 1);
    unsetenv("KVR_HOSTNAME");
  }

  uint16_t port(size_t n) const { return n < ports_.size() ? ports_[n] : uint16_t(0); }
  // A probe block on the n-th free port (port 0 is the supervisor's).
  void addProbe(const std::string& name, int blkId, size_t portIndex, const std::string& severity, int heartbeat) {
    unit_.addBlock(unit_.probe(name, blkId, port(portIndex), severity, heartbeat));
  }

  std::string log() const { return testReadFile(sb_.path("/GW/log/EZUV.log")); }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int countEnding(const std::string& end) const {
    int n = 0;
    for (const std::string& line : logLines())
      if (testEndsWith(line, end)) ++n;
    return n;
  }
  int countContaining(const std::string& part) const {
    int n = 0;
    for (const std::string& line : logLines())
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }
  bool waitLogLine(const std::string& end, double timeoutSec, int count = 1) const {
    return simWaitFor([&] { return countEnding(end) >= count; }, timeoutSec);
  }
  // Seconds since local midnight of the first log line ending with `end`
  // (from its "HH:MM:SS.frac" stamp), -1 when there is none.
  double logTimeOf(const std::string& end) const {
    for (const std::string& line : logLines()) {
      if (!testEndsWith(line, end)) continue;
      double at = stampOf(line);
      if (at >= 0) return at;
    }
    return -1;
  }
  // Seconds since local midnight of the supervisor's newest "RUN" line for
  // a probe block: when it started the block.  Timing is taken from there
  // rather than from the probe's own start record, which a busy machine
  // may hold back.  -1 when there is none.
  double runTimeOf(const std::string& block) const {
    const std::string run = "RUN " + sb_.path("/bin") + "/SIMPROBE 0 " + block;
    double at = -1;
    for (std::string line : logLines()) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (testEndsWith(line, run)) at = stampOf(line);
    }
    return at;
  }
  // Seconds since local midnight of a log line's stamp, -1 when it has none.
  static double stampOf(const std::string& line) {
    int h = 0, m = 0;
    double sec = 0;
    return sscanf(line.c_str(), "%*s %d:%d:%lf", &h, &m, &sec) == 3 ? h * 3600 + m * 60 + sec : -1;
  }
  // Seconds since local midnight of a wall-clock time.
  static double dayTime(double epoch) {
    time_t whole = time_t(epoch);
    struct tm t;
    localtime_r(&whole, &t);
    return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec + (epoch - double(whole));
  }
  // The seconds from one time of day to another, a midnight between them
  // allowed for: within half a day either way.
  static double dayDelta(double from, double to) {
    const double day = 86400.0;
    double d = std::fmod(to - from, day);
    if (d >= day / 2) d -= day;
    if (d < -day / 2) d += day;
    return d;
  }
  // A supervision time of day seen in the log: a tick may come a little
  // early, a busy machine (a sanitizer build, parallel tests) makes it
  // later.
  static void expectAround(double expected, double actual, double early, double late) {
    EXPECT_GE(dayDelta(expected, actual), -early) << "expected at " << expected << ", came at " << actual;
    EXPECT_LE(dayDelta(expected, actual), late) << "expected at " << expected << ", came at " << actual;
  }
  // The start records of a probe.
  std::vector<SimRecord> starts(const std::string& block) const { return simProbeRecords(sb_, block, "start"); }
  bool waitStarts(const std::string& block, size_t count, double timeoutSec) const {
    return simWaitFor([&] { return starts(block).size() >= count; }, timeoutSec);
  }
  pid_t lastPid(const std::string& block) const {
    std::vector<SimRecord> s = starts(block);
    return s.empty() ? 0 : pid_t(atoi(s.back().field("pid").c_str()));
  }

  TestSandbox sb_;
  SimUnit unit_{2, "gwu"};
  SimSupervisor dowke_;
  std::vector<uint16_t> ports_;
  std::string savedPath_;
};
