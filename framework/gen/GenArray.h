// Slot array: elements of one type in slots addressed by a zero-based index.
//
// Each slot is its own heap record, and growth replaces only the array of
// record pointers, so the value address a store hands out stays valid for
// the life of the array.  The event world hands that address out as the
// sensor itself and the TCP transport keeps its connections in place, which
// is why no slot may ever move.
//
// Owners scan slots 0 .. mHighWaterId - 1 themselves, testing each record's
// mUsed and reading its mValue, so the fields are public.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gen/GenElem.h"
#include "gen/GenErr.h"

// One slot's record. mUsed alone says whether the slot is taken: releasing a single slot clears
// only that flag, so mValue and mUserInt keep their old contents until something overwrites them.
template <typename T>
struct GenArrayEle {
  int mUsed;
  T mValue;
  // One word of the owner's (the TCP transport keeps a buffer-set address
  // here), so it is pointer sized.
  uintptr_t mUserInt;
};

// A store takes either the lowest free slot (mPreSet, mSet) or a slot the caller names (mPreISet,
// mISet). The Pre forms mark the slot used and return its address for the caller to fill, while
// the other two also copy a value in. Both routes keep three things true that the rest relies on:
// mMinEmptyId is the lowest free slot, or mMaxEleNum when none is free; every used slot lies below
// mHighWaterId; mHoldEleNum counts the used slots.
template <typename T, typename Elem = GenElemOps<T>>
class GenArray {
  static_assert(genElemStorable<T>, "array elements are stored as byte copies");

 public:
  using Ele = GenArrayEle<T>;
  using EleInitFn = void (*)(Ele* ele, void* userVal);
  using GrowNotifyFn = void (*)(GenArray* array, uint32_t oldCount);

  uint32_t mEleSize = sizeof(T);
  uint32_t mMaxEleNum = 0;
  uint32_t mInitEleNum = 0;
  // Slots added when a store finds no room. With 0 the array keeps its size, except that a forced
  // store by index still grows it.
  uint32_t mGrowNum = 0;
  uint32_t mMinEmptyId = 0;
  uint32_t mHighWaterId = 0;
  int32_t mHoldEleNum = 0;
  // Nonzero keeps single releases from lowering mHighWaterId; mResetAll lowers it regardless.
  int mFixedHighWater = 0;
  // Set only when the constructor finishes. It tells a valid array of zero slots, which may grow,
  // from one whose allocation failed, which may not.
  int mIsValid = 0;
  EleInitFn mEleInitFn = nullptr;
  GrowNotifyFn mGrowNotifyFn = nullptr;
  void* mUserVal = nullptr;
  Ele** mArray = nullptr;

  GenArray(uint32_t count, uint32_t growNum, EleInitFn eleInitFn, void* userVal, GrowNotifyFn growNotifyFn,
           int fixedHighWater);
  ~GenArray();
  // The array owns its slot records, so a memberwise copy would free them twice.
  GenArray(const GenArray&) = delete;
  GenArray& operator=(const GenArray&) = delete;

  int mGrow(int32_t n);
  T* mPreSet(uint32_t* idx, uintptr_t* userInt);
  T* mSet(const T* value, uintptr_t* userInt = nullptr, uint32_t* idx = nullptr);
  T* mPreISet(uint32_t idx, uintptr_t* userInt, int force);
  T* mISet(const T* value, uint32_t idx, uintptr_t* userInt, int force);
  int mFind(uint32_t idx, T** value, uintptr_t* userInt = nullptr);
  int mReset(uint32_t idx);
  int mResetByPtr(const void* valuePtr);
  GenArray* mResetAll();
  const char* mDump();

 private:
  uint32_t nextFreeAbove(uint32_t idx) const;
  void release(uint32_t idx);
  void freeEle(Ele* ele);
  void giveUp(uint32_t made);
};

