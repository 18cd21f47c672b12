// Pooled tick timers: any number of one-shot and repeating timers counted
// in one fixed unit, carried by a single timer sensor of the event world.
//
// A service (SkPTmEntity) ticks every resolution milliseconds while it holds
// timers and is switched off while it holds none.  All timers of one length
// (tick count, in units) share one group (SkPTmEle) whose GenPool keeps them
// in arrival order with delta lifetimes, so a tick touches only the head of
// each group and nothing is ever sorted.  Timers are named by ids from the
// service's uid table; each carries an owner pointer, up to SK_PTM_MAX_ARG
// bytes of the caller's payload and a call-back.
//
// Everything runs on the loop thread.  Call-backs run inside the tick and
// may set timers on any service and cancel other timers; closing a service
// or destroying one of its groups from a call-back of that same service is
// refused, since the tick is walking its groups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gen/GenArray.h"
#include "gen/GenPool.h"
#include "gen/GenUId.h"
#include "sk/SkSensor.h"

// The unit a service counts in.
using SkPTmUnit = int32_t;
constexpr SkPTmUnit SK_PTM_10MSEC = 0;
constexpr SkPTmUnit SK_PTM_50MSEC = 1;
constexpr SkPTmUnit SK_PTM_100MSEC = 2;
constexpr SkPTmUnit SK_PTM_SEC = 3;
constexpr SkPTmUnit SK_PTM_MIN = 4;
constexpr SkPTmUnit SK_PTM_1MSEC = 5;

// The largest payload a timer carries.  The pool's expiry copy grows to the
// largest entry, so payloads of this size are delivered whole.
constexpr uint32_t SK_PTM_MAX_ARG = 1088;
// Groups live at slot "tick count" of a fixed array: tick counts run from 1
// to SK_PTM_MAX_TICK - 1.
constexpr uint32_t SK_PTM_MAX_TICK = 7200;

class SkPTmEntity;
class SkPTmEle;

// What a call-back receives; one process-wide record, rewritten at every
// expiry, so a call-back keeps no pointer into it.
struct SkPTmCbInfo {
  SkPTmEle* mEle;  // the timer's group (opaque)
  uint32_t mTmId;
  int32_t mRemain;  // expiries left after this one; negative: endless.
                    // Setting it to 0 ends the timer.
  void* mOwner;
  uint8_t* mArg;  // the payload in the expiry copy; changes made here are
                  // carried into the next expiry of a repeating timer
  uint16_t mArgLen;
};

// Non-zero lets a repeating timer go on; 0 makes this expiry its last.
using SkPTmFn = int32_t (*)(SkPTmCbInfo* info);

// The body of one pool entry: copied into the group's pool at each set and
// re-arm, its payload cut to mArgLen bytes.
struct SkPTmPayload {
  SkPTmEntity* mEntity;
  SkPTmEle* mEle;
  uint32_t mTmId;
  int32_t mRemain;  // negative: endless
  SkPTmFn mFn;
  void* mOwner;
  uint32_t mArgLen;  // a 16-bit length in a 32-bit word
  uint8_t mArg[SK_PTM_MAX_ARG];
};

// Bytes of the fixed fields ahead of the payload.
constexpr uint32_t SK_PTM_PAYLOAD_HEAD = uint32_t(offsetof(SkPTmPayload, mArg));

// The value kept under each taken timer id.
struct SkPTmIdValue {
  int32_t mTick;       // the tick count, which names the group
  int32_t mPayloadId;  // the pool entry id of the timer's current entry;
                       // 0 while its expiry is being delivered
};

// The argument of skPTmControl: a command word, then its words.
//   0: mWord[0] the new unit
//   1: mWord[0..3] tick count, number of timers, payload length, grow count
//   2: mWord[0] the tick count
//   3: mWord[0] receives the unit
struct SkPTmControlRec {
  int32_t mCmd;
  int32_t mWord[4];
};

using SkPTmUID = GenUId<SkPTmIdValue>;
using SkPTmTickArray = GenArray<int32_t>;
using SkPTmEleArray = GenArray<SkPTmEle*>;

// A timer group: every timer of one tick count, in one pool.
class SkPTmEle {
 public:
  SkPTmEntity* mEntity = nullptr;
  uint32_t mMaxTTL = 0;  // lifetime of each timer in ticks
  int32_t mSlot = -1;    // slot in the entity's mTickArray
  GenPool* mPool = nullptr;
  int32_t mTick = 0;
  int mIsValid = 0;

  // poolBytes 0 is taken as 1024; the pool's entry ids are idCount growing
  // by idGrow.
  SkPTmEle(SkPTmEntity* entity, int32_t tick, uint32_t poolBytes, uint32_t poolGrowBytes, uint32_t idCount,
           int32_t idGrow);
  ~SkPTmEle();
  SkPTmEle(const SkPTmEle&) = delete;
  SkPTmEle& operator=(const SkPTmEle&) = delete;
};

