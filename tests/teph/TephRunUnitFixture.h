// The sample unit of the run command with the test process in the place of
// the shell that starts it: DOWKE runs detached, as on a board, and the
// test adopts it as a child subreaper, so that everything the unit started
// ends with the test.
#pragma once

#include <sys/prctl.h>

#include <iostream>
#include <sstream>
#include <string>

#include "support/ChildRun.h"
#include "TephFixture.h"

namespace tephtest {

class TephRunUnitTest : public TephUnitTest {
 protected:
  void TearDown() override {
    testKillChildren(dowke_);
    if (HasFailure()) showUnitLogs();
    TephUnitTest::TearDown();
  }

  // A failed test shows what the unit's supervisor did (starts, kills,
  // give-ups) and how TEPH's log ended: most faults seen only on a loaded
  // machine are a block the supervisor restarted at the wrong moment.
  void showUnitLogs() const {
    std::string out = "supervisor's lines on its blocks:\n";
    std::istringstream in(testReadFile(sb_.path("/GW/log/EZUV.log")));
    for (std::string line; std::getline(in, line);)
      for (const char* mark : {"Kill -", "KILL", "ReRun", "INIT FAIL", "Heartbeat for Connection", "Resend OAMS_rqHeartbeat"})
        if (line.find(mark) != std::string::npos) {
          out += line + "\n";
          break;
        }
    std::string teph = testReadFile(sb_.path("/GW/log/ETEPH.log"));
    size_t from = teph.size() > 6000 ? teph.find('\n', teph.size() - 6000) : std::string::npos;
    out += "end of ETEPH.log:\n" + (from == std::string::npos ? teph : teph.substr(from + 1));
    // A block that could not bind its port says so only in its own log:
    // who claimed and who binds each of the unit's ports.
    out += "the unit's ports:\n";
    for (uint16_t p : ports_) out += testPortHolder(p) + "\n";
    std::cerr << out;
  }

  static std::vector<pid_t> children() { return testChildPids(); }

  int logCount(const std::string& block, const std::string& part) const {
    std::istringstream in(testReadFile(sb_.path("/GW/log/" + block + ".log")));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
  }

  // Starts the unit's DOWKE from its layout with these settings in its
  // environment (inherited by the blocks it starts) and finds it among the
  // adopted processes; 1/0.
  int startDowke(const std::vector<std::pair<std::string, std::string>>& env) {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::string path = sb_.path("/bin") + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
    pid_t launcher = fork();
    if (launcher == 0) {
      setenv("PATH", path.c_str(), 1);
      for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
      execl(sb_.path("/bin/DOWKE").c_str(), "DOWKE", static_cast<char*>(nullptr));
      _exit(127);
    }
    waitpid(launcher, nullptr, 0);
    return runUntil([&] {
      for (pid_t p : children())
        if (testCommOf(p) == "DOWKE") dowke_ = p;
      return dowke_ != 0;
    }) ? 1 : 0;
  }

  // Starts the NPU side of a layout with the relay block (--hedu), as the
  // run command does: the fake NPU relay and the NPU's WIRL and PELVA.
  void startNpu() {
    for (const char* role : {"NHEDU", "WIRL+NHEDU", "PELVA+NHEDU"}) {
      pid_t pid = fork();
      if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("KVR_HOSTNAME", SampleUnit::NPU_SYS_NAME, 1);
        execl(sb_.path("/bin/FAKEPEER").c_str(), "FAKEPEER", "0", role, static_cast<char*>(nullptr));
        _exit(127);
      }
    }
  }
  // A port whose next one is free as well (the NPU relay's link listener).
  static uint16_t pairedPort() { return testFreePortRange(2).at(0); }

  pid_t dowke_ = 0;
};

}  // namespace tephtest
