// Payload pool: a named first-in, first-out queue of variable-length
// payloads in one ring buffer, each with a time-to-live in ticks, an expiry
// callback and, in a pool with ids, an id from the pool's own uid table.
//
// Time-to-live is kept as deltas: each payload holds the ticks between the
// expiry of the payload before it and its own, so a tick touches only the
// oldest payload unless something expires.  The messaging connections and
// the TCP transport use a pool as their outgoing queue (never ticked); the
// pooled timers keep one pool per timer group and tick it.
//
// A full pool grows (up to mSizeLimit) by whole grow steps and at least
// doubles its ring, so storing n bytes copies O(n) bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gen/GenUId.h"

class GenPool;

using GenPoolTtlFn = void (*)(void* body, uint16_t len, GenPool* pool);
using GenPoolHdrFn = void (*)(void* body, uint16_t len, void* hdr, uint16_t hdrLen, GenPool* pool);
using GenPoolGrowFn = void (*)(GenPool* pool, uint32_t oldSize);

// The payload ids of a pool: each id holds its payload's address in the ring.
using GenID = GenUId<void*>;

// Head of every payload in the ring.  Its two callbacks are full pointers,
// so on a 64-bit host it is 40 bytes rather than 32; ring sizes are still
// "payload + GEN_POOL_HEAD_SIZE" per payload.  Payloads start on 4-byte
// boundaries only, so the head is always read and written as a byte copy.
struct GenPoolPayloadHead {
  uint16_t mLen;        // body length
  uint16_t mPad;        // body pad up to a multiple of 4
  uint32_t mTtlDelta;   // ticks after the expiry of the payload before it
  GenPoolTtlFn mTtlFn;  // expiry callback, or null
  GenPoolHdrFn mHdrFn;  // header-part callback, or null
  uint32_t mId;         // payload id, 0 in a pool without ids
  uint16_t mHdrLen;     // header-part length
  uint16_t mHasHdr;     // 1 when a header part follows the body
  uint16_t mHdrPad;     // header-part pad up to a multiple of 4
  uint16_t mSpare;
  uint32_t mHdrOffset;  // header part's offset from the payload start
};

constexpr uint32_t GEN_POOL_HEAD_SIZE = sizeof(GenPoolPayloadHead);
static_assert(GEN_POOL_HEAD_SIZE % 4 == 0, "payloads must stay on 4-byte boundaries");

class GenPool {
 public:
  static constexpr uint32_t DEFAULT_SIZE = 100;
  static constexpr uint32_t DEFAULT_TTL = 10;
  static constexpr int DEFAULT_TICK_LIMIT = 100;
  static constexpr uint32_t SIZE_LIMIT = 65536000;
  static constexpr uint32_t LOCAL_BUFFER_SIZE = 1024;
  static constexpr size_t NAME_SIZE = 256;

  char mName[NAME_SIZE] = {};
  uint32_t mRemSpace = 0;
  uint32_t mQueueSize = 0;
  uint32_t mMaxTTL = 0;
  int mCurPCount = 0;
  uint32_t mGrowStep = 0;
  void* mOwnerPtr = nullptr;  // never read by the pool
  uintptr_t mOwnerWord = 0;   // never read by the pool
  uint32_t mNextDelta = 0;
  uint32_t mTicksSinceStore = 0;
  // Scratch copy of each expiring payload; it grows to the largest payload
  // that has expired so far.
  uint8_t* mLocalBuffer = nullptr;
  uint32_t mLocalSize = 0;
  uint32_t mSizeLimit = SIZE_LIMIT;
  GenID* mMyID = nullptr;
  GenPoolGrowFn mGrowFn = nullptr;
  int mIsValid = 0;
  int mMayGrow = 0;
  GenPoolTtlFn mDefTtlFn = nullptr;
  GenPoolHdrFn mDefHdrFn = nullptr;
  uint8_t* mQueue = nullptr;
  uint8_t* mTempQueue = nullptr;
  uint8_t* mFirstPPtr = nullptr;
  uint8_t* mLastPPtr = nullptr;
  uint8_t* mCursor = nullptr;
  int mIterStarted = 0;
  int mLast = 0;
  uint8_t* mWrapMark = nullptr;  // newest payload below which the ring wrapped
  uint32_t mTailSpace = 0;
  uint32_t mHeadSpace = 0;
  uint32_t mWrapGap = 0;
  uint16_t mMaxHdrLen = 0;
  int mTickLimit = 0;
  int mTickFlag = 0;
  // Growths so far and the payload bytes they copied.
  uint32_t mGrowCount = 0;
  uint64_t mGrowCopied = 0;
  // Kept for cloning.
  uint32_t mIdCount = 0;
  int mIdGrow = 0;

