// Uid table laid out in a caller's block of memory, typically one that
// several processes map, so that they share the ids.  Ids are handed out
// cyclically after the one handed out last, as by GenUId; the table never
// grows.  Everything inside is reached by offsets from the block start,
// changing operations run under the block's lock, lookups take none.
//
// The object is the block itself: lay it out with one of the mInit forms
// and reach it through mAt.  The block has to be aligned for the mutex.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "gen/GenErr.h"
#include "gen/GenShmLock.h"

// One slot of the table. mSet refuses a used slot, mModify and mReset an unused one. None of them
// takes the lock or adjusts the table's mHoldNum, so the caller has to do both.
template <typename T>
struct GenShmUIdEle {
  int32_t mUsed;
  T mValue;
  int32_t mUserInt;  // zero after layout

  int mSet(const T* value) {
    if (value == nullptr) {
      genErrSet("Invalid NULL Input for name2(GenShmUId,Ele)::mSet()");
      return 0;
    }
    if (mUsed) {
      genErrSet("Already Used");
      return 0;
    }
    mUsed = 1;
    // Copied as raw bytes, so T must not rely on a copy constructor or hold pointers that mean
    // something in one process only.
    std::memcpy(static_cast<void*>(&mValue), value, sizeof(T));
    return 1;
  }
  int mModify(const T* value) {
    if (value == nullptr) {
      genErrSet("Invalid NULL Input for name2(GenShmUId,Ele)::mModify()");
      return 0;
    }
    if (!mUsed) {
      genErrSet("Not Used");
      return 0;
    }
    std::memcpy(static_cast<void*>(&mValue), value, sizeof(T));
    return 1;
  }
  // Clears only the flag; the old value and mUserInt stay until something overwrites them.
  int mReset() {
    if (!mUsed) {
      genErrSet("Not Used");
      return 0;
    }
    mUsed = 0;
    return 1;
  }
};

// Table of mEleNum slots in which uid mMinUid + pos belongs to position pos. Between locked
// operations mHoldNum equals the number of slots with mUsed set, so code that changes a flag has
// to change the count under the same lock.
template <typename T>
class GenShmUId {
 public:
  using Ele = GenShmUIdEle<T>;
  // The carver places elements on 4-byte boundaries only, so a T that needs 8-byte alignment is
  // refused at compile time.
  static_assert(alignof(Ele) <= 4 && genAlign4(sizeof(Ele)) == sizeof(Ele),
                "shared-block elements lie on 4-byte boundaries");

  GenShmHead mHead;
  uint32_t mEleNum;
  int32_t mMinUid;
  int32_t mMaxUid;
  // Position handed out last by the cyclic search, which starts one behind it.
  int32_t mLastPos;
  uint32_t mHoldNum;
  // Becomes 1 only once a semaphore or mutex is ready; the layout without a lock leaves it 0.
  int32_t mIsValid;
  int32_t mCallerValue;
  uint32_t mEleOffset;
  // Lies in the block and moves without the lock, so all processes share one walk; two walks at
  // once would take slots from each other.
  uint32_t mCursor;

  static uint32_t mHdrSize() { return genAlign4(sizeof(GenShmUId)); }
  static uint32_t mNeededSize(uint32_t n) { return genShmNeededSize(mHdrSize(), n, sizeof(Ele)); }
  static GenShmUId* mAt(void* block) { return static_cast<GenShmUId*>(block); }

  // Layout without a lock: the locked operations refuse such a block.
  static int mInit(void* block, uint32_t assigned, int32_t minUid, uint32_t n, int32_t callerValue,
                   uint32_t* needed);
  static int mInit(void* block, key_t& key, uint32_t assigned, int32_t minUid, uint32_t n, int32_t callerValue,
                   uint32_t* needed);
  static int mInit(void* block, GenShmMutexTag, uint32_t assigned, int32_t minUid, uint32_t n,
                   int32_t callerValue, uint32_t* needed);
  explicit GenShmUId(key_t key);
  GenShmUId();

