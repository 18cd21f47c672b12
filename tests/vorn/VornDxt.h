// The 4-port card's DXT chips in the test's own process: the simulated
// board with the DXT chip models on slot 0 in place of the VXT chips, the
// driver's waits instant, its records cleared.
#pragma once

#include <cstring>
#include <vector>

#include "VornChip.h"
#include "hw/HwSimDxt.h"
#include "vorn/dxt.h"
#include "vorn/dxt_bbd.h"
#include "vorn/dxt_init.h"

namespace vorntest {

class VornDxt : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    hwSimDxtReset();
    dxtSleepUs = [](uint32_t) {};
    for (DxtChip& c : dxtChips) c = DxtChip{};
    dxtBbdInUse = DXT_BBD_NONE;
    dxtGainLevelTx = nullptr;
    dxtGainLevelRx = nullptr;
  }
  void TearDown() override {
    hwSimDxtRemove();
    dxtBbdInUse = DXT_BBD_NONE;
    dxtGainLevelTx = nullptr;
    dxtGainLevelRx = nullptr;
    VornChip::TearDown();
  }

  static HwSimDxtChip& dchip(int i) { return *hwSimDxt(i); }
  // A chip's channels as the bring-up leaves them: commands built, the PCM
  // interface enabled, both lines in standby.
  static void ready(int chip, uint8_t firstTs = 0) {
    dxtInitChanCmds(0, chip, 0, firstTs);
    dxtChips[chip].flags |= DXT_FLAG_PCM_IF | DXT_FLAG_INIT;
    for (DxtChan& k : dxtChips[chip].ch) k.opMode.w[2] = 2;
  }
  // The commands a chip received since the last clear.
  static const std::vector<std::vector<uint16_t>>& cmds(int chip) { return dchip(chip).cmdLog; }
  static void clearCmds() {
    for (int i = 0; i < HW_SIM_DXT_CHIPS; ++i) dchip(i).cmdLog.clear();
    spi().log.clear();
  }
  // CMD, MOD and ECMD of a command.
  static uint32_t kindOf(const std::vector<uint16_t>& c) {
    return uint32_t(c[0] >> 8 & 0x1F) << 16 | uint32_t(c[1] >> 8);
  }
  static uint32_t kind(uint32_t cmd, uint32_t mod, uint32_t ecmd) { return cmd << 16 | mod << 5 | ecmd; }
  // Write frames of the chip to a register (register byte without bit 0).
  static std::vector<std::vector<uint8_t>> writes(int chip, uint8_t reg) {
    std::vector<std::vector<uint8_t>> out;
    for (const HwSimSpiXfer& x : spi().log)
      if (x.chip == chip && !x.read && x.out.size() >= 2 && (x.out[1] & 0xFE) == reg) out.push_back(x.out);
    return out;
  }
};

}  // namespace vorntest