class SkPTmEntity {
 public:
  SkPTmUnit mUnit = SK_PTM_10MSEC;
  int32_t mPoolLen = 0;
  int32_t mTmGrow = 0;
  int32_t mPoolGrowBytes = 0;
  int32_t mPoolGrow = 0;
  uint32_t mTicksPerUnit = 0;
  int32_t mPoolBytes = 0;
  SkPTmUID* mTmUID = nullptr;
  SkPTmTickArray* mTickArray = nullptr;
  SkPTmEleArray* mPTmElePtrArray = nullptr;
  SkPTmPayload* mPayload = nullptr;  // the scratch record every set fills
  SkSensorTimer* mSensorTimer = nullptr;
  int mIsValid = 0;

  uint32_t mMaxTmNum = 0;
  uint32_t mResolution = 0;       // the sensor interval in ms
  uint32_t mAskedResolution = 0;  // what the opener asked for (0: the default)
  int32_t mSensorSlot = -1;
  int mInTick = 0;  // the tick handler is walking the groups

  SkPTmEntity(SkPTmUnit unit, uint32_t maxTmNum, uint32_t poolLen, uint32_t argLen, int32_t tmGrow, int32_t poolGrow,
              uint32_t resolution);
  ~SkPTmEntity();
  SkPTmEntity(const SkPTmEntity&) = delete;
  SkPTmEntity& operator=(const SkPTmEntity&) = delete;

  // The work of control commands 1, 2 and 0; 1 or 0.
  int mCreateTicks(int32_t tick, int32_t tmNum, int32_t argLen, int32_t grow);
  int mDestroyTick(int32_t tick);
  int mChangeUnit(SkPTmUnit unit);
  // Timers waiting in all groups.
  int mQueuedCount();

  // The group of a tick count, or null.
  SkPTmEle* mFindEle(int32_t tick);
  // Whether the service's sensor is still the one the world holds.
  bool mSensorHeld() const;
};

// Opens a service; null (after a log line) on failure.  maxTmNum 0 gives
// 1024, poolLen 0 gives maxTmNum, a negative tmGrow gives maxTmNum, a
// negative poolGrow gives poolLen, resolution 0 the unit's default.  argLen
// only sizes the pools; every set gives its own.
SkPTmEntity* skPTmOpen(SkPTmUnit unit, uint32_t maxTmNum, uint32_t poolLen, uint32_t argLen, int32_t tmGrow,
                       int32_t poolGrow, uint32_t resolution);
// Sets a timer of `tick` units: repeat 0 or below is endless, n gives n
// expiries.  argLen up to SK_PTM_MAX_ARG; arg may be null only with argLen 0.
// `reserved` has no effect.  Returns the timer id (1 or more), 0 on failure.
uint32_t skPTmSet(SkPTmEntity* entity, int32_t tick, int32_t repeat, void* owner, const void* arg, uint32_t argLen,
                  SkPTmFn fn, void* reserved);
// The same with the repeat count already mapped (negative: endless; 0 is
// refused).
uint32_t skPTmInternalSet(SkPTmEntity* entity, int32_t tick, int32_t repeat, void* owner, const void* arg,
                          uint16_t argLen, SkPTmFn fn);
// Cancels a timer: it never calls back.  rec, when not null, gets its third
// 32-bit word cleared first.  1, or 0 (after a log line).
int skPTmCancel(SkPTmEntity* entity, uint32_t tmId, uint32_t* rec);
int skPTmControl(SkPTmEntity* entity, SkPTmControlRec* rec);
// Destroys the service; pending timers vanish without a call.
void skPTmClose(SkPTmEntity* entity);

// The service sensor's call-back (its user pointer is the entity).
void skPTmUnitTickHandle(SkSensorTimer* sensor);
// The expiry call-back every timer entry carries into its pool.
void skGenPoolTtlHandle(void* body, uint16_t len, GenPool* pool);
void skPTmUIDGrowNotifyFn(SkPTmUID* table, uint32_t oldCount);
void skPTmPoolGrowNotifyFn(GenPool* pool, uint32_t oldSize);

// "10MSEC" ... "1MSEC"; any other unit "invalid unit=%d" in a process-wide
// buffer that the next such call overwrites.
const char* skPTmUnitStr(SkPTmUnit unit);
// The resolution (sensor interval, ms) a unit accepts for the asked one;
// 0 when refused.
uint32_t skPTmAdjustResolution(SkPTmUnit unit, uint32_t resolution);
// Unit length / resolution; 0 for an unknown unit or resolution 0.
uint32_t skPTmGetTicksPerUnit(SkPTmUnit unit, uint32_t resolution);
// The body length of an entry with argLen payload bytes, modulo 65536.
uint16_t skPTmPayloadSize(uint32_t argLen);
