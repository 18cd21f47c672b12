// Hash table over fixed-size byte keys with preallocated entries.
//
// The table has a prime number of buckets, each an array of entries made
// ahead with a key buffer of keySize bytes, so storing and releasing keys
// allocates nothing until a bucket or the table has to grow.  A full bucket
// may grow by a fixed step (its entries stay where they are, so value
// addresses stay valid), and a full table may be rebuilt with more buckets
// (every entry moves; the entry-moved callback reports the new addresses).
//
// Keys longer than keySize are refused rather than cut, so two keys that
// differ only behind keySize never collide.  A rebuild builds the whole new
// table aside and only then swaps it in: when it fails the old table stays
// as it was, and it never starts a second rebuild inside itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gen/GenElem.h"
#include "gen/GenErr.h"
#include "gen/GenHash.h"
#include "gen/GenPrime.h"

// One key slot, made once with its key buffer and then reused. mUsed alone tells whether it holds
// a key, because a release leaves the old key and value bytes in place.
template <typename T>
struct GenPIdEntry {
  uint8_t mUsed;
  uint8_t mKeyLen;
  unsigned char* mKey;  // keySize bytes
  T mValue;
  int32_t mUserInt;
  void* mOwner;  // the bucket
};

// An array of mMaxBEntry entry pointers, of which mHoldBEntry are in use. Used entries need not be
// adjacent: a release leaves a hole that firstFree hands out again. Because the array holds
// pointers, growBucket can replace it while the entries keep their addresses.
template <typename T>
struct GenPIdBEntry {
  using Entry = GenPIdEntry<T>;
  using EntryInitFn = void (*)(Entry* entry, void* userVal);

  void* mOwner;  // the table
  uint16_t mMaxBEntry;
  uint16_t mHoldBEntry;
  int mBIdx;
  // Slot at which mNext resumes in this bucket.
  int mCursor;
  const char* mName;
  void* mEntryInitUser;
  EntryInitFn mEntryInitFn;
  int mIsValid;
  Entry** mSlot;
};

// Stores go through keyUsable, then store, which makes room, then storeIn, which fills an entry.
// Lookups go through keyUsable, bucketOf and match. In a valid table each slot below mMaxBEntry
// points to an entry, and mHoldNum is the sum of the buckets' mHoldBEntry, so code that takes or
// releases an entry has to keep both counts in step.
template <typename T, typename Elem = GenElemOps<T>>
class GenPId {
  static_assert(genElemStorable<T>, "GenPId values are stored as byte copies");

 public:
  using Entry = GenPIdEntry<T>;
  using BEntry = GenPIdBEntry<T>;
  using EntryInitFn = typename BEntry::EntryInitFn;
  using RebuildDoneFn = void (*)(GenPId* table, uint32_t prevCapacity);
  using EntryMovedFn = void (*)(GenPId* table, T* newValue, Entry* newEntry);

  static constexpr uint32_t DEFAULT_BUCKETS = 128;
  static constexpr uint8_t DEFAULT_PER_BUCKET = 4;
  static constexpr uint32_t MAX_BUCKET_SLOTS = 65535;

  // Buckets added by a rebuild.
  int32_t mBGrowNum = 0;
  uint32_t mBucketNum = 0;
  // Bucket count times mPerBucket. Slots added by growBucket are not counted, so mHoldNum can
  // reach it while grown buckets still have free entries.
  uint32_t mCapacity = 0;
  uint32_t mHoldNum = 0;
  uint32_t mCursor = 0;
  char mName[256] = {};
  uint8_t mBEGrowNum = 0;
  uint8_t mKeySize = 0;
  uint8_t mPerBucket = 0;
  uint8_t mValueOffset = 0;
  uint32_t mPrevCapacity = 0;
  // Index and size of the largest bucket, kept up to date by noteLargest.
  int32_t mLargestIdx = 0;
  uint32_t mLargestSize = 0;
  int mBCanGrow = 0;
  int mBECanGrow = 0;
  int mIsValid = 0;
  void* mEntryInitUser = nullptr;
  EntryInitFn mEntryInitFn = nullptr;
  GenBucketFn mHashFn = nullptr;
  RebuildDoneFn mRebuildDoneFn = nullptr;
  EntryMovedFn mEntryMovedFn = nullptr;
  BEntry** mBEntry = nullptr;

  GenPId(uint32_t bucketNum, uint8_t perBucket, uint8_t keySize, const char* name, int32_t bGrow, uint8_t beGrow,
         EntryInitFn entryInitFn, void* entryInitUser, GenBucketFn hashFn, RebuildDoneFn rebuildDoneFn,
         EntryMovedFn entryMovedFn);
  ~GenPId();
  GenPId(const GenPId&) = delete;
  GenPId& operator=(const GenPId&) = delete;

