#include "sk/SkFdSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> walk(const fd_set* set) {
  std::vector<int> fds;
  SkFdSetIter iter(set);
  for (int fd = iter.mNext(); fd >= 0; fd = iter.mNext()) fds.push_back(fd);
  EXPECT_LT(iter.mNext(), 0);  // stays at the end
  return fds;
}

TEST(SkFdSet, IteratorGivesSetBitsInAscendingOrder) {
  const std::vector<std::vector<int>> cases = {
      {},
      {0},
      {SK_FD_SET_WIDTH - 1},
      {0, 1, 31, 32, 63, 64, 65, 500, SK_FD_SET_WIDTH - 1},
  };
  for (const std::vector<int>& want : cases) {
    fd_set set;
    FD_ZERO(&set);
    for (int fd : want) FD_SET(fd, &set);
    EXPECT_EQ(want, walk(&set));
  }
}

TEST(SkFdSet, ClearedIteratorIsAtItsEnd) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(3, &set);
  SkFdSetIter iter(&set);
  skFdIterClear(&iter);
  EXPECT_LT(iter.mNext(), 0);
  iter.mSet(&set);
  EXPECT_EQ(3, iter.mNext());
}

TEST(SkFdSet, OrMergesWithoutDroppingTheDestinationsBits) {
  fd_set dst, src;
  FD_ZERO(&dst);
  FD_ZERO(&src);
  FD_SET(2, &dst);
  FD_SET(700, &dst);
  FD_SET(3, &src);
  FD_SET(1000, &src);
  skFdSetOr(&dst, &src, sizeof(fd_set));
  EXPECT_EQ((std::vector<int>{2, 3, 700, 1000}), walk(&dst));
  // A byte count that ends inside a word merges only those bytes.
  fd_set part;
  FD_ZERO(&part);
  skFdSetOr(&part, &src, 1);
  EXPECT_EQ((std::vector<int>{3}), walk(&part));
}

}  // namespace
