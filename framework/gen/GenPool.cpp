// Payload pool: construction, store, placement in the ring, growth and
// removal of the oldest payload.
#include "gen/GenPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

uint32_t padTo4(uint32_t len) { return (4 - len % 4) % 4; }

}  // namespace

GenPoolPayloadHead GenPool::mReadHead(const uint8_t* payload) {
  GenPoolPayloadHead head;
  std::memcpy(&head, payload, sizeof head);
  return head;
}

void GenPool::mWriteHead(uint8_t* payload, const GenPoolPayloadHead& head) {
  std::memcpy(payload, &head, sizeof head);
}

uint32_t GenPool::mPayloadSize(const GenPoolPayloadHead& head) {
  return GEN_POOL_HEAD_SIZE + head.mLen + head.mPad + head.mHdrLen + head.mHdrPad;
}

GenPool::GenPool(uint32_t size, uint32_t ttl, uint32_t growStep, uint32_t idCount, int idGrow, int tickLimit,
                 const char* name, uint16_t maxHdrLen, GenPoolGrowFn growFn) {
  mQueueSize = size ? size : DEFAULT_SIZE;
  mMaxTTL = ttl ? ttl : DEFAULT_TTL;
  mTickLimit = tickLimit ? tickLimit : DEFAULT_TICK_LIMIT;
  mGrowStep = growStep;
  mMayGrow = growStep != 0;
  mMaxHdrLen = maxHdrLen;
  mIdCount = idCount;
  mIdGrow = idGrow;
  if (name)
    snprintf(mName, sizeof mName, "GenPool_%s", name);
  else
    snprintf(mName, sizeof mName, "GenPool");
  mQueue = static_cast<uint8_t*>(std::calloc(mQueueSize, 1));
  if (mQueue == nullptr) {
    genErrSet("malloc(mQueueSize(%d)) return NULL", int(mQueueSize));
    return;
  }
  resetEmpty();
  mLocalBuffer = static_cast<uint8_t*>(std::malloc(LOCAL_BUFFER_SIZE));
  if (mLocalBuffer == nullptr) {
    genErrSet("mLocalBuffer is NULL");
    return;
  }
  mLocalSize = LOCAL_BUFFER_SIZE;
  if (idCount > 0) {
    mMyID = new (std::nothrow) GenID(1, idCount, mName, idGrow, nullptr, nullptr, nullptr);
    if (mMyID == nullptr) {
      genErrSet("new GenID(1,%d) is NULL", int(idCount));
      return;
    }
    if (!mMyID->mIsValid) {
      genErrSet("new GenID(1,%d) is Not Valid", int(idCount));
      delete mMyID;
      mMyID = nullptr;
      return;
    }
  }
  mGrowFn = growFn;
  mIsValid = 1;
}

GenPool::~GenPool() {
  std::free(mQueue);
  std::free(mTempQueue);
  std::free(mLocalBuffer);
  delete mMyID;
}

void GenPool::resetEmpty() {
  mFirstPPtr = mLastPPtr = mQueue;
  mRemSpace = mTailSpace = mQueueSize;
  mHeadSpace = 0;
  mWrapGap = 0;
  mWrapMark = nullptr;
}

uint8_t* GenPool::nextOf(uint8_t* payload) const {
  if (payload == mWrapMark) return mQueue;
  return payload + mPayloadSize(mReadHead(payload));
}

int GenPool::mSetPayload(const void* body, uint16_t len, uint32_t* id, GenPoolTtlFn ttlFn, uint32_t ttl) {
  return store(body, len, nullptr, 0, 0, id, ttlFn ? ttlFn : mDefTtlFn, nullptr, ttl);
}

int GenPool::mSetPayload(const void* body, const void* hdr, uint16_t len, uint16_t hdrLen, uint32_t* id,
                         GenPoolHdrFn hdrFn, uint32_t ttl) {
  int hasHdr = 0;
  if (mMaxHdrLen != 0) {
    if (hdrLen > mMaxHdrLen) {
      genErrSet("Header length[%d] exceed max header length[%d]", int(hdrLen), int(mMaxHdrLen));
      return 0;
    }
    hasHdr = 1;
  }
  // This form names no expiry callback, so its payloads get the default.
  return store(body, len, hdr, hasHdr ? hdrLen : 0, hasHdr, id, mDefTtlFn, hdrFn ? hdrFn : mDefHdrFn, ttl);
}

