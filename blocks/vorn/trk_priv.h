// Shared inside the trunk card driver's files.
#pragma once

#include <cstdint>

constexpr uint8_t TRK_DEV_CFG_VALUE = 0x92;

// One byte received from the slot's SLAC.
uint8_t trkSpiReadByte(uint8_t slot);
// Writes the channel select (bit channel; none for channel 8 and above).
void trkChanSelect(uint8_t slot, uint8_t channel);
// The working table's set, or null without a table.
const uint8_t* trkCoefSetOf(int index);
// Writes every entry of a checked set up to its end entry into the selected
// channel and reads each back; the mismatching bytes.  fn: an error line
// "%s(%d) Error." with place after each entry that mismatched.
int trkCoefSetLoad(uint8_t slot, const uint8_t* set, const char* fn, int place);
// The table of countries 1 and 82 as the working table.
void trkSelectDefaultTable();
