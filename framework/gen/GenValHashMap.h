// Chained hash map that keeps the element object inside each entry, copied
// in byte for byte; lookups hand out the address of the stored element,
// valid while the entry exists.  Keys, chains, growth and the walk are
// those of GenHashMap.
#pragma once

#include <cstdint>
#include <cstring>

#include "gen/GenElem.h"
#include "gen/GenErr.h"
#include "gen/GenHashMapCore.h"

template <typename K, typename T>
class GenValHashMap : public GenHashMapCore<K, T> {
  using Core = GenHashMapCore<K, T>;
  using Keys = typename Core::Keys;
  using Node = typename Core::Node;

 public:
  // Given the caller's bytes and the stored element; exactly 1 is a match.
  using Cmp = int (*)(const T* given, const T* stored);

  explicit GenValHashMap(uint32_t bucketNum = 0, uint32_t loadFactor = 0, uint32_t growNum = 0,
                         GenBucketFn hashFn = nullptr)
      : Core(bucketNum, loadFactor, growNum, hashFn) {}
  ~GenValHashMap() { mClear(); }

  // Copies sizeof(T) bytes from elem into a freshly constructed element.
  int mInsert(K key, const T* elem, int unique) {
    if (elem == nullptr) return 0;
    return this->mAdd(key, unique, [elem](T* slot) {
      GenElemOps<T>::construct(slot);
      memcpy(static_cast<void*>(slot), static_cast<const void*>(elem), sizeof(T));
    });
  }

  int mFind(K key, T*& out) const {
    Node* n = this->mFindNode(key);
    if (n == nullptr) return 0;
    out = &n->mVal;
    return 1;
  }

  int mNext(K* keyOut, T*& out) {
    Node* n = this->mStepWalk();
    if (n == nullptr) return 0;
    if (keyOut != nullptr) *keyOut = Keys::view(n->mKey);
    out = &n->mVal;
    return 1;
  }

  // With valMatch set, an entry matches only when cmp says 1 or, without
  // one, when all sizeof(T) bytes equal the caller's.
  int mRemove(K key, const T* elem = nullptr, int valMatch = 0, Cmp cmp = nullptr) {
    Node* n = nullptr;
    if (!valMatch || elem != nullptr) {
      n = this->mUnlinkFirst(key, [&](Node* node) {
        if (!valMatch) return true;
        if (cmp != nullptr) return cmp(elem, &node->mVal) == 1;
        return memcmp(static_cast<const void*>(&node->mVal), static_cast<const void*>(elem), sizeof(T)) == 0;
      });
    }
    if (n == nullptr) {
      genErrSet("%s", "No Data exist for the key");
      return 0;
    }
    mFreeNode(n);
    return 1;
  }

  // Frees every entry, running each element's destructor.
  void mClear() { this->mReleaseAll(mFreeNode); }

 private:
  static void mFreeNode(Node* n) {
    GenElemOps<T>::destroy(&n->mVal);
    Core::mDeleteNode(n);
  }
};

extern template class GenValHashMap<uint32_t, uint32_t>;
extern template class GenValHashMap<uint32_t, GenStr256>;
extern template class GenValHashMap<const char*, uint32_t>;
extern template class GenValHashMap<const char*, GenStr256>;
