// Prefix tree over the characters of an alphabet that its creator gives:
// one element under each text key, exact and longest-prefix lookup, and a
// depth-first walk (children before parents, siblings in alphabet order)
// over the whole tree or below one key.
//
// The walk keeps its path in a fixed stack of maximum-depth frames, one per
// key character plus the start node, so keys of more than maximum depth - 1
// characters are refused at insertion.  Removal only takes a key's value;
// nodes live until the trie goes, so a walk survives inserts and removals.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gen/GenElem.h"
#include "gen/GenErr.h"

template <typename T>
struct GenTrieNode {
  int mHasValue;
  char* mKey;                  // path from the root; empty for the root
  T* mValue;                   // own block while mHasValue, else null
  GenTrieNode** mChild;        // alphabet length + 1 slots
};

template <typename T, typename Elem = GenElemOps<T>>
class GenTrie {
  static_assert(genElemStorable<T>, "trie values are stored as byte copies");

 public:
  using Node = GenTrieNode<T>;
  struct Frame {
    Node* mNode;
    int mNextChild;
  };

  char* mName = nullptr;
  char* mAlphabet = nullptr;
  int mAlphabetLen = 0;
  int mMaxDepth = 0;
  uint32_t mValueNum = 0;
  uint32_t mPlainNum = 0;
  Node* mRoot = nullptr;
  Frame** mStack = nullptr;
  int mTop = -1;

  // A null alphabet is taken as an empty one (every key is refused), and a
  // maximum depth below 1 as 1, so that a walk always has its start frame.
  GenTrie(const char* name, const char* alphabet, int maxDepth);
  ~GenTrie();
  GenTrie(const GenTrie&) = delete;
  GenTrie& operator=(const GenTrie&) = delete;

  int mCharIndex(char c) const;
  int mInsert(const char* key, const T* value);
  int mFind(const char* key, Node** node);
  int mFindLongest(const char* text, Node** node);
  int mRemove(const char* key);
  void mRewind();
  int mRewindKey(const char* key);
  int mNext(Node** node);

 private:
  Node* makeNode(const char* key, size_t len);
  void freeNode(Node* node);
  void startAt(Node* node);
  Node* postOrderNext();
  // Child of `node` for character c; -1 in *idx when c is not in the alphabet.
  Node* childFor(Node* node, char c, int* idx) const;
};

template <typename T, typename Elem>
GenTrie<T, Elem>::GenTrie(const char* name, const char* alphabet, int maxDepth) {
  mName = strdup(name ? name : "");
  mAlphabet = strdup(alphabet ? alphabet : "");
  mAlphabetLen = mAlphabet ? int(strlen(mAlphabet)) : 0;
  mMaxDepth = maxDepth < 1 ? 1 : maxDepth;
  mRoot = makeNode("", 0);
  if (mRoot) mPlainNum = 1;
  mStack = static_cast<Frame**>(std::calloc(size_t(mMaxDepth), sizeof(Frame*)));
  for (int i = 0; mStack && i < mMaxDepth; ++i) {
    mStack[i] = static_cast<Frame*>(std::calloc(1, sizeof(Frame)));
    if (mStack[i] == nullptr) mMaxDepth = i;  // a shorter stack refuses longer keys
  }
  if (mStack == nullptr) mMaxDepth = 0;
}

template <typename T, typename Elem>
GenTrie<T, Elem>::~GenTrie() {
  std::free(mName);
  mName = nullptr;
  if (mRoot && mMaxDepth > 0) {
    startAt(mRoot);
    // Post-order: a node comes out after its children, already unlinked
    // from its parent, so each one is freed exactly once.
    while (Node* node = postOrderNext()) {
      if (mTop >= 0) {
        Frame* parent = mStack[mTop];
        parent->mNode->mChild[parent->mNextChild - 1] = nullptr;
      }
      if (node->mHasValue)
        --mValueNum;
      else
        --mPlainNum;
      freeNode(node);
    }
  }
  for (int i = 0; mStack && i < mMaxDepth; ++i) std::free(mStack[i]);
  std::free(mStack);
  std::free(mAlphabet);
}

template <typename T, typename Elem>
typename GenTrie<T, Elem>::Node* GenTrie<T, Elem>::makeNode(const char* key, size_t len) {
  Node* node = static_cast<Node*>(std::calloc(1, sizeof(Node)));
  if (node == nullptr) return nullptr;
  node->mKey = static_cast<char*>(std::malloc(len + 1));
  node->mChild = static_cast<Node**>(std::calloc(size_t(mAlphabetLen) + 1, sizeof(Node*)));
  if (node->mKey == nullptr || node->mChild == nullptr) {
    freeNode(node);
    return nullptr;
  }
  memcpy(node->mKey, key, len);
  node->mKey[len] = '\0';
  return node;
}

template <typename T, typename Elem>
void GenTrie<T, Elem>::freeNode(Node* node) {
  if (node->mValue) {
    Elem::destroy(node->mValue);
    std::free(node->mValue);
  }
  std::free(node->mKey);
  std::free(node->mChild);
  std::free(node);
}

template <typename T, typename Elem>
int GenTrie<T, Elem>::mCharIndex(char c) const {
  const char* at = (c == '\0' || mAlphabet == nullptr) ? nullptr : strchr(mAlphabet, c);
  return at ? int(at - mAlphabet) : -1;
}

template <typename T, typename Elem>
typename GenTrie<T, Elem>::Node* GenTrie<T, Elem>::childFor(Node* node, char c, int* idx) const {
  *idx = mCharIndex(c);
  return *idx < 0 ? nullptr : node->mChild[*idx];
}

