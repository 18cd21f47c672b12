// Byte access to the board's register windows by physical address, and the
// board control register with its shadow.
//
// vaMemInit maps the time-slot switch window and the board control window
// once (framework board layer, hw/HwMem.h).  A window that failed to map
// reads 0xFF and drops writes, as any address outside both windows.
#pragma once

#include <cstdint>

constexpr uint32_t VA_TSW_BASE = 0x11800000;
constexpr uint32_t VA_CTRL_BASE = 0x11C00000;
constexpr uint32_t VA_WINDOW_SIZE = 0x80000;

// Registers the core services use.
constexpr uint32_t VA_REG_PCB_VER = 0x11C00800;
constexpr uint32_t VA_REG_PLD_VER = 0x11C00801;
constexpr uint32_t VA_REG_RESET_CAUSE = 0x11C00802;
constexpr uint32_t VA_REG_BOARD_STATUS = 0x11C00804;
constexpr uint32_t VA_REG_BOARD_TYPE = 0x11C00810;
constexpr uint32_t VA_REG_RESET_SLOT0 = 0x11C00815;
constexpr uint32_t VA_REG_POWER_SLOT0 = 0x11C00819;
constexpr uint32_t VA_REG_POWER_CUT = 0x11C00840;
constexpr uint32_t VA_REG_BOARD_CTRL = 0x11C00860;
constexpr uint32_t VA_REG_LED_FIRST = 0x11C00861;
constexpr uint32_t VA_REG_REF_CLK1 = 0x11C00871;
constexpr uint32_t VA_REG_REF_CLK2 = 0x11C00875;

// The last value written to the board control register (0xFF after the
// start-up variables); the register itself is never read.
extern uint8_t boardCtrlShadow;

// Maps both windows; a failure leaves its window unmapped with one CRIT
// line.  Later calls keep the mappings.
void vaMemInit();
// Tests: forget the mappings (the next vaMemInit maps again).
void vaMemForget();

uint8_t vaMemRead(uint32_t physAddr);
void vaMemWrite(uint32_t physAddr, uint8_t value);

// One bit of the shadow changed, then the whole shadow written.
void boardCtrlBit0Set();
void boardCtrlBit0Clear();
void boardCtrlBit1Set();
void boardCtrlBit1Clear();
void boardCtrlBit2Set();
void boardCtrlBit2Clear();
void boardCtrlBit3Set();
void boardCtrlBit3Clear();
// Cuts the board's power: 0 to the power-cut register.
void boardCtrlClear();
