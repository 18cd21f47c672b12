/*
 * Walks the set bits of a descriptor set lowest first, one loaded word at a time, and merges one
 * set into another after extending the target to the source's written words.
 */
#include "sk/SkFdSet.h"

int skFdSetWidth = SK_FD_SET_SMALL;

void SkFdSetIter::mSet(const SkFdSet* set) {
  mWordsOf = set->mBits;
  mWordCount = set->mWords;
  mWord = -1;
  mBits = 0;
}

int SkFdSetIter::mNext() {
  while (mBits == 0) {
    if (mWordsOf == nullptr || mWord + 1 >= mWordCount) {
      mClear();
      return -1;
    }
    mBits = mWordsOf[++mWord];
  }
  unsigned long bits = static_cast<unsigned long>(mBits);
  int bit = __builtin_ctzl(bits);
  // Drops the lowest set bit: binary 1100 becomes 1000.
  mBits = static_cast<__fd_mask>(bits & (bits - 1));
  return mWord * SK_FD_WORD_BITS + bit;
}

void skFdIterClear(SkFdSetIter* iter) { iter->mClear(); }

void skFdSetOr(SkFdSet* dst, const SkFdSet* src) {
  skFdExtend(dst, src->mWords);
  for (int i = 0; i < src->mWords; ++i) dst->mBits[i] |= src->mBits[i];
}
