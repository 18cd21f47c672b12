// Index array laid out in a caller's block of memory, typically one that
// several processes map (at whatever address each sees it), so that they
// share the array.  Everything inside is reached by offsets from the block
// start; nothing is allocated and the size is fixed at layout.  Operations
// that change the array run under the block's lock (semaphore set or
// process-shared mutex); lookups and the cursor take none.
//
// The object is the block itself: lay it out with one of the mInit forms
// and reach it through mAt.  The block has to be aligned for the mutex
// (a mapping or a heap block is).  Sizes follow this host's types: the
// header is sizeof(GenShmArray), an element sizeof(Ele).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gen/GenErr.h"
#include "gen/GenShmLock.h"

// mUsed alone tells whether an element is taken: mReset clears that flag and leaves mValue and
// mUserInt as they were.
template <typename T>
struct GenShmArrayEle {
  int32_t mUsed;
  T mValue;
  int32_t mUserInt;  // extra word, zero after layout
};

template <typename T>
class GenShmArray {
 public:
  using Ele = GenShmArrayEle<T>;
  // A T that needs 8-byte alignment, such as a pointer on a 64-bit host, is refused at compile
  // time.
  static_assert(alignof(Ele) <= 4 && genAlign4(sizeof(Ele)) == sizeof(Ele),
                "shared-block elements lie on 4-byte boundaries");

  GenShmHead mHead;
  int32_t mValLen;
  uint32_t mMaxEleNum;
  // Lowest free index, or mMaxEleNum when the array is full.
  uint32_t mMinEmptyId;
  // Upper bound for the walk of mNext: one past the highest used index, and 1 after layout. When
  // the last used element is reset it keeps its value, as no used index is left to set it from.
  uint32_t mHighWaterId;
  uint32_t mHoldEleNum;
  int32_t mIsValid;
  uint32_t mArrayOffset;
  // The cursor lies in the block, so processes that map the same block move one common walk.
  uint32_t mCursor;
  int32_t mCallerValue;

  static uint32_t mHdrSize() { return genAlign4(sizeof(GenShmArray)); }
  static uint32_t mNeededSize(uint32_t n) { return genShmNeededSize(mHdrSize(), n, sizeof(Ele)); }
  static GenShmArray* mAt(void* block) { return static_cast<GenShmArray*>(block); }

  // Layout without a lock: the locked operations refuse such a block.
  static int mInit(void* block, uint32_t assigned, uint32_t n, int32_t callerValue, uint32_t* needed);
  static int mInit(void* block, key_t& key, uint32_t assigned, uint32_t n, int32_t callerValue, uint32_t* needed);
  static int mInit(void* block, GenShmMutexTag, uint32_t assigned, uint32_t n, int32_t callerValue,
                   uint32_t* needed);
  // An empty container (no element) bound to its lock.
  explicit GenShmArray(key_t key);
  GenShmArray();

  int mFind(uint32_t idx, T** value, int32_t* extra = nullptr);
  int mReset(uint32_t idx);
  T* mPreISet(uint32_t idx, int32_t* extra, int overwrite);
  T* mISet(const T* value, uint32_t idx, int32_t* extra, int overwrite);
  T* mPreSet(uint32_t* idx, int32_t* extra);
  T* mSet(const T* value, int32_t* extra = nullptr, uint32_t* idx = nullptr);
  void mResetAll();
  void mRecount();
  const char* mDump();
  void mRewind() { mCursor = 0; }
  void mSetCursor(uint32_t idx) {
    if (idx < mMaxEleNum) mCursor = idx;
  }
  int mNextSlot(Ele** ele, uint32_t* idx = nullptr);
  int mNext(T** value, uint32_t* idx = nullptr, int32_t* extra = nullptr);

