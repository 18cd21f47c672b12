// The chains, growth and walk shared by GenHashMap and GenValHashMap.
//
// A map keeps mBucketNum chains; an insert puts its node at the head of the
// chain that the bucket function gives, so a chain lists its entries newest
// first.  Before an insert would make the entries outnumber the chains times
// the load factor, the map adds mGrowNum chains and relinks every node; the
// relinking keeps the order of nodes within a chain, so entries of equal
// keys are found in the same order before and after a growth.
//
// Each map has one walk (mIter).  A removal tells the walk, so the caller
// may remove any entry, the one just handed out included, and walk on.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "gen/GenErr.h"
#include "gen/GenHash.h"
#include "gen/GenHashChain.h"
#include "gen/GenHashKey.h"

template <typename K, typename S>
struct GenHashMapNode {
  typename GenHashKeyOps<K>::Stored mKey{};
  S mVal;
  GenHashMapNode* mNext = nullptr;
};

template <typename K, typename S>
class GenHashMapCore;

template <typename K, typename S>
struct GenHashMapIter {
  using Keys = GenHashKeyOps<K>;
  using Node = GenHashMapNode<K, S>;

  enum { NOT_STARTED = 0, WALKING = 1, FINISHED = 2 };

  GenHashMapCore<K, S>* mMap = nullptr;
  int mState = NOT_STARTED;
  int mKeyMode = 0;  // 1: only the entries of mKey
  int32_t mBucketIdx = -1;
  typename Keys::Stored mKey{};
  int mAdvanced = 0;  // a removal has already moved mCur on
  Node* mCur = nullptr;

  // One step; `internal` is 1 when a removal moves the walk past mCur.
  int mNext(int internal) {
    if (mMap->mHoldNum == 0 || mMap->mBuckets == nullptr) {
      mFinish();
      return 0;
    }
    if (mState == FINISHED) return 0;
    if (mAdvanced == 1 && internal == 0) {
      mAdvanced = 0;
      return 1;
    }
    return mKeyMode == 1 ? mStepKey() : mStepAll();
  }

  // Called while the node is linked out of its chain but its mNext intact.
  void mOnRemove(Node* node) {
    if (mState != WALKING || node != mCur) return;
    mNext(1);
    mAdvanced = 1;
  }

  void mFinish() {
    mState = FINISHED;
    mCur = nullptr;
  }

 private:
  int mStepKey() {
    for (;;) {
      if (mState == NOT_STARTED) {
        mCur = mMap->mBuckets[mBucketIdx];
        mState = WALKING;
      } else {
        mCur = mCur->mNext;
      }
      if (mCur == nullptr) {
        mFinish();
        return 0;
      }
      if (Keys::equal(mCur->mKey, Keys::view(mKey))) return 1;
    }
  }

  int mStepAll() {
    mState = WALKING;
    if (mCur != nullptr && mCur->mNext != nullptr) {
      mCur = mCur->mNext;
      return 1;
    }
    while (int64_t(++mBucketIdx) < int64_t(mMap->mBucketNum)) {
      if (mMap->mBuckets[mBucketIdx] != nullptr) {
        mCur = mMap->mBuckets[mBucketIdx];
        return 1;
      }
    }
    mFinish();
    return 0;
  }
};

template <typename K, typename S>
class GenHashMapCore {
 public:
  using Keys = GenHashKeyOps<K>;
  using Node = GenHashMapNode<K, S>;
  using Iter = GenHashMapIter<K, S>;

  static constexpr uint32_t DEFAULT_BUCKETS = 128;
  static constexpr uint32_t DEFAULT_LOAD_FACTOR = 4;
  static constexpr uint32_t DEFAULT_GROW = 127;
  // Chain counts up to this use the cheap byte hash by default.
  static constexpr uint32_t BYTES_HASH_MAX_BUCKETS = 255;

  uint32_t mBucketNum = 0;
  uint32_t mHoldNum = 0;
  uint32_t mLoadFactor = 0;
  uint32_t mGrowNum = 0;
  GenBucketFn mHashFn = nullptr;
  Node** mBuckets = nullptr;
  Iter mIter;

  GenHashMapCore(uint32_t bucketNum, uint32_t loadFactor, uint32_t growNum, GenBucketFn hashFn) {
    mBucketNum = bucketNum != 0 ? bucketNum : DEFAULT_BUCKETS;
    mLoadFactor = loadFactor != 0 ? loadFactor : DEFAULT_LOAD_FACTOR;
    mGrowNum = growNum != 0 ? growNum : DEFAULT_GROW;
    mHashFn = hashFn != nullptr ? hashFn : (mBucketNum <= BYTES_HASH_MAX_BUCKETS ? genBktBytes : genBktJenkins);
    mHoldNum = 0;
    mRewind();
    mBuildChains();
  }

  // The derived map has freed every node by now.
  ~GenHashMapCore() {
    delete[] mBuckets;
    mReleaseWalkKey();
  }

  GenHashMapCore(const GenHashMapCore&) = delete;
  GenHashMapCore& operator=(const GenHashMapCore&) = delete;

  void mRewind() {
    mReleaseWalkKey();
    mIter.mMap = this;
    mIter.mState = Iter::NOT_STARTED;
    mIter.mKeyMode = 0;
    mIter.mBucketIdx = -1;
    mIter.mAdvanced = 0;
    mIter.mCur = nullptr;
  }

