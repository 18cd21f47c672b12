#include "va_mem.h"

#include <cstddef>

namespace {

// Base pointers of the mapped windows; null while unmapped.
volatile uint8_t* vaTswWindow = nullptr;
volatile uint8_t* vaCtrlWindow = nullptr;

volatile uint8_t* vaMemByte(uint32_t physAddr) {
  if (physAddr >= VA_TSW_BASE && physAddr - VA_TSW_BASE < VA_WINDOW_SIZE)
    return vaTswWindow != nullptr ? vaTswWindow + (physAddr - VA_TSW_BASE) : nullptr;
  if (physAddr >= VA_CTRL_BASE && physAddr - VA_CTRL_BASE < VA_WINDOW_SIZE)
    return vaCtrlWindow != nullptr ? vaCtrlWindow + (physAddr - VA_CTRL_BASE) : nullptr;
  return nullptr;
}

}  // namespace

uint8_t vaMemRead(uint32_t physAddr) {
  volatile uint8_t* p = vaMemByte(physAddr);
  return p != nullptr ? *p : 0xFF;
}

void vaMemWrite(uint32_t physAddr, uint8_t value) {
  volatile uint8_t* p = vaMemByte(physAddr);
  if (p != nullptr) *p = value;
}