// The mark starts at 1 for a nonempty array although no slot is used yet, so owners must test
// mUsed even on slot 0.
template <typename T, typename Elem>
GenArray<T, Elem>::GenArray(uint32_t count, uint32_t growNum, EleInitFn eleInitFn, void* userVal,
                            GrowNotifyFn growNotifyFn, int fixedHighWater)
    : mMaxEleNum(count),
      mInitEleNum(count),
      mGrowNum(growNum),
      mHighWaterId(count ? 1 : 0),
      mFixedHighWater(fixedHighWater),
      mEleInitFn(eleInitFn),
      mGrowNotifyFn(growNotifyFn),
      mUserVal(userVal) {
  if (count == 0) {
    mIsValid = 1;
    return;
  }
  mArray = static_cast<Ele**>(std::calloc(count, sizeof(Ele*)));
  if (mArray == nullptr) {
    giveUp(0);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Ele* ele = static_cast<Ele*>(std::malloc(sizeof(Ele)));
    if (ele == nullptr) {
      giveUp(i);
      return;
    }
    Elem::construct(&ele->mValue);
    // Slots made here start all zero, whatever default the element has.
    std::memset(static_cast<void*>(ele), 0, sizeof(Ele));
    mArray[i] = ele;
    if (mEleInitFn) mEleInitFn(ele, mUserVal);
  }
  mIsValid = 1;
}

// A constructor that ran out of memory leaves an array of no slots that
// never grows, so every later call fails with its usual reason instead of
// reaching a slot record that was never made.
template <typename T, typename Elem>
void GenArray<T, Elem>::giveUp(uint32_t made) {
  for (uint32_t i = 0; i < made; ++i) freeEle(mArray[i]);
  std::free(mArray);
  mArray = nullptr;
  mMaxEleNum = mInitEleNum = mMinEmptyId = mHighWaterId = 0;
}

template <typename T, typename Elem>
GenArray<T, Elem>::~GenArray() {
  if (mArray == nullptr) return;
  for (uint32_t i = 0; i < mMaxEleNum; ++i) {
    if (mArray[i] == nullptr) continue;
    freeEle(mArray[i]);
    mArray[i] = nullptr;
  }
  std::free(mArray);
  mArray = nullptr;
}

template <typename T, typename Elem>
void GenArray<T, Elem>::freeEle(Ele* ele) {
  Elem::destroy(&ele->mValue);
  std::free(ele);
}

// Everything new is built in a separate pointer array and swapped in last, so a failure leaves the
// existing slots and counts as they were. Only a negative n sets an error text here; for other
// failures the storing callers set one. mMinEmptyId needs no update: in a full array it equals the
// old count, which is now the first new slot.
template <typename T, typename Elem>
int GenArray<T, Elem>::mGrow(int32_t n) {
  if (n < 0) {
    genErrSet("<GenArray::mGrow> negative growNum(%d)", n);
    return 0;
  }
  if (n == 0) return 1;
  if (!mIsValid) return 0;  // its constructor gave up
  uint64_t newCount = uint64_t(mMaxEleNum) + uint64_t(n);
  if (newCount > UINT32_MAX) return 0;
  Ele** grown = static_cast<Ele**>(std::calloc(size_t(newCount), sizeof(Ele*)));
  if (grown == nullptr) return 0;
  for (uint32_t i = mMaxEleNum; i < newCount; ++i) {
    Ele* ele = static_cast<Ele*>(std::malloc(sizeof(Ele)));
    if (ele == nullptr) {
      // Entries below mMaxEleNum are still null at this point, so only the records made by this
      // call are freed.
      for (uint32_t j = mMaxEleNum; j < i; ++j) freeEle(grown[j]);
      std::free(grown);
      return 0;
    }
    // A slot added by growth keeps the element's default until it is stored.
    Elem::construct(&ele->mValue);
    ele->mUsed = 0;
    ele->mUserInt = 0;
    grown[i] = ele;
    if (mEleInitFn) mEleInitFn(ele, mUserVal);
  }
  // An array that started with no slots has a null mArray, which must not be passed to memcpy.
  if (mMaxEleNum) std::memcpy(grown, mArray, mMaxEleNum * sizeof(Ele*));
  std::free(mArray);
  mArray = grown;
  mMaxEleNum = uint32_t(newCount);
  return 1;
}

