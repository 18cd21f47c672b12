// Uid table: hands out integer ids from a contiguous range and keeps one
// element under each.
//
// Ids are taken cyclically after the one handed out last, so a freed id is
// not reused before every other free id has had its turn; that keeps a late
// timer or message from being mistaken for the new owner of a reused id.
// Entries are separate heap records and growth replaces only the pointer
// array, so a value address stays valid while the table exists.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gen/GenElem.h"
#include "gen/GenErr.h"

// One slot of the table. The record is made once per position and then recycled: taking and
// freeing only flip mUsed, while mPos and the callback's mUserInt outlive each owner of the id.
template <typename T, typename Elem = GenElemOps<T>>
struct GenUIdEntry {
  static_assert(genElemStorable<T>, "uid table elements are stored as byte copies");

  int mPos;
  // The sole mark of ownership. A freed entry keeps its old value bytes, so mValue means something
  // only while this is set.
  int mUsed;
  T mValue;
  // A word of the entry-init callback's own (the TCP transport keeps the
  // address of the id's connection record here), so it is pointer sized.
  uintptr_t mUserInt;

  // Makes a free entry at a zero-based position; null when out of memory.
  static GenUIdEntry* mCreate(int pos) {
    // The record comes from malloc, so no constructor runs for T; Elem::construct and the
    // Elem::destroy in mDestroy have to stay paired by hand.
    GenUIdEntry* entry = static_cast<GenUIdEntry*>(std::malloc(sizeof(GenUIdEntry)));
    if (entry == nullptr) return nullptr;
    Elem::construct(&entry->mValue);
    std::memset(static_cast<void*>(&entry->mValue), 0, sizeof(T));
    entry->mPos = pos;
    entry->mUsed = 0;
    entry->mUserInt = 0;
    return entry;
  }

  static void mDestroy(GenUIdEntry* entry) {
    entry->mUsed = 0;
    Elem::destroy(&entry->mValue);
    std::free(entry);
  }

  // Takes a free entry and copies the value's bytes in. It leaves the table's mHoldBucket alone,
  // so the caller has to raise that count after a success; takeEntry does so.
  int mSet(const T* value, uintptr_t* userInt) {
    if (value == nullptr) {
      genErrSet("Invalid NULL Input for name2(GenUId,Entry)::mSet()");
      return 0;
    }
    if (mUsed) {
      genErrSet("Already Used");
      return 0;
    }
    mUsed = 1;
    std::memcpy(static_cast<void*>(&mValue), value, sizeof(T));
    if (userInt) *userInt = mUserInt;
    return 1;
  }

  // Replaces the value of an entry that is in use. Ownership does not change, so no count needs
  // adjusting.
  int mModify(const T* value, uintptr_t* userInt) {
    if (value == nullptr) {
      genErrSet("Invalid NULL Input for name2(GenUId,Entry)::mModify()");
      return 0;
    }
    if (!mUsed) {
      genErrSet("Not Used");
      return 0;
    }
    std::memcpy(static_cast<void*>(&mValue), value, sizeof(T));
    if (userInt) *userInt = mUserInt;
    return 1;
  }

  // Frees the entry without touching its value bytes. The failure on an entry already free is what
  // lets GenUId::mReset lower its count exactly once per owner.
  int mReset() {
    if (!mUsed) {
      genErrSet("Not Used");
      return 0;
    }
    mUsed = 0;
    return 1;
  }
};

// The table keeps mMaxUid equal to mMinUid + mMaxBucketNum - 1 and mHoldBucket equal to the number
// of entries with mUsed set; code that changes mUsed or the size must keep both in step. Nothing
// here locks, so threads sharing a table have to serialize their calls, lookups included, because
// growth frees the old pointer array.
template <typename T, typename Elem = GenElemOps<T>>
class GenUId {
 public:
  using Entry = GenUIdEntry<T, Elem>;
  using EntryInitFn = void (*)(Entry* entry, GenUId* table);
  using GrowFn = void (*)(GenUId* table, uint32_t oldCount);

  static constexpr uint32_t DEFAULT_COUNT = 128;
  static constexpr size_t NAME_SIZE = 256;

  int mGrowNum = 0;
  uint32_t mMaxBucketNum = 0;
  int mMinUid = 0;
  int mMaxUid = 0;
  // Position handed out last by mGetNextEntryId. Taking an entry by explicit uid does not move it,
  // so such calls do not disturb the cyclic order.
  int mLastBucket = 0;
  uint32_t mHoldBucket = 0;
  // Next position mNext will look at. It belongs to the table, so two walks at the same time would
  // advance each other.
  int mCursor = 0;
  char mName[NAME_SIZE] = {};
  int mIsValid = 0;
  void* mUserVal = nullptr;
  GrowFn mGrowFn = nullptr;
  EntryInitFn mEntryInitFn = nullptr;
  Entry** mEntry = nullptr;

