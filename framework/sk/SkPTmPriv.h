// What the files of the pooled tick timers share among themselves.
#pragma once

#include <cstdint>

#include "sk/SkPTm.h"

// Ring bytes one entry with argLen payload bytes takes: the pool's entry
// head, the record and its pad up to 4 bytes.
uint32_t skPTmEntrySize(uint32_t argLen);
// count entries of entrySize bytes, kept within the pool's size limit.
int32_t skPTmRingBytes(uint64_t count, uint32_t entrySize);

// Where a group is being made: a set logs its failures with the service's
// sizes, the control command with its own.
enum SkPTmEleOrigin { SK_PTM_ELE_BY_SET, SK_PTM_ELE_BY_CONTROL };

// Builds the group of a tick count and files it in both arrays of the
// service; null (after its log line) on failure, leaving nothing behind.
SkPTmEle* skPTmBuildEle(SkPTmEntity* entity, int32_t tick, uint32_t poolBytes, uint32_t poolGrowBytes, uint32_t idCount,
                        int32_t idGrow, SkPTmEleOrigin origin);