 private:
  // The table at mArrayOffset holds a 4-byte offset per element, counted from the block start, so
  // it holds at whatever address the block is mapped. idx is not checked here; callers keep it
  // below mMaxEleNum.
  Ele* ele(uint32_t idx) {
    uint32_t offset;
    std::memcpy(&offset, reinterpret_cast<char*>(this) + mArrayOffset + 4 * idx, sizeof offset);
    return reinterpret_cast<Ele*>(reinterpret_cast<char*>(this) + offset);
  }
  void emptyHeader();
  static int layout(void* block, uint32_t assigned, uint32_t n, int32_t callerValue, uint32_t* needed);
  bool take();
  template <typename R>
  R give(R result);
  uint32_t nextFreeAbove(uint32_t idx);
  T* takeIndex(uint32_t idx, int32_t* extra, int overwrite);
  T* takeLowest(uint32_t* idx, int32_t* extra);
  void recount();
};

template <typename T>
int GenShmArray<T>::layout(void* block, uint32_t assigned, uint32_t n, int32_t callerValue, uint32_t* needed) {
  uint32_t tableOffset = 0;
  if (!genShmLayout(block, assigned, mHdrSize(), n, sizeof(Ele), "GenShmArray", needed, &tableOffset)) return 0;
  GenShmArray* a = mAt(block);
  a->mValLen = sizeof(T);
  a->mMaxEleNum = n;
  a->mMinEmptyId = 0;
  a->mHighWaterId = 1;
  a->mHoldEleNum = 0;
  a->mArrayOffset = tableOffset;
  a->mCursor = 0;
  a->mCallerValue = callerValue;
  return 1;
}

template <typename T>
int GenShmArray<T>::mInit(void* block, uint32_t assigned, uint32_t n, int32_t callerValue, uint32_t* needed) {
  return layout(block, assigned, n, callerValue, needed);
}

template <typename T>
int GenShmArray<T>::mInit(void* block, key_t& key, uint32_t assigned, uint32_t n, int32_t callerValue,
                          uint32_t* needed) {
  if (!layout(block, assigned, n, callerValue, needed)) return 0;
  GenShmArray* a = mAt(block);
  // The lock is opened after the layout and mIsValid is set last, so a failure here returns 0
  // without marking the block valid.
  if (!a->mHead.mOpenSem(key)) return 0;
  a->mIsValid = 1;
  return 1;
}

template <typename T>
int GenShmArray<T>::mInit(void* block, GenShmMutexTag, uint32_t assigned, uint32_t n, int32_t callerValue,
                          uint32_t* needed) {
  if (!layout(block, assigned, n, callerValue, needed)) return 0;
  GenShmArray* a = mAt(block);
  if (!a->mHead.mInitMutex()) return 0;
  a->mIsValid = 1;
  return 1;
}

template <typename T>
void GenShmArray<T>::emptyHeader() {
  // This clears mHead too, so it has to run before the lock is opened. With mMaxEleNum at 0 each
  // index is out of range and the array counts as full.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
}

template <typename T>
GenShmArray<T>::GenShmArray(key_t key) {
  emptyHeader();
  if (mHead.mOpenSem(key)) mIsValid = 1;
}

template <typename T>
GenShmArray<T>::GenShmArray() {
  emptyHeader();
  if (mHead.mInitMutex()) mIsValid = 1;
}

// Locked operations start here, and once it returns true they must end in give(), on their failure
// paths as well.
template <typename T>
bool GenShmArray<T>::take() {
  int ownerDied = 0;
  if (!mHead.mTake(&ownerDied)) return false;
  // The previous holder died inside an operation: its bookkeeping may be
  // half made, so it is rebuilt from the used flags before going on.
  if (ownerDied) recount();
  return true;
}

// Releases the lock and passes the result through. If the release fails the caller gets 0 or null,
// even though the change to the array has been made.
template <typename T>
template <typename R>
R GenShmArray<T>::give(R result) {
  return mHead.mGive() ? result : R{};
}

// Looking upward is enough because callers pass the lowest free index, so everything below it is
// used.
template <typename T>
uint32_t GenShmArray<T>::nextFreeAbove(uint32_t idx) {
  for (uint32_t j = idx + 1; j < mMaxEleNum; ++j)
    if (!ele(j)->mUsed) return j;
  return mMaxEleNum;
}