  GenUId(int minUid, uint32_t count, const char* name, int growNum, EntryInitFn entryInitFn, void* userVal,
         GrowFn growFn);
  ~GenUId();
  GenUId(const GenUId&) = delete;
  GenUId& operator=(const GenUId&) = delete;

  int mGetNextEntryId(int* uid);
  T* mSet(int* uid, const T* value, uintptr_t* userInt = nullptr);
  T* mSet(int uid, const T* value, uintptr_t* userInt = nullptr);
  // The mPre variants claim an entry and return the address of its value for the caller to fill in
  // place, sparing a copy. The entry counts as used before it is filled and may still hold the
  // bytes of an earlier owner.
  int mPreSet(int* uid, T** value, Entry** entry = nullptr, uintptr_t* userInt = nullptr);
  int mPreISet(int uid, T** value, Entry** entry, uintptr_t* userInt, int overwrite);
  int mISet(int uid, const T* value, Entry** entry, uintptr_t* userInt, int overwrite);
  int mFind(int uid, T** value, uintptr_t* userInt = nullptr);
  int mIsUsed(int uid);
  int mFindEntry(int pos, Entry** entry);
  int mModify(int uid, const T* value, uintptr_t* userInt = nullptr);
  int mReset(int uid);
  int mResetAll();
  int mRewind();
  int mNext(T** value, int* uid, Entry** entry = nullptr);
  int mGrowBucket();

  uint32_t mGetHoldNum() const { return mHoldBucket; }
  int mSetGrowNum(int growNum);
  int mSetCursor(int pos);

 private:
  int takeEntry(int uid, const T* value, uintptr_t* userInt);
  void giveUp(uint32_t made);
  // Zero-based position of a uid; a difference beyond int becomes -1,
  // which no lookup accepts.
  int posOf(int uid) const {
    // Subtracting in 64 bits avoids int overflow: with mMinUid -1 and uid INT_MAX the difference
    // is 2147483648, which does not fit an int and so becomes -1.
    int64_t pos = int64_t(uid) - mMinUid;
    return (pos < INT_MIN || pos > INT_MAX) ? -1 : int(pos);
  }
};

template <typename T, typename Elem>
GenUId<T, Elem>::GenUId(int minUid, uint32_t count, const char* name, int growNum, EntryInitFn entryInitFn,
                        void* userVal, GrowFn growFn) {
  mMaxBucketNum = count ? count : DEFAULT_COUNT;
  // A negative growNum means growing by the initial size: count 0 and growNum -1 give 128 entries
  // and steps of 128. Zero keeps the size fixed.
  mGrowNum = growNum < 0 ? int(mMaxBucketNum) : growNum;
  mMinUid = minUid;
  // Starting at the last position makes the first search wrap to position 0, so the first id
  // handed out is minUid.
  mLastBucket = int(mMaxBucketNum) - 1;
  mUserVal = userVal;
  mEntryInitFn = entryInitFn;
  genStrCopy255(mName, name);
  // The uid range has to fit an int as a whole.
  if (mMaxBucketNum > uint32_t(INT_MAX) || int64_t(minUid) + mMaxBucketNum - 1 > INT_MAX) {
    genErrSet("new name2(GenUId,Entry) * [%d] Fail", int(mMaxBucketNum));
    giveUp(0);
    return;
  }
  mMaxUid = minUid + int(mMaxBucketNum) - 1;
  mEntry = static_cast<Entry**>(std::calloc(mMaxBucketNum, sizeof(Entry*)));
  if (mEntry == nullptr) {
    genErrSet("new name2(GenUId,Entry) * [%d] Fail", int(mMaxBucketNum));
    giveUp(0);
    return;
  }
  for (uint32_t pos = 0; pos < mMaxBucketNum; ++pos) {
    mEntry[pos] = Entry::mCreate(int(pos));
    if (mEntry[pos] == nullptr) {
      genErrSet("mEntry[%d] = new name2(GenUId,Entry)(%d) Fail", int(pos), int(pos));
      giveUp(pos);
      return;
    }
    // Here the callback runs while later positions are still null and mIsValid is 0, so it may
    // rely on the entry it is given and earlier ones, not on the whole table as it can during
    // growth.
    if (mEntryInitFn) mEntryInitFn(mEntry[pos], this);
  }
  mGrowFn = growFn;
  mIsValid = 1;
}