int GenPool::mSetPayload(uint32_t word, GenPoolTtlFn ttlFn) {
  return mSetPayload(&word, uint16_t(sizeof word), nullptr, ttlFn, 0);
}

// Everything that can fail runs before anything is committed, and a failure
// gives back what it took, so a failed store leaves the pool (tick count and
// id cycle included) as it found it.  Only a growth that succeeded stays.
int GenPool::store(const void* body, uint16_t len, const void* hdr, uint16_t hdrLen, int hasHdr, uint32_t* id,
                   GenPoolTtlFn ttlFn, GenPoolHdrFn hdrFn, uint32_t ttl) {
  if (!mIsValid) {
    genErrSet("%s is Not Valid", mName);
    return 0;
  }
  uint32_t pad = padTo4(len);
  uint32_t hdrPad = hasHdr ? padTo4(hdrLen) : 0;
  uint32_t size = GEN_POOL_HEAD_SIZE + len + pad + hdrLen + hdrPad;

  uint32_t nextDelta = mTickFlag ? mTicksSinceStore : 0;
  uint32_t ticks = mTickFlag ? 0 : mTicksSinceStore;
  uint32_t delta = nextDelta;
  if (mCurPCount == 0) {
    delta = ttl ? ttl : mMaxTTL;
    nextDelta = 0;
    ticks = 0;
  }

  int uid = 0;
  void** idSlot = nullptr;
  int lastBucket = mMyID ? mMyID->mLastBucket : 0;
  if (mMyID && !takeId(&uid, &idSlot)) {
    giveBackId(0, lastBucket);
    return 0;
  }
  uint8_t* at = nullptr;
  if (!makeRoom(size, &at)) {
    if (mMyID) giveBackId(uid, lastBucket);
    return 0;
  }

  GenPoolPayloadHead head{};
  head.mLen = len;
  head.mPad = uint16_t(pad);
  head.mTtlDelta = delta;
  head.mTtlFn = ttlFn;
  head.mHdrFn = hasHdr ? hdrFn : nullptr;
  head.mId = uint32_t(uid);
  head.mHdrLen = hasHdr ? hdrLen : 0;
  head.mHasHdr = uint16_t(hasHdr);
  head.mHdrPad = uint16_t(hdrPad);
  if (hasHdr) head.mHdrOffset = GEN_POOL_HEAD_SIZE + len + pad;
  mWriteHead(at, head);
  if (body && len) std::memcpy(at + GEN_POOL_HEAD_SIZE, body, len);
  if (hasHdr && hdr && hdrLen) std::memcpy(at + head.mHdrOffset, hdr, hdrLen);
  if (idSlot) *idSlot = at;

  mNextDelta = nextDelta;
  mTicksSinceStore = ticks;
  mTickFlag = 0;
  if (id) *id = uint32_t(uid);
  return 1;
}

// Takes the next free id and holds it (with no address yet), so that a
// growth during the same store re-registers only payloads already queued.
int GenPool::takeId(int* uid, void*** slot) {
  int next = 0;
  int found = mMyID->mGetNextEntryId(&next);
  if (!found || next < mMyID->mMinUid || next > mMyID->mMaxUid) {
    genErrSet("Invalid Range from mMyID->mGetNextEntryId()(%d)/(%d,%d)", next, mMyID->mMinUid, mMyID->mMaxUid);
    return 0;
  }
  if (!mMyID->mPreISet(next, slot, nullptr, nullptr, 0)) {
    genErrSet("[GenPool::mSetPayload] mMyID->mSet(%d) Fail", next);
    return 0;
  }
  **slot = nullptr;
  *uid = next;
  return 1;
}

void GenPool::giveBackId(int uid, int lastBucket) {
  if (uid) mMyID->mReset(uid);
  mMyID->mLastBucket = lastBucket;
}