template <typename T>
int GenShmArray<T>::mFind(uint32_t idx, T** value, int32_t* extra) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenShmArray::mFind()");
    return 0;
  }
  if (idx >= mMaxEleNum) {
    genErrSet("out of boundary (%d)/(%d)", int(idx), int(mMaxEleNum));
    return 0;
  }
  Ele* e = ele(idx);
  if (!e->mUsed) {
    genErrSet("mArray[%d] is not used", int(idx));
    return 0;
  }
  *value = &e->mValue;
  if (extra) *extra = e->mUserInt;
  return 1;
}

template <typename T>
int GenShmArray<T>::mReset(uint32_t idx) {
  if (!take()) return 0;
  int ok = 0;
  if (idx >= mMaxEleNum) {
    genErrSet("Out of range idx(%d)/(%d)", int(idx), int(mMaxEleNum));
  } else if (!ele(idx)->mUsed) {
    genErrSet("mArray[%d] is not used", int(idx));
  } else {
    ele(idx)->mUsed = 0;
    --mHoldEleNum;
    if (idx < mMinEmptyId) mMinEmptyId = idx;
    // Walks down from the old mark to the next used element. With 0, 1 and 4 used the mark is 5;
    // resetting 4 passes 3 and 2 and stops at 1, so the mark becomes 2. If the reset index was not
    // the highest, the first step already ends the search.
    for (uint32_t j = mHighWaterId; j-- > 0;) {
      if (j < mMaxEleNum && ele(j)->mUsed) {
        mHighWaterId = j + 1;
        break;
      }
    }
    ok = 1;
  }
  return give(ok);
}

// Runs with the lock held. Overwriting a used element leaves mHoldEleNum alone, and extra is an
// output that receives the element's present mUserInt.
template <typename T>
T* GenShmArray<T>::takeIndex(uint32_t idx, int32_t* extra, int overwrite) {
  if (idx >= mMaxEleNum) {
    genErrSet("Out of Range (%d)/(0,%d)", int(idx), int(mMaxEleNum));
    return nullptr;
  }
  Ele* e = ele(idx);
  if (e->mUsed) {
    if (!overwrite) {
      genErrSet("Already Used idx(%d)", int(idx));
      return nullptr;
    }
  } else {
    ++mHoldEleNum;
  }
  e->mUsed = 1;
  if (extra) *extra = e->mUserInt;
  // With 0, 1 and 3 used, taking 2 moves the lowest free index to 4; taking 6 instead leaves it at
  // 2 and raises mHighWaterId from 4 to 7.
  if (idx == mMinEmptyId) mMinEmptyId = nextFreeAbove(idx);
  if (mHighWaterId < idx + 1) mHighWaterId = idx + 1;
  return &e->mValue;
}

template <typename T>
T* GenShmArray<T>::mPreISet(uint32_t idx, int32_t* extra, int overwrite) {
  if (!take()) return nullptr;
  return give(takeIndex(idx, extra, overwrite));
}

template <typename T>
T* GenShmArray<T>::mISet(const T* value, uint32_t idx, int32_t* extra, int overwrite) {
  if (value == nullptr) {
    genErrSet("Invalid NULL base ptr");
    return nullptr;
  }
  if (!take()) return nullptr;
  T* slot = takeIndex(idx, extra, overwrite);
  // T is copied as raw bytes, without its constructor or assignment. A null slot skips the copy
  // but still reaches give(), which releases the lock.
  if (slot) std::memcpy(static_cast<void*>(slot), value, sizeof(T));
  return give(slot);
}

template <typename T>
T* GenShmArray<T>::takeLowest(uint32_t* idx, int32_t* extra) {
  if (mMinEmptyId >= mMaxEleNum) {
    genErrSet("Array is Full. mMinEmptyId(%d)==mMaxEleNum(%d)", int(mMinEmptyId), int(mMaxEleNum));
    return nullptr;
  }
  uint32_t i = mMinEmptyId;
  Ele* e = ele(i);
  e->mUsed = 1;
  ++mHoldEleNum;
  if (extra) *extra = e->mUserInt;
  if (idx) *idx = i;
  mMinEmptyId = nextFreeAbove(i);
  // mMinEmptyId is now at least i + 1, so this keeps the mark above the index just taken. On a new
  // array the first call takes 0 and leaves the mark at 1; the second takes 1 and raises it to 2.
  if (mMinEmptyId > mHighWaterId) mHighWaterId = mMinEmptyId;
  return &e->mValue;
}