  T* mSet(const void* key, uint8_t keyLen, const T* value, int32_t userInt, Entry** entry);
  T* mSet(const void* key, const T* value, int32_t userInt, Entry** entry) {
    return mSet(key, mKeySize, value, userInt, entry);
  }
  T* mPreSet(const void* key, uint8_t keyLen, int32_t userInt, Entry** entry);
  T* mPreSet(const void* key, int32_t userInt, Entry** entry) { return mPreSet(key, mKeySize, userInt, entry); }
  int mFind(const void* key, uint8_t keyLen, T** value);
  int mFind(const void* key, T** value) { return mFind(key, mKeySize, value); }
  int mFindEntry(const void* key, uint8_t keyLen, Entry** entry);
  int mFindEntry(const void* key, Entry** entry) { return mFindEntry(key, mKeySize, entry); }
  int mReset(const void* key, uint8_t keyLen);
  int mReset(const void* key) { return mReset(key, mKeySize); }
  int mReset(Entry* entry);
  int mResetByPtr(const T* value);
  int mResetAll();
  int mRewind();
  int mNext(T** value, Entry** entry = nullptr);
  int mRewindKey(const void* key, uint8_t keyLen);
  int mFindBEntry(const void* key, uint8_t keyLen, BEntry** bucket);

  uint32_t mGetHoldNum() const { return mHoldNum; }
  uint32_t mGetMaxBEntry() const { return mLargestSize; }
  // Changes the step only; whether an insert may rebuild the table stays as the constructor set it
  // in mBCanGrow.
  int mSetBGrowNum(int32_t n) {
    mBGrowNum = n;
    return 1;
  }
  // Changes the step only, mBECanGrow stays. With a step of 0 in a table whose buckets may grow, a
  // store into a full bucket adds no entry and fails with an error.
  int mSetBEGrowNum(uint8_t n) {
    mBEGrowNum = n;
    return 1;
  }

  int mGrowBucket();

 private:
  // Value takes a free entry without looking for an equal key. Reserve refuses a key that is
  // already there and leaves the value for the caller to fill in.
  enum class Store { Value, Reserve };

  bool keyUsable(const void* key, uint8_t keyLen, const char* nullText);
  uint32_t bucketIndex(const void* key, uint8_t keyLen) const;
  BEntry* bucketOf(const void* key, uint8_t keyLen) const { return mBEntry[bucketIndex(key, keyLen)]; }
  T* store(const void* key, uint8_t keyLen, const T* value, int32_t userInt, Entry** entry, Store how);
  T* storeIn(BEntry* b, const void* key, uint8_t keyLen, const T* value, int32_t userInt, Entry** entry,
             Store how);

  Entry* makeEntry(BEntry* owner);
  void freeEntry(Entry* e);
  BEntry* makeBucket(BEntry** arr, int bidx);
  void freeBucket(BEntry* b);
  void freeBuckets(BEntry** arr, uint32_t count);
  int growBucket(BEntry* b, uint32_t step);
  void noteLargest(const BEntry* b);
  static Entry* firstFree(const BEntry* b);
  static Entry* match(const BEntry* b, const void* key, uint8_t keyLen);
  static void release(Entry* e);
  bool owns(const Entry* e) const;
  int releaseOwned(Entry* e);
  int moveInto(BEntry** arr, uint32_t count, Entry* old, Entry** moved);
};

