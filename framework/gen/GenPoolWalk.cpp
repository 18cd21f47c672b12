// Payload pool: looking at payloads without removing them, and copying a
// pool into another one.
#include "gen/GenPool.h"

#include <new>

uint32_t GenPool::mGetFirstId() const {
  if (mCurPCount == 0) return 0;
  return mReadHead(mFirstPPtr).mId;
}

int GenPool::mPeekPayload(void** body, uint16_t* len, uint32_t id, void** hdr, uint16_t* hdrLen) {
  if (mCurPCount == 0) {
    genErrSet("mCurPCount==0");
    return 0;
  }
  uint8_t* payload = mFirstPPtr;
  if (id != 0) {
    if (mMyID == nullptr) {
      genErrSet("mMyID is NULL");
      return 0;
    }
    if (!mMyID->mIsUsed(int(id))) {
      genErrSet("mMyID->mIsUsed Fail (%s)", genErrText);
      return 0;
    }
    void** slot = nullptr;
    if (!mMyID->mFind(int(id), &slot)) return 0;
    if (*slot == nullptr) {
      genErrSet("mMyID -> mFind(%d) return NULL", int(id));
      return 0;
    }
    payload = static_cast<uint8_t*>(*slot);
  }
  handOut(payload, mReadHead(payload), body, len, hdr, hdrLen);
  return 1;
}

int GenPool::mRewind() {
  if (mCurPCount == 0) {
    genErrSet("mCurPCount == 0");
    return 0;
  }
  if (mFirstPPtr == nullptr) {
    genErrSet("mFirstPPtr is NULL");
    return 0;
  }
  mCursor = mFirstPPtr;
  mIterStarted = 0;
  mLast = 0;
  return 1;
}

// The cursor is dropped when its payload leaves the pool (and moved along
// by a growth), so a walk never reads a payload that is no longer there.
int GenPool::mNext(void** body, uint16_t* len, void** hdr, uint16_t* hdrLen, void** payload) {
  if (mCurPCount == 0 || mLast || mCursor == nullptr) {
    genErrSet("mCurPCount==0 || mLast = uTrue");
    return 0;
  }
  mIterStarted = 1;
  uint8_t* p = mCursor;
  handOut(p, mReadHead(p), body, len, hdr, hdrLen);
  if (payload) *payload = p;
  if (p == mLastPPtr)
    mLast = 1;
  else
    mCursor = nextOf(p);
  return 1;
}

int GenPool::mCopyAttr(GenPool* target) {
  if (target == nullptr) {
    genErrSet("Invalid Null Argument");
    return 0;
  }
  target->mOwnerPtr = mOwnerPtr;
  target->mOwnerWord = mOwnerWord;
  target->mNextDelta = mNextDelta;
  target->mTicksSinceStore = mTicksSinceStore;
  target->mTickFlag = mTickFlag;
  target->mMayGrow = mMayGrow;
  target->mDefTtlFn = mDefTtlFn;
  target->mDefHdrFn = mDefHdrFn;
  target->mIterStarted = mIterStarted;
  return 1;
}

// Each copy keeps the source payload's own delta and expiry callback: a
// plain store would give it the target's next delta (so it would expire
// with the newest payload) and, in the header-part form, the default
// expiry callback.
int GenPool::mRebuild(GenPool* target) {
  if (target == nullptr || target == this) {
    genErrSet("<GenPool::mRebuild> Fail!!");
    return 0;
  }
  if (mCurPCount == 0) return 1;
  if (!mRewind()) {
    genErrSet("<GenPool::mRewind()> Fail!!");
    return 0;
  }
  int keepFirstDelta = target->mCurPCount == 0;
  int first = 1;
  void* body = nullptr;
  uint16_t len = 0;
  void* hdr = nullptr;
  uint16_t hdrLen = 0;
  void* payload = nullptr;
  while (mNext(&body, &len, &hdr, &hdrLen, &payload)) {
    GenPoolPayloadHead head = mReadHead(static_cast<uint8_t*>(payload));
    int stored = head.mHasHdr
                     ? target->mSetPayload(body, hdr, len, head.mHdrLen, nullptr, head.mHdrFn, head.mTtlDelta)
                     : target->mSetPayload(body, len, nullptr, head.mTtlFn, head.mTtlDelta);
    if (!stored) {
      genErrSet("<GenPool::mRebuildmSetPayload() Fail");
      return 0;
    }
    GenPoolPayloadHead copy = mReadHead(target->mLastPPtr);
    if (!first || keepFirstDelta) copy.mTtlDelta = head.mTtlDelta;
    copy.mTtlFn = head.mTtlFn;
    mWriteHead(target->mLastPPtr, copy);
    first = 0;
  }
  return 1;
}

int GenPool::mClone(GenPool** clone, uint32_t size) {
  if (clone == nullptr) {
    genErrSet("Invalid Null Argument");
    return 0;
  }
  *clone = nullptr;
  // The size is checked as asked, before 0 stands for this pool's size:
  // size 0 clones only an empty pool.
  uint32_t inUse = mQueueSize - mRemSpace;
  if (size < inUse) {
    genErrSet("clone pool size > [%u]", inUse);
    return 0;
  }
  uint32_t cloneSize = size ? size : mQueueSize;
  GenPool* copy = new (std::nothrow) GenPool(cloneSize, mMaxTTL, mGrowStep, mMyID ? mIdCount : 0, mIdGrow,
                                             mTickLimit, mName, mMaxHdrLen, mGrowFn);
  if (copy == nullptr) {
    genErrSet("new GenPool is NULL");
    return 0;
  }
  if (!copy->mIsValid) {
    delete copy;
    return 0;
  }
  if (!mRebuild(copy)) {
    delete copy;
    return 0;
  }
  // The tick state goes over last: the stores of the rebuild reset it.
  if (!mCopyAttr(copy)) {
    genErrSet("<GenPool::mCopyAttr(*clonepool)> Fail  ");
    delete copy;
    return 0;
  }
  *clone = copy;
  return 1;
}
