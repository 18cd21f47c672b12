// Chained hash map of one word per entry: a number, or a pointer to an
// object that the map may own.  Keys are 4-byte words (K a 4-byte integral
// type) or texts (K = const char*, of which the map keeps its own copy).
// Entries with equal keys may coexist unless an insert asks to be unique.
//
// Plain operations treat the value as a word.  mRemoveDelete, mDestroy and
// the destructor also delete the object of a non-null pointer value; they
// take the entry out of the map first, so an object whose destructor
// removes its own entry (a session leaving the session map) finds the map
// consistent.
//
// Constructed with 0 for an argument, a map takes 128 chains, load factor
// 4, growth by 127 chains, and genBktBytes up to 255 chains or
// genBktJenkins from 256 on (chosen once, at construction).
#pragma once

#include <cstdint>

#include "gen/GenElem.h"
#include "gen/GenHashMapCore.h"
#include "gen/GenHolder.h"

template <typename K, typename V>
class GenHashMap : public GenHashMapCore<K, V> {
  using Core = GenHashMapCore<K, V>;
  using Keys = typename Core::Keys;
  using Node = typename Core::Node;

 public:
  // Returns exactly 1 for a match.
  using Cmp = int (*)(const V* given, const V* stored);

  explicit GenHashMap(uint32_t bucketNum = 0, uint32_t loadFactor = 0, uint32_t growNum = 0,
                      GenBucketFn hashFn = nullptr)
      : Core(bucketNum, loadFactor, growNum, hashFn) {}
  ~GenHashMap() { mDestroy(); }

  // 0 when unique is set and an entry with an equal key exists (a growth
  // that was due has happened all the same).
  int mInsert(K key, const V* val, int unique) {
    if (val == nullptr) return 0;
    return this->mAdd(key, unique, [val](V* slot) { *slot = *val; });
  }

  // The newest entry of the key; out is untouched when there is none.
  int mFind(K key, V& out) const {
    Node* n = this->mFindNode(key);
    if (n == nullptr) return 0;
    out = n->mVal;
    return 1;
  }

  // Next entry of the walk; a text key handed out is the map's own copy.
  int mNext(K* keyOut, V& out) {
    Node* n = this->mStepWalk();
    if (n == nullptr) return 0;
    if (keyOut != nullptr) *keyOut = Keys::view(n->mKey);
    out = n->mVal;
    return 1;
  }

  // Removes the first entry of the key that also matches the value when
  // valMatch is set (through cmp, or word equality without one).
  int mRemove(K key, const V* val = nullptr, int valMatch = 0, Cmp cmp = nullptr) {
    Node* n = mUnlinkMatch(key, val, valMatch, cmp);
    if (n == nullptr) return 0;
    Core::mDeleteNode(n);
    return 1;
  }

  int mRemoveDelete(K key, const V* val = nullptr, int valMatch = 0, Cmp cmp = nullptr) {
    Node* n = mUnlinkMatch(key, val, valMatch, cmp);
    if (n == nullptr) return 0;
    V owned = n->mVal;
    Core::mDeleteNode(n);
    genOwnedDelete(owned);
    return 1;
  }

  // Frees every entry; values are left alone.
  void mClear() { this->mReleaseAll(Core::mDeleteNode); }

  // As mClear, deleting the object of every non-null value.
  void mDestroy() {
    this->mReleaseAll([](Node* n) {
      V owned = n->mVal;
      Core::mDeleteNode(n);
      genOwnedDelete(owned);
    });
  }

 private:
  Node* mUnlinkMatch(K key, const V* val, int valMatch, Cmp cmp) {
    if (valMatch && val == nullptr) return nullptr;
    return this->mUnlinkFirst(key, [&](Node* n) {
      if (!valMatch) return true;
      return cmp != nullptr ? cmp(val, &n->mVal) == 1 : n->mVal == *val;
    });
  }
};

// The container code's own instances: word and text keys, each over
// pointers to number holders and to string holders.
extern template class GenHashMap<uint32_t, GenIntHolder*>;
extern template class GenHashMap<uint32_t, GenStrHolder*>;
extern template class GenHashMap<const char*, GenIntHolder*>;
extern template class GenHashMap<const char*, GenStrHolder*>;
