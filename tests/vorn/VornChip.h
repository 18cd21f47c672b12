// The line-card block's chip access in the test's own process: the
// simulated board's in-memory register space with its SPI controller and
// VXT chip models, the block's windows mapped, the debug client's lines
// and the busy poll's sleeps recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ce/CeEntity.h"
#include "cm/CmBlock.h"
#include "hw/HwMem.h"
#include "hw/HwSimBoard.h"
#include "hw/HwSimSpi.h"
#include "hw/HwSimVxt.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "vorn/cli.h"
#include "vorn/spi.h"
#include "vorn/va_mem.h"
#include "vorn/vxt.h"

namespace vorntest {

inline std::vector<std::string> cliLines;
inline int spiSleeps = 0;

class VornChip : public testing::Test {
 protected:
  void SetUp() override {
    // The card messages' ports go through the skeleton's link type: the
    // one of a process that has not started a block.
    cmBlockForget();
    // Each test sees its own first refusal lines: the limiter keeps a line
    // of a kind and value an hour, within one process.
    ceMsgNoteReset();
    hwSimBoardReset();
    hwMemUseMemory();
    vaMemForget();
    spiForget();
    vaMemInit();
    spiInit();
    cliLines.clear();
    spiSleeps = 0;
    cliSetSink([](void*, const char* line) { cliLines.push_back(line); }, nullptr);
    spiSleep = [](uint32_t) { ++spiSleeps; };
    spiTrace = 0;
    vxtSleepUs = [](uint32_t) {};
    memset(vxtChips, 0, sizeof vxtChips);
  }
  void TearDown() override {
    cliSetSink(nullptr, nullptr);
    spiTrace = 0;
    vaMemForget();
    spiForget();
    hwMemUseDefault();
    hwSimBoardReset();
  }

  static HwSimSpi& spi() { return *hwSimSpi(); }
  static HwSimVxtChip& chip(int i) { return *hwSimVxt(i); }
  // A chip as its bring-up leaves it: every line SLIC present, configured.
  static void configured(int c) {
    vxtChips[c].slst = 0xFF;
    vxtChips[c].flags = VXT_FLAG_CONFIGURED;
  }
  static bool cliHas(const std::string& line) {
    for (const std::string& l : cliLines)
      if (l == line) return true;
    return false;
  }
  static int cliCount(const std::string& line) {
    int n = 0;
    for (const std::string& l : cliLines) n += l == line;
    return n;
  }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

}  // namespace vorntest