  int mGetNextEleId(int32_t* uid);
  int mFindEle(int32_t pos, Ele** out);
  int mFind(int32_t uid, T** value, int32_t* userInt = nullptr);
  int mIsUsed(int32_t uid);
  int mISet(int32_t uid, const T* value, Ele** out, int overwrite);
  int mPreISet(int32_t uid, T** value, Ele** out, int overwrite);
  int mPreSet(int32_t* uid, T** value, Ele** out = nullptr);
  T* mSet(int32_t* uid, const T* value, int32_t* userInt = nullptr);
  T* mSet(int32_t uid, const T* value, int32_t* userInt = nullptr);
  int mModify(int32_t uid, const T* value, int32_t* userInt = nullptr);
  int mReset(int32_t uid);
  int mResetAll();
  int mRewind() {
    mCursor = 0;
    return 1;
  }
  int mSetCursor(uint32_t pos) {
    mCursor = pos;
    return 1;
  }
  int mNextSlot(Ele** out, uint32_t* pos = nullptr);
  int mNext(T** value, int32_t* uid, Ele** out = nullptr);

 private:
  // Reads the slot's offset from the table and adds it to this process's address of the block.
  // With mEleOffset 400, position 3 has its offset at byte 412. The position is not checked here,
  // so callers must keep it below mEleNum.
  Ele* ele(uint32_t pos) {
    uint32_t offset;
    std::memcpy(&offset, reinterpret_cast<char*>(this) + mEleOffset + 4 * pos, sizeof offset);
    return reinterpret_cast<Ele*>(reinterpret_cast<char*>(this) + offset);
  }
  // Zero-based position of a uid; a difference beyond int becomes -1.
  int32_t posOf(int32_t uid) const {
    // Subtracting in 64 bits avoids overflow: uid 2147483647 with mMinUid -10 gives 2147483657,
    // which becomes -1 and is then refused by mFindEle.
    int64_t pos = int64_t(uid) - mMinUid;
    return (pos < INT32_MIN || pos > INT32_MAX) ? -1 : int32_t(pos);
  }
  static int layout(void* block, uint32_t assigned, int32_t minUid, uint32_t n, int32_t callerValue,
                    uint32_t* needed);
  bool take();
  template <typename R>
  R give(R result) {
    // When the unlock fails the caller gets 0 or a null pointer, although the change to the table
    // has been made.
    return mHead.mGive() ? result : R{};
  }
  Ele* takeNext(int32_t* uid);
  Ele* takeGiven(int32_t uid, int overwrite, const char* usedFmt);
  void recount();
};

template <typename T>
int GenShmUId<T>::layout(void* block, uint32_t assigned, int32_t minUid, uint32_t n, int32_t callerValue,
                         uint32_t* needed) {
  // The highest uid has to fit int32_t: from 2147483640, 8 ids end exactly at 2147483647, while 10
  // are refused.
  if (n > 0 && int64_t(minUid) + n - 1 > INT32_MAX) {
    genErrSet("Out of Range uid(%d)/(%d,%d)", minUid, minUid, int(n));
    return 0;
  }
  uint32_t tableOffset = 0;
  if (!genShmLayout(block, assigned, mHdrSize(), n, sizeof(Ele), "GenShmUId", needed, &tableOffset)) return 0;
  GenShmUId* t = mAt(block);
  t->mEleNum = n;
  t->mMinUid = minUid;
  t->mMaxUid = int32_t(int64_t(minUid) + n - 1);
  // Makes the first search start at position 0, so the first id is mMinUid: with n 5, (4 + 1) % 5
  // is 0.
  t->mLastPos = int32_t(n) - 1;
  t->mHoldNum = 0;
  t->mCallerValue = callerValue;
  t->mEleOffset = tableOffset;
  t->mCursor = 0;
  return 1;
}

