// Pooled tick timers: the service and its groups, opening, closing,
// setting and cancelling.
#include "sk/SkPTm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "gen/GenErr.h"
#include "sk/SkPTmPriv.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

constexpr uint32_t SK_PTM_DEFAULT_TM_NUM = 1024;
constexpr uint32_t SK_PTM_TICK_ARRAY_SIZE = 100;
constexpr uint32_t SK_PTM_TICK_ARRAY_GROW = 100;
constexpr uint32_t SK_PTM_DEFAULT_POOL_BYTES = 1024;
constexpr uint32_t SK_PTM_FIRST_DELAY_MS = 10;
constexpr uint32_t SK_PTM_LATE_LIMIT_MS = 3000;
constexpr int32_t SK_PTM_LATE_FACTOR = 3;

void skPTmLogArrayFail(uint32_t size, uint32_t grow) {
  ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkPTmEntity::SkPTmEntity> mTickArray = new SkPTmTickArray(%d,%d) Fail. err(%s)",
       int(size), int(grow), genErrText);
}

}  // namespace

// Bytes one timer takes in the pool: the record rounded up to a multiple of 4, plus the pool's own
// head. A record of 45 bytes counts as (45 + 3) / 4 * 4 = 48. Longer arguments are sized as
// SK_PTM_MAX_ARG, since skPTmInternalSet refuses them.
uint32_t skPTmEntrySize(uint32_t argLen) {
  uint32_t record = skPTmPayloadSize(std::min(argLen, SK_PTM_MAX_ARG));
  return (record + 3u) / 4u * 4u + GEN_POOL_HEAD_SIZE;
}

// The product is formed in 64 bits and capped before it is narrowed, so a huge count gives the
// pool's limit and not a wrapped or negative size.
int32_t skPTmRingBytes(uint64_t count, uint32_t entrySize) {
  uint64_t bytes = count * entrySize;
  return int32_t(std::min<uint64_t>(bytes, GenPool::SIZE_LIMIT));
}

// A group holds the timers of one tick value in a pool of its own. A constructor cannot return a
// failure, so the caller has to test mIsValid.
SkPTmEle::SkPTmEle(SkPTmEntity* entity, int32_t tick, uint32_t poolBytes, uint32_t poolGrowBytes, uint32_t idCount,
                   int32_t idGrow)
    : mEntity(entity), mTick(tick) {
  if (entity == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for SkPTmEle::SkPTmEle()");
    return;
  }
  // Turns the tick, given in units, into ticks of the service: tick 3 with 10 ticks per unit gives
  // 30. The entity must therefore have its mTicksPerUnit before any group is made.
  mMaxTTL = uint32_t(tick) * entity->mTicksPerUnit;
  char name[64];
  snprintf(name, sizeof name, "SkPTmPool_%s_%d", skPTmUnitStr(entity->mUnit), int(tick));
  uint32_t size = poolBytes ? poolBytes : SK_PTM_DEFAULT_POOL_BYTES;
  // No limit on expiries per tick: every timer of a group that is due goes.
  mPool = new (std::nothrow) GenPool(size, mMaxTTL, poolGrowBytes, idCount, idGrow, -1, name, 0, skPTmPoolGrowNotifyFn);
  if (mPool == nullptr || !mPool->mIsValid) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "new GenPool(%d,%d,%d,%d,%d) Fail", int(size), int(mMaxTTL), int(size),
         int(poolGrowBytes), int(idCount));
    // A pool that exists but is not valid is dropped here, and the null pointer keeps the
    // destructor from deleting it again.
    delete mPool;
    mPool = nullptr;
    return;
  }
  mPool->mOwnerPtr = this;
  mIsValid = 1;
  ULOG(ULOG_DEB0, ULOG_CAT_SK, "new SkPTmEle:tick(%d) maxTTL(%d) poolLen(%d) eleNum(%d)totalTmNum(%d) holdTmNum(%d)",
       int(tick), int(mPool->mMaxTTL), int(size), int(idCount), int(entity->mTmUID->mMaxBucketNum),
       int(entity->mTmUID->mHoldBucket));
}

SkPTmEle::~SkPTmEle() { delete mPool; }

