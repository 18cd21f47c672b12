// Descriptor sets of the select loop and the walk over their set bits.
#pragma once

#include <sys/select.h>

#include <cstddef>

// The loop's set width: a descriptor at or above it is never put in a set.
constexpr int SK_FD_SET_WIDTH = FD_SETSIZE;

// Walks the set bits of a descriptor set in ascending order, a machine word
// at a time, so empty stretches of a sparse set cost one test per word.
class SkFdSetIter {
 public:
  SkFdSetIter() = default;
  explicit SkFdSetIter(const fd_set* set) { mSet(set); }
  // Starts over on a set, before its first bit.
  void mSet(const fd_set* set);
  // The next set descriptor, or -1 once the set is exhausted (and from then on).
  int mNext();
  // Empties the iterator: its next step gives the end mark.
  void mClear() {
    mWords = nullptr;
    mBits = 0;
  }

 private:
  const __fd_mask* mWords = nullptr;
  int mWord = 0;
  __fd_mask mBits = 0;
};

// Empties an iterator: its next step gives the end mark.
void skFdIterClear(SkFdSetIter* iter);

// dst |= src over the first byteCount bytes.
void skFdSetOr(fd_set* dst, const fd_set* src, size_t byteCount);

// Whether fd can be watched by the loop at all.
inline bool skFdInWidth(int fd) { return fd >= 0 && fd < SK_FD_SET_WIDTH; }
