// What the files of the message timers share among themselves.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "sk/SkTm.h"

// The service, process-wide.  The pool table is a fixed part of it, so a
// call-back that deletes a pool or closes the service never frees memory the
// tick is still walking.
struct SkTmState {
  int mOpen;
  SkTmPool mPools[SK_TM_POOL_NUM];
  uint16_t mTick;            // in 10-ms units
  struct timeval mTickTime;  // the tick as a time value
  SkSensorTimer* mSensor;
  int32_t mSensorSlot;
  struct timeval mPrevExp;   // the sensor's expiry at the previous tick; zero before the first
  struct timeval mLastStep;  // between the last two ticks
  uint32_t mSerial;          // counts settings, never 0
};

extern SkTmState skTmState;

// The pool in use whose handle this is, or null.
SkTmPool* skTmFindPool(SkTmHandle handle);

// The pending list (deltas kept right).
void skTmInsert(SkTmPool* pool, SkTmNode* node);
void skTmUnlink(SkTmPool* pool, SkTmNode* node);
// Unlinks and frees a node (its message's first bytes are cleared).
void skTmRemove(SkTmPool* pool, SkTmNode* node);
bool skTmIsPending(const SkTmPool* pool, const SkTmNode* node);
