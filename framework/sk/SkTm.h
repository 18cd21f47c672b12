// Message timers: a process-wide timer service whose timers carry a small
// message, one-shot, cyclic (optionally first at a time of day) or daily.
//
// One timer sensor of the event world ticks at a fixed tick of up to 3 s
// for the life of the service.  The service holds up to SK_TM_POOL_NUM
// pools: the main pool made by skTmOpen and the ones skTmAdd makes.  A pool
// is a fixed array of nodes, each with a message buffer of the pool's
// message size; its pending nodes form a list sorted by due time in which
// each node holds its due time as a delta to the node before it, so a tick
// changes only the first node.  The address of a pool's node array is its
// handle.  Setting and firing allocate nothing.
//
// Everything runs on the loop thread.  A call-back may set and kill timers
// of any pool, and even delete its own pool or close the service: the tick
// stops walking what is gone.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "sk/SkSensor.h"

// The unit of a wait or period; any other value is refused.
using SkTmUnit = int32_t;
enum : SkTmUnit {
  SK_TM_MSEC = 0,
  SK_TM_SEC = 1,
  SK_TM_MIN = 2,
  SK_TM_HOUR = 3,
  SK_TM_USEC = 5,
};

constexpr int SK_TM_POOL_NUM = 10;
constexpr uint16_t SK_TM_MAX_TICK = 300;  // in 10-ms units

// Called at each firing with the timer's user value and its message buffer
// (msgSize bytes as given at set time).  0 makes this firing the last.  The
// user value is pointer sized, so a caller may hand over an object.
using SkTmFn = int32_t (*)(uintptr_t userVal, void* msg, int32_t msgSize);

struct SkTmNode {
  int32_t mId;  // index in the pool = timer id; 0 in a free node
  uintptr_t mUserVal;
  int32_t mMsgSize;
  SkTmFn mFn;
  int32_t mRepeat;           // -1 endless, 1 the last firing; 0 becomes -1 at the first
  struct timeval mInterval;  // zero for a one-shot timer
  struct timeval mDue;       // first node: time left; others: after the node before
  int32_t mTodFlag;
  struct timeval mTodTime;  // absolute time of the next firing of a time-of-day timer
  SkTmNode* mNext;
  SkTmNode* mPrev;
  uint32_t mSerial;  // which setting of the node this is
};

using SkTmHandle = SkTmNode*;

struct SkTmPool {
  int32_t mInUse;
  SkTmNode* mHead;
  SkTmNode* mTail;
  SkTmNode* mNodes;   // node count + 1 nodes; node 0 is never used
  uint8_t** mMsgTbl;  // node i's message buffer
  uint8_t* mMsgBlock;
  uint8_t* mUsed;   // 1 while node i is pending
  int32_t mCursor;  // where the search for a free node begins
  int32_t mRunning;
  uint32_t mNodeNum;
  uint32_t mMsgSize;
};

// Opens the service: first tick after `first`, then every `tick` (both in
// 10-ms units, tick 1 to SK_TM_MAX_TICK), nodeNum nodes of msgSize-byte
// messages.  Returns the main pool's handle, or null.  Once open, further
// calls return the main pool's handle whatever their arguments.
SkTmHandle skTmOpen(uint16_t first, uint16_t tick, uint32_t nodeNum, uint32_t msgSize);
// Adds a pool to the open service; its handle, or null.
SkTmHandle skTmAdd(uint32_t nodeNum, uint32_t msgSize);
// Frees every pool and clears the service, so skTmOpen may run again.
void skTmClose();

// One firing after `wait` units.  Timer id (1 or more) or a negative code:
// -1 wait 0 or less, -8 unit refused, or a code of skTmInternalSet.
int32_t skTmSet(SkTmHandle handle, int32_t wait, SkTmUnit unit, uintptr_t userVal, const void* msg, int32_t msgSize,
                SkTmFn fn);
// Every `period` units; timeOfDay (HHMMSS, 0 for none) sets the first
// firing; repeat 0 endless, n firings.  -1 period 0 or less or repeat
// below 0, -7 unit refused, or a code of skTmInternalSet.
int32_t skTmCycle(SkTmHandle handle, int32_t period, SkTmUnit unit, int32_t timeOfDay, int32_t repeat,
                  uintptr_t userVal, const void* msg, int32_t msgSize, SkTmFn fn);
// At hour:minute:second and every 24 hours after.  -1 repeat below 0, -2
// hour, -3 minute, -4 second out of range, or a code of skTmInternalSet.
int32_t skTmDaily(SkTmHandle handle, int32_t hour, int32_t minute, int32_t second, int32_t repeat, uintptr_t userVal,
                  const void* msg, int32_t msgSize, SkTmFn fn);
// 1, or -2 unknown handle, -3 id out of range, -4 timer not pending.
int32_t skTmKill(SkTmHandle handle, int32_t tmId);
// The common body of the set operations.  A null msg with a size gives a
// zeroed message.  -1 unknown handle, -2 every node pending, -3 no free
// node, -4 msgSize above the pool's, -5 first due time zero.
int32_t skTmInternalSet(SkTmHandle handle, const struct timeval* interval, const struct timeval* due, int32_t todFlag,
                        const struct timeval* todTime, int32_t repeat, uintptr_t userVal, const void* msg,
                        int32_t msgSize, SkTmFn fn);
// The service sensor's call-back.
void skTmTickHandle(SkSensorTimer* sensor);
// Seconds of the node's stored due time (its delta); -1 unknown handle, -2
// id out of range, -3 not pending.
int32_t skTmGetDueSec(SkTmHandle handle, int32_t tmId);
// Removes a pool made by skTmAdd (pending timers vanish): 1, -1 for the
// main pool, -2 unknown handle.
int32_t skTmDelete(SkTmHandle handle);
// The first pending node from `node` towards the tail with that user value.
SkTmNode* skTmFindByUser(uintptr_t userVal, SkTmNode* node);
