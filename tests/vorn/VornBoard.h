// The line-card block's board code in the test's own process, on the
// simulated board's in-memory register space and its i2c model: the block's
// state as its skeleton leaves it (VornInProc), the board brought up by
// hwBringUp, and the card messages it queued read back by name.
#pragma once

#include <string>
#include <vector>

#include "VornInProc.h"
#include "hw/HwMem.h"
#include "hw/HwSimBoard.h"
#include "vorn/dispatch.h"
#include "vorn/init.h"
#include "vorn/led.h"
#include "vorn/maltro.h"
#include "vorn/power.h"
#include "vorn/thermal.h"
#include "vorn/va_mem.h"
#include "vorn/vornsvc.h"

namespace vorntest {

class VornBoard : public VornInProc {
 protected:
  void SetUp() override {
    VornInProc::SetUp();
    hwSimBoardReset();
    hwMemUseMemory();
    vaMemForget();
    // A 40-port board with both supplies present and good.
    board(0x11C00800, 0x02);
    board(0x11C00801, 0x03);
    board(0x11C00802, 0x01);
    board(VA_REG_BOARD_STATUS, 0x0C);
    board(VA_REG_BOARD_TYPE, 5);
    board(VA_REG_POWER_CUT, 0xFF);
  }

  void TearDown() override {
    vornForgetStart();
    if (cmBlk.firstTimer != nullptr) skPTmClose(cmBlk.firstTimer);
    cmBlk.firstTimer = nullptr;
    hwMemUseDefault();
    hwSimBoardReset();
    vornTimerOpen = skPTmOpen;
    sensorSimActive = 0;
    VornInProc::TearDown();
  }

  // The byte in the register space, around the block's windows.
  static HwWin& space() {
    static HwWin all = {nullptr, 0, 0, false};
    if (all.base == nullptr) {
      EXPECT_EQ(1, hwWinMap(&all, HW_SIM_MEM_BASE, HW_SIM_MEM_SIZE, false));
    }
    return all;
  }
  static void board(uint32_t reg, uint8_t value) { *hwWinByte(space(), reg) = value; }
  static uint8_t boardByte(uint32_t reg) { return *hwWinByte(space(), reg); }
  static HwSimI2c& i2c() { return hwSimBoard()->i2c; }

  // The bring-up, with what it queued taken away.
  void bringUp() {
    hwBringUp();
    sent();
  }

  // Names of the card messages queued since the last call (alarms first),
  // taken out of the rings; a power-cut alarm with its reason in brackets.
  static std::vector<std::string> sent() {
    std::vector<std::string> names;
    uint16_t len = 0;
    for (const uint8_t* m = alarmTxQueue.mFront(&len); m != nullptr; m = alarmTxQueue.mFront(&len)) {
      names.push_back(nameOf(m));
      alarmTxQueue.mPop();
    }
    for (const uint8_t* m = msgTxQueue.mFront(&len); m != nullptr; m = msgTxQueue.mFront(&len)) {
      names.push_back(nameOf(m));
      msgTxQueue.mPop();
    }
    return names;
  }
  static std::string nameOf(const uint8_t* m) {
    std::string name = cardTxCodeName(m[CARD_OFF_CODE], m[CARD_OFF_SUB], m[CARD_HDR_LEN]);
    if (m[CARD_OFF_CODE] == CARD_TX_ALARM && m[CARD_OFF_SUB] == CARD_ALM_POWER_CUT) name += std::string("(") + reinterpret_cast<const char*>(m + 16) + ")";
    return name;
  }
  static int count(const std::vector<std::string>& names, const std::string& part) {
    int n = 0;
    for (const std::string& s : names)
      if (s.find(part) != std::string::npos) ++n;
    return n;
  }

  // A card message from the configuration block, through the dispatcher.
  static void deliverCard(uint8_t code, uint16_t port, uint8_t sub = 0) {
    std::vector<uint8_t> m = cardMsg(code, port, sub);
    cb_rqVORNMsg(m.data(), uint16_t(m.size()));
  }
};

}  // namespace vorntest