// Makes a group and enters it in both tables of the service: the pointer under its tick, and the
// tick in mTickArray. A failure undoes the steps before it, so a group is in both tables or in
// none. The origin changes only the wording of the log lines. The entity must not be null.
SkPTmEle* skPTmBuildEle(SkPTmEntity* entity, int32_t tick, uint32_t poolBytes, uint32_t poolGrowBytes, uint32_t idCount,
                        int32_t idGrow, SkPTmEleOrigin origin) {
  const bool bySet = origin == SK_PTM_ELE_BY_SET;
  SkPTmEle* ele = new (std::nothrow) SkPTmEle(entity, tick, poolBytes, poolGrowBytes, idCount, idGrow);
  if (ele == nullptr || !ele->mIsValid) {
    const char* how = ele == nullptr ? "Fail" : "is Not Valid";
    if (bySet)
      ULOG(ULOG_MIN, ULOG_CAT_APP, "new SkPTmEle(%d,%d,%d,%d,%d,%d) %s", int(tick), int(entity->mTicksPerUnit),
           int(poolBytes), int(poolGrowBytes), int(idCount), int(idGrow), how);
    else
      ULOG(ULOG_MIN, ULOG_CAT_APP, "new SkPTmEle(%d,%d,%d,%d) %s", int(tick), int(poolBytes), int(poolGrowBytes),
           int(idCount), how);
    delete ele;
    return nullptr;
  }
  // The tick itself is the index, which is how mFindEle reaches the group without a search.
  if (entity->mPTmElePtrArray->mISet(&ele, uint32_t(tick), nullptr, 0) == nullptr) {
    if (bySet)
      ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mPTmElePtrArray->mISet(%d) Fail. err(%s)", int(tick), genErrText);
    else
      ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mPTmElePtrArray->mISet(%d) Fail", int(tick));
    delete ele;
    return nullptr;
  }
  uint32_t slot = 0;
  if (entity->mTickArray->mSet(&tick, nullptr, &slot) == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mTickArray->mSet(%d) Fail. err(%s)", int(tick), genErrText);
    // The pointer has to leave the table before the group is deleted, or mFindEle would later
    // return freed memory.
    entity->mPTmElePtrArray->mReset(uint32_t(tick));
    delete ele;
    return nullptr;
  }
  ele->mSlot = int32_t(slot);
  return ele;
}