template <typename T>
T* GenShmArray<T>::mPreSet(uint32_t* idx, int32_t* extra) {
  if (idx == nullptr) {
    genErrSet("Invalid NULL base ptr");
    return nullptr;
  }
  if (!take()) return nullptr;
  return give(takeLowest(idx, extra));
}

template <typename T>
T* GenShmArray<T>::mSet(const T* value, int32_t* extra, uint32_t* idx) {
  if (value == nullptr) {
    genErrSet("Invalid NULL base ptr");
    return nullptr;
  }
  if (!take()) return nullptr;
  T* slot = takeLowest(idx, extra);
  if (slot) std::memcpy(static_cast<void*>(slot), value, sizeof(T));
  return give(slot);
}

// Zeroes whole elements, mUserInt included, where mReset clears just the flag. The cursor stays
// where it is.
template <typename T>
void GenShmArray<T>::mResetAll() {
  if (!take()) return;
  for (uint32_t i = 0; i < mMaxEleNum; ++i) std::memset(static_cast<void*>(ele(i)), 0, sizeof(Ele));
  mMinEmptyId = 0;
  mHighWaterId = 1;
  mHoldEleNum = 0;
  give(0);
}

// Runs with the lock held, and take() itself calls it, so it must not take the lock again.
// mMinEmptyId equal to mMaxEleNum means no free index was met yet. Five elements with 0, 1 and 3
// used give a count of 3, a mark of 4 and a lowest free index of 2.
template <typename T>
void GenShmArray<T>::recount() {
  mHighWaterId = 1;
  mMinEmptyId = mMaxEleNum;
  mHoldEleNum = 0;
  for (uint32_t i = 0; i < mMaxEleNum; ++i) {
    if (ele(i)->mUsed) {
      ++mHoldEleNum;
      mHighWaterId = i + 1;
    } else if (mMinEmptyId == mMaxEleNum) {
      mMinEmptyId = i;
    }
  }
}

template <typename T>
void GenShmArray<T>::mRecount() {
  if (!take()) return;
  recount();
  give(0);
}

// The list is built in genErrText, so it replaces the last error text and lasts until the next
// genErrSet. It ends early when an entry cannot be appended.
template <typename T>
const char* GenShmArray<T>::mDump() {
  genErrSet("%s", "");
  for (uint32_t i = 0; i < mMaxEleNum; ++i) {
    if (!ele(i)->mUsed) continue;
    if (!genErrAppend(1020, "[%d,%p]", int(i), static_cast<void*>(&ele(i)->mValue))) break;
  }
  return genErrText;
}

// Steps through used and free elements alike, so the caller has to look at mUsed itself.
template <typename T>
int GenShmArray<T>::mNextSlot(Ele** out, uint32_t* idx) {
  if (out == nullptr || mCursor >= mMaxEleNum) return 0;
  if (idx) *idx = mCursor;
  *out = ele(mCursor++);
  return 1;
}

template <typename T>
int GenShmArray<T>::mNext(T** value, uint32_t* idx, int32_t* extra) {
  if (value == nullptr) return 0;
  for (; mCursor < mHighWaterId && mCursor < mMaxEleNum; ++mCursor) {
    Ele* e = ele(mCursor);
    if (!e->mUsed) continue;
    *value = &e->mValue;
    if (idx) *idx = mCursor;
    if (extra) *extra = e->mUserInt;
    // Without this step the next call would return the same element again.
    ++mCursor;
    return 1;
  }
  return 0;
}

// Stops including files from instantiating the uint32_t array themselves, so one source file has
// to hold its explicit instantiation.
extern template class GenShmArray<uint32_t>;