// A growth at least doubles the ring (in whole steps, never past the size
// limit), so a burst of any length copies its bytes at most twice over in
// all (the copies of the earlier growths add up to no more than the last
// one's), and the owner hears of one growth per doubling.  Growing by single
// steps copied the whole queue every few messages: a sender of large
// messages spent its time copying instead of writing.
int GenPool::makeRoom(uint32_t size, uint8_t** placed) {
  *placed = mReserve(size);
  if (*placed) return 1;
  if (!mMayGrow) {
    genErrSet("Grow Flag is uFalse");
    return 0;
  }
  // After a growth the ring is contiguous with all free space behind the
  // newest payload, so the steps this payload needs are known in advance.
  uint64_t used = uint64_t(mQueueSize) - mRemSpace - mWrapGap;
  uint64_t need = used + size;
  uint64_t steps = need > mQueueSize ? (need - mQueueSize + mGrowStep - 1) / mGrowStep : 1;
  if (steps == 0) steps = 1;
  uint64_t least = uint64_t(mQueueSize) + steps * mGrowStep;
  if (least > mSizeLimit) {
    genErrSet("[GenPool::mSetPayload] Grow Fail QSize*2(%llu)tlength(%d)",
              static_cast<unsigned long long>(uint64_t(mQueueSize) * 2), int(size));
    return 0;
  }
  uint64_t doubled = uint64_t(mQueueSize) + (uint64_t(mQueueSize) + mGrowStep - 1) / mGrowStep * mGrowStep;
  uint64_t newSize = least > doubled ? least : doubled;
  if (newSize > mSizeLimit) newSize = mSizeLimit;
  uint32_t oldSize = mQueueSize;
  if (!mGrowPool(uint32_t(newSize))) return 0;
  // The ids follow their payloads before the owner hears of the growth:
  // its grow callback may peek or cancel by id.
  int reindexed = mMyID == nullptr || mReindex();
  if (mGrowFn) mGrowFn(this, oldSize);
  if (!reindexed) {
    genErrSet("mMyID->mModify is uFalse!!!!");
    return 0;
  }
  *placed = mReserve(size);
  if (*placed == nullptr) {
    genErrSet("[GenPool::mSetPayload] mGrowPool Error");
    return 0;
  }
  return 1;
}

uint8_t* GenPool::mReserve(uint32_t size) {
  if (mCurPCount == 0) resetEmpty();
  if (size > mRemSpace) {
    genErrSet("tRealPL(%d)>mRemSpace(%d)", int(size), int(mRemSpace));
    return nullptr;
  }
  uint8_t* at;
  if (mCurPCount == 0) {
    at = mQueue;
    mTailSpace -= size;
  } else if (mWrapMark) {
    at = mLastPPtr + mPayloadSize(mReadHead(mLastPPtr));
  } else if (size <= mTailSpace) {
    at = mLastPPtr + mPayloadSize(mReadHead(mLastPPtr));
    mTailSpace -= size;
  } else {
    if (mHeadSpace < size) {
      genErrSet("Queue is FULL for mFirstPPtr <= mLastPPtr");
      return nullptr;
    }
    mWrapGap = mTailSpace;
    mRemSpace -= mTailSpace;
    mWrapMark = mLastPPtr;
    at = mQueue;
    mTailSpace = 0;
    mHeadSpace = 0;
  }
  mRemSpace -= size;
  if (mCurPCount == 0) mFirstPPtr = at;
  ++mCurPCount;
  mLastPPtr = at;
  return at;
}

int GenPool::mGrowPool(uint32_t newSize) {
  mTempQueue = static_cast<uint8_t*>(std::calloc(newSize, 1));
  if (mTempQueue == nullptr) {
    genErrSet("mTempQueue is NULL");
    return 0;
  }
  uint32_t used = 0;
  uint8_t* first = mTempQueue;
  uint8_t* last = mTempQueue;
  uint8_t* cursor = nullptr;
  if (mCurPCount > 0) {
    // A wrapped ring is copied as its upper part followed by its lower part.
    uint8_t* upperEnd = mWrapMark ? mWrapMark + mPayloadSize(mReadHead(mWrapMark)) : nullptr;
    uint8_t* lastEnd = mLastPPtr + mPayloadSize(mReadHead(mLastPPtr));
    if (mWrapMark) {
      uint32_t upper = uint32_t(upperEnd - mFirstPPtr);
      uint32_t lower = uint32_t(lastEnd - mQueue);
      std::memcpy(mTempQueue, mFirstPPtr, upper);
      std::memcpy(mTempQueue + upper, mQueue, lower);
      used = upper + lower;
      last = mTempQueue + upper + (mLastPPtr - mQueue);
      if (mCursor) cursor = mCursor >= mFirstPPtr ? mTempQueue + (mCursor - mFirstPPtr) : mTempQueue + upper + (mCursor - mQueue);
    } else {
      used = uint32_t(lastEnd - mFirstPPtr);
      std::memcpy(mTempQueue, mFirstPPtr, used);
      last = mTempQueue + (mLastPPtr - mFirstPPtr);
      if (mCursor) cursor = mTempQueue + (mCursor - mFirstPPtr);
    }
  }
  std::free(mQueue);
  mQueue = mTempQueue;
  mTempQueue = nullptr;
  mQueueSize = newSize;
  ++mGrowCount;
  mGrowCopied += used;
  mFirstPPtr = first;
  mLastPPtr = last;
  mCursor = cursor;
  mRemSpace = mQueueSize - used;
  mTailSpace = mRemSpace;
  mHeadSpace = 0;
  mWrapGap = 0;
  mWrapMark = nullptr;
  return 1;
}