// Builds the service in stages and returns at the first failure without setting mIsValid;
// skPTmOpen then deletes the object, and the destructor copes with what is not there yet.
SkPTmEntity::SkPTmEntity(SkPTmUnit unit, uint32_t maxTmNum, uint32_t poolLen, uint32_t argLen, int32_t tmGrow,
                         int32_t poolGrow, uint32_t resolution) {
  // The order matters, as later defaults build on earlier ones: 0 timers, 0 entries and growth of
  // -1 give 1024 for all four values. A growth of 0 is kept as it is.
  if (maxTmNum == 0) maxTmNum = SK_PTM_DEFAULT_TM_NUM;
  if (poolLen == 0) poolLen = maxTmNum;
  if (tmGrow < 0) tmGrow = int32_t(maxTmNum);
  if (poolGrow < 0) poolGrow = int32_t(poolLen);
  mUnit = unit;
  mMaxTmNum = maxTmNum;
  mPoolLen = int32_t(poolLen);
  mTmGrow = tmGrow;
  mPoolGrow = poolGrow;
  mAskedResolution = resolution;
  uint32_t entrySize = skPTmEntrySize(argLen);
  mPoolGrowBytes = skPTmRingBytes(uint32_t(poolGrow), entrySize);
  // Sized for poolLen entries whose argument has the length announced here; longer arguments use
  // the room up with fewer timers.
  mPoolBytes = skPTmRingBytes(poolLen, entrySize);

  mTickArray =
      new (std::nothrow) SkPTmTickArray(SK_PTM_TICK_ARRAY_SIZE, SK_PTM_TICK_ARRAY_GROW, nullptr, nullptr, nullptr, 0);
  if (mTickArray == nullptr || !mTickArray->mIsValid) {
    skPTmLogArrayFail(SK_PTM_TICK_ARRAY_SIZE, SK_PTM_TICK_ARRAY_GROW);
    return;
  }
  // Indexed by tick, so its size bounds the ticks a timer can have; it is made at full size and
  // given a growth of 0.
  mPTmElePtrArray = new (std::nothrow) SkPTmEleArray(SK_PTM_MAX_TICK, 0, nullptr, nullptr, nullptr, 0);
  if (mPTmElePtrArray == nullptr || !mPTmElePtrArray->mIsValid) {
    skPTmLogArrayFail(SK_PTM_MAX_TICK, 0);
    return;
  }
  char name[64];
  snprintf(name, sizeof name, "SkPTmUID_%s", skPTmUnitStr(unit));
  mTmUID = new (std::nothrow) SkPTmUID(1, maxTmNum, name, tmGrow, nullptr, this, skPTmUIDGrowNotifyFn);
  if (mTmUID == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "new SkPTmUID(1,%d,%d) Fail", int(maxTmNum), int(tmGrow));
    return;
  }
  if (!mTmUID->mIsValid) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "new SkPTmUID(1,%d,%d) Fail. Not Valid", int(maxTmNum), int(tmGrow));
    return;
  }
  // One record for the whole service, refilled by each skPTmInternalSet.
  mPayload = new (std::nothrow) SkPTmPayload();
  if (mPayload == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "new SkPTmPayload() Fail");
    return;
  }
  mPayload->mEntity = this;

  mResolution = skPTmAdjustResolution(unit, resolution);
  // A resolution of 0 is not passed on. No ticks per unit means the unit cannot be counted at this
  // resolution, and groups would get a lifetime of 0, so the service is refused.
  mTicksPerUnit = mResolution ? skPTmGetTicksPerUnit(unit, mResolution) : 0;
  if (mTicksPerUnit == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid Resolution for this Unit. u(%d)/r(%d)", int(unit), int(resolution));
    return;
  }

  SkSensorTimer rec(skPTmUnitTickHandle, SK_PTM_FIRST_DELAY_MS, mResolution, this, 0, SK_PTM_LATE_LIMIT_MS,
                    SK_PTM_LATE_FACTOR);
  // Registered last, when the tables a tick may need exist. The world now holds this object's
  // address, so the destructor has to unregister the timer.
  mSensorTimer = SkWorld::sRegisterTimer(&rec);
  if (mSensorTimer == nullptr) return;  // the world has logged why
  // Kept apart from the pointer, so that mSensorHeld can find the slot without reading through
  // mSensorTimer.
  mSensorSlot = mSensorTimer->mId;
  // The sensor runs only while the service holds timers.
  mSensorTimer->mDisable();
  mIsValid = 1;
}

SkPTmEntity::~SkPTmEntity() {
  delete mTickArray;
  if (mPTmElePtrArray) {
    // The table holds bare pointers, so the groups, and their pools with them, are deleted one by
    // one before it; slots not in use are passed over.
    for (uint32_t i = 0; i < mPTmElePtrArray->mHighWaterId; ++i) {
      SkPTmEleArray::Ele* slot = mPTmElePtrArray->mArray[i];
      if (slot->mUsed) delete slot->mValue;
    }
    delete mPTmElePtrArray;
  }
  delete mTmUID;
  delete mPayload;
  // Skipped when the world no longer holds the timer, as the pointer may then lead nowhere.
  if (mSensorHeld()) SkWorld::sUnregisterTimer(mSensorTimer);
}

// Gives null for a tick without a group and for one outside 1 to mMaxEleNum - 1, so callers may
// pass an unchecked tick.
SkPTmEle* SkPTmEntity::mFindEle(int32_t tick) {
  if (mPTmElePtrArray == nullptr || tick <= 0 || uint32_t(tick) >= mPTmElePtrArray->mMaxEleNum) return nullptr;
  // The table hands back the address of its stored value, which is itself a pointer, hence the two
  // levels.
  SkPTmEle** ele = nullptr;
  if (!mPTmElePtrArray->mFind(uint32_t(tick), &ele)) return nullptr;
  return *ele;
}

// Compares addresses only, so it is safe to ask after the world has dropped
// its registries.
bool SkPTmEntity::mSensorHeld() const {
  SkWorld::TimerArray* timers = SkWorld::sTimerArray;
  if (mSensorTimer == nullptr || timers == nullptr || mSensorSlot < 0 || uint32_t(mSensorSlot) >= timers->mMaxEleNum)
    return false;
  const SkWorld::TimerArray::Ele* slot = timers->mArray[mSensorSlot];
  // All three tests are needed: a slot can be free, can hold another object or can hold a timer
  // that is no longer live.
  return slot->mUsed && &slot->mValue == mSensorTimer && slot->mValue.mState == SK_SENSOR_LIVE;
}