template <typename T>
int GenShmUId<T>::mInit(void* block, uint32_t assigned, int32_t minUid, uint32_t n, int32_t callerValue,
                        uint32_t* needed) {
  return layout(block, assigned, minUid, n, callerValue, needed);
}

template <typename T>
int GenShmUId<T>::mInit(void* block, key_t& key, uint32_t assigned, int32_t minUid, uint32_t n,
                        int32_t callerValue, uint32_t* needed) {
  if (!layout(block, assigned, minUid, n, callerValue, needed)) return 0;
  GenShmUId* t = mAt(block);
  // Opens an existing semaphore set and does not create one, so the set has to be there first. On
  // failure the layout stays in place with mIsValid 0.
  if (!t->mHead.mOpenSem(key)) return 0;
  t->mIsValid = 1;
  return 1;
}

template <typename T>
int GenShmUId<T>::mInit(void* block, GenShmMutexTag, uint32_t assigned, int32_t minUid, uint32_t n,
                        int32_t callerValue, uint32_t* needed) {
  if (!layout(block, assigned, minUid, n, callerValue, needed)) return 0;
  GenShmUId* t = mAt(block);
  if (!t->mHead.mInitMutex()) return 0;
  t->mIsValid = 1;
  return 1;
}

// Sets up the lock of a table with no slots: mEleNum stays 0, so searches and lookups refuse every
// uid.
template <typename T>
GenShmUId<T>::GenShmUId(key_t key) {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  if (mHead.mOpenSem(key)) mIsValid = 1;
}

template <typename T>
GenShmUId<T>::GenShmUId() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  if (mHead.mInitMutex()) mIsValid = 1;
}

template <typename T>
bool GenShmUId<T>::take() {
  int ownerDied = 0;
  if (!mHead.mTake(&ownerDied)) return false;
  // The previous holder died inside an operation: the used count is
  // rebuilt from the used flags before going on.
  if (ownerDied) recount();
  return true;
}

// Call with the lock held. mLastPos needs no repair, since the search may start at any position
// and tests the flags itself.
template <typename T>
void GenShmUId<T>::recount() {
  mHoldNum = 0;
  for (uint32_t pos = 0; pos < mEleNum; ++pos)
    if (ele(pos)->mUsed) ++mHoldNum;
}

// Finds a free slot but does not mark it used, and takes no lock itself. A caller that wants to
// keep the id has to hold the lock until the flag is set, as takeNext does.
template <typename T>
int GenShmUId<T>::mGetNextEleId(int32_t* uid) {
  if (uid == nullptr) {
    genErrSet("Invalid NULL input for GenShmUId::mGetNextEleId()");
    return 0;
  }
  // Also stops an empty table, which would otherwise divide by zero in the modulo below. The
  // 64-bit sum cannot wrap.
  if (uint64_t(mHoldNum) + 1 > mEleNum) {
    genErrSet("Max Hold Num Over (%d)/(%d)", int(mHoldNum), int(mEleNum));
    return 0;
  }
  uint32_t pos = uint32_t(mLastPos + 1) % mEleNum;
  // Visits each position at most once, wrapping at the end: with 4 slots and mLastPos 2 the order
  // is 3, 0, 1, 2. An id just freed thus comes back only after the free ones ahead of it.
  for (uint32_t probe = 0; probe < mEleNum; ++probe, pos = (pos + 1) % mEleNum) {
    if (!ele(pos)->mUsed) {
      mLastPos = int32_t(pos);
      *uid = mMinUid + int32_t(pos);
      return 1;
    }
  }
  genErrSet("No Ele is available");
  return 0;
}

// Takes a zero-based position, not a uid, and hands out unused slots too.
template <typename T>
int GenShmUId<T>::mFindEle(int32_t pos, Ele** out) {
  if (out == nullptr) {
    genErrSet("Invalid NULL Input for GenShmUId::mFindEle()");
    return 0;
  }
  if (pos < 0 || uint32_t(pos) >= mEleNum) {
    genErrSet("Out of Range uid(%d)", pos);
    return 0;
  }
  *out = ele(uint32_t(pos));
  return 1;
}