// After a growth every payload has a new address; its id must follow it or
// a later cancel or peek would reach into the freed ring.  The caller
// reports a failure, after the grow callback has run.
int GenPool::mReindex() {
  if (mCurPCount == 0) return 1;
  int ok = 1;
  for (uint8_t* p = mFirstPPtr;; p = nextOf(p)) {
    void* addr = p;
    int id = int(mReadHead(p).mId);
    if (!mMyID->mModify(id, &addr)) ok = 0;
    if (p == mLastPPtr) break;
  }
  return ok;
}

// The header-part outputs are left alone for a payload without one.
void GenPool::handOut(uint8_t* payload, const GenPoolPayloadHead& head, void** body, uint16_t* len, void** hdr,
                      uint16_t* hdrLen) {
  if (body) *body = payload + GEN_POOL_HEAD_SIZE;
  if (len) *len = head.mLen;
  if (head.mHasHdr) {
    if (hdr) *hdr = payload + head.mHdrOffset;
    if (hdrLen) *hdrLen = head.mHdrLen;
  }
}

void GenPool::removeOldest(GenPoolPayloadHead* removed) {
  uint8_t* p = mFirstPPtr;
  GenPoolPayloadHead head = mReadHead(p);
  uint32_t size = mPayloadSize(head);
  --mCurPCount;
  mRemSpace += size;
  if (mCursor == p) mCursor = nullptr;
  if (mCurPCount == 0) {
    resetEmpty();
  } else if (mWrapMark) {
    if (p == mWrapMark) {
      mFirstPPtr = mQueue;
      mRemSpace += mWrapGap;
      mTailSpace = mRemSpace;
      mHeadSpace = 0;
      mWrapGap = 0;
      mWrapMark = nullptr;
    } else {
      mFirstPPtr = p + size;
    }
  } else {
    mFirstPPtr = p + size;
    mHeadSpace += size;
  }
  // The next payload's delta absorbs the removed one's, so the remaining
  // payloads keep their expiry ticks.
  if (mCurPCount > 0 && head.mTtlDelta) {
    GenPoolPayloadHead next = mReadHead(mFirstPPtr);
    next.mTtlDelta += head.mTtlDelta;
    mWriteHead(mFirstPPtr, next);
  }
  *removed = head;
}

int GenPool::mGetPayload(void** body, uint16_t* len, void** hdr, uint16_t* hdrLen) {
  if (mCurPCount == 0) {
    genErrSet("mCurPCount == 0");
    return 0;
  }
  uint8_t* p = mFirstPPtr;
  GenPoolPayloadHead head;
  removeOldest(&head);
  handOut(p, head, body, len, hdr, hdrLen);
  if (mMyID && head.mId) mMyID->mReset(int(head.mId));
  return 1;
}

int GenPool::mGetPayload(void* buf, uint32_t bufSize) {
  if (mCurPCount == 0) {
    genErrSet("mCurPCount == 0");
    return 0;
  }
  if (buf == nullptr) {
    genErrSet("Invalid NULL Input for GenPool::mGetPayload()");
    return 0;
  }
  GenPoolPayloadHead head = mReadHead(mFirstPPtr);
  if (head.mLen > bufSize) {
    genErrSet("Body length(%d) exceed buffer size(%d)", int(head.mLen), int(bufSize));
    return 0;
  }
  void* body = nullptr;
  uint16_t len = 0;
  mGetPayload(&body, &len, nullptr, nullptr);
  std::memcpy(buf, body, len);
  return 1;
}

int GenPool::mClear() {
  if (mQueue) std::memset(mQueue, 0, mQueueSize);
  if (mMyID && !mMyID->mResetAll()) return 0;
  resetEmpty();
  mCurPCount = 0;
  mNextDelta = 0;
  mTicksSinceStore = 0;
  mTickFlag = 0;
  mIterStarted = 0;
  mLast = 0;
  mCursor = nullptr;
  return 1;
}