// A constructor that failed leaves a table of no entries that never grows,
// so every later call fails with its usual reason instead of reaching an
// entry that was never made.
template <typename T, typename Elem>
void GenUId<T, Elem>::giveUp(uint32_t made) {
  for (uint32_t pos = 0; pos < made; ++pos) Entry::mDestroy(mEntry[pos]);
  std::free(mEntry);
  mEntry = nullptr;
  mMaxBucketNum = 0;
}

template <typename T, typename Elem>
GenUId<T, Elem>::~GenUId() {
  if (mEntry == nullptr) return;
  for (uint32_t pos = 0; pos < mMaxBucketNum; ++pos)
    if (mEntry[pos]) Entry::mDestroy(mEntry[pos]);
  std::free(mEntry);
  mEntry = nullptr;
}

// Adds mGrowNum free entries at the end. The new array is filled completely before any member
// changes, so running out of memory leaves the table as it was. With uids 1000 to 1127 and a step
// of 128, the range becomes 1000 to 1255.
template <typename T, typename Elem>
int GenUId<T, Elem>::mGrowBucket() {
  if (!mIsValid) {
    genErrSet("GenUId(%s) is Not Valid", mName);
    return 0;
  }
  int64_t newCount = int64_t(mMaxBucketNum) + mGrowNum;
  // Both sums need their own test, since a minUid above 1 makes the highest uid reach INT_MAX
  // before the entry count does.
  if (mGrowNum <= 0 || newCount > INT_MAX || int64_t(mMaxUid) + mGrowNum > INT_MAX) {
    genErrSet("malloc Fail");
    return 0;
  }
  Entry** grown = static_cast<Entry**>(std::calloc(size_t(newCount), sizeof(Entry*)));
  if (grown == nullptr) {
    genErrSet("malloc Fail");
    return 0;
  }
  for (int64_t pos = mMaxBucketNum; pos < newCount; ++pos) {
    grown[pos] = Entry::mCreate(int(pos));
    if (grown[pos] == nullptr) {
      for (int64_t done = mMaxBucketNum; done < pos; ++done) Entry::mDestroy(grown[done]);
      std::free(grown);
      genErrSet("malloc Fail");
      return 0;
    }
  }
  uint32_t oldCount = mMaxBucketNum;
  // Only the pointers move to the new array; the records stay put, which keeps value addresses
  // held by callers valid.
  std::memcpy(grown, mEntry, oldCount * sizeof(Entry*));
  std::free(mEntry);
  mEntry = grown;
  mMaxBucketNum = uint32_t(newCount);
  mMaxUid += mGrowNum;
  // The callbacks see a table that already holds every new entry.
  if (mEntryInitFn)
    for (uint32_t pos = oldCount; pos < mMaxBucketNum; ++pos) mEntryInitFn(mEntry[pos], this);
  return 1;
}

// Picks a free id and advances mLastBucket, but does not mark the entry used. Two calls in a row
// therefore give different ids while more than one is free, and the caller still has to claim the
// one it got.
template <typename T, typename Elem>
int GenUId<T, Elem>::mGetNextEntryId(int* uid) {
  if (uid == nullptr) {
    genErrSet("Invalid NULL input for GenUId::mGetNextEntryId()");
    return 0;
  }
  // True when every entry is in use; growth is tried only then, never while a free id remains.
  if (uint64_t(mHoldBucket) + 1 > mMaxBucketNum) {
    if (mGrowNum == 0) {
      genErrSet("Max Hold Num Over (%d)/(%d)", int(mHoldBucket), int(mMaxBucketNum));
      return 0;
    }
    uint32_t oldCount = mMaxBucketNum;
    if (!mGrowBucket()) {
      genErrSet("mGrowBucket Fail");
      return 0;
    }
    // Runs after the entry-init callbacks, with the table already enlarged; oldCount is the
    // zero-based position of the first new entry.
    if (mGrowFn) mGrowFn(this, oldCount);
  }
  if (mMaxBucketNum == 0) {
    genErrSet("No Entry is available");
    return 0;
  }
  uint32_t pos = uint32_t(mLastBucket + 1) % mMaxBucketNum;
  // Searches forward from the entry after the last one handed out and wraps at the end. With 4
  // entries, mLastBucket 2 and positions 3 and 0 in use, it tests 3, 0, then 1 and returns mMinUid
  // + 1.
  for (uint32_t probe = 0; probe <= mMaxBucketNum; ++probe, ++pos) {
    if (pos >= mMaxBucketNum) pos = 0;
    if (!mEntry[pos]->mUsed) {
      mLastBucket = int(pos);
      *uid = mMinUid + int(pos);
      return 1;
    }
  }
  genErrSet("No Entry is available");
  return 0;
}

