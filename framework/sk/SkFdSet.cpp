#include "sk/SkFdSet.h"

namespace {

constexpr int SK_FD_WORD_BITS = int(8 * sizeof(__fd_mask));
constexpr int SK_FD_WORDS = SK_FD_SET_WIDTH / SK_FD_WORD_BITS;

}  // namespace

void SkFdSetIter::mSet(const fd_set* set) {
  mWords = __FDS_BITS(set);
  mWord = -1;
  mBits = 0;
}

int SkFdSetIter::mNext() {
  while (mBits == 0) {
    if (mWords == nullptr || mWord + 1 >= SK_FD_WORDS) {
      mClear();
      return -1;
    }
    mBits = mWords[++mWord];
  }
  unsigned long bits = static_cast<unsigned long>(mBits);
  int bit = __builtin_ctzl(bits);
  mBits = static_cast<__fd_mask>(bits & (bits - 1));
  return mWord * SK_FD_WORD_BITS + bit;
}

void skFdIterClear(SkFdSetIter* iter) { iter->mClear(); }

void skFdSetOr(fd_set* dst, const fd_set* src, size_t byteCount) {
  if (byteCount > sizeof(fd_set)) byteCount = sizeof(fd_set);
  unsigned char* d = reinterpret_cast<unsigned char*>(dst);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  size_t words = byteCount / sizeof(__fd_mask);
  __fd_mask* dw = __FDS_BITS(dst);
  const __fd_mask* sw = __FDS_BITS(src);
  for (size_t i = 0; i < words; ++i) dw[i] |= sw[i];
  for (size_t i = words * sizeof(__fd_mask); i < byteCount; ++i) d[i] |= s[i];
}