template <typename T, typename Elem>
uint32_t GenArray<T, Elem>::nextFreeAbove(uint32_t idx) const {
  for (uint32_t j = idx + 1; j < mMaxEleNum; ++j)
    if (!mArray[j]->mUsed) return j;
  return mMaxEleNum;
}

// Takes the lowest free slot, growing first if there is none. With 8 used slots and mGrowNum 4,
// the array grows to 12, the notify function gets oldCount 8, slot 8 is taken, and mMinEmptyId and
// mHighWaterId both become 9. The returned value is not cleared.
template <typename T, typename Elem>
T* GenArray<T, Elem>::mPreSet(uint32_t* idx, uintptr_t* userInt) {
  if (mMinEmptyId == mMaxEleNum) {
    if (mGrowNum == 0) {
      genErrSet("mMinEmptyId(%d)==mMaxEleNum(%d) but mGrowNum(%d)", int(mMinEmptyId), int(mMaxEleNum),
                int(mGrowNum));
      return nullptr;
    }
    uint32_t oldCount = mMaxEleNum;
    if (mGrowNum > uint32_t(INT32_MAX) || !mGrow(int32_t(mGrowNum))) {
      genErrSet("mGrow() Fail");
      return nullptr;
    }
    if (mGrowNotifyFn) mGrowNotifyFn(this, oldCount);
  }
  uint32_t i = mMinEmptyId;
  Ele* ele = mArray[i];
  ele->mUsed = 1;
  // userInt is an output: it receives the word already kept in the record, possibly left from an
  // earlier use of the slot.
  if (userInt) *userInt = ele->mUserInt;
  if (idx) *idx = i;
  mMinEmptyId = nextFreeAbove(i);
  if (mMinEmptyId > mHighWaterId) mHighWaterId = mMinEmptyId;
  ++mHoldEleNum;
  return &ele->mValue;
}

template <typename T, typename Elem>
T* GenArray<T, Elem>::mSet(const T* value, uintptr_t* userInt, uint32_t* idx) {
  if (value == nullptr) {
    genErrSet("Invalid NULL base ptr");
    return nullptr;
  }
  T* slot = mPreSet(idx, userInt);
  if (slot) std::memcpy(static_cast<void*>(slot), value, sizeof(T));
  return slot;
}

// Takes slot idx, growing to reach it when mGrowNum is nonzero or force is set. Without force a
// used slot is refused; with force it is handed out again, old value included.
template <typename T, typename Elem>
T* GenArray<T, Elem>::mPreISet(uint32_t idx, uintptr_t* userInt, int force) {
  uint32_t oldCount = mMaxEleNum;
  if (idx >= mMaxEleNum) {
    uint64_t needed = uint64_t(idx) - oldCount + 1;
    if (mGrowNum != 0) {
      // Growth is at least mGrowNum but always enough to reach idx. With 8 slots and mGrowNum 4,
      // idx 9 needs 2 and adds 4, while idx 14 needs 7 and adds 7.
      uint64_t n = needed > mGrowNum ? needed : mGrowNum;
      if (n > uint64_t(INT32_MAX) || !mGrow(int32_t(n))) {
        genErrSet("mGrow() Fail");
        return nullptr;
      }
    } else if (force) {
      if (needed > uint64_t(INT32_MAX) || !mGrow(int32_t(needed))) {
        genErrSet("mGrow(%d) Fail", int(idx - oldCount));
        return nullptr;
      }
    } else {
      genErrSet("Out of Range (%d)/(0,%d,%d)", int(idx), int(oldCount), int(oldCount + mGrowNum));
      return nullptr;
    }
    if (mGrowNotifyFn) mGrowNotifyFn(this, oldCount);
  }
  Ele* ele = mArray[idx];
  if (ele->mUsed) {
    if (!force) {
      genErrSet("Already Used idx(%d)", int(idx));
      return nullptr;
    }
    --mHoldEleNum;  // taken again: the count ends unchanged
  }
  ele->mUsed = 1;
  if (userInt) *userInt = ele->mUserInt;
  if (idx == mMinEmptyId) mMinEmptyId = nextFreeAbove(idx);
  if (mHighWaterId < idx + 1) mHighWaterId = idx + 1;
  ++mHoldEleNum;
  return &ele->mValue;
}

