/*
 * Routes byte reads and writes to one of two mapped register windows, chosen by physical address.
 * vaMemInit maps both, and the board control bits are changed in boardCtrlShadow and then written
 * out whole through vaMemWrite, so the shadow must follow every write to that register.
 */
#include "va_mem.h"

#include "gen/GenErr.h"
#include "hw/HwMem.h"
#include "ulog/ULog.h"

uint8_t boardCtrlShadow = 0xFF;

namespace {

HwWin vaTswWindow = {nullptr, VA_TSW_BASE, VA_WINDOW_SIZE, true};
HwWin vaCtrlWindow = {nullptr, VA_CTRL_BASE, VA_WINDOW_SIZE, true};
bool vaMapped = false;

void boardCtrlBit(uint8_t bit, bool set) {
  // Clearing bit 0 from the initial 0xFF writes 0xFE; the other bits keep their shadowed values.
  if (set)
    boardCtrlShadow = uint8_t(boardCtrlShadow | 1u << bit);
  else
    boardCtrlShadow = uint8_t(boardCtrlShadow & ~(1u << bit));
  vaMemWrite(VA_REG_BOARD_CTRL, boardCtrlShadow);
}

}  // namespace

void vaMemInit() {
  if (vaMapped) return;
  // Set before the attempt, so a failed mapping is not tried again until vaMemForget. A failure
  // also returns at once, leaving the later window unmapped.
  vaMapped = true;
  if (!hwMemOpen()) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "VA Memory Open Error");
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[vaMemInit] %s", genErrText);
    return;
  }
  if (!hwWinMap(&vaTswWindow, VA_TSW_BASE, VA_WINDOW_SIZE)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "VA Memory mmap Error(0x11800000)");
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[vaMemInit] %s", genErrText);
    return;
  }
  if (!hwWinMap(&vaCtrlWindow, VA_CTRL_BASE, VA_WINDOW_SIZE)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "VA Memory mmap Error(0x11C00000)");
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[vaMemInit] %s", genErrText);
    return;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "Physical-Logical Memory Mapping Complete.");
}

void vaMemForget() {
  vaMapped = false;
  vaTswWindow.base = nullptr;
  vaCtrlWindow.base = nullptr;
}

uint8_t vaMemRead(uint32_t physAddr) {
  // One comparison suffices because the switch window lies wholly below VA_CTRL_BASE.
  if (physAddr >= VA_CTRL_BASE) return hwWinRead(vaCtrlWindow, physAddr);
  return hwWinRead(vaTswWindow, physAddr);
}

void vaMemWrite(uint32_t physAddr, uint8_t value) {
  if (physAddr >= VA_CTRL_BASE)
    hwWinWrite(vaCtrlWindow, physAddr, value);
  else
    hwWinWrite(vaTswWindow, physAddr, value);
}

void boardCtrlBit0Set() { boardCtrlBit(0, true); }
void boardCtrlBit0Clear() { boardCtrlBit(0, false); }
void boardCtrlBit1Set() { boardCtrlBit(1, true); }
void boardCtrlBit1Clear() { boardCtrlBit(1, false); }
void boardCtrlBit2Set() { boardCtrlBit(2, true); }
void boardCtrlBit2Clear() { boardCtrlBit(2, false); }
void boardCtrlBit3Set() { boardCtrlBit(3, true); }
void boardCtrlBit3Clear() { boardCtrlBit(3, false); }

void boardCtrlClear() { vaMemWrite(VA_REG_POWER_CUT, 0); }