// mBEntry is set only once all buckets exist, and mIsValid last of all. After an early return the
// keyed calls are therefore refused by keyUsable, and the destructor finds nothing to free.
template <typename T, typename Elem>
GenPId<T, Elem>::GenPId(uint32_t bucketNum, uint8_t perBucket, uint8_t keySize, const char* name, int32_t bGrow,
                        uint8_t beGrow, EntryInitFn entryInitFn, void* entryInitUser, GenBucketFn hashFn,
                        RebuildDoneFn rebuildDoneFn, EntryMovedFn entryMovedFn) {
  mIsValid = 0;
  mBucketNum = genNextPrime(bucketNum ? bucketNum : DEFAULT_BUCKETS);
  mPerBucket = perBucket ? perBucket : DEFAULT_PER_BUCKET;
  if (keySize == 0) {
    genErrSet("Invalid (%d) keySize", int(keySize));
    mBucketNum = 0;
    return;
  }
  mKeySize = keySize;
  mCapacity = mPrevCapacity = mBucketNum * mPerBucket;
  mLargestIdx = 0;
  mLargestSize = mPerBucket;
  mBCanGrow = bGrow != 0;
  // A negative step means the starting bucket count: with 131 buckets and a bGrow of -1 the step
  // is 131, so the first rebuild asks for 262 buckets or a prime near it.
  mBGrowNum = bGrow < 0 ? int32_t(mBucketNum) : bGrow;
  mBECanGrow = beGrow != 0;
  mBEGrowNum = beGrow;
  // Chosen by keySize and not by the length of the single key: in a table with 32-byte keys a
  // 3-byte key goes through genBktMd5 too.
  mHashFn = hashFn ? hashFn : (keySize <= 16 ? genBktJenkins : genBktMd5);
  genStrCopy255(mName, name);
  mEntryInitFn = entryInitFn;
  mEntryInitUser = entryInitUser;
  BEntry** arr = static_cast<BEntry**>(std::calloc(mBucketNum, sizeof(BEntry*)));
  if (arr == nullptr) {
    genErrSet("new name2(GenPId,BEntry)*[%d] Fail", int(mBucketNum));
    mBucketNum = 0;
    return;
  }
  for (uint32_t i = 0; i < mBucketNum; ++i) {
    if (makeBucket(arr, int(i)) == nullptr) {
      // The bucket that failed has already freed itself, so only the i buckets before it are left
      // to free.
      freeBuckets(arr, i);
      mBucketNum = 0;
      return;
    }
  }
  mBEntry = arr;
  mValueOffset = uint8_t(offsetof(Entry, mValue));
  mRebuildDoneFn = rebuildDoneFn;
  mEntryMovedFn = entryMovedFn;
  mIsValid = 1;
}

template <typename T, typename Elem>
GenPId<T, Elem>::~GenPId() {
  if (mBEntry) freeBuckets(mBEntry, mBucketNum);
  mBEntry = nullptr;
}

// Returns null when out of memory and leaves the error text to the caller. The key buffer has the
// full keySize, so a later key of any accepted length fits without a new allocation.
template <typename T, typename Elem>
typename GenPId<T, Elem>::Entry* GenPId<T, Elem>::makeEntry(BEntry* owner) {
  Entry* e = static_cast<Entry*>(std::malloc(sizeof(Entry)));
  if (e == nullptr) return nullptr;
  e->mKey = static_cast<unsigned char*>(std::calloc(mKeySize, 1));
  if (e->mKey == nullptr) {
    std::free(e);
    return nullptr;
  }
  e->mUsed = 0;
  e->mKeyLen = 0;
  Elem::construct(&e->mValue);
  std::memset(static_cast<void*>(&e->mValue), 0, sizeof(T));
  e->mUserInt = 0;
  e->mOwner = owner;
  // Runs last because the callback gets the entry itself and may read or change its fields. It
  // also runs for the new entries of a rebuild, where a moved entry then overwrites the value it
  // set.
  if (mEntryInitFn) mEntryInitFn(e, mEntryInitUser);
  return e;
}

// The value is zeroed before destroy, so destroy does not see what was stored. This matters after
// a rebuild, when the same value bytes already live on in the new entry.
template <typename T, typename Elem>
void GenPId<T, Elem>::freeEntry(Entry* e) {
  std::memset(static_cast<void*>(&e->mValue), 0, sizeof(T));
  std::free(e->mKey);
  Elem::destroy(&e->mValue);
  std::free(e);
}

// Makes bucket bidx of arr; null (with the reason written) when out of memory.
template <typename T, typename Elem>
typename GenPId<T, Elem>::BEntry* GenPId<T, Elem>::makeBucket(BEntry** arr, int bidx) {
  BEntry* b = static_cast<BEntry*>(std::calloc(1, sizeof(BEntry)));
  if (b == nullptr) {
    genErrSet("mBEntry[%d] = new name2(GenPId,BEntry)(%d,%d) Fail", bidx, int(mPerBucket), int(mKeySize));
    return nullptr;
  }
  b->mOwner = this;
  b->mMaxBEntry = mPerBucket;
  b->mBIdx = bidx;
  // Points to the table's own text, so the name lives as long as the table.
  b->mName = mName;
  b->mEntryInitUser = mEntryInitUser;
  b->mEntryInitFn = mEntryInitFn;
  // The slots start as null, so freeBucket can skip those not yet made when a later entry fails.
  b->mSlot = static_cast<Entry**>(std::calloc(b->mMaxBEntry, sizeof(Entry*)));
  if (b->mSlot == nullptr) {
    genErrSet("new name2(GenPId,Entry) * [%d] Fail", int(b->mMaxBEntry));
    freeBucket(b);
    return nullptr;
  }
  for (uint32_t i = 0; i < b->mMaxBEntry; ++i) {
    b->mSlot[i] = makeEntry(b);
    if (b->mSlot[i] == nullptr) {
      genErrSet("new name2(GenPId,Entry)(%d) Fail", int(mKeySize));
      freeBucket(b);
      return nullptr;
    }
  }
  b->mIsValid = 1;
  // The array gets the bucket only when it is complete; after a failure its place stays null.
  arr[bidx] = b;
  return b;
}

