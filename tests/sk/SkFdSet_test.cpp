/*
 * Checks a set of file descriptors kept as bits, along with the number of words written so far.
 * The tests add descriptors, then compare what an iterator yields with an expected ascending list,
 * so a lost, stale or doubled bit shows as a differing vector.
 */
#include "sk/SkFdSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> walk(const SkFdSet* set) {
  std::vector<int> fds;
  SkFdSetIter iter(set);
  for (int fd = iter.mNext(); fd >= 0; fd = iter.mNext()) fds.push_back(fd);
  EXPECT_LT(iter.mNext(), 0);  // stays at the end
  return fds;
}

TEST(SkFdSet, IteratorGivesSetBitsInAscendingOrder) {
  // The values sit on both sides of the 32- and 64-bit borders and of the small and large limits,
  // where a wrong shift or word index would show.
  const std::vector<std::vector<int>> cases = {
      {},
      {0},
      {SK_FD_SET_SMALL - 1},
      {SK_FD_SET_LARGE - 1},
      {0, 1, 31, 32, 63, 64, 65, 500, SK_FD_SET_SMALL - 1, SK_FD_SET_SMALL, 5000, SK_FD_SET_LARGE - 1},
  };
  for (const std::vector<int>& want : cases) {
    SkFdSet set;
    skFdZero(&set);
    for (int fd : want) skFdAdd(&set, fd);
    EXPECT_EQ(want, walk(&set));
    for (int fd : want) EXPECT_TRUE(skFdHas(&set, fd));
  }
}

TEST(SkFdSet, WordsPastTheWrittenOnesCountAsEmpty) {
  SkFdSet set;
  std::memset(&set, 0xff, sizeof set);  // what an unset stack set may hold
  skFdZero(&set);
  EXPECT_TRUE(walk(&set).empty());
  EXPECT_FALSE(skFdHas(&set, 3000));
  skFdAdd(&set, 3000);  // the words below it become zero, not stale
  EXPECT_EQ((std::vector<int>{3000}), walk(&set));
  skFdDel(&set, 3000);
  skFdDel(&set, 19000);  // beyond the written words: nothing to clear
  EXPECT_TRUE(walk(&set).empty());
  skFdCover(&set, SK_FD_SET_LARGE);
  EXPECT_EQ(SK_FD_SET_WORDS, set.mWords);
  EXPECT_TRUE(walk(&set).empty());
}

TEST(SkFdSet, ClearedIteratorIsAtItsEnd) {
  SkFdSet set;
  skFdZero(&set);
  skFdAdd(&set, 3);
  SkFdSetIter iter(&set);
  skFdIterClear(&iter);
  EXPECT_LT(iter.mNext(), 0);
  iter.mSet(&set);
  EXPECT_EQ(3, iter.mNext());
}

TEST(SkFdSet, OrAndCopyKeepEveryBit) {
  SkFdSet dst, src, copy;
  skFdZero(&dst);
  skFdZero(&src);
  // The destination is written only as far as 700 and the source up to 15000, so the join has to
  // extend the destination instead of stopping at its old end.
  skFdAdd(&dst, 2);
  skFdAdd(&dst, 700);
  skFdAdd(&src, 3);
  skFdAdd(&src, 1000);
  skFdAdd(&src, 15000);
  skFdSetOr(&dst, &src);
  EXPECT_EQ((std::vector<int>{2, 3, 700, 1000, 15000}), walk(&dst));
  // The copy target was never zeroed, so the copy must bring its own word count.
  skFdCopy(&copy, &src);
  EXPECT_EQ((std::vector<int>{3, 1000, 15000}), walk(&copy));
}

}  // namespace
