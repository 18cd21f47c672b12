// Node-chain steps shared by the two list families (their nodes differ only
// in the element they hold; both link through mNext, and both headers are
// mHead, mTail and mCount).
#pragma once

#include <cstdint>

namespace genlist {

template <typename List>
void reset(List& list) {
  list.mHead = list.mTail = nullptr;
  list.mCount = 0;
}

// Links a new node in at the end or the front; 0 when there is no node
// (its allocation failed).
template <typename List, typename Node>
int linkBack(List& list, Node* node) {
  if (node == nullptr) return 0;
  (list.mTail == nullptr ? list.mHead : list.mTail->mNext) = node;
  list.mTail = node;
  ++list.mCount;
  return 1;
}

template <typename List, typename Node>
int linkFront(List& list, Node* node) {
  if (node == nullptr) return 0;
  node->mNext = list.mHead;
  list.mHead = node;
  if (list.mTail == nullptr) list.mTail = node;
  ++list.mCount;
  return 1;
}

// Places one node as one step of the insertion sort: it goes in front of the
// first node that it does not follow (follows(node, placed) == 0).
template <typename Node, typename Follows>
void place(Node*& head, Node*& tail, Node* node, Follows follows) {
  Node* after = nullptr;
  for (Node* walked = head; walked != nullptr && follows(node, walked) != 0; walked = walked->mNext)
    after = walked;
  if (after == nullptr) {
    node->mNext = head;
    head = node;
  } else {
    node->mNext = after->mNext;
    after->mNext = node;
  }
  if (node->mNext == nullptr) tail = node;
}

// Reorders the chain by placing each of its nodes, in their old order, into
// a new chain.  Allocates nothing.
template <typename Node, typename Follows>
void sortInsert(Node*& head, Node*& tail, Follows follows) {
  Node* old = head;
  head = tail = nullptr;
  while (old != nullptr) {
    Node* node = old;
    old = old->mNext;
    place(head, tail, node, follows);
  }
}

// Unlinks every node that matches and returns them as a chain of their own;
// the list stays consistent (head, tail, count) throughout.
template <typename Node, typename Match>
Node* unlinkAll(Node*& head, Node*& tail, int32_t& count, Match match) {
  Node* removed = nullptr;
  Node* removedTail = nullptr;
  Node* kept = nullptr;
  Node* node = head;
  while (node != nullptr) {
    Node* next = node->mNext;
    if (match(node)) {
      (kept == nullptr ? head : kept->mNext) = next;
      --count;
      node->mNext = nullptr;
      (removedTail == nullptr ? removed : removedTail->mNext) = node;
      removedTail = node;
    } else {
      kept = node;
    }
    node = next;
  }
  tail = kept;
  if (head == nullptr) tail = nullptr;
  return removed;
}

// Unlinks the first matching node (or nullptr when none matches).
template <typename Node, typename Match>
Node* unlinkFirst(Node*& head, Node*& tail, int32_t& count, Match match) {
  Node* prev = nullptr;
  for (Node* node = head; node != nullptr; prev = node, node = node->mNext) {
    if (!match(node)) continue;
    (prev == nullptr ? head : prev->mNext) = node->mNext;
    if (tail == node) tail = prev;
    --count;
    node->mNext = nullptr;
    return node;
  }
  return nullptr;
}

// Unlinks the node at a 0-based index (nullptr when there is none).
template <typename Node>
Node* unlinkAt(Node*& head, Node*& tail, int32_t& count, int index) {
  if (index < 0) return nullptr;
  int left = index;
  return unlinkFirst(head, tail, count, [&left](Node*) { return left-- == 0; });
}

template <typename Node>
Node* nodeAt(Node* head, int index) {
  if (index < 0) return nullptr;
  Node* node = head;
  while (node != nullptr && index-- > 0) node = node->mNext;
  return node;
}

// Moves the other chain behind (append) or in front of this one and leaves
// the other header empty.
template <typename List>
void spliceChain(List& self, List& other, bool append) {
  if (other.mCount == 0) return;
  if (append) {
    (self.mTail == nullptr ? self.mHead : self.mTail->mNext) = other.mHead;
    self.mTail = other.mTail;
  } else {
    other.mTail->mNext = self.mHead;
    if (self.mTail == nullptr) self.mTail = other.mTail;
    self.mHead = other.mHead;
  }
  self.mCount += other.mCount;
  reset(other);
}

// Empties the other list (made with new) into this one and deletes it.
// Splicing a list into itself would make a cycle and delete the list, so
// it does nothing.
template <typename List>
void splice(List& self, List* other, bool append) {
  if (other == nullptr || other == &self) return;
  spliceChain(self, *other, append);
  delete other;
}

}  // namespace genlist
