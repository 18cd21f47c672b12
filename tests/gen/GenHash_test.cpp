/*
 * Pins the bucket functions, the Jenkins hash behind one of them and two integer comparators to
 * fixed results. The bucket functions share one call shape (key, length, count), so the tests can
 * loop over them through GenBucketFn. A changed number here means that existing keys would land in
 * other buckets.
 */
#include "gen/GenHash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct BucketCase {
  const char* name;
  GenBucketFn fn;
  uint32_t abc1000;
};

}  // namespace

TEST(GenBucket, WorkedNumbersForAbc) {
  const BucketCase cases[] = {{"genHashStr", genHashStr, 463},   {"genHashBytes", genHashBytes, 291},
                              {"genBktStr", genBktStr, 463},     {"genBktBytes", genBktBytes, 291},
                              {"genBktJenkins", genBktJenkins, 234}, {"genBktMd5", genBktMd5, 112},
                              {"genBktSha1", genBktSha1, 233}};
  for (const BucketCase& c : cases) EXPECT_EQ(c.abc1000, c.fn("abc", 3, 1000)) << c.name;
}

TEST(GenBucket, EmptyKey) {
  EXPECT_EQ(0u, genHashStr("", 0, 1000));
  EXPECT_EQ(0u, genHashBytes("", 0, 1000));
  EXPECT_EQ(44u, genBktJenkins("", 0, 131));
  // A null key is allowed with length 0, and the bucket is the seeded hash modulo the count.
  EXPECT_EQ(genHashJenkins(nullptr, 0, GEN_JENKINS_INITVAL) % 131, genBktJenkins(nullptr, 0, 131));
}

TEST(GenBucket, ZeroBytesInsideTheKeyCount) {
  // A hash that stopped at the zero byte would return 97 here, as for "a" alone.
  EXPECT_EQ(452u, genHashStr("a\0b", 3, 1000));
  EXPECT_EQ(97u, genHashStr("a", 1, 1000));
  EXPECT_NE(genHashBytes("a\0b", 3, 1000), genHashBytes("a", 1, 1000));
  EXPECT_NE(genBktJenkins("a\0b", 3, 1000), genBktJenkins("a", 1, 1000));
}

TEST(GenBucket, ReadsExactlyKeyLenBytes) {
  // The bytes behind keyLen must not change the bucket.
  EXPECT_EQ(genBktMd5("abcX", 3, 977), genBktMd5("abcY", 3, 977));
  EXPECT_EQ(genBktJenkins("abcdefghijklmX", 13, 977), genBktJenkins("abcdefghijklmY", 13, 977));
}

TEST(GenBucket, ResultStaysBelowTheCount) {
  std::string key;
  // The key grows after the checks, so its size equals len in each pass.
  for (uint32_t len = 0; len < 40; ++len, key.push_back(char(0x80 + len))) {
    for (GenBucketFn fn : {genBktStr, genBktBytes, genBktJenkins, genBktMd5, genBktSha1}) {
      for (uint32_t count : {1u, 7u, 128u, 255u, 4294967295u}) EXPECT_LT(fn(key.data(), len, count), count);
    }
  }
}

TEST(GenBucket, CountZeroIsHarmless) {
  // A plain modulo by 0 would be undefined, so the expected bucket is 0.
  for (GenBucketFn fn : {genBktStr, genBktBytes, genBktJenkins, genBktMd5, genBktSha1})
    EXPECT_EQ(0u, fn("abc", 3, 0));
}

TEST(GenHashJenkins, FullBlocksAndTailAreLittleEndianAssembled) {
  // 13 bytes: one 12-byte round and a 1-byte tail; 11 bytes: tail only.
  unsigned char k13[13], k11[11];
  // Distinct bytes expose a wrong order: 1, 2, 3, 4 read little-endian give 0x04030201.
  for (int i = 0; i < 13; ++i) k13[i] = static_cast<unsigned char>(i + 1);
  for (int i = 0; i < 11; ++i) k11[i] = static_cast<unsigned char>(i + 1);
  EXPECT_EQ(2265918507u, genHashJenkins(k13, 13, GEN_JENKINS_INITVAL));
  EXPECT_EQ(2514377161u, genHashJenkins(k11, 11, 0));
}

TEST(GenCompare, IntEqualAndUIntLess) {
  // Compared as signed, c would be -1 and sort before 5.
  uint32_t a = 5, b = 5, c = 0xffffffffu;
  EXPECT_EQ(1, genIntEqual(&a, &b));
  EXPECT_EQ(0, genIntEqual(&a, &c));
  EXPECT_EQ(1, genUIntLess(&a, &c));  // unsigned: 5 < 0xffffffff
  EXPECT_EQ(0, genUIntLess(&c, &a));
  EXPECT_EQ(0, genUIntLess(&a, &b));
}
