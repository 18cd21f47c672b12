// Relinking the chains of a hash table into a new chain array, shared by
// the hash maps and the byte-key hash table (their nodes link through mNext).
#pragma once

#include <cstdint>

namespace genhash {

template <typename Node>
Node* reverse(Node* chain) {
  Node* reversed = nullptr;
  while (chain != nullptr) {
    Node* next = chain->mNext;
    chain->mNext = reversed;
    reversed = chain;
    chain = next;
  }
  return reversed;
}

// Moves every node of the old chains to the head of the new chain that
// indexOf(node) names.  Each old chain is reversed first, so the nodes that
// end up sharing a new chain keep their old order: entries of equal keys
// are found in the same order before and after a growth.
template <typename Node, typename IndexOf>
void relink(Node** from, uint32_t fromNum, Node** to, IndexOf indexOf) {
  for (uint32_t i = 0; i < fromNum; ++i) {
    Node* node = reverse(from[i]);
    while (node != nullptr) {
      Node* next = node->mNext;
      uint32_t idx = indexOf(node);
      node->mNext = to[idx];
      to[idx] = node;
      node = next;
    }
  }
}

}  // namespace genhash