template <typename T, typename Elem>
T* GenArray<T, Elem>::mISet(const T* value, uint32_t idx, uintptr_t* userInt, int force) {
  if (value == nullptr) {
    genErrSet("Invalid NULL base ptr");
    return nullptr;
  }
  T* slot = mPreISet(idx, userInt, force);
  if (slot) std::memcpy(static_cast<void*>(slot), value, sizeof(T));
  return slot;
}

// On failure neither *value nor *userInt is written, so callers must check the result before using
// them.
template <typename T, typename Elem>
int GenArray<T, Elem>::mFind(uint32_t idx, T** value, uintptr_t* userInt) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenArray::mFind()");
    return 0;
  }
  if (idx >= mMaxEleNum) {
    genErrSet("Too big idx (%d)/(%d)", int(idx), int(mMaxEleNum));
    return 0;
  }
  Ele* ele = mArray[idx];
  if (!ele->mUsed) {
    genErrSet("mArray[%d] is not used", int(idx));
    return 0;
  }
  *value = &ele->mValue;
  if (userInt) *userInt = ele->mUserInt;
  return 1;
}

// The caller must have checked that idx is in range and used, or mHoldEleNum would drift. The
// element is not destroyed, as its record lives until the array does.
template <typename T, typename Elem>
void GenArray<T, Elem>::release(uint32_t idx) {
  if (idx < mMinEmptyId) mMinEmptyId = idx;
  --mHoldEleNum;
  mArray[idx]->mUsed = 0;
  if (mFixedHighWater) return;
  // Drops the mark to just above the highest slot still used. With slots 0, 1 and 4 used and the
  // mark at 5, releasing 4 brings it to 2. If no used slot remains, the mark stays where it was.
  for (uint32_t j = mHighWaterId; j-- > 0;) {
    if (mArray[j]->mUsed) {
      mHighWaterId = j + 1;
      return;
    }
  }
}

template <typename T, typename Elem>
int GenArray<T, Elem>::mReset(uint32_t idx) {
  if (idx >= mMaxEleNum) {
    genErrSet("Out of range idx(%d)/(%d)", int(idx), int(mMaxEleNum));
    return 0;
  }
  if (!mArray[idx]->mUsed) {
    genErrSet("mArray[%d] is not used", int(idx));
    return 0;
  }
  release(idx);
  return 1;
}

// Matches by address, so valuePtr must be the pointer a store or mFind gave out, not a copy of the
// value. A null pointer returns 0 without setting an error text.
template <typename T, typename Elem>
int GenArray<T, Elem>::mResetByPtr(const void* valuePtr) {
  if (valuePtr == nullptr) return 0;
  for (uint32_t i = 0; i < mHighWaterId; ++i) {
    Ele* ele = mArray[i];
    if (ele->mUsed && static_cast<const void*>(&ele->mValue) == valuePtr) {
      release(i);
      return 1;
    }
  }
  genErrSet("cannot find obj for base");
  return 0;
}

// Frees every slot at once but keeps the grown size and the stored values. Unlike a single release
// it also zeroes mUserInt in the slots below the mark.
template <typename T, typename Elem>
GenArray<T, Elem>* GenArray<T, Elem>::mResetAll() {
  for (uint32_t i = 0; i < mHighWaterId; ++i) {
    mArray[i]->mUsed = 0;
    mArray[i]->mUserInt = 0;
  }
  mHighWaterId = mInitEleNum ? 1 : 0;
  mMinEmptyId = 0;
  mHoldEleNum = 0;
  return this;
}

// Lists the used slots as index and address in the shared error text, replacing what was there.
// Use the result before another call sets an error.
template <typename T, typename Elem>
const char* GenArray<T, Elem>::mDump() {
  genErrSet("%s", "");
  for (uint32_t i = 0; i < mMaxEleNum; ++i) {
    if (!mArray[i]->mUsed) continue;
    // The list ends early once an entry cannot be appended.
    if (!genErrAppend(1020, "[%d,%p]", int(i), static_cast<void*>(&mArray[i]->mValue))) break;
  }
  return genErrText;
}
