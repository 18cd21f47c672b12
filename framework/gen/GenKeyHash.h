// Chained hash table keyed by byte strings of bounded length, one 4-byte
// value per entry.  Every entry keeps its own copy of the key bytes and
// their length; keys are equal when their lengths and bytes are.  Each
// keyed operation also has a form without a length that uses mMaxKeyLen,
// for callers whose keys always have that length.
//
// Without a bucket function, a table takes genBktMd5 for keys above 16
// bytes, genBktJenkins for 5 to 16, and for keys of at most 4 bytes
// genBktBytes up to 255 chains and genBktJenkins from 256 on; the choice is
// made once, by the maximum key length.
//
// The walk is look-ahead (mCur stands on the node handed out next).  A
// removal of that node moves the walk on, so removing any entry during a
// walk is safe; an insert may regroup the chains and needs a new mRewind.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "gen/GenElem.h"
#include "gen/GenErr.h"
#include "gen/GenHash.h"
#include "gen/GenHashChain.h"

template <typename V>
struct GenKeyHashNode {
  uint32_t mKeyLen = 0;
  unsigned char* mKey = nullptr;  // mKeyLen bytes and a zero byte
  V mVal;
  GenKeyHashNode* mNext = nullptr;

  GenKeyHashNode() { GenElemOps<V>::construct(&mVal); }
  ~GenKeyHashNode() {
    delete[] mKey;
    GenElemOps<V>::destroy(&mVal);
  }
  GenKeyHashNode(const GenKeyHashNode&) = delete;
  GenKeyHashNode& operator=(const GenKeyHashNode&) = delete;

  bool mHasKey(const void* key, uint32_t keyLen) const {
    return mKeyLen == keyLen && (keyLen == 0 || memcmp(mKey, key, keyLen) == 0);
  }
};

template <typename V>
class GenKeyHash {
 public:
  using Node = GenKeyHashNode<V>;

  static constexpr uint32_t SHORT_KEY_MAX = 4;    // cheap hashes up to here
  static constexpr uint32_t MEDIUM_KEY_MAX = 16;  // Jenkins up to here, MD5 above
  static constexpr uint32_t BYTES_HASH_MAX_BUCKETS = 255;

  uint32_t mMaxKeyLen;
  GenBucketFn mHashFn;
  uint32_t mBucketNum;
  uint32_t mLoadFactor;
  uint32_t mGrowNum;
  Node** mBuckets;
  Node* mCur;
  int mKeyMode;
  uint32_t mBucketIdx;
  uint32_t mHoldNum;

  GenKeyHash(uint32_t maxKeyLen, GenBucketFn hashFn, uint32_t bucketNum, uint32_t loadFactor, uint32_t growNum)
      : mBuckets(nullptr) {
    mInit(maxKeyLen, hashFn, bucketNum, loadFactor, growNum);
  }
  ~GenKeyHash() { mFreeAll(); }
  GenKeyHash(const GenKeyHash&) = delete;
  GenKeyHash& operator=(const GenKeyHash&) = delete;

  // (Re)initialises the table.  Whatever a used table still holds is freed
  // first, so initialising again never leaks.  A chain count of 0 would
  // leave nothing to index; it is taken as 1.
  void mInit(uint32_t maxKeyLen, GenBucketFn hashFn, uint32_t bucketNum, uint32_t loadFactor, uint32_t growNum) {
    mFreeAll();
    mMaxKeyLen = maxKeyLen;
    mBucketNum = bucketNum != 0 ? bucketNum : 1;
    mLoadFactor = loadFactor;
    mGrowNum = growNum;
    mHashFn = hashFn != nullptr ? hashFn : mDefaultHash();
    mBuckets = new (std::nothrow) Node*[mBucketNum]();
    mCur = nullptr;
    mKeyMode = 0;
    mBucketIdx = 0;
    mHoldNum = 0;
  }

  int mInsert(const void* key, uint32_t keyLen, const V* val, int unique) {
    if (keyLen > mMaxKeyLen) {
      genErrSet("too long key len(%d)/(%d)", int(keyLen), int(mMaxKeyLen));
      return 0;
    }
    if (!mCheckInput(key, keyLen, "mInsert")) return 0;
    if (val == nullptr) {
      genErrSet("%s", "Invalid NULL Input for GenKeyHash::mInsert()");
      return 0;
    }
    if (mHoldNum + 1 > mBucketNum * mLoadFactor) mRehash();
    uint32_t idx = mIndexOf(key, keyLen);
    if (unique) {
      for (Node* n = mBuckets[idx]; n != nullptr; n = n->mNext) {
        if (n->mHasKey(key, keyLen)) {
          genErrSet("%s", "same key has already registered");
          return 0;
        }
      }
    }
    Node* node = mMakeNode(key, keyLen, val);
    if (node == nullptr) {
      genErrSet("%s", "GenKeyHash::mInsert() no memory for the entry");
      return 0;
    }
    node->mNext = mBuckets[idx];
    mBuckets[idx] = node;
    ++mHoldNum;
    return 1;
  }
  int mInsert(const void* key, const V* val, int unique) { return mInsert(key, mMaxKeyLen, val, unique); }

  // Gives the address of the newest entry's value slot.
  int mFind(const void* key, uint32_t keyLen, V*& out) {
    if (!mCheckKey(key, keyLen, "mFind")) return 0;
    for (Node* n = mBuckets[mIndexOf(key, keyLen)]; n != nullptr; n = n->mNext) {
      if (n->mHasKey(key, keyLen)) {
        out = &n->mVal;
        return 1;
      }
    }
    return 0;
  }
  int mFind(const void* key, V*& out) { return mFind(key, mMaxKeyLen, out); }