template <typename T, typename Elem>
void GenPId<T, Elem>::freeBucket(BEntry* b) {
  for (uint32_t i = 0; b->mSlot && i < b->mMaxBEntry; ++i)
    if (b->mSlot[i]) freeEntry(b->mSlot[i]);
  std::free(b->mSlot);
  std::free(b);
}

template <typename T, typename Elem>
void GenPId<T, Elem>::freeBuckets(BEntry** arr, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (arr[i]) freeBucket(arr[i]);
  std::free(arr);
}

// Adds `step` entries to a bucket; the entries it has stay in place.
template <typename T, typename Elem>
int GenPId<T, Elem>::growBucket(BEntry* b, uint32_t step) {
  // Added in 32 bits so that the limit is tested before the narrowing: 65530 slots plus 10 give
  // 65540 and are refused, where a 16-bit count would hold 4.
  uint32_t size = uint32_t(b->mMaxBEntry) + step;
  if (size > MAX_BUCKET_SLOTS) {
    genErrSet("Exceed xui16 limit mMaxBEntry(%d)  growNum(%d) for bidx(%d)", int(b->mMaxBEntry), int(step),
              b->mBIdx);
    return 0;
  }
  // A step of 0 succeeds without adding anything, so callers must look for a free entry again
  // instead of relying on the result.
  if (step == 0) return 1;
  Entry** slots = static_cast<Entry**>(std::calloc(size, sizeof(Entry*)));
  if (slots == nullptr) {
    genErrSet("new name2(GenPId,Entry) * [%d] Fail", int(size));
    return 0;
  }
  // The new entries are made before the old array is touched. If one fails, only the new ones are
  // freed and the bucket stays as it was.
  for (uint32_t i = b->mMaxBEntry; i < size; ++i) {
    slots[i] = makeEntry(b);
    if (slots[i] != nullptr) continue;
    for (uint32_t j = b->mMaxBEntry; j < i; ++j) freeEntry(slots[j]);
    std::free(slots);
    genErrSet("new name2(GenPId,Entry)(%d) Fail", int(mKeySize));
    return 0;
  }
  std::memcpy(slots, b->mSlot, b->mMaxBEntry * sizeof(Entry*));
  std::free(b->mSlot);
  b->mSlot = slots;
  b->mMaxBEntry = uint16_t(size);
  return 1;
}

// Call it after a bucket has grown. Only a strictly larger bucket takes over, so of equal ones the
// first noted stays.
template <typename T, typename Elem>
void GenPId<T, Elem>::noteLargest(const BEntry* b) {
  if (b->mMaxBEntry <= mLargestSize) return;
  mLargestSize = b->mMaxBEntry;
  mLargestIdx = b->mBIdx;
}

// Returns the free entry with the lowest slot number, or null when all are used.
template <typename T, typename Elem>
typename GenPId<T, Elem>::Entry* GenPId<T, Elem>::firstFree(const BEntry* b) {
  for (uint32_t i = 0; i < b->mMaxBEntry; ++i)
    if (!b->mSlot[i]->mUsed) return b->mSlot[i];
  return nullptr;
}

// First used entry of the bucket with exactly this key; the scan gives up
// once it has passed more used entries than the bucket counts.
template <typename T, typename Elem>
typename GenPId<T, Elem>::Entry* GenPId<T, Elem>::match(const BEntry* b, const void* key, uint8_t keyLen) {
  uint32_t seen = 0;
  // The scan goes on while seen equals the count, so with a correct count a missing key is looked
  // for in every slot.
  for (uint32_t i = 0; i < b->mMaxBEntry && seen <= b->mHoldBEntry; ++i) {
    Entry* e = b->mSlot[i];
    if (!e->mUsed) continue;
    ++seen;
    // The length is part of the key: "ab" and "abc" are different keys, and leftover bytes behind
    // a shorter key are not compared.
    if (e->mKeyLen == keyLen && std::memcmp(e->mKey, key, keyLen) == 0) return e;
  }
  return nullptr;
}

