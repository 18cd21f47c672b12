// Pooled tick timers: the tick of a service and the expiry of one timer.
#include <cstring>

#include "gen/GenErr.h"
#include "sk/SkPTm.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// The expiry copy of the record and what the call-back is shown; both are
// rewritten at the next expiry.
SkPTmPayload skPTmExpiry;
SkPTmCbInfo skPTmCbInfo;

bool skPTmAllEmpty(SkPTmEntity* entity) {
  SkPTmTickArray* ticks = entity->mTickArray;
  for (uint32_t i = 0; i < ticks->mHighWaterId; ++i) {
    SkPTmTickArray::Ele* slot = ticks->mArray[i];
    if (!slot->mUsed) continue;
    SkPTmEle* ele = entity->mFindEle(slot->mValue);
    if (ele && ele->mPool->mCurPCount > 0) return false;
  }
  return true;
}

// A timer that will not expire again gives its id back.
void skPTmReleaseId(SkPTmEntity* entity, uint32_t tmId) {
  SkPTmUID* uid = entity->mTmUID;
  if (!uid->mIsUsed(int(tmId))) return;
  if (!uid->mReset(int(tmId))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mTmUID->mReset(%d) Fail", int(tmId));
    return;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_SK, "entity->mTmUID->mReset(%d) OK hold(%d)", int(tmId), int(uid->mHoldBucket));
}

// Queues the expiry copy again for its next expiry; 0 when it cannot go on.
int skPTmReArm(SkPTmIdValue* value, uint16_t len, GenPool* pool) {
  SkPTmEle* ele = skPTmExpiry.mEle;
  if (ele == nullptr || ele->mPool != pool) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "poo is not same to gpool");
    return 0;
  }
  uint32_t entryId = 0;
  if (!pool->mSetPayload(&skPTmExpiry, len, &entryId, skGenPoolTtlHandle, 0)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ele->mPool->mSetPayload() Fail");
    return 0;
  }
  value->mPayloadId = int32_t(entryId);
  return 1;
}

}  // namespace

void skPTmUnitTickHandle(SkSensorTimer* sensor) {
  if (sensor == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for sensor");
    return;
  }
  SkPTmEntity* entity = static_cast<SkPTmEntity*>(sensor->mUserPtr);
  if (entity == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL mUserPtr from SkSensorTimer");
    return;
  }
  ++entity->mInTick;
  bool held = false;
  // The bound and the slot table are read at every step: a call-back may
  // add a group, which can grow the tick array.
  for (uint32_t i = 0; i < entity->mTickArray->mHighWaterId; ++i) {
    SkPTmTickArray::Ele* slot = entity->mTickArray->mArray[i];
    if (!slot->mUsed) continue;
    SkPTmEle* ele = entity->mFindEle(slot->mValue);
    if (ele == nullptr) continue;
    if (!ele->mPool->mHandleTtl())
      ULOG(ULOG_MIN, ULOG_CAT_APP, "ele->mPool->mHandleTtl() tick(%d) mMaxTTL(%d) Fail (%s)", int(slot->mValue),
           int(ele->mPool->mMaxTTL), genErrText);
    if (ele->mPool->mCurPCount > 0) held = true;
  }
  // A call-back of a later group may have set a timer into an earlier one.
  if (!held && skPTmAllEmpty(entity) && entity->mSensorHeld()) {
    entity->mSensorTimer->mDisable();
    ULOG(ULOG_INFO, ULOG_CAT_SK, "skPTmUnitTickHandle : entity->mSensorTimer->mDisable()");
  }
  --entity->mInTick;
}

void skGenPoolTtlHandle(void* body, uint16_t len, GenPool* pool) {
  if (body == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for skGenPoolTtlHandle()");
    return;
  }
  // The length is checked before the copy, so a foreign or damaged body
  // never runs past the copy record.
  uint32_t expected = 0;
  if (len >= SK_PTM_PAYLOAD_HEAD) {
    std::memcpy(&skPTmExpiry, body, SK_PTM_PAYLOAD_HEAD);
    expected = skPTmExpiry.mArgLen <= SK_PTM_MAX_ARG ? skPTmPayloadSize(skPTmExpiry.mArgLen) : 0;
  }
  if (expected == 0 || len != expected) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "payload Len is not consistent(%d)/(%d)", int(len), int(expected));
    return;
  }
  std::memcpy(&skPTmExpiry, body, len);
  if (skPTmExpiry.mRemain > 0) --skPTmExpiry.mRemain;

  SkPTmEntity* entity = skPTmExpiry.mEntity;
  uint32_t tmId = skPTmExpiry.mTmId;
  // While its expiry is delivered the timer has no entry: a cancel from
  // its own call-back then fails instead of reaching an entry that a new
  // timer of the same group may have been given meanwhile.
  SkPTmIdValue* value = nullptr;
  if (tmId <= uint32_t(INT32_MAX) && entity->mTmUID->mFind(int(tmId), &value)) value->mPayloadId = 0;

  skPTmCbInfo.mEle = skPTmExpiry.mEle;
  skPTmCbInfo.mTmId = tmId;
  skPTmCbInfo.mRemain = skPTmExpiry.mRemain;
  skPTmCbInfo.mOwner = skPTmExpiry.mOwner;
  skPTmCbInfo.mArg = skPTmExpiry.mArg;
  skPTmCbInfo.mArgLen = uint16_t(skPTmExpiry.mArgLen);
  int32_t goOn = skPTmExpiry.mFn ? skPTmExpiry.mFn(&skPTmCbInfo) : 0;

  if (goOn != 0 && skPTmCbInfo.mRemain != 0) {
    value = nullptr;
    if (tmId > uint32_t(INT32_MAX) || !entity->mTmUID->mFind(int(tmId), &value)) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "entity->mTmUID->mFind(%d) Fail holdUID(%d)", int(tmId),
           int(entity->mTmUID->mHoldBucket));
      return;
    }
    if (skPTmReArm(value, len, pool)) return;
  }
  skPTmReleaseId(entity, tmId);
}