  int mRemove(const void* key, uint32_t keyLen) {
    if (!mCheckKey(key, keyLen, "mRemove")) return 0;
    uint32_t idx = mIndexOf(key, keyLen);
    Node* prev = nullptr;
    for (Node* n = mBuckets[idx]; n != nullptr; prev = n, n = n->mNext) {
      if (!n->mHasKey(key, keyLen)) continue;
      if (n == mCur) mAdvance();  // the walk must not be left on a freed node
      (prev == nullptr ? mBuckets[idx] : prev->mNext) = n->mNext;
      delete n;
      --mHoldNum;
      return 1;
    }
    genErrSet("%s", "not in the hash entry");
    return 0;
  }
  int mRemove(const void* key) { return mRemove(key, mMaxKeyLen); }

  // A walk over all chains (null key) or over every node of the key's chain,
  // whatever their keys; the key is hashed over the length given.
  void mRewind(const void* key, uint32_t keyLen) {
    mCur = nullptr;
    mBucketIdx = 0;
    mKeyMode = key != nullptr ? 1 : 0;
    if (mBuckets == nullptr) return;
    if (key == nullptr) {
      mSeekFrom(0);
      return;
    }
    if (keyLen > mMaxKeyLen) {
      genErrSet("too long keyLen (%d)/(%d)", int(keyLen), int(mMaxKeyLen));
      return;
    }
    mBucketIdx = mIndexOf(key, keyLen);
    mCur = mBuckets[mBucketIdx];
  }
  void mRewind(const void* key) { mRewind(key, mMaxKeyLen); }

  int mNextNode(Node*& out) {
    out = mCur;
    if (mCur == nullptr) return 0;
    mAdvance();
    return 1;
  }

  int mNext(V*& out) {
    Node* n = nullptr;
    if (!mNextNode(n)) {
      out = nullptr;
      return 0;
    }
    out = &n->mVal;
    return 1;
  }

  // Frees every entry and the chain array; the table then needs mInit.
  void mFreeAll() {
    for (uint32_t i = 0; mBuckets != nullptr && i < mBucketNum; ++i) {
      while (Node* n = mBuckets[i]) {
        mBuckets[i] = n->mNext;
        delete n;
      }
    }
    delete[] mBuckets;
    mBuckets = nullptr;
    mCur = nullptr;
    mHoldNum = 0;
  }

 private:
  GenBucketFn mDefaultHash() const {
    if (mMaxKeyLen > MEDIUM_KEY_MAX) return genBktMd5;
    if (mMaxKeyLen > SHORT_KEY_MAX) return genBktJenkins;
    return mBucketNum <= BYTES_HASH_MAX_BUCKETS ? genBktBytes : genBktJenkins;
  }

  // A bucket function of the creator's own that answers out of range is
  // folded back into the array instead of indexing past it.
  uint32_t mIndexOf(const void* key, uint32_t keyLen) const {
    uint32_t idx = mHashFn(key, keyLen, mBucketNum);
    return idx < mBucketNum ? idx : idx % mBucketNum;
  }

  bool mCheckKey(const void* key, uint32_t keyLen, const char* method) {
    if (keyLen > mMaxKeyLen) {
      genErrSet("too long keyLen (%d)/(%d)", int(keyLen), int(mMaxKeyLen));
      return false;
    }
    return mCheckInput(key, keyLen, method);
  }

  bool mCheckInput(const void* key, uint32_t keyLen, const char* method) {
    if (key == nullptr && keyLen != 0) {
      genErrSet("Invalid NULL Input for GenKeyHash::%s()", method);
      return false;
    }
    if (mBuckets == nullptr) {
      genErrSet("GenKeyHash::%s() on a table without chains (mInit first)", method);
      return false;
    }
    return true;
  }

  Node* mMakeNode(const void* key, uint32_t keyLen, const V* val) {
    Node* node = new (std::nothrow) Node;
    if (node == nullptr) return nullptr;
    node->mKey = new (std::nothrow) unsigned char[keyLen + 1];
    if (node->mKey == nullptr) {
      delete node;
      return nullptr;
    }
    if (keyLen != 0) memcpy(node->mKey, key, keyLen);
    node->mKey[keyLen] = 0;
    node->mKeyLen = keyLen;
    memcpy(static_cast<void*>(&node->mVal), static_cast<const void*>(val), sizeof(V));
    return node;
  }

  void mAdvance() {
    Node* next = mCur->mNext;
    mCur = next;
    if (mCur == nullptr && mKeyMode == 0) mSeekFrom(mBucketIdx + 1);
  }

  void mSeekFrom(uint32_t idx) {
    for (; idx < mBucketNum; ++idx) {
      if (mBuckets[idx] != nullptr) {
        mBucketIdx = idx;
        mCur = mBuckets[idx];
        return;
      }
    }
    mBucketIdx = mBucketNum;
    mCur = nullptr;
  }

  // Growth keeps the order of the nodes that share a chain, so entries of
  // equal keys are found in the same order before and after.  A grow step
  // of 0 rebuilds the chains at the same count.
  void mRehash() {
    uint32_t oldNum = mBucketNum;
    if (oldNum + mGrowNum < oldNum) return;  // the chain count would wrap
    Node** chains = new (std::nothrow) Node*[oldNum + mGrowNum]();
    if (chains == nullptr) return;
    Node** old = mBuckets;
    mBuckets = chains;
    mBucketNum = oldNum + mGrowNum;
    genhash::relink(old, oldNum, mBuckets, [this](Node* n) { return mIndexOf(n->mKey, n->mKeyLen); });
    delete[] old;
  }
};

// The container code's own instance over a 4-byte number, and the
// supervisor's form over object pointers.
extern template class GenKeyHash<uint32_t>;
extern template class GenKeyHash<void*>;
