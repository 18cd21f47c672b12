// A sandbox unit for the system-table tests: SYS_INFO.ini under the
// sandbox's QK_HOME (which is also its board root), a host name of our
// choosing, and the log in a file of the sandbox.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

// Systems alpha (1) and beta (2) form the component PAIR; gamma (3) stands
// alone.  alpha loads the sections alpha and beta.
inline const char* swcTestSysInfo() {
  return "# system information\n"
         "[SYSTEM]\n"
         "alpha 1\n"
         "beta\t2 MRU\n"
         "gamma 3\n"
         "[COMPONENT]\n"
         "PAIR ACTSBY alpha beta\n"
         "[CIMP_LOCATION]\n"
         "alpha rack-1\n"
         "nobody rack-9\n"
         "[IP_VERSION]\n"
         "IP_VERSION IPV4\n"
         "[APPL_ENABLE]\n"
         "DWO_ENABLE 1\n"
         "RVT_ENABLE 0\n"
         "[BLOCK_INFO]\n"
         "EZUV  0x0100 /GW/bin 7000\n"
         "DEREZ 0x0601 /GW/bin/derez 7100 7101 7102\n"
         "MGW   0x0700 /GW/bin 7300\n"
         "RELAY 0x0800 /GW/bin 7400 # relay\n"
         "[SYSLOAD_INFO]\n"
         "alpha alpha beta\n"
         "beta beta\n"
         "gamma # nothing\n"
         "[alpha]\n"
         "EZUV CRI 10 ./ezuv 0\n"
         "DEREZ CRI 10 ./prog 2\n"
         "DEREZ NORM 5 ./prog 0\n"
         "[beta]\n"
         "MGW maj 3 ./mgw\n"
         "RELAY ONES 1 ./relay 0 -x\n";
}

// Replaces the first occurrence of `from` (which must be there).
inline std::string swcTestEdit(std::string text, const std::string& from, const std::string& to) {
  size_t pos = text.find(from);
  EXPECT_NE(std::string::npos, pos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

class SwcTest : public testing::Test {
 protected:
  SwcTest() {
    sb_.makeDir("/GW/config");
    sb_.makeDir("/GW/fail");
    setenv("KVR_HOSTNAME", "alpha", 1);
    swcReset();
  }
  ~SwcTest() override {
    swcReset();
    unsetenv("KVR_HOSTNAME");
  }
  static void swcReset() {
    uSwcFreeSysTable();
    uSwcFreeBlkTable();
    uSwcSetSupervisor(0);
    swcOwnBlkName[0] = '\0';
  }

  std::string sysInfoPath() const { return sb_.path("/GW/config/SYS_INFO.ini"); }
  void writeSysInfo(const std::string& text) const { testWriteFile(sysInfoPath(), text); }

  bool logHasLineEndingWith(const std::string& text) const { return log_.hasLineEndingWith(text); }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
};