  // A walk over the entries whose key equals the given one.
  void mRewindKey(K key) {
    typename Keys::Stored copy{};
    bool usable = mBuckets != nullptr && Keys::valid(key) && Keys::keep(copy, key);
    mReleaseWalkKey();
    mIter.mMap = this;
    mIter.mKeyMode = 1;
    mIter.mKey = copy;
    mIter.mAdvanced = 0;
    mIter.mCur = nullptr;
    mIter.mBucketIdx = usable ? int32_t(mIndexOf(key)) : 0;
    mIter.mState = usable ? Iter::NOT_STARTED : Iter::FINISHED;
  }

  // Chain statistics into genErrText; returns the text's length.
  int mStat() const {
    uint32_t zero = 0, total = 0, used = 0, longest = 0;
    uint32_t byLength[5] = {0, 0, 0, 0, 0};  // 1-4, 5-8, 9-12, 13-16, 17 and more
    for (uint32_t i = 0; mBuckets != nullptr && i < mBucketNum; ++i) {
      uint32_t len = 0;
      for (Node* n = mBuckets[i]; n != nullptr; n = n->mNext) ++len;
      if (len == 0) {
        ++zero;
        continue;
      }
      ++used;
      total += len;
      if (len > longest) longest = len;
      ++byLength[len >= 17 ? 4 : (len - 1) / 4];
    }
    uint32_t mean = used == 0 ? 0 : total / used;
    genErrSet("bkt%d Hold:%d zero:%d mean:%d max:%d <5:%d <9:%d <13:%d <17:%d >=17:%d", int(mBucketNum),
              int(mHoldNum), int(zero), int(mean), int(longest), int(byLength[0]), int(byLength[1]),
              int(byLength[2]), int(byLength[3]), int(byLength[4]));
    return int(strlen(genErrText));
  }

 protected:
  // A bucket function of the creator's own that answers out of range is
  // folded back into the array instead of indexing past it.
  uint32_t mIndexOf(K key) const {
    uint32_t idx = Keys::bucket(mHashFn, key, mBucketNum);
    return idx < mBucketNum ? idx : idx % mBucketNum;
  }

  Node* mFindNode(K key) const {
    if (mBuckets == nullptr || !Keys::valid(key)) return nullptr;
    for (Node* n = mBuckets[mIndexOf(key)]; n != nullptr; n = n->mNext)
      if (Keys::equal(n->mKey, key)) return n;
    return nullptr;
  }

  // Grows when due, then links a new node at the head of the key's chain;
  // fill stores the value into the new node's slot.
  template <typename Fill>
  int mAdd(K key, int unique, Fill fill) {
    if (mBuckets == nullptr || !Keys::valid(key)) return 0;
    if (mHoldNum + 1 > mBucketNum * mLoadFactor) mRehash();
    uint32_t idx = mIndexOf(key);
    if (unique) {
      for (Node* n = mBuckets[idx]; n != nullptr; n = n->mNext)
        if (Keys::equal(n->mKey, key)) return 0;
    }
    Node* node = new (std::nothrow) Node;
    if (node == nullptr) return 0;
    if (!Keys::keep(node->mKey, key)) {
      delete node;
      return 0;
    }
    fill(&node->mVal);
    node->mNext = mBuckets[idx];
    mBuckets[idx] = node;
    ++mHoldNum;
    return 1;
  }

  // Links out the first node of the key's chain with an equal key that
  // passes match, tells the walk and counts it out.  The caller frees it.
  template <typename Match>
  Node* mUnlinkFirst(K key, Match match) {
    if (mBuckets == nullptr || !Keys::valid(key)) return nullptr;
    uint32_t idx = mIndexOf(key);
    Node* prev = nullptr;
    for (Node* n = mBuckets[idx]; n != nullptr; prev = n, n = n->mNext) {
      if (!Keys::equal(n->mKey, key) || !match(n)) continue;
      (prev == nullptr ? mBuckets[idx] : prev->mNext) = n->mNext;
      mIter.mOnRemove(n);
      --mHoldNum;
      return n;
    }
    return nullptr;
  }

  // Takes every node off the map first and then hands each one to release,
  // which frees it: what runs on the values there (destructors of owned
  // objects) sees an empty map.
  template <typename Release>
  void mReleaseAll(Release release) {
    Node* n = mDetachAll();
    while (n != nullptr) {
      Node* next = n->mNext;
      release(n);
      n = next;
    }
  }

  static void mDeleteNode(Node* n) {
    Keys::release(n->mKey);
    delete n;
  }

  Node* mStepWalk() {
    if (mIter.mNext(0) == 0) return nullptr;
    return mIter.mCur;
  }

 private:
  Node* mDetachAll() {
    Node* all = nullptr;
    for (uint32_t i = 0; mBuckets != nullptr && i < mBucketNum; ++i) {
      while (Node* n = mBuckets[i]) {
        mBuckets[i] = n->mNext;
        n->mNext = all;
        all = n;
      }
    }
    mHoldNum = 0;
    if (mIter.mState == Iter::WALKING) mIter.mFinish();
    return all;
  }

  int mBuildChains() {
    Node** chains = new (std::nothrow) Node*[mBucketNum]();
    if (chains == nullptr) return 0;
    mBuckets = chains;
    mRewind();
    return 1;
  }

  void mRehash() {
    uint32_t oldNum = mBucketNum;
    Node** old = mBuckets;
    if (oldNum + mGrowNum < oldNum) return;  // the chain count would wrap
    mBucketNum = oldNum + mGrowNum;
    if (!mBuildChains()) {
      mBucketNum = oldNum;
      return;
    }
    genhash::relink(old, oldNum, mBuckets, [this](Node* n) { return mIndexOf(Keys::view(n->mKey)); });
    delete[] old;
  }

  void mReleaseWalkKey() {
    if (mIter.mKeyMode == 1) Keys::release(mIter.mKey);
    mIter.mKey = typename Keys::Stored{};
  }
};