// The caller owns the service and ends it with skPTmClose; null means that nothing was left
// behind.
SkPTmEntity* skPTmOpen(SkPTmUnit unit, uint32_t maxTmNum, uint32_t poolLen, uint32_t argLen, int32_t tmGrow,
                       int32_t poolGrow, uint32_t resolution) {
  SkPTmEntity* entity = new (std::nothrow) SkPTmEntity(unit, maxTmNum, poolLen, argLen, tmGrow, poolGrow, resolution);
  if (entity == nullptr || !entity->mIsValid) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "new SkPTmEntity() Fail");
    delete entity;
    return nullptr;
  }
  return entity;
}

void skPTmClose(SkPTmEntity* entity) {
  if (entity == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skPTmClose()");
    return;
  }
  // The tick that runs the call-back is still at work on this service. It stays open, so the
  // caller has to close it again after the call-back has returned.
  if (entity->mInTick) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skPTmClose() refused inside a call-back of its own service");
    return;
  }
  delete entity;
}

uint32_t skPTmSet(SkPTmEntity* entity, int32_t tick, int32_t repeat, void* owner, const void* arg, uint32_t argLen,
                  SkPTmFn fn, void* reserved) {
  (void)reserved;
  if (entity == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skPTmSet()");
    return 0;
  }
  // A length past 16 bits would otherwise be cut to a small one.
  if (argLen > UINT16_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Too Big argSize (%d)/(%d)", int(argLen), int(SK_PTM_MAX_ARG));
    ULOG(ULOG_MIN, ULOG_CAT_APP, "skPTmInternalSet(%d) Fail", int(tick));
    return 0;
  }
  // Only a positive repeat is a count: 3 stays 3, while 0 and -5 both become -1, so the refusal of
  // 0 in skPTmInternalSet is not met on this path. The length fits 16 bits after the test above.
  uint32_t id = skPTmInternalSet(entity, tick, repeat > 0 ? repeat : -1, owner, arg, uint16_t(argLen), fn);
  if (id == 0) ULOG(ULOG_MIN, ULOG_CAT_APP, "skPTmInternalSet(%d) Fail", int(tick));
  return id;
}

// Sets a timer in four steps: find or make the group, pick an id, store the record in the group's
// pool, then bind the id to the stored entry. Returns the id, or 0 on failure. Calls on one
// service must not overlap, because they fill the same record.
uint32_t skPTmInternalSet(SkPTmEntity* entity, int32_t tick, int32_t repeat, void* owner, const void* arg,
                          uint16_t argLen, SkPTmFn fn) {
  if (entity == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skPTmInternalSet()");
    return 0;
  }
  if (tick <= 0 || repeat == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid tick(%d) or repeatNum(%d) for skPTmSet()", int(tick), int(repeat));
    return 0;
  }
  if (fn == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL call-back for skPTmSet()");
    return 0;
  }
  if (arg == nullptr && argLen != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL payload(%d) for skPTmSet()", int(argLen));
    return 0;
  }
  SkPTmEle* ele = entity->mFindEle(tick);
  if (ele == nullptr) {
    // The first timer of a tick value makes its group with the service's sizes. The group stays
    // for later timers even when a step below fails.
    ele = skPTmBuildEle(entity, tick, uint32_t(entity->mPoolBytes), uint32_t(entity->mPoolGrowBytes),
                        uint32_t(entity->mPoolLen), entity->mPoolGrow, SK_PTM_ELE_BY_SET);
    if (ele == nullptr) return 0;
  }
  if (argLen > SK_PTM_MAX_ARG) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Too Big argSize (%d)/(%d)", int(argLen), int(SK_PTM_MAX_ARG));
    return 0;
  }
  SkPTmUID* uid = entity->mTmUID;
  int id = 0;
  // The id is bound only by the mSet further down, so a pool failure in between has no id to give
  // back.
  if (!uid->mGetNextEntryId(&id)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         "entity->mTmUID->mGetNextEntryId() tick(%d) Fail mMaxBucketNum(%d) mHoldBucket(%d) mLastBucket(%d) "
         "err(%s)mGrowNum(%d)",
         int(tick), int(uid->mMaxBucketNum), int(uid->mHoldBucket), uid->mLastBucket, genErrText, uid->mGrowNum);
    return 0;
  }

  SkPTmPayload* rec = entity->mPayload;
  rec->mEntity = entity;
  rec->mEle = ele;
  rec->mTmId = uint32_t(id);
  rec->mRemain = repeat;
  rec->mFn = fn;
  rec->mOwner = owner;
  rec->mArgLen = argLen;
  // The length was checked against SK_PTM_MAX_ARG above, so the copy fits; a null arg gets here
  // only with length 0.
  if (argLen) std::memcpy(rec->mArg, arg, argLen);

  // Only the part of the record in use is handed over, so a short argument takes less of the pool.
  uint16_t size = skPTmPayloadSize(argLen);
  uint32_t entryId = 0;
  if (!ele->mPool->mSetPayload(rec, size, &entryId, skGenPoolTtlHandle, 0)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ele->mPool->mSetPayload(%d) Fail", int(size));
    return 0;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_SK, "pool->mSetPayload() tmID(%d)", int(entryId));

  // The way back from an id to its timer: the tick names the group and the entry number the place
  // in its pool. skPTmCancel follows both.
  SkPTmIdValue value = {tick, int32_t(entryId)};
  if (uid->mSet(id, &value) == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mTmUID->mSet(%d) Fail", id);
    // An entry without its id would later be re-armed under whatever timer
    // took that id; it leaves silently instead.
    ele->mPool->mCancelPayload(entryId);
    return 0;
  }
  // The sensor stands still while no timer is set, so the first one has to start it. mSensorHeld
  // is asked first, because mSensorTimer may be read only while the world holds it.
  if (entity->mSensorHeld() && !entity->mSensorTimer->mEnabled) {
    entity->mSensorTimer->mEnable();
    ULOG(ULOG_INFO, ULOG_CAT_SK, "<skPTmInternalSet> entity->mSensorTimer->mEnable()");
  }
  ULOG(ULOG_DEB1, ULOG_CAT_SK, "<skPTmInternalSet> entity->mTmUID->mSet(%d) OK. (%d)/(%d)", id, int(uid->mHoldBucket),
       int(uid->mMaxBucketNum));
  return uint32_t(id);
}

