// Pooled tick timers: the control commands (change the unit, create and
// destroy a group ahead of use, read the unit).
#include <new>

#include "gen/GenErr.h"
#include "sk/SkPTm.h"
#include "sk/SkPTmPriv.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

enum : int32_t {
  SK_PTM_CMD_CHANGE_UNIT = 0,
  SK_PTM_CMD_CREATE_TICKS = 1,
  SK_PTM_CMD_DESTROY_TICK = 2,
  SK_PTM_CMD_GET_UNIT = 3,
};

}  // namespace

int SkPTmEntity::mCreateTicks(int32_t tick, int32_t tmNum, int32_t argLen, int32_t grow) {
  if (tick <= 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid (0) tick for SkPTmEntity::mCreateTicks()");
    return 0;
  }
  if (mFindEle(tick)) return 1;
  // A group without entry ids could not cancel its timers.
  if (tmNum <= 0) tmNum = mPoolLen;
  uint32_t entrySize = skPTmEntrySize(argLen > 0 ? uint32_t(argLen) : 0);
  int32_t poolBytes = skPTmRingBytes(uint32_t(tmNum), entrySize);
  int32_t growBytes = skPTmRingBytes(uint32_t(grow >= 0 ? grow : tmNum), entrySize);
  SkPTmEle* ele =
      skPTmBuildEle(this, tick, uint32_t(poolBytes), uint32_t(growBytes), uint32_t(tmNum), grow, SK_PTM_ELE_BY_CONTROL);
  return ele != nullptr;
}

int SkPTmEntity::mDestroyTick(int32_t tick) {
  if (tick <= 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid (0) tick for SkPTmEntity::mCreateTicks()");
    return 0;
  }
  SkPTmEle** found = nullptr;
  if (uint32_t(tick) >= mPTmElePtrArray->mMaxEleNum || !mPTmElePtrArray->mFind(uint32_t(tick), &found)) {
    if (uint32_t(tick) >= mPTmElePtrArray->mMaxEleNum)
      genErrSet("Too big idx (%d)/(%d)", int(tick), int(mPTmElePtrArray->mMaxEleNum));
    ULOG(ULOG_MIN, ULOG_CAT_APP, "mElePtrArray->mFind(%d) Fail. err(%s)", int(tick), genErrText);
    return 0;
  }
  SkPTmEle* ele = *found;
  if (!mPTmElePtrArray->mReset(uint32_t(tick))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mPTmElePtrArray->mReset(%d) Fail", int(tick));
    return 0;
  }
  if (!mTickArray->mReset(uint32_t(ele->mSlot)))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "mTickArray->mReset(%d,%d) Fail. err(%s)", int(ele->mSlot), int(tick), genErrText);
  delete ele;
  // Its timers are gone without a call; their ids are free again.
  SkPTmIdValue* value = nullptr;
  int id = 0;
  for (mTmUID->mRewind(); mTmUID->mNext(&value, &id);)
    if (value->mTick == tick) mTmUID->mReset(id);
  return 1;
}

int SkPTmEntity::mQueuedCount() {
  int queued = 0;
  for (uint32_t i = 0; i < mTickArray->mHighWaterId; ++i) {
    SkPTmTickArray::Ele* slot = mTickArray->mArray[i];
    if (!slot->mUsed) continue;
    SkPTmEle* ele = mFindEle(slot->mValue);
    if (ele != nullptr && ele->mPool != nullptr) queued += ele->mPool->mCurPCount;
  }
  return queued;
}

int SkPTmEntity::mChangeUnit(SkPTmUnit unit) {
  // Queued timers count ticks of the old resolution, and a group stores its
  // entries as steps of its lifetime: changing either under them would move
  // their expiries.  The unit changes only while nothing is queued.
  int queued = mQueuedCount();
  if (queued > 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Unit change to u(%d) refused: %d timer(s) queued", int(unit), queued);
    return 0;
  }
  // The resolution the service was opened with is applied to the new unit
  // by the same rules as at opening.
  uint32_t resolution = skPTmAdjustResolution(unit, mAskedResolution);
  uint32_t ticksPerUnit = resolution ? skPTmGetTicksPerUnit(unit, resolution) : 0;
  if (ticksPerUnit == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid Resolution for this Unit. u(%d)/r(%d)", int(unit), int(mAskedResolution));
    return 0;
  }
  mUnit = unit;
  mResolution = resolution;
  mTicksPerUnit = ticksPerUnit;
  // Every group (all empty) takes the new length of its tick count.
  for (uint32_t i = 0; i < mTickArray->mHighWaterId; ++i) {
    SkPTmTickArray::Ele* slot = mTickArray->mArray[i];
    if (!slot->mUsed) continue;
    SkPTmEle* ele = mFindEle(slot->mValue);
    if (ele == nullptr) continue;
    ele->mMaxTTL = uint32_t(ele->mTick) * ticksPerUnit;
    ele->mPool->mMaxTTL = ele->mMaxTTL;
  }
  if (mSensorHeld()) mSensorTimer->mSetReload(resolution);
  return 1;
}

int skPTmControl(SkPTmEntity* entity, SkPTmControlRec* rec) {
  if (entity == nullptr || rec == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skPTmControl()");
    return 0;
  }
  switch (rec->mCmd) {
    case SK_PTM_CMD_CHANGE_UNIT:
      return entity->mChangeUnit(rec->mWord[0]);
    case SK_PTM_CMD_CREATE_TICKS:
      if (entity->mCreateTicks(rec->mWord[0], rec->mWord[1], rec->mWord[2], rec->mWord[3])) return 1;
      ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mCreateTick() Fail");
      return 0;
    case SK_PTM_CMD_DESTROY_TICK:
      // The tick handler may be walking this very group.
      if (entity->mInTick) {
        ULOG(ULOG_MIN, ULOG_CAT_APP, "mDestroyTick(%d) refused inside a call-back of its own service",
             int(rec->mWord[0]));
      } else if (entity->mDestroyTick(rec->mWord[0])) {
        return 1;
      }
      ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mDestroyTick() Fail");
      return 0;
    case SK_PTM_CMD_GET_UNIT:
      rec->mWord[0] = entity->mUnit;
      return 1;
    default:
      ULOG(ULOG_MIN, ULOG_CAT_APP, "Undefine cmd(%d) for skPTmControl()", int(rec->mCmd));
      return 0;
  }
}
