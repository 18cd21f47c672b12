#include "gen/GenPrime.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(GenPrime, IsPrime) {
  const struct {
    uint32_t n;
    int prime;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {9, 0}, {131, 1}, {65537, 1},
               {4294967291u, 1}, {4294967295u, 0}, {65521u * 65521u, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.prime, genIsPrime(c.n)) << c.n;
}

TEST(GenPrime, NextPrime) {
  const struct {
    uint32_t start, next;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {4, 5}, {128, 131}, {255, 257}, {256, 257}, {4294967200u, 4294967231u}, {4294967280u, 4294967291u}};
  for (const auto& c : cases) EXPECT_EQ(c.next, genNextPrime(c.start)) << c.start;
}

TEST(GenPrime, NextPrimeNearTheTopIsStillPrime) {
  // Where start + window wraps, the search runs to the top of the range.
  const uint32_t wrapStart = 4294967296u - 100000000u;
  uint32_t p = genNextPrime(wrapStart);
  EXPECT_EQ(1, genIsPrime(p));
  EXPECT_GE(p, wrapStart);
  // Above the largest 32-bit prime no prime at or above the start exists.
  for (uint32_t start : {4294967292u, 4294967295u}) EXPECT_EQ(4294967291u, genNextPrime(start));
}