// Expects a used entry, since the bucket's count is lowered without a test. mHoldNum is not
// touched here; the caller has to lower it as well. Key and value bytes stay until the entry is
// used again.
template <typename T, typename Elem>
void GenPId<T, Elem>::release(Entry* e) {
  e->mUsed = 0;
  e->mKeyLen = 0;
  e->mUserInt = 0;
  --static_cast<BEntry*>(e->mOwner)->mHoldBEntry;
}

// Common check of the keyed calls; it writes the error text itself. A length of 0 passes as long
// as the pointer is not null.
template <typename T, typename Elem>
bool GenPId<T, Elem>::keyUsable(const void* key, uint8_t keyLen, const char* nullText) {
  if (!mIsValid) {
    genErrSet("GenPId(%s) is Not Valid", mName);
    return false;
  }
  if (key == nullptr) {
    genErrSet("%s", nullText);
    return false;
  }
  if (keyLen > mKeySize) {
    genErrSet("too long key len(%d)/(%d)", int(keyLen), int(mKeySize));
    return false;
  }
  return true;
}

// A bucket callback of the creator's own that answers out of range is
// folded back into the table instead of indexing past it.
template <typename T, typename Elem>
uint32_t GenPId<T, Elem>::bucketIndex(const void* key, uint8_t keyLen) const {
  uint32_t idx = mHashFn(key, keyLen, mBucketNum);
  // With 131 buckets an answer of 140 becomes bucket 9.
  return idx < mBucketNum ? idx : idx % mBucketNum;
}

// Fills an entry of the bucket that store has picked. Growing the bucket here cannot move the
// entries it already has, so value addresses given out earlier stay valid.
template <typename T, typename Elem>
T* GenPId<T, Elem>::storeIn(BEntry* b, const void* key, uint8_t keyLen, const T* value, int32_t userInt,
                            Entry** entry, Store how) {
  Entry* e = nullptr;
  if (how == Store::Value) {
    // No search for an equal key: storing one key twice makes two entries, and match then finds
    // the one in the lower slot.
    e = firstFree(b);
    if (e == nullptr) {
      if (!growBucket(b, mBEGrowNum)) return nullptr;
      noteLargest(b);
      e = firstFree(b);
    }
    if (e == nullptr) {
      genErrSet("Exceed mMaxBEntry(%d)--> Cannot Grow After Grow", int(b->mMaxBEntry));
      return nullptr;
    }
  } else {
    if (b->mHoldBEntry >= b->mMaxBEntry) {
      if (!growBucket(b, mBEGrowNum)) return nullptr;
      noteLargest(b);
    }
    if (match(b, key, keyLen)) {
      genErrSet("same key already registered");
      return nullptr;
    }
    e = firstFree(b);
    if (e == nullptr) {
      genErrSet("NULL return from mGetEmptyEntry --> Fail");
      return nullptr;
    }
  }
  e->mUsed = 1;
  e->mKeyLen = keyLen;
  std::memcpy(e->mKey, key, keyLen);
  // Without a value the old bytes stay: in a fresh entry zeros or what the init callback wrote, in
  // a reused one the value of its former key.
  if (value) std::memcpy(static_cast<void*>(&e->mValue), value, sizeof(T));
  e->mUserInt = userInt;
  ++b->mHoldBEntry;
  ++mHoldNum;
  if (entry) *entry = e;
  return &e->mValue;
}

// Makes room before choosing the entry. With 131 buckets of 4 the capacity is 524, so the 525th
// key first needs a rebuild. The bucket is looked up only after that, because a rebuild changes
// the bucket count and frees the old buckets.
template <typename T, typename Elem>
T* GenPId<T, Elem>::store(const void* key, uint8_t keyLen, const T* value, int32_t userInt, Entry** entry,
                          Store how) {
  if (mHoldNum >= mCapacity) {
    if (!mBCanGrow) {
      genErrSet("should grow (%d)(%d) but mBCanGrow(%d)", int(mHoldNum), int(mCapacity), mBCanGrow);
      return nullptr;
    }
    if (!mGrowBucket()) return nullptr;
  }
  BEntry* b = bucketOf(key, keyLen);
  if (b->mHoldBEntry < b->mMaxBEntry || mBECanGrow) return storeIn(b, key, keyLen, value, userInt, entry, how);
  if (!mBCanGrow) {
    genErrSet("should grow Bucket(%d)/(%d) BEntry(%d)(%d) but mBCanGrow(%d) mBECanGrow(%d)", int(mHoldNum),
              int(mCapacity), int(b->mHoldBEntry), int(b->mMaxBEntry), mBCanGrow, mBECanGrow);
    return nullptr;
  }
  // The key's bucket is full and may not grow, so the table is rebuilt to spread the keys over
  // more buckets. This is tried once: if the key's new bucket is full as well, the call fails and
  // the rebuilt table stays.
  if (!mGrowBucket()) return nullptr;
  b = bucketOf(key, keyLen);
  if (b->mHoldBEntry < b->mMaxBEntry) return storeIn(b, key, keyLen, value, userInt, entry, how);
  genErrSet("Cannot Grow after grow for BEntry(%d)/(%d) mBECanGrow(%d)", int(b->mHoldBEntry), int(b->mMaxBEntry),
            mBECanGrow);
  return nullptr;
}

