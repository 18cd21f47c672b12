// The sensor records of the event world.
//
// A caller builds a sensor on its own stack and registers it with SkWorld,
// which keeps a copy in a slot that never moves and hands back the address
// of that copy.  From then on the stored copy is the sensor: the caller
// switches it through that pointer and every call-back receives it.
//
// The records are plain values (the world's arrays store them as byte
// copies).  Every record begins with its slot; mState tells the owner
// whether the world still serves the sensor.
#pragma once

#include <sys/time.h>

#include <cstdint>

struct SkSensorRW;  // the poll and epoll back ends' entry for one descriptor

// What the world does with a stored sensor.
enum : uint8_t {
  SK_SENSOR_LIVE = 0,      // registered and served
  SK_SENSOR_RELEASED = 1,  // unregistered; its slot is freed when the pass ends
  SK_SENSOR_DROPPED = 2,   // its descriptor went bad: no longer served, the slot
                           // stays reserved until the owner unregisters it
};

struct SkSensorRdFd;
struct SkSensorWrFd;
struct SkSensorStFd;
struct SkSensorSig;
struct SkSensorTimer;

using SkSensorRdFdFn = void (*)(SkSensorRdFd* sensor);
using SkSensorWrFdFn = void (*)(SkSensorWrFd* sensor);
using SkSensorStFdFn = void (*)(SkSensorStFd* sensor);
using SkSensorSigFn = void (*)(SkSensorSig* sensor);
using SkSensorTimerFn = void (*)(SkSensorTimer* sensor);

// Called when the descriptor is readable.
struct SkSensorRdFd {
  int32_t mId;  // slot in the world's read array of its priority
  SkSensorRdFdFn mFn;
  SkSensorRdFdFn mCleanUpFn;  // run by the clean-up exit; null for none
  int32_t mFd;
  uint8_t mPri;      // 0 or 1: priority 0 is served first
  uint8_t mEnabled;  // the read set is rebuilt from the enabled sensors
  uint8_t mState;
  void* mUserPtr;
  SkSensorRW* mSensorRW;

  SkSensorRdFd(SkSensorRdFdFn fn, int fd, uint8_t pri, void* userPtr, SkSensorRdFdFn cleanUpFn);
  // 1, or 0 (with the reason in genErrText) when the world no longer serves
  // the sensor.  Enabling takes effect at once, disabling at the next pass.
  int mEnable();
  int mDisable();
};

// Called when the descriptor is writable, while the sensor wants that.
struct SkSensorWrFd {
  int32_t mId;
  SkSensorWrFdFn mFn;
  SkSensorWrFdFn mCleanUpFn;
  int32_t mFd;
  int32_t mEnableId;  // entry in the world's write-enable list, -1 for none
  uint8_t mPri;
  uint8_t mEnabled;
  uint8_t mState;
  void* mUserPtr;
  SkSensorRW* mSensorRW;

  SkSensorWrFd(SkSensorWrFdFn fn, int fd, uint8_t pri, void* userPtr, SkSensorWrFdFn cleanUpFn);
  // Write interest on and off; enabling an enabled sensor changes nothing.
  int mEnable();
  int mDisable();
};

// A read sensor of a status server, kept in the enabled or the disabled list
// of its priority (isEnable chooses at registration; SkWorld::sExchange moves).
struct SkSensorStFd {
  int32_t mId;  // slot in the list that holds it
  SkSensorStFdFn mFn;
  int32_t mFd;
  uint8_t mPri;
  uint8_t mEnabled;
  uint8_t mState;
  int32_t isEnable;
  void* mOwner;

  SkSensorStFd(SkSensorStFdFn fn, int fd, uint8_t pri, void* owner);
  int mEnable();
  int mDisable();
};

// Called from the loop once per delivery of its signal.
struct SkSensorSig {
  int32_t mId;
  SkSensorSigFn mFn;
  uint8_t mSigNo;
  uint8_t mState;
  uintptr_t mUserVal;

  SkSensorSig(SkSensorSigFn fn, int sigNo, uintptr_t userVal);
};

// Called at each expiry.  Times are absolute values of the world's clock.
struct SkSensorTimer {
  int32_t mId;
  SkSensorTimerFn mFn;
  uint32_t mFirstDelay;  // ms from construction to the first expiry
  uint32_t mInterval;    // ms between expiries
  int32_t mRepeat;       // 0: until unregistered; n: n expiries, then removed
  int32_t mRemain;
  void* mUserPtr;
  struct timeval mIntervalTime;
  struct timeval mNextTime;
  uint8_t mTimeAdjusted;  // set once after the clock stepped back
  uint8_t mEnabled;
  uint8_t mState;
  uint32_t mLateLimit;          // ms late beyond which missed expiries are dropped
  struct timeval mBackLimit;    // expiry further ahead than this: clock went back
  int32_t mLateFactor;          // late limit = factor x interval on a reload

  // The first expiry counts from the world's clock as the loop last read it.
  SkSensorTimer(SkSensorTimerFn fn, uint32_t firstDelay, uint32_t interval, void* userPtr, int32_t repeat,
                uint32_t lateLimit, int32_t lateFactor);
  // Re-arms one interval from the world's clock.
  int mEnable();
  int mDisable();
  // New interval, re-armed from the world's clock.
  int mSetReload(uint32_t interval);
};

// Defaults of the slots the world's arrays add by growth.
struct SkSensorRdFdElem {
  static void construct(SkSensorRdFd* slot);
  static void destroy(SkSensorRdFd*) {}
};
struct SkSensorWrFdElem {
  static void construct(SkSensorWrFd* slot);
  static void destroy(SkSensorWrFd*) {}
};
struct SkSensorStFdElem {
  static void construct(SkSensorStFd* slot);
  static void destroy(SkSensorStFd*) {}
};
struct SkSensorSigElem {
  static void construct(SkSensorSig* slot);
  static void destroy(SkSensorSig*) {}
};
struct SkSensorTimerElem {
  static void construct(SkSensorTimer* slot);
  static void destroy(SkSensorTimer*) {}
};