// Follows the id to its group and pool entry, removes the entry and then frees the id. The sensor
// is not stopped here.
int skPTmCancel(SkPTmEntity* entity, uint32_t tmId, uint32_t* rec) {
  // Cleared before any test, so it is 0 after a failed cancel too. An array passed in needs at
  // least three elements.
  if (rec) rec[2] = 0;
  if (entity == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skPTmCancel()");
    return 0;
  }
  SkPTmUID* uid = entity->mTmUID;
  SkPTmIdValue* value = nullptr;
  // The range is tested before the cast, which would turn a larger id negative. mFind is then not
  // called, so the error text is set here.
  if (tmId > uint32_t(INT32_MAX) || !uid->mFind(int(tmId), &value)) {
    if (tmId > uint32_t(INT32_MAX)) genErrSet("Out of Range uid(%u)", tmId);
    ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mTmUID->mFind(%d) Fail. err(%s) (%d)/(%d)", int(tmId), genErrText,
         int(uid->mHoldBucket), int(uid->mMaxBucketNum));
    return 0;
  }
  // A set timer has a tick above 0, so 0 means that no timer is bound to this id.
  if (value->mTick == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ptmID->mTick(0)");
    return 0;
  }
  SkPTmEle* ele = entity->mFindEle(value->mTick);
  if (ele == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mElePtrArray->mFind(%d) uid(%d) Fail", int(value->mTick), int(tmId));
    return 0;
  }
  // Set in advance, so that the failure line below can name the entry.
  genErrSet("entry(%d) is Not Used", int(value->mPayloadId));
  // The entry goes before the id. If it cannot be removed the id stays taken, so that no new timer
  // gets an id an old entry still carries.
  if (!ele->mPool->mCancelPayload(uint32_t(value->mPayloadId))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ele->mPool->mCancelPayload(%d) Fail err(%s)", int(value->mPayloadId), genErrText);
    return 0;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_SK, "pool->mCancelPayload(%d) OK", int(value->mPayloadId));
  if (!uid->mReset(int(tmId))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mTmUID->mReset(%d) Fail err(%s)", int(tmId), genErrText);
    return 0;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_SK, "<skPTmCancel> entity->mTmUID->mReset(%d) OK (%d)/(%d)", int(tmId),
       int(uid->mHoldBucket), int(uid->mMaxBucketNum));
  return 1;
}