// Claims the entry and counts it in one step. The uid indexes the array unchecked, so callers must
// have proved it in range, as both mSet overloads do.
template <typename T, typename Elem>
int GenUId<T, Elem>::takeEntry(int uid, const T* value, uintptr_t* userInt) {
  if (!mEntry[uid - mMinUid]->mSet(value, userInt)) {
    genErrSet("mEntry[%d] is Already used", uid);
    return 0;
  }
  ++mHoldBucket;
  return 1;
}

template <typename T, typename Elem>
T* GenUId<T, Elem>::mSet(int* uid, const T* value, uintptr_t* userInt) {
  if (uid == nullptr || value == nullptr) {
    genErrSet("Invalid NULL Input for GenUId::mSet()");
    return nullptr;
  }
  // The id goes through a local so that *uid is written only once the entry has really been taken.
  int next;
  if (!mGetNextEntryId(&next)) return nullptr;
  if (!takeEntry(next, value, userInt)) return nullptr;
  *uid = next;
  return &mEntry[next - mMinUid]->mValue;
}

// Claims one particular id. Unlike mPreISet it never grows the table: a uid above mMaxUid fails in
// mFindEntry.
template <typename T, typename Elem>
T* GenUId<T, Elem>::mSet(int uid, const T* value, uintptr_t* userInt) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenUId::mSet()");
    return nullptr;
  }
  if (uid < mMinUid) {
    genErrSet("too small uid(%d)/min(%d)", uid, mMinUid);
    return nullptr;
  }
  Entry* entry;
  if (!mFindEntry(posOf(uid), &entry)) return nullptr;
  if (!takeEntry(uid, value, userInt)) return nullptr;
  return &entry->mValue;
}

template <typename T, typename Elem>
int GenUId<T, Elem>::mPreSet(int* uid, T** value, Entry** entry, uintptr_t* userInt) {
  if (uid == nullptr || value == nullptr) {
    genErrSet("Invalid NULL Input for GenUId::mPreSet()");
    return 0;
  }
  int next;
  if (!mGetNextEntryId(&next)) return 0;
  Entry* e = mEntry[next - mMinUid];
  if (e->mUsed) {
    genErrSet("mEntry[%d] is Already used", next);
    return 0;
  }
  e->mUsed = 1;
  ++mHoldBucket;
  *uid = next;
  *value = &e->mValue;
  if (entry) *entry = e;
  if (userInt) *userInt = e->mUserInt;
  return 1;
}

// Claims a given id, growing the table if the id lies above the range. With overwrite set, an
// entry already in use is handed out again instead of being refused.
template <typename T, typename Elem>
int GenUId<T, Elem>::mPreISet(int uid, T** value, Entry** entry, uintptr_t* userInt, int overwrite) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenUId::mPreISet()");
    return 0;
  }
  if (uid > mMaxUid) {
    if (mGrowNum == 0) {
      genErrSet("Out of Range uid(%d), max(%d) min(%d)", uid, mMaxUid, mMinUid);
      return 0;
    }
    // At most one growth step is made. With mMaxUid 128 and a step of 128, uid 200 succeeds, while
    // uid 300 is refused by mFindEntry and the table stays enlarged to 256.
    if (!mGrowBucket()) return 0;
  }
  Entry* e;
  if (!mFindEntry(posOf(uid), &e)) return 0;
  if (e->mUsed) {
    if (!overwrite) {
      genErrSet("Already Used uid(%d)", uid);
      return 0;
    }
  } else {
    // Counted only when the entry was free; overwriting a used one must not raise the count a
    // second time.
    ++mHoldBucket;
  }
  e->mUsed = 1;
  *value = &e->mValue;
  if (entry) *entry = e;
  if (userInt) *userInt = e->mUserInt;
  return 1;
}

template <typename T, typename Elem>
int GenUId<T, Elem>::mISet(int uid, const T* value, Entry** entry, uintptr_t* userInt, int overwrite) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenUId::mISet()");
    return 0;
  }
  T* slot;
  if (!mPreISet(uid, &slot, entry, userInt, overwrite)) return 0;
  std::memcpy(static_cast<void*>(slot), value, sizeof(T));
  return 1;
}