// Stores a byte copy of the value and returns the address of that copy, which holds until the next
// rebuild. The entry is also handed out when the caller passes a place for it.
template <typename T, typename Elem>
T* GenPId<T, Elem>::mSet(const void* key, uint8_t keyLen, const T* value, int32_t userInt, Entry** entry) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenPId::mSet()");
    return nullptr;
  }
  if (!keyUsable(key, keyLen, "Invalid NULL Input for GenPId::mSet()")) return nullptr;
  return store(key, keyLen, value, userInt, entry, Store::Value);
}

// Takes an entry for a key not yet in the table and returns its value slot for the caller to fill.
// Null also means that the key exists already.
template <typename T, typename Elem>
T* GenPId<T, Elem>::mPreSet(const void* key, uint8_t keyLen, int32_t userInt, Entry** entry) {
  if (!keyUsable(key, keyLen, "Invalid NULL Input for GenPId::mPreSet()")) return nullptr;
  return store(key, keyLen, nullptr, userInt, entry, Store::Reserve);
}

// Moves one used entry into the new bucket array.  A new bucket that fills
// up grows even when buckets may not grow otherwise: the entry already
// belongs to the table, and a rebuild must not start another one.
template <typename T, typename Elem>
int GenPId<T, Elem>::moveInto(BEntry** arr, uint32_t count, Entry* old, Entry** moved) {
  // Hashed against the new count directly, since bucketIndex still works with the old table's
  // mBucketNum.
  uint32_t idx = mHashFn(old->mKey, old->mKeyLen, count);
  BEntry* b = arr[idx < count ? idx : idx % count];
  Entry* e = firstFree(b);
  if (e == nullptr) {
    // At least one entry is added even with a step of 0, so the firstFree that follows finds one.
    if (!growBucket(b, mBEGrowNum ? mBEGrowNum : 1)) return 0;
    e = firstFree(b);
  }
  e->mUsed = 1;
  e->mKeyLen = old->mKeyLen;
  // Copies the whole buffer, which is mKeySize bytes long on both sides, and not just the used
  // length.
  std::memcpy(e->mKey, old->mKey, mKeySize);
  std::memcpy(static_cast<void*>(&e->mValue), static_cast<const void*>(&old->mValue), sizeof(T));
  e->mUserInt = old->mUserInt;
  ++b->mHoldBEntry;
  *moved = e;
  return 1;
}