  GenPool(uint32_t size, uint32_t ttl, uint32_t growStep, uint32_t idCount, int idGrow, int tickLimit,
          const char* name, uint16_t maxHdrLen, GenPoolGrowFn growFn);
  ~GenPool();
  GenPool(const GenPool&) = delete;
  GenPool& operator=(const GenPool&) = delete;

  // Stores.  `ttl` counts only when the pool is empty (0 means mMaxTTL).
  int mSetPayload(const void* body, uint16_t len, uint32_t* id, GenPoolTtlFn ttlFn, uint32_t ttl);
  int mSetPayload(const void* body, const void* hdr, uint16_t len, uint16_t hdrLen, uint32_t* id,
                  GenPoolHdrFn hdrFn, uint32_t ttl);
  int mSetPayload(uint32_t word, GenPoolTtlFn ttlFn);

  // Removes the oldest payload; the pointers point into the ring and stay
  // valid until the next store, clear or destruction.
  int mGetPayload(void** body, uint16_t* len, void** hdr, uint16_t* hdrLen);
  // Removes the oldest payload and copies its body into a buffer of
  // `bufSize` bytes; a body that does not fit is refused and stays queued.
  int mGetPayload(void* buf, uint32_t bufSize);
  int mPeekPayload(void** body, uint16_t* len, uint32_t id, void** hdr, uint16_t* hdrLen);
  int mCancelPayload(uint32_t id);
  int mHandleTtl();
  int mClear();

  int mRewind();
  int mNext(void** body, uint16_t* len, void** hdr, uint16_t* hdrLen, void** payload = nullptr);

  int mCopyAttr(GenPool* target);
  int mRebuild(GenPool* target);
  int mClone(GenPool** clone, uint32_t size);

  uint32_t mGetFirstId() const;
  void mSetDefTtlFn(GenPoolTtlFn fn) { mDefTtlFn = fn; }
  void mSetDefHdrFn(GenPoolHdrFn fn) { mDefHdrFn = fn; }

  static GenPoolPayloadHead mReadHead(const uint8_t* payload);
  static void mWriteHead(uint8_t* payload, const GenPoolPayloadHead& head);
  static uint32_t mPayloadSize(const GenPoolPayloadHead& head);

 private:
  int store(const void* body, uint16_t len, const void* hdr, uint16_t hdrLen, int hasHdr, uint32_t* id,
            GenPoolTtlFn ttlFn, GenPoolHdrFn hdrFn, uint32_t ttl);
  int takeId(int* uid, void*** slot);
  void giveBackId(int uid, int lastBucket);
  int makeRoom(uint32_t size, uint8_t** placed);
  uint8_t* mReserve(uint32_t size);
  int mGrowPool(uint32_t newSize);
  int mReindex();
  static void handOut(uint8_t* payload, const GenPoolPayloadHead& head, void** body, uint16_t* len, void** hdr,
                      uint16_t* hdrLen);
  void removeOldest(GenPoolPayloadHead* removed);
  void resetEmpty();
  uint8_t* nextOf(uint8_t* payload) const;
  int growLocalBuffer(uint32_t size);
};
