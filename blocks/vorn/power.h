// The power supply monitor: once a second the supply status (board status
// register, or the sensor simulation file) is debounced for 3 s per supply,
// changes are reported, the half of the 40-port card a failed supply feeds
// is blocked and re-enabled, and with no good supply the slot is held in
// reset.  A supply good again for 3 s after that reset lets CARD_START start
// the slot again.
#pragma once

#include <cstdint>

enum SupplyState : int32_t {
  SUPPLY_UNKNOWN = 0,
  SUPPLY_GOOD = 1,
  SUPPLY_ABSENT = 2,
  SUPPLY_BAD = 3,
};

struct SupplyMon {
  int32_t state;
  int32_t faultMs;
  int32_t goodMs;
};

struct PowerMonState {
  SupplyMon supply[2];
};
extern PowerMonState powerMonState;

constexpr int32_t POWER_DEBOUNCE_MS = 3000;

// Board status bits.
constexpr uint8_t BOARD_STS_ABSENT1 = 0x01;
constexpr uint8_t BOARD_STS_ABSENT2 = 0x02;
constexpr uint8_t BOARD_STS_GOOD1 = 0x04;
constexpr uint8_t BOARD_STS_GOOD2 = 0x08;

void powerMonitor(uint32_t elapsedMs);
void boardStatusApply();
// The monitor state and the all-slot reset cleared (bring-up).
void boardStateReset();
