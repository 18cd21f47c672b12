// The log levels of every block of every unit as the NPU reads and sets
// them: the fixed 836-byte record of 76 slots (nine flag bytes and a 16-bit
// id each), its slot assignment per unit, and the three operations on it.
//
// Each unit's slots start at its supervisor's slot; a section with more
// entries than its range goes on into the following slots (a unit filled
// later overwrites them), up to the record's last slot.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t DOWKE_LOGREC_LEN = 836;
constexpr int DOWKE_LOGREC_SLOTS = 76;
constexpr int DOWKE_LOG_FLAGS = 9;
constexpr size_t DOWKE_LEVEL_TEXT_SIZE = 52;  // 51 characters and the NUL

// The slot of load entry k of section u (k = -1: the unit's supervisor),
// -1 when it has none.
int dowkeLogSlot(int u, int k);
// The nine-keyword level text of a mask.
void dowkeLevelText(uint32_t mask, char* out, size_t cap);

void dowkeSendLogLevelInfo();
void dowkeRecvLogLevelInfo(const void* body, uint32_t bodyLen);
void dowkeMergeLogLevelInfo(const void* body, uint32_t bodyLen);