// Makes all new buckets, copies each used entry into them, and only then frees the old table and
// switches over. Entry and value addresses from before are invalid afterwards. The walk position
// in mCursor is not adjusted, so a walk has to start again with mRewind.
template <typename T, typename Elem>
int GenPId<T, Elem>::mGrowBucket() {
  // Summed in 64 bits and capped, so a large count plus the step cannot wrap to a small one. A
  // negative step set later counts as 0.
  uint64_t wanted = uint64_t(mBucketNum) + uint64_t(mBGrowNum < 0 ? 0 : mBGrowNum);
  uint32_t count = genNextPrime(wanted > 0xFFFFFFFBu ? 0xFFFFFFFBu : uint32_t(wanted));
  BEntry** arr = static_cast<BEntry**>(std::calloc(count, sizeof(BEntry*)));
  // Remembers the new entries for the callback. An empty table still asks for one element, because
  // calloc of 0 may return null and would look like a failure.
  Entry** moved = static_cast<Entry**>(std::calloc(mHoldNum ? mHoldNum : 1, sizeof(Entry*)));
  if (arr == nullptr || moved == nullptr) {
    genErrSet("new name2(GenPId,BEntry)*[%d] Fail", int(count));
    std::free(arr);
    std::free(moved);
    return 0;
  }
  uint32_t made = 0;
  for (; made < count; ++made)
    if (makeBucket(arr, int(made)) == nullptr) break;
  uint32_t movedNum = 0;
  bool ok = made == count;
  for (uint32_t i = 0; ok && i < mBucketNum; ++i) {
    BEntry* b = mBEntry[i];
    for (uint32_t s = 0; ok && s < b->mMaxBEntry; ++s) {
      if (!b->mSlot[s]->mUsed) continue;
      // The bound keeps moved within its array: if more entries are marked used than mHoldNum
      // says, the rebuild fails and the old table stays.
      ok = movedNum < mHoldNum && moveInto(arr, count, b->mSlot[s], &moved[movedNum]);
      if (ok) ++movedNum;
    }
  }
  if (!ok) {
    freeBuckets(arr, made);
    std::free(moved);
    return 0;
  }
  freeBuckets(mBEntry, mBucketNum);
  mBEntry = arr;
  mBucketNum = count;
  mPrevCapacity = mCapacity;
  mCapacity = count * mPerBucket;
  mHoldNum = movedNum;
  // moveInto may have grown some of the new buckets, so the largest one is determined afresh.
  mLargestIdx = 0;
  mLargestSize = mPerBucket;
  for (uint32_t i = 0; i < count; ++i) noteLargest(arr[i]);
  // Called once the new array and counts are in place, so a callback sees the finished table. The
  // old entries are already freed by then, so it must not read through addresses it kept.
  if (mEntryMovedFn)
    for (uint32_t i = 0; i < movedNum; ++i) mEntryMovedFn(this, &moved[i]->mValue, moved[i]);
  std::free(moved);
  if (mRebuildDoneFn) mRebuildDoneFn(this, mPrevCapacity);
  return 1;
}

// Gives the address of the stored value, not a copy. On failure the caller's pointer is left
// unchanged.
template <typename T, typename Elem>
int GenPId<T, Elem>::mFind(const void* key, uint8_t keyLen, T** value) {
  if (value == nullptr || key == nullptr) {
    genErrSet("Invalid NULL Input for BEntry::mFind()");
    return 0;
  }
  Entry* e;
  if (!mFindEntry(key, keyLen, &e)) return 0;
  *value = &e->mValue;
  return 1;
}

// Looks in one bucket only, the one the key hashes to, which is where store and moveInto put it.
template <typename T, typename Elem>
int GenPId<T, Elem>::mFindEntry(const void* key, uint8_t keyLen, Entry** entry) {
  if (entry == nullptr) {
    genErrSet("Invalid NULL pointer");
    return 0;
  }
  if (!keyUsable(key, keyLen, "Invalid NULL pointer")) return 0;
  Entry* e = match(bucketOf(key, keyLen), key, keyLen);
  if (e == nullptr) {
    genErrSet("GenPIdBEntry::mFindEntry() Fail");
    return 0;
  }
  *entry = e;
  return 1;
}

// Releases one entry per call: if the key was stored twice with mSet, the second entry stays and
// is found from then on.
template <typename T, typename Elem>
int GenPId<T, Elem>::mReset(const void* key, uint8_t keyLen) {
  Entry* e;
  if (!mFindEntry(key, keyLen, &e)) {
    genErrSet("GenPIdBEntry::mFindEntry() Fail");
    return 0;
  }
  release(e);
  --mHoldNum;
  return 1;
}

// Only a used entry that lies in one of this table's buckets is released:
// a stale pointer from before a rebuild, or one into another table, would
// otherwise corrupt the counts of a bucket that does not hold it.
template <typename T, typename Elem>
bool GenPId<T, Elem>::owns(const Entry* e) const {
  // Compares addresses without reading through e, so a pointer to an entry that is already freed
  // can be tested. The price is a scan of the table's slots.
  for (uint32_t i = 0; i < mBucketNum && mBEntry; ++i)
    for (uint32_t s = 0; s < mBEntry[i]->mMaxBEntry; ++s)
      if (mBEntry[i]->mSlot[s] == e) return true;
  return false;
}

// Refuses an entry that is already released; otherwise both counts would go down twice for one
// key.
template <typename T, typename Elem>
int GenPId<T, Elem>::releaseOwned(Entry* e) {
  if (!e->mUsed) {
    genErrSet("Not used entry for GenPId::mReset");
    return 0;
  }
  release(e);
  --mHoldNum;
  return 1;
}

template <typename T, typename Elem>
int GenPId<T, Elem>::mReset(Entry* entry) {
  if (entry == nullptr) {
    genErrSet("Invalid NULL for GenPId::mReset");
    return 0;
  }
  if (!owns(entry)) {
    genErrSet("Not an entry of GenPId(%s) for GenPId::mReset", mName);
    return 0;
  }
  return releaseOwned(entry);
}

