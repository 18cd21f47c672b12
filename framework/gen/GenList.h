// Singly linked list of 4-byte-class elements (numbers or object pointers).
//
// The plain operations treat an element as a value; the deleting ones
// (mRemoveDelete, mRemoveAt, mDestroy and the destructor) treat a pointer
// element as an object made with new and delete it.  Users walk the nodes
// themselves from mHead through mNext, so the node layout is the interface.
//
// A deleted element may remove itself from this same list in its destructor
// (a connection leaving its entity's list): every deleting operation takes
// the node off the list, leaving the list consistent, before it deletes.
#pragma once

#include <cstdint>
#include <new>

#include "gen/GenElem.h"
#include "gen/GenHolder.h"
#include "gen/GenListChain.h"

template <typename T>
struct GenListNode {
  GenListNode* mNext = nullptr;
  T mVal{};
};

template <typename T>
class GenList {
 public:
  using Node = GenListNode<T>;
  // Nonzero when the new element follows the placed one.
  using Cmp = int (*)(T newElem, T placed);

  Node* mHead;
  Node* mTail;
  int32_t mCount;

  GenList() { mInit(); }
  ~GenList() { mDestroy(); }
  GenList(const GenList&) = delete;
  GenList& operator=(const GenList&) = delete;

  // Resets the header only; for fresh headers (the nodes of a non-empty
  // list would be lost).
  GenList* mInit() {
    genlist::reset(*this);
    return this;
  }

  int mAppend(const T& elem) { return genlist::linkBack(*this, mMakeNode(elem)); }
  int mPrepend(const T& elem) { return genlist::linkFront(*this, mMakeNode(elem)); }

  int mGetAt(T& out, int index) const {
    Node* node = genlist::nodeAt(mHead, index);
    if (node == nullptr) return 0;
    out = node->mVal;
    return 1;
  }

  int mSortInsert(Cmp cmp) {
    if (cmp == nullptr) return 0;
    genlist::sortInsert(mHead, mTail, [cmp](Node* node, Node* placed) { return cmp(node->mVal, placed->mVal); });
    return 1;
  }

  // Unlinks and frees every node holding the element; deletes nothing.
  int mRemove(const T& elem) {
    T victim = elem;  // the argument may live in a node about to be freed
    return mFreeChain(mUnlinkEqual(victim));
  }

  // As mRemove, and deletes the object once the list no longer holds it.
  // Every matching node holds this same object, so it is deleted once.
  int mRemoveDelete(const T& elem) {
    T victim = elem;
    if (!mFreeChain(mUnlinkEqual(victim))) return 0;
    genOwnedDelete(victim);
    return 1;
  }

  int mRemoveAt(int index) {
    Node* node = genlist::unlinkAt(mHead, mTail, mCount, index);
    if (node == nullptr) return 0;
    T victim = node->mVal;
    delete node;
    genOwnedDelete(victim);
    return 1;
  }

  int mPopFront(T& out) {
    Node* node = mTakeHead();
    if (node == nullptr) return 0;
    out = node->mVal;
    delete node;
    return 1;
  }

  void mClear() {
    while (Node* node = mTakeHead()) delete node;
    mCount = 0;
  }

  // Deletes every element; the list re-reads its head after each one, so
  // elements that remove themselves or others leave nothing dangling.
  void mDestroy() {
    while (Node* node = mTakeHead()) {
      T victim = node->mVal;
      delete node;
      genOwnedDelete(victim);
    }
    mCount = 0;
  }

  // The other list (made with new) is emptied into this one and deleted.
  void mAppendList(GenList* other) { genlist::splice(*this, other, true); }
  void mPrependList(GenList* other) { genlist::splice(*this, other, false); }

 private:
  static Node* mMakeNode(const T& elem) {
    Node* node = new (std::nothrow) Node;
    if (node != nullptr) node->mVal = elem;
    return node;
  }

  Node* mUnlinkEqual(const T& elem) {
    return genlist::unlinkAll(mHead, mTail, mCount, [&elem](Node* node) { return node->mVal == elem; });
  }

  static int mFreeChain(Node* chain) {
    int freed = 0;
    while (chain != nullptr) {
      Node* next = chain->mNext;
      delete chain;
      chain = next;
      freed = 1;
    }
    return freed;
  }

  Node* mTakeHead() {
    Node* node = mHead;
    if (node == nullptr) return nullptr;
    mHead = node->mNext;
    if (mHead == nullptr) mTail = nullptr;
    if (--mCount < 0) mCount = 0;
    node->mNext = nullptr;
    return node;
  }
};

// Number and string holders owned through lists of pointers.
extern template class GenList<GenIntHolder*>;
extern template class GenList<GenStrHolder*>;