template <typename T, typename Elem>
int GenUId<T, Elem>::mFind(int uid, T** value, uintptr_t* userInt) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenUId::mFind()");
    return 0;
  }
  // The range test comes before the subtraction, which then cannot overflow. The null test is
  // needed as well, because a constructor that failed while making entries leaves mMaxUid set.
  if (uid < mMinUid || uid > mMaxUid || mEntry == nullptr) {
    genErrSet("Out of Range uid(%d)/(%d,%d)", uid, mMinUid, mMaxUid);
    return 0;
  }
  Entry* e = mEntry[uid - mMinUid];
  if (!e->mUsed) {
    genErrSet("entry(%d) is Not Used", uid);
    return 0;
  }
  *value = &e->mValue;
  if (userInt) *userInt = e->mUserInt;
  return 1;
}

// Returns 0 both for a free id and for one out of range; only the latter sets an error text.
template <typename T, typename Elem>
int GenUId<T, Elem>::mIsUsed(int uid) {
  if (uid < mMinUid || uid > mMaxUid || mEntry == nullptr) {
    genErrSet("Out of Range uid(%d)", uid);
    return 0;
  }
  return mEntry[uid - mMinUid]->mUsed;
}

// Looks up by zero-based position, not uid, and also returns free entries, so callers must test
// mUsed themselves where it matters.
template <typename T, typename Elem>
int GenUId<T, Elem>::mFindEntry(int pos, Entry** entry) {
  if (entry == nullptr) {
    genErrSet("Invalid NULL Input for GenUId::mFindEntry()");
    return 0;
  }
  if (pos < 0 || uint32_t(pos) >= mMaxBucketNum || mEntry == nullptr) {
    genErrSet("Out of Range uid(%d)", pos);
    return 0;
  }
  *entry = mEntry[pos];
  return 1;
}

template <typename T, typename Elem>
int GenUId<T, Elem>::mModify(int uid, const T* value, uintptr_t* userInt) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenUId::mModify()");
    return 0;
  }
  if (uid < mMinUid) {
    genErrSet("too small uid(%d)/min(%d)", uid, mMinUid);
    return 0;
  }
  Entry* e;
  if (!mFindEntry(posOf(uid), &e)) return 0;
  return e->mModify(value, userInt);
}

// Frees the id. mLastBucket stays where it is, so the id normally waits until the cyclic search
// comes round to it again.
template <typename T, typename Elem>
int GenUId<T, Elem>::mReset(int uid) {
  if (uid < mMinUid || uid > mMaxUid || mEntry == nullptr) {
    genErrSet("Out of Range uid(%d)", uid);
    return 0;
  }
  if (!mEntry[uid - mMinUid]->mReset()) return 0;
  --mHoldBucket;
  return 1;
}

// Frees every id at once but leaves mLastBucket and the walk cursor alone, so numbering continues
// after the last id instead of restarting at mMinUid.
template <typename T, typename Elem>
int GenUId<T, Elem>::mResetAll() {
  if (mEntry == nullptr) return 1;
  for (uint32_t pos = 0; pos < mMaxBucketNum; ++pos) mEntry[pos]->mUsed = 0;
  mHoldBucket = 0;
  return 1;
}

template <typename T, typename Elem>
int GenUId<T, Elem>::mRewind() {
  mCursor = 0;
  return 1;
}

// Gives the used entries in ascending uid order, skipping free ones. The cursor is a position, not
// a pointer, so the caller may reset the current entry or let the table grow during the walk;
// entries added behind the cursor are not visited.
template <typename T, typename Elem>
int GenUId<T, Elem>::mNext(T** value, int* uid, Entry** entry) {
  if (value == nullptr || uid == nullptr || mEntry == nullptr) return 0;
  while (mCursor >= 0 && uint32_t(mCursor) < mMaxBucketNum) {
    Entry* e = mEntry[mCursor++];
    if (!e->mUsed) continue;
    *value = &e->mValue;
    *uid = mMinUid + e->mPos;
    if (entry) *entry = e;
    return 1;
  }
  return 0;
}

// Takes effect at the next growth; 0 stops further growth. A negative step is refused here,
// whereas the constructor translates it.
template <typename T, typename Elem>
int GenUId<T, Elem>::mSetGrowNum(int growNum) {
  if (growNum < 0) return 0;
  mGrowNum = growNum;
  return 1;
}

// Lets a walk resume at a zero-based position. The entry count itself is accepted too and means
// the end, so mNext then returns 0 unless the table has grown.
template <typename T, typename Elem>
int GenUId<T, Elem>::mSetCursor(int pos) {
  if (pos < 0 || uint32_t(pos) > mMaxBucketNum) return 0;
  mCursor = pos;
  return 1;
}