// The pointer handed out leads into the block, so later changes by any process show through it,
// and the slot may be reset and handed out again while the caller still holds it.
template <typename T>
int GenShmUId<T>::mFind(int32_t uid, T** value, int32_t* userInt) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenShmUId::mFind()");
    return 0;
  }
  // The mEleNum test is needed for a table made by a constructor: there both bounds are 0, so uid
  // 0 would pass the range test.
  if (mEleNum == 0 || uid < mMinUid || uid > mMaxUid) {
    genErrSet("Out of Range uid(%d)/(%d,%d)", uid, mMinUid, mMaxUid);
    return 0;
  }
  Ele* e = ele(uint32_t(uid - mMinUid));
  if (!e->mUsed) {
    genErrSet("ele(%d) is Not Used", uid);
    return 0;
  }
  *value = &e->mValue;
  if (userInt) *userInt = e->mUserInt;
  return 1;
}

// A 0 means either unused or out of range; only the latter writes a reason.
template <typename T>
int GenShmUId<T>::mIsUsed(int32_t uid) {
  if (mEleNum == 0 || uid < mMinUid || uid > mMaxUid) {
    genErrSet("Out of Range uid(%d)", uid);
    return 0;
  }
  return ele(uint32_t(uid - mMinUid))->mUsed;
}

// Marks the given uid's element used under the lock already held.
template <typename T>
typename GenShmUId<T>::Ele* GenShmUId<T>::takeGiven(int32_t uid, int overwrite, const char* usedFmt) {
  Ele* e;
  if (!mFindEle(posOf(uid), &e)) return nullptr;
  if (e->mUsed) {
    if (!overwrite) {
      genErrSet(usedFmt, uid);
      return nullptr;
    }
  } else {
    // An overwritten slot was already counted, so only a newly used one raises the count.
    ++mHoldNum;
  }
  e->mUsed = 1;
  return e;
}

// Reserves the slot and returns a pointer for the caller to fill after the lock has been given
// back. Until then lookups find the slot used, with its old bytes in it.
template <typename T>
int GenShmUId<T>::mPreISet(int32_t uid, T** value, Ele** out, int overwrite) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenShmUId::mPreISet()");
    return 0;
  }
  if (!take()) return 0;
  Ele* e = takeGiven(uid, overwrite, "Already Used uid(%d)");
  if (e) {
    *value = &e->mValue;
    if (out) *out = e;
  }
  return give(e ? 1 : 0);
}

// Unlike mPreISet, copies the value before the lock is given back.
template <typename T>
int GenShmUId<T>::mISet(int32_t uid, const T* value, Ele** out, int overwrite) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenShmUId::mISet()");
    return 0;
  }
  if (!take()) return 0;
  Ele* e = takeGiven(uid, overwrite, "Already Used uid(%d)");
  if (e) {
    std::memcpy(static_cast<void*>(&e->mValue), value, sizeof(T));
    if (out) *out = e;
  }
  return give(e ? 1 : 0);
}

// Needs the lock held, so that the search, the flag and the count change as one step. *uid is
// written only on success.
template <typename T>
typename GenShmUId<T>::Ele* GenShmUId<T>::takeNext(int32_t* uid) {
  int32_t next;
  if (!mGetNextEleId(&next)) return nullptr;
  Ele* e = ele(uint32_t(next - mMinUid));
  if (e->mUsed) {
    genErrSet("mEle[%d] is Already used", next);
    return nullptr;
  }
  e->mUsed = 1;
  ++mHoldNum;
  *uid = next;
  return e;
}