// Takes the address that mSet, mPreSet, mFind or mNext gave out. Addresses are compared, not
// contents, so a pointer to an equal value elsewhere is refused.
template <typename T, typename Elem>
int GenPId<T, Elem>::mResetByPtr(const T* value) {
  if (value == nullptr) {
    genErrSet("Invalid NULL for GenPId::mReset");
    return 0;
  }
  for (uint32_t i = 0; i < mBucketNum && mBEntry; ++i)
    for (uint32_t s = 0; s < mBEntry[i]->mMaxBEntry; ++s)
      if (&mBEntry[i]->mSlot[s]->mValue == value) return releaseOwned(mBEntry[i]->mSlot[s]);
  genErrSet("Not an entry of GenPId(%s) for GenPId::mReset", mName);
  return 0;
}

// Empties the table but keeps its buckets and entries, including grown ones, for reuse. Cursors
// are not reset.
template <typename T, typename Elem>
int GenPId<T, Elem>::mResetAll() {
  for (uint32_t i = 0; i < mBucketNum && mBEntry; ++i) {
    BEntry* b = mBEntry[i];
    for (uint32_t s = 0; s < b->mMaxBEntry; ++s)
      if (b->mSlot[s]->mUsed) release(b->mSlot[s]);
    b->mHoldBEntry = 0;
  }
  mHoldNum = 0;
  return 1;
}

// The slot cursors have to go back together with mCursor, because mNext leaves each bucket's
// cursor where the last walk stopped.
template <typename T, typename Elem>
int GenPId<T, Elem>::mRewind() {
  mCursor = 0;
  for (uint32_t i = 0; i < mBucketNum && mBEntry; ++i) mBEntry[i]->mCursor = 0;
  return 1;
}

// Visits used entries in bucket and slot order and returns 0 at the end. The position is moved
// past the entry before it is returned, so the caller may release that entry before asking for the
// next one.
template <typename T, typename Elem>
int GenPId<T, Elem>::mNext(T** value, Entry** entry) {
  if (value == nullptr) {
    genErrSet("Invalid NULL Input for GenPId::mNext()");
    return 0;
  }
  for (; mCursor < mBucketNum && mBEntry; ++mCursor) {
    BEntry* b = mBEntry[mCursor];
    for (int s = b->mCursor < 0 ? 0 : b->mCursor; s < int(b->mMaxBEntry); ++s) {
      Entry* e = b->mSlot[s];
      if (!e->mUsed) continue;
      *value = &e->mValue;
      if (entry) *entry = e;
      // With 4 slots, a hit in slot 1 sets the cursor to 2, and the next call looks at slots 2 and
      // 3 before it leaves the bucket. A hit in slot 3 leaves nothing to look at.
      if (s + 1 < int(b->mMaxBEntry)) {
        b->mCursor = s + 1;
      } else {
        b->mCursor = s;
        ++mCursor;  // the bucket's last slot: the walk goes on in the next one
      }
      return 1;
    }
  }
  return 0;
}

// Starts a walk at the key's entry: mNext returns that one first and then goes on through the
// later slots and buckets, whatever their keys. Earlier entries are left out. An empty or missing
// key fails and leaves the current walk as it was.
template <typename T, typename Elem>
int GenPId<T, Elem>::mRewindKey(const void* key, uint8_t keyLen) {
  Entry* e = nullptr;
  if (keyLen == 0 || !mFindEntry(key, keyLen, &e)) {
    genErrSet("bentry->mRewindKey() Fail");
    return 0;
  }
  BEntry* b = static_cast<BEntry*>(e->mOwner);
  // Has to come before the two cursors are set, since it clears them.
  mRewind();
  for (uint32_t s = 0; s < b->mMaxBEntry; ++s)
    if (b->mSlot[s] == e) b->mCursor = int(s);
  mCursor = uint32_t(b->mBIdx);
  return 1;
}

// Gives the bucket the key belongs to; the key itself need not be stored. A rebuild frees the
// bucket, so the pointer holds only until then.
template <typename T, typename Elem>
int GenPId<T, Elem>::mFindBEntry(const void* key, uint8_t keyLen, BEntry** bucket) {
  if (bucket == nullptr || !keyUsable(key, keyLen, "Invalid NULL Input for GenPId::mFindBEntry()")) return 0;
  *bucket = bucketOf(key, keyLen);
  return 1;
}

extern template class GenPId<uint32_t>;
