// Payload pool: the tick that expires payloads, and cancelling an expiry.
#include "gen/GenPool.h"

#include <cstdlib>
#include <cstring>

// The scratch copy grows only here, between two expiries: the body handed
// to a callback stays valid until the next expiry, as promised.
int GenPool::growLocalBuffer(uint32_t size) {
  if (size <= mLocalSize && mLocalBuffer) return 1;
  uint8_t* grown = static_cast<uint8_t*>(std::realloc(mLocalBuffer, size));
  if (grown == nullptr) {
    genErrSet("mLocalBuffer is NULL");
    return 0;
  }
  mLocalBuffer = grown;
  mLocalSize = size;
  return 1;
}

int GenPool::mHandleTtl() {
  if (mCurPCount == 0) return 1;
  if (mFirstPPtr == nullptr || mLastPPtr == nullptr) {
    genErrSet("Internal member NULL mFirstPPtr(0x%p) mLastPPtr(0x%p)", static_cast<void*>(mFirstPPtr),
              static_cast<void*>(mLastPPtr));
    return 0;
  }
  mTickFlag = 1;
  mNextDelta = 0;
  ++mTicksSinceStore;
  GenPoolPayloadHead oldest = mReadHead(mFirstPPtr);
  if (oldest.mTtlDelta > 0) --oldest.mTtlDelta;
  mWriteHead(mFirstPPtr, oldest);
  if (oldest.mTtlDelta > 0) return 1;

  int result = 1;
  int calls = 0;
  while (mTickLimit < 0 || calls <= mTickLimit) {
    // Re-read each round: a callback may have taken payloads out.
    if (mCurPCount == 0) break;
    GenPoolPayloadHead head = mReadHead(mFirstPPtr);
    if (head.mTtlDelta > 0) break;
    uint32_t size = mPayloadSize(head);
    if (!growLocalBuffer(size)) return 0;
    std::memcpy(mLocalBuffer, mFirstPPtr, size);
    GenPoolPayloadHead gone;
    removeOldest(&gone);
    if (mMyID && head.mId && !mMyID->mReset(int(head.mId))) {
      genErrAppend(GEN_ERR_TEXT_SIZE - 1, "mMyID->mReset(%d) Fail", int(head.mId));
      result = 0;  // the tick ends, but this payload's callbacks still run
    }
    int nowEmpty = mCurPCount == 0;
    uint32_t nextDelta = nowEmpty ? 0 : mReadHead(mFirstPPtr).mTtlDelta;
    uint8_t* body = mLocalBuffer + GEN_POOL_HEAD_SIZE;
    if (head.mTtlFn) {
      ++calls;
      head.mTtlFn(body, head.mLen, this);
    }
    if (head.mHasHdr && head.mHdrFn)
      head.mHdrFn(body, head.mLen, mLocalBuffer + head.mHdrOffset, head.mHdrLen, this);
    if (!result || nowEmpty || nextDelta > 0) break;
  }
  return result;
}

int GenPool::mCancelPayload(uint32_t id) {
  if (mMyID == nullptr) {
    genErrSet("mMyID is NULL");
    return 0;
  }
  if (!mMyID->mIsUsed(int(id))) return 0;
  void** slot = nullptr;
  if (!mMyID->mFind(int(id), &slot)) return 0;
  if (*slot == nullptr) {
    genErrSet("mMyID -> mFind(%d) return NULL", int(id));
    return 0;
  }
  uint8_t* payload = static_cast<uint8_t*>(*slot);
  GenPoolPayloadHead head = mReadHead(payload);
  head.mTtlFn = nullptr;
  mWriteHead(payload, head);
  return 1;
}
