/*
 * Fills in the sensor records that the event loop serves and switches them on and off. Switching
 * works on state shared with SkWorld: the descriptor sets and their maxima, the changed flags, the
 * write-enable lists and the clock sNow. A switch tests mState first and is refused once the
 * sensor is unregistered or dropped. Read and write sensors also tell the back end at once, status
 * sensors just raise a flag, and timers compute a new expiry. The constructors change nothing in
 * the world, so a record is registered before it is switched.
 */
#include "sk/SkSensor.h"

#include <new>

#include "gen/GenErr.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// The owner of a sensor the world no longer serves learns it here.
int skSensorGone(const char* kind, const void* sensor, int32_t id, int fd, uint8_t state, const char* op) {
  if (state == SK_SENSOR_DROPPED)
    genErrSet("sensor dropped: fd(%d) went bad", fd);
  else
    genErrSet("sensor unregistered");
  // genErrSet has to come first, because the log line takes its reason from genErrText. The
  // constant 0 lets a switch return this call directly as its own refusal.
  ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:%s[%lx,%d] %s refused: %s", kind, skAddr(sensor), id, op, genErrText);
  return 0;
}

int skSensorNoWorld(const char* kind, const void* sensor, int32_t id, const char* op, const char* why) {
  genErrSet("%s", why);
  ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:%s[%lx,%d] %s refused: %s", kind, skAddr(sensor), id, op, genErrText);
  return 0;
}

}  // namespace

SkSensorRdFd::SkSensorRdFd(SkSensorRdFdFn fn, int fd, uint8_t pri, void* userPtr, SkSensorRdFdFn cleanUpFn)
    : mId(-1),
      mFn(fn),
      mCleanUpFn(cleanUpFn),
      mFd(fd),
      mPri(pri),
      mEnabled(1),
      mState(SK_SENSOR_LIVE),
      mUserPtr(userPtr),
      mSensorRW(nullptr) {}

int SkSensorRdFd::mEnable() {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorRdFd", this, mId, mFd, mState, "mEnable");
  // Tested before anything is changed, so a refused descriptor leaves the set, the maximum and
  // mEnabled as they were.
  if (!skFdInWidth(mFd)) return skSensorNoWorld("SkSensorRdFd", this, mId, "mEnable", "fd outside the select set");
  skFdAdd(&SkWorld::sRdFdSet, mFd);
  if (mFd > SkWorld::sMaxRdFd) SkWorld::sMaxRdFd = mFd;
  mEnabled = 1;
  skBackEndRdOn(this);
  return 1;
}

int SkSensorRdFd::mDisable() {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorRdFd", this, mId, mFd, mState, "mDisable");
  mEnabled = 0;
  // The descriptor's bit and sMaxRdFd are left standing here; the flag reports that the set no
  // longer matches the enabled sensors.
  SkWorld::sRdFdSetChanged = 1;
  skBackEndRdOff(this, 0);
  return 1;
}

SkSensorWrFd::SkSensorWrFd(SkSensorWrFdFn fn, int fd, uint8_t pri, void* userPtr, SkSensorWrFdFn cleanUpFn)
    : mId(-1),
      mFn(fn),
      mCleanUpFn(cleanUpFn),
      mFd(fd),
      mEnableId(-1),
      mPri(pri),
      mEnabled(1),
      mState(SK_SENSOR_LIVE),
      mUserPtr(userPtr),
      mSensorRW(nullptr) {}

int SkSensorWrFd::mEnable() {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorWrFd", this, mId, mFd, mState, "mEnable");
  // mPri is tested before it is used as an index, since the write-enable lists exist for
  // priorities 0 and 1.
  if (!skFdInWidth(mFd) || mPri > 1 || SkWorld::sWrFdEnableArray[mPri] == nullptr)
    return skSensorNoWorld("SkSensorWrFd", this, mId, "mEnable", "not a registered write sensor");
  skFdAdd(&SkWorld::sWrFdSet, mFd);
  if (mFd > SkWorld::sMaxWrFd) SkWorld::sMaxWrFd = mFd;
  mEnabled = 1;
  skBackEndWrOn(this);
  if (mEnableId >= 0) return 1;  // already in the write-enable list
  uint32_t entry = 0;
  if (SkWorld::sWrFdEnableArray[mPri]->mSet(&mId, nullptr, &entry) == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkWorld::sWrFdEnableArray[%d]->mSet(%d) Fail. err(%s)", int(mPri), mId,
         genErrText);
    return 0;
  }
  // Remembers which list entry carries this sensor's slot, so that mDisable gives back that one
  // and a second mEnable adds no duplicate.
  mEnableId = int32_t(entry);
  return 1;
}

int SkSensorWrFd::mDisable() {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorWrFd", this, mId, mFd, mState, "mDisable");
  SkWorld::sWrFdSetChanged = 1;
  mEnabled = 0;
  skBackEndWrOff(this, 0);
  // No entry is held, as after an earlier mDisable, so there is nothing to give back and the call
  // still succeeds.
  if (mEnableId < 0) return 1;
  if (mPri > 1 || SkWorld::sWrFdEnableArray[mPri] == nullptr)
    return skSensorNoWorld("SkSensorWrFd", this, mId, "mDisable", "not a registered write sensor");
  if (!SkWorld::sWrFdEnableArray[mPri]->mReset(uint32_t(mEnableId))) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:sWrFdEnableArray[%d]->mReset(%d) Fail. err(%s)", int(mPri), mEnableId,
         genErrText);
    return 0;
  }
  // Cleared after the entry is given back; with the old number left in place, the next mEnable
  // would return early and the sensor would stay off the list.
  mEnableId = -1;
  return 1;
}

