// Descriptor sets of the select loop and the walk over their set bits.
//
// A set has room for the large width (20480 descriptors) and remembers how
// many of its words are written, so a loop with low descriptors copies,
// clears and scans only the words it uses, and a set handed to select never
// depends on FD_SETSIZE: the glibc macros are not used on it.
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <cstring>

// The default width of the loop's sets, and the width of the large-set mode
// (SkWorld::sSetMaxFd) and of the poll and epoll back ends.
constexpr int SK_FD_SET_SMALL = 1024;
constexpr int SK_FD_SET_LARGE = 20480;
constexpr int SK_FD_WORD_BITS = int(8 * sizeof(__fd_mask));
constexpr int SK_FD_SET_WORDS = SK_FD_SET_LARGE / SK_FD_WORD_BITS;

struct SkFdSet {
  __fd_mask mBits[SK_FD_SET_WORDS];  // first: select reads the bits from here
  int mWords;                        // words written; the words behind count as zero
};

// The active width: a descriptor at or above it is never put in a set.
extern int skFdSetWidth;

// Whether fd can be watched by the loop at all.
inline bool skFdInWidth(int fd) { return fd >= 0 && fd < skFdSetWidth; }

inline void skFdZero(SkFdSet* set) { set->mWords = 0; }

// Makes the first `words` words of the set valid (new ones zero).
inline void skFdExtend(SkFdSet* set, int words) {
  if (words > SK_FD_SET_WORDS) words = SK_FD_SET_WORDS;
  if (words <= set->mWords) return;
  std::memset(set->mBits + set->mWords, 0, size_t(words - set->mWords) * sizeof(__fd_mask));
  set->mWords = words;
}

// Makes bits 0 .. fdCount - 1 valid, as select reads and writes them.
inline void skFdCover(SkFdSet* set, int fdCount) {
  skFdExtend(set, (fdCount + SK_FD_WORD_BITS - 1) / SK_FD_WORD_BITS);
}

inline __fd_mask skFdBit(int fd) { return __fd_mask(1UL << (fd % SK_FD_WORD_BITS)); }

// fd must be within the large width.
inline void skFdAdd(SkFdSet* set, int fd) {
  skFdExtend(set, fd / SK_FD_WORD_BITS + 1);
  set->mBits[fd / SK_FD_WORD_BITS] |= skFdBit(fd);
}

inline void skFdDel(SkFdSet* set, int fd) {
  if (fd >= 0 && fd / SK_FD_WORD_BITS < set->mWords) set->mBits[fd / SK_FD_WORD_BITS] &= __fd_mask(~skFdBit(fd));
}

inline bool skFdHas(const SkFdSet* set, int fd) {
  return fd >= 0 && fd / SK_FD_WORD_BITS < set->mWords && (set->mBits[fd / SK_FD_WORD_BITS] & skFdBit(fd)) != 0;
}

inline void skFdCopy(SkFdSet* dst, const SkFdSet* src) {
  std::memcpy(dst->mBits, src->mBits, size_t(src->mWords) * sizeof(__fd_mask));
  dst->mWords = src->mWords;
}

// dst |= src.
void skFdSetOr(SkFdSet* dst, const SkFdSet* src);

// The bits in the form select takes; bits past mWords must be made valid
// first (skFdCover) for as many descriptors as select is told of.
inline fd_set* skFdSys(SkFdSet* set) { return reinterpret_cast<fd_set*>(set->mBits); }

// Walks the set bits of a descriptor set in ascending order, a machine word
// at a time, so empty stretches of a sparse set cost one test per word.  The
// words to walk are fixed when the walk starts.
class SkFdSetIter {
 public:
  SkFdSetIter() = default;
  explicit SkFdSetIter(const SkFdSet* set) { mSet(set); }
  // Starts over on a set, before its first bit.
  void mSet(const SkFdSet* set);
  // The next set descriptor, or -1 once the set is exhausted (and from then on).
  int mNext();
  // Empties the iterator: its next step gives the end mark.
  void mClear() {
    mWordsOf = nullptr;
    mBits = 0;
  }

 private:
  const __fd_mask* mWordsOf = nullptr;
  int mWordCount = 0;
  int mWord = 0;
  __fd_mask mBits = 0;
};

// Empties an iterator: its next step gives the end mark.
void skFdIterClear(SkFdSetIter* iter);