template <typename T, typename Elem>
int GenTrie<T, Elem>::mFind(const char* key, Node** node) {
  if (node) *node = nullptr;
  if (key == nullptr || key[0] == '\0' || node == nullptr || mRoot == nullptr) return 0;
  Node* at = mRoot;
  for (const char* c = key; *c && at; ++c) {
    int idx;
    at = childFor(at, *c, &idx);
    if (idx < 0) {
      genErrSet("index ERROR [%s]\n", key);
      return 0;
    }
  }
  if (at == nullptr || !at->mHasValue) return 0;
  *node = at;
  return 1;
}

template <typename T, typename Elem>
int GenTrie<T, Elem>::mInsert(const char* key, const T* value) {
  genErrText[0] = '\0';
  if (key == nullptr || key[0] == '\0' || value == nullptr || mRoot == nullptr) return 0;
  size_t len = strlen(key);
  if (len + 1 > size_t(mMaxDepth)) {
    genErrSet("Too long key [%s] len(%d) max(%d)\n", key, int(len), mMaxDepth - 1);
    return 0;
  }
  Node* found;
  if (mFind(key, &found)) {
    genErrSet("Duplicate OBJ Insert [%s]\n", key);
    return 0;
  }
  Node* at = mRoot;
  for (size_t i = 0; i < len; ++i) {
    int idx;
    Node* child = childFor(at, key[i], &idx);
    if (idx < 0) {
      genErrSet("index ERROR [%s]\n", key);
      return 0;
    }
    if (child == nullptr) {
      child = makeNode(key, i + 1);
      if (child == nullptr) {
        genErrSet("Duplicate OBJ Insert [%s] Memory Error\n", key);
        return 0;
      }
      at->mChild[idx] = child;
      ++mPlainNum;
    }
    at = child;
  }
  if (at->mHasValue) {
    genErrSet("Duplicate OBJ Insert [%s] Memory Error\n", key);
    return 0;
  }
  at->mValue = static_cast<T*>(std::malloc(sizeof(T)));
  if (at->mValue == nullptr) {
    genErrSet("Duplicate OBJ Insert [%s] Memory Error\n", key);
    return 0;
  }
  Elem::construct(at->mValue);
  memcpy(static_cast<void*>(at->mValue), value, sizeof(T));
  at->mHasValue = 1;
  --mPlainNum;
  ++mValueNum;
  return 1;
}

template <typename T, typename Elem>
int GenTrie<T, Elem>::mFindLongest(const char* text, Node** node) {
  if (node) *node = nullptr;
  if (text == nullptr || text[0] == '\0' || node == nullptr || mRoot == nullptr) return 0;
  Node* at = mRoot;
  Node* best = nullptr;
  for (const char* c = text; *c; ++c) {
    int idx;
    at = childFor(at, *c, &idx);
    if (idx < 0) {
      genErrSet("index ERROR [%s]\n", text);
      break;
    }
    if (at == nullptr) break;
    if (at->mHasValue) best = at;
  }
  *node = best;
  return best ? 1 : 0;
}

template <typename T, typename Elem>
int GenTrie<T, Elem>::mRemove(const char* key) {
  Node* node;
  if (!mFind(key, &node)) return 0;
  Elem::destroy(node->mValue);
  std::free(node->mValue);
  node->mValue = nullptr;
  node->mHasValue = 0;
  --mValueNum;
  ++mPlainNum;
  return 1;
}

template <typename T, typename Elem>
void GenTrie<T, Elem>::startAt(Node* node) {
  for (int i = 0; i < mMaxDepth; ++i) *mStack[i] = Frame{nullptr, 0};
  if (node == nullptr || mMaxDepth < 1) {
    mTop = -1;
    return;
  }
  *mStack[0] = Frame{node, 0};
  mTop = 0;
}

template <typename T, typename Elem>
void GenTrie<T, Elem>::mRewind() {
  startAt(mRoot);
}

template <typename T, typename Elem>
int GenTrie<T, Elem>::mRewindKey(const char* key) {
  Node* node;
  int found = mFind(key, &node);
  startAt(found ? node : nullptr);
  return found;
}

// One step of the post-order walk: the next node whose children have all
// come out, unlinked from its parent's frame; null when the walk is done.
template <typename T, typename Elem>
typename GenTrie<T, Elem>::Node* GenTrie<T, Elem>::postOrderNext() {
  while (mTop >= 0) {
    Frame* top = mStack[mTop];
    int i = top->mNextChild;
    while (i < mAlphabetLen && top->mNode->mChild[i] == nullptr) ++i;
    top->mNextChild = i;
    // Insertion refuses keys deeper than the stack, so a child always has
    // a frame; the bound keeps a damaged tree from writing past it.
    if (i < mAlphabetLen && mTop + 1 < mMaxDepth) {
      ++mTop;
      *mStack[mTop] = Frame{top->mNode->mChild[i], 0};
      continue;
    }
    Node* done = top->mNode;
    *top = Frame{nullptr, 0};
    --mTop;
    if (mTop >= 0) ++mStack[mTop]->mNextChild;
    return done;
  }
  return nullptr;
}

template <typename T, typename Elem>
int GenTrie<T, Elem>::mNext(Node** node) {
  if (node == nullptr) return 0;
  while (Node* at = postOrderNext()) {
    if (at->mHasValue) {
      *node = at;
      return 1;
    }
  }
  return 0;
}

extern template class GenTrie<uint32_t>;