// The cyclic form of mPreISet: the table picks the uid, and the caller fills the value after the
// lock is released.
template <typename T>
int GenShmUId<T>::mPreSet(int32_t* uid, T** value, Ele** out) {
  if (uid == nullptr || value == nullptr) {
    genErrSet("Invalid NULL Input for GenShmUId::mPreSet()");
    return 0;
  }
  if (!take()) return 0;
  Ele* e = takeNext(uid);
  if (e) {
    *value = &e->mValue;
    if (out) *out = e;
  }
  return give(e ? 1 : 0);
}

template <typename T>
T* GenShmUId<T>::mSet(int32_t* uid, const T* value, int32_t* userInt) {
  if (uid == nullptr || value == nullptr) {
    genErrSet("Invalid NULL Input for GenShmUId::mSet()");
    return nullptr;
  }
  if (!take()) return nullptr;
  Ele* e = takeNext(uid);
  if (e) {
    std::memcpy(static_cast<void*>(&e->mValue), value, sizeof(T));
    if (userInt) *userInt = e->mUserInt;
  }
  return give(e ? &e->mValue : nullptr);
}

// Passes overwrite 0, so a used uid is refused; mISet can replace its value instead.
template <typename T>
T* GenShmUId<T>::mSet(int32_t uid, const T* value, int32_t* userInt) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenShmUId::mSet()");
    return nullptr;
  }
  if (!take()) return nullptr;
  Ele* e = takeGiven(uid, 0, "mEle[%d] is Already used");
  if (e) {
    std::memcpy(static_cast<void*>(&e->mValue), value, sizeof(T));
    if (userInt) *userInt = e->mUserInt;
  }
  return give(e ? &e->mValue : nullptr);
}

template <typename T>
int GenShmUId<T>::mModify(int32_t uid, const T* value, int32_t* userInt) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenShmUId::mModify()");
    return 0;
  }
  if (!take()) return 0;
  Ele* e;
  // mFindEle comes first because it sets e; the && keeps mModify from running on an unset pointer.
  int ok = mFindEle(posOf(uid), &e) && e->mModify(value);
  if (ok && userInt) *userInt = e->mUserInt;
  return give(ok);
}

template <typename T>
int GenShmUId<T>::mReset(int32_t uid) {
  if (!take()) return 0;
  int ok = 0;
  if (mEleNum == 0 || uid < mMinUid || uid > mMaxUid) {
    genErrSet("Out of Range uid(%d)", uid);
  } else if (ele(uint32_t(uid - mMinUid))->mReset()) {
    --mHoldNum;
    ok = 1;
  }
  return give(ok);
}

// Leaves the values and mLastPos alone, so numbering goes on instead of starting over: after
// position 2 the next id comes from position 3.
template <typename T>
int GenShmUId<T>::mResetAll() {
  if (!take()) return 0;
  for (uint32_t pos = 0; pos < mEleNum; ++pos) ele(pos)->mUsed = 0;
  mHoldNum = 0;
  return give(1);
}

// Walks used and unused slots alike and returns 0 at the end without a reason. Call mRewind first
// for a full walk.
template <typename T>
int GenShmUId<T>::mNextSlot(Ele** out, uint32_t* pos) {
  if (out == nullptr || mCursor >= mEleNum) return 0;
  if (pos) *pos = mCursor;
  *out = ele(mCursor++);
  return 1;
}

template <typename T>
int GenShmUId<T>::mNext(T** value, int32_t* uid, Ele** out) {
  if (value == nullptr || uid == nullptr) return 0;
  for (; mCursor < mEleNum; ++mCursor) {
    Ele* e = ele(mCursor);
    if (!e->mUsed) continue;
    *value = &e->mValue;
    *uid = mMinUid + int32_t(mCursor);
    if (out) *out = e;
    // Moves past the slot just returned; otherwise the next call would return it again.
    ++mCursor;
    return 1;
  }
  return 0;
}

// Keeps including files from instantiating this again; GenShmContainers.cpp provides it.
extern template class GenShmUId<uint32_t>;