SkSensorStFd::SkSensorStFd(SkSensorStFdFn fn, int fd, uint8_t pri, void* owner)
    : mId(-1), mFn(fn), mFd(fd), mPri(pri), mEnabled(1), mState(SK_SENSOR_LIVE), isEnable(0), mOwner(owner) {}

int SkSensorStFd::mEnable() {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorStFd", this, mId, mFd, mState, "mEnable");
  mEnabled = 1;
  SkWorld::sStFdSetChanged = 1;
  return 1;
}

int SkSensorStFd::mDisable() {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorStFd", this, mId, mFd, mState, "mDisable");
  mEnabled = 0;
  SkWorld::sStFdSetChanged = 1;
  return 1;
}

SkSensorSig::SkSensorSig(SkSensorSigFn fn, int sigNo, uintptr_t userVal)
    : mId(-1), mFn(fn), mSigNo(uint8_t(sigNo)), mState(SK_SENSOR_LIVE), mUserVal(userVal) {}

SkSensorTimer::SkSensorTimer(SkSensorTimerFn fn, uint32_t firstDelay, uint32_t interval, void* userPtr,
                             int32_t repeat, uint32_t lateLimit, int32_t lateFactor)
    : mId(-1),
      mFn(fn),
      mFirstDelay(firstDelay),
      mInterval(interval),
      mRepeat(repeat),
      mRemain(repeat),
      mUserPtr(userPtr),
      mIntervalTime(skTimeFromMs(interval)),
      mNextTime(),
      mTimeAdjusted(0),
      mEnabled(1),
      mState(SK_SENSOR_LIVE),
      mLateLimit(lateLimit),
      mBackLimit(),
      mLateFactor(lateFactor) {
  struct timeval delay = skTimeFromMs(firstDelay);
  skUtilTimeAdd(&mNextTime, &SkWorld::sNow, &delay);
  struct timeval late = skTimeFromMs(lateLimit);
  // The sum uses mIntervalTime, already set by the initialiser list. With a late limit of 3000 and
  // an interval of 100 the result is 3.1 seconds.
  skUtilTimeAdd(&mBackLimit, &late, &mIntervalTime);
}

int SkSensorTimer::mEnable() {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorTimer", this, mId, -1, mState, "mEnable");
  // Counts a whole interval from now: neither the first delay nor the time left when the timer was
  // disabled is used, and mRemain is not reset.
  skUtilTimeAdd(&mNextTime, &SkWorld::sNow, &mIntervalTime);
  mEnabled = 1;
  SkWorld::sNoteTimerArmed(&mNextTime);
  return 1;
}

int SkSensorTimer::mDisable() {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorTimer", this, mId, -1, mState, "mDisable");
  mEnabled = 0;
  return 1;
}

int SkSensorTimer::mSetReload(uint32_t interval) {
  if (mState != SK_SENSOR_LIVE) return skSensorGone("SkSensorTimer", this, mId, -1, mState, "mSetReload");
  mInterval = interval;
  // A long interval widens the lateness the timer tolerates; the product is
  // kept within the 32-bit limit rather than wrapped to a small one.
  uint64_t p = uint64_t(uint32_t(mLateFactor)) * interval;
  if (p > UINT32_MAX) p = UINT32_MAX;
  // The limit can grow but not shrink. With factor 3 and a limit of 3000, an interval of 2000
  // raises it to 6000; a later interval of 500 gives 1500 and leaves 6000 in force.
  if (mLateLimit < p) {
    mLateLimit = uint32_t(p);
    mBackLimit = skTimeFromMs(mLateLimit);
  }
  mIntervalTime = skTimeFromMs(interval);
  // Needs the new mIntervalTime from the line above. mEnabled is not touched, so a disabled timer
  // gets a new expiry but stays disabled.
  skUtilTimeAdd(&mNextTime, &SkWorld::sNow, &mIntervalTime);
  SkWorld::sNoteTimerArmed(&mNextTime);
  return 1;
}

// Placement new builds the record in the slot it is given and allocates nothing. Slot and
// descriptor are -1, yet mState starts as live, so the state alone does not mark an unused slot.
void SkSensorRdFdElem::construct(SkSensorRdFd* slot) { new (slot) SkSensorRdFd(nullptr, -1, 1, nullptr, nullptr); }

void SkSensorWrFdElem::construct(SkSensorWrFd* slot) { new (slot) SkSensorWrFd(nullptr, -1, 1, nullptr, nullptr); }

void SkSensorStFdElem::construct(SkSensorStFd* slot) { new (slot) SkSensorStFd(nullptr, -1, 1, nullptr); }

void SkSensorSigElem::construct(SkSensorSig* slot) { new (slot) SkSensorSig(nullptr, 0, 0); }

void SkSensorTimerElem::construct(SkSensorTimer* slot) {
  new (slot) SkSensorTimer(nullptr, 100, 100, nullptr, 0, 3000, 3);
}
