// Byte access to the board's register windows by physical address.
//
// The windows are mapped by the hardware bring-up.  While they are not
// mapped, a read gives 0xFF and a write changes nothing, as for any address
// outside both windows.
#pragma once

#include <cstdint>

constexpr uint32_t VA_TSW_BASE = 0x11800000;
constexpr uint32_t VA_CTRL_BASE = 0x11C00000;
constexpr uint32_t VA_WINDOW_SIZE = 0x80000;

// Registers the core services use.
constexpr uint32_t VA_REG_BOARD_STATUS = 0x11C00804;
constexpr uint32_t VA_REG_RESET_SLOT0 = 0x11C00815;
constexpr uint32_t VA_REG_POWER_SLOT0 = 0x11C00819;

uint8_t vaMemRead(uint32_t physAddr);
void vaMemWrite(uint32_t physAddr, uint8_t value);
