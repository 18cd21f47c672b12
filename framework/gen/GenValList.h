// Singly linked list that keeps element objects inside its nodes.
//
// Elements are transferred, not copied: adding copies the caller's element
// byte for byte without a copy constructor, and the caller must not destroy
// its own object afterwards.  Removing, clearing and destroying the list run
// the element's destructor on the node's copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "gen/GenHolder.h"
#include "gen/GenListChain.h"

template <typename T>
struct GenValListNode {
  GenValListNode* mNext = nullptr;
  T mVal;
  GenValListNode() : mVal() { memset(static_cast<void*>(&mVal), 0, sizeof(T)); }
  GenValListNode(const GenValListNode&) = delete;
  GenValListNode& operator=(const GenValListNode&) = delete;
};

template <typename T>
class GenValList {
 public:
  using Node = GenValListNode<T>;
  using Cmp = int (*)(const T* newElem, const T* placed);
  using Pred = int (*)(const T* elem, uintptr_t arg);

  Node* mHead;
  Node* mTail;
  int32_t mCount;

  GenValList() { mInit(); }
  ~GenValList() { mClear(); }
  GenValList(const GenValList&) = delete;
  GenValList& operator=(const GenValList&) = delete;

  GenValList* mInit() {
    genlist::reset(*this);
    return this;
  }

  int mAppend(const T* elem) { return genlist::linkBack(*this, mMakeNode(elem)); }
  int mPrepend(const T* elem) { return genlist::linkFront(*this, mMakeNode(elem)); }

  int mAddSorted(const T* elem, Cmp cmp) {
    if (cmp == nullptr) return 0;
    Node* node = mMakeNode(elem);
    if (node == nullptr) return 0;
    genlist::place(mHead, mTail, node, [cmp](Node* n, Node* placed) { return cmp(&n->mVal, &placed->mVal); });
    ++mCount;
    return 1;
  }

  // Gives the address of the element, which stays in the list.
  int mGetAt(T*& out, int index) {
    Node* node = genlist::nodeAt(mHead, index);
    if (node == nullptr) return 0;
    out = &node->mVal;
    return 1;
  }

  int mSortInsert(Cmp cmp) {
    if (cmp == nullptr) return 0;
    genlist::sortInsert(mHead, mTail, [cmp](Node* n, Node* placed) { return cmp(&n->mVal, &placed->mVal); });
    return 1;
  }

  int mRemoveFirst(uintptr_t arg, Pred pred) {
    if (pred == nullptr) return 0;
    Node* node = genlist::unlinkFirst(mHead, mTail, mCount, [&](Node* n) { return pred(&n->mVal, arg) != 0; });
    if (node == nullptr) return 0;
    delete node;
    return 1;
  }

  int mRemoveAll(uintptr_t arg, Pred pred) {
    if (pred == nullptr) return 0;
    Node* chain = genlist::unlinkAll(mHead, mTail, mCount, [&](Node* n) { return pred(&n->mVal, arg) != 0; });
    if (chain == nullptr) return 0;
    while (chain != nullptr) {
      Node* next = chain->mNext;
      delete chain;
      chain = next;
    }
    return 1;
  }

  // Hands the first element over to the caller's storage: what it owns (the
  // string holder's text) goes with it, so the node's copy is emptied, not
  // destroyed, and nothing is released twice.
  int mPopFront(T* out) {
    if (out == nullptr || mHead == nullptr) return 0;
    Node* node = mHead;
    mHead = node->mNext;
    if (mHead == nullptr) mTail = nullptr;
    if (--mCount < 0) mCount = 0;
    memcpy(static_cast<void*>(out), static_cast<const void*>(&node->mVal), sizeof(T));
    memset(static_cast<void*>(&node->mVal), 0, sizeof(T));
    delete node;
    return 1;
  }

  void mClear() {
    while (Node* node = mHead) {
      mHead = node->mNext;
      if (mHead == nullptr) mTail = nullptr;
      --mCount;
      delete node;
    }
    mHead = mTail = nullptr;
    mCount = 0;
  }

  void mAppendList(GenValList* other) { genlist::splice(*this, other, true); }
  void mPrependList(GenValList* other) { genlist::splice(*this, other, false); }

 private:
  static Node* mMakeNode(const T* elem) {
    if (elem == nullptr) return nullptr;
    Node* node = new (std::nothrow) Node;
    if (node == nullptr) return nullptr;
    memcpy(static_cast<void*>(&node->mVal), static_cast<const void*>(elem), sizeof(T));
    return node;
  }
};

extern template class GenValList<GenIntHolder>;
extern template class GenValList<GenUIntHolder>;
extern template class GenValList<GenStrHolder>;
