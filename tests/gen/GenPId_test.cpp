#include "gen/GenPId.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Table = GenPId<uint32_t>;

// Bucket of a 4-byte key: the key modulo the count, so tests decide which
// keys share a bucket.
uint32_t keyMod(const void* key, uint32_t len, uint32_t count) {
  uint32_t k = 0;
  memcpy(&k, key, len < 4 ? len : 4);
  return k % count;
}
uint32_t allInZero(const void*, uint32_t, uint32_t) { return 0; }
// Spreads keys while the table is small, then piles keys 0 and 1 into
// bucket 0 and puts the others in bucket 1.
uint32_t spreadThenPile(const void* key, uint32_t len, uint32_t count) {
  if (count <= 2) return keyMod(key, len, count);
  return keyMod(key, len, count) < 2 ? 0 : 1;
}

struct Calls {
  std::vector<uint32_t*> moved;
  std::vector<uint32_t> rebuiltFrom;
};
Calls calls;
void onMoved(Table*, uint32_t* value, Table::Entry* entry) {
  EXPECT_EQ(&entry->mValue, value);
  calls.moved.push_back(value);
}
void onRebuilt(Table*, uint32_t prevCapacity) { calls.rebuiltFrom.push_back(prevCapacity); }

class GenPIdTest : public ::testing::Test {
 protected:
  void SetUp() override { calls = Calls{}; }

  static uint32_t* put(Table& t, uint32_t key, uint32_t value) {
    return t.mSet(&key, 4, &value, int32_t(key), nullptr);
  }
  static uint32_t get(Table& t, uint32_t key) {
    uint32_t* v = nullptr;
    return t.mFind(&key, 4, &v) ? *v : 0xdeadbeef;
  }
};

}  // namespace

TEST_F(GenPIdTest, DefaultsGiveCapacity524AndRefuseTheStoreBeyondWithoutBucketGrowth) {
  Table t(0, 0, 4, "pid", 0, 1, nullptr, nullptr, keyMod, nullptr, nullptr);
  ASSERT_EQ(1, t.mIsValid);
  EXPECT_EQ(131u, t.mBucketNum);
  EXPECT_EQ(524u, t.mCapacity);
  EXPECT_EQ(genBktJenkins, Table(0, 0, 16, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr).mHashFn);
  EXPECT_EQ(genBktMd5, Table(0, 0, 17, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr).mHashFn);
  for (uint32_t k = 0; k < 524; ++k) ASSERT_NE(nullptr, put(t, k, k + 1)) << k;
  EXPECT_EQ(nullptr, put(t, 524, 1));
  EXPECT_STREQ("should grow (524)(524) but mBCanGrow(0)", genErrText);
  EXPECT_EQ(524u, t.mGetHoldNum());
}

TEST_F(GenPIdTest, FullBucketWithoutAnyGrowthIsRefused) {
  Table t(0, 0, 4, "pid", 0, 0, nullptr, nullptr, keyMod, nullptr, nullptr);
  for (uint32_t k : {0u, 131u, 262u, 393u}) ASSERT_NE(nullptr, put(t, k, k));
  EXPECT_EQ(nullptr, put(t, 524, 1));
  EXPECT_STREQ("should grow Bucket(4)/(524) BEntry(4)(4) but mBCanGrow(0) mBECanGrow(0)", genErrText);
}

TEST_F(GenPIdTest, BucketGrowthKeepsValueAddressesAndRecordsTheLargestBucketInFull) {
  Table t(1000, 4, 4, "pid", 0, 255, nullptr, nullptr, allInZero, nullptr, nullptr);
  uint32_t* first = put(t, 7, 70);
  for (uint32_t k = 100; k < 400; ++k) ASSERT_NE(nullptr, put(t, k, k)) << k;
  uint32_t key = 7;
  uint32_t* found = nullptr;
  ASSERT_EQ(1, t.mFind(&key, &found));
  EXPECT_EQ(first, found);  // growth replaced only the slot array
  EXPECT_EQ(70u, *found);
  // 4 grew by 255 twice: a size that an 8-bit answer would show as 2.
  EXPECT_EQ(514u, t.mGetMaxBEntry());
  EXPECT_EQ(0, t.mLargestIdx);
}

TEST_F(GenPIdTest, RebuildGrowsTo263BucketsMovesEveryEntryAndReportsIt) {
  Table t(0, 0, 4, "pid", -1, 0, nullptr, nullptr, keyMod, onRebuilt, onMoved);
  std::set<uint32_t*> before;
  for (uint32_t k = 0; k < 524; ++k) before.insert(put(t, k, k * 3));
  ASSERT_TRUE(calls.moved.empty());
  ASSERT_NE(nullptr, put(t, 524, 524 * 3));  // held count at the capacity
  EXPECT_EQ(263u, t.mBucketNum);
  EXPECT_EQ(1052u, t.mCapacity);
  EXPECT_EQ(525u, t.mGetHoldNum());
  EXPECT_EQ(std::vector<uint32_t>{524}, calls.rebuiltFrom);
  ASSERT_EQ(524u, calls.moved.size());
  for (uint32_t* v : calls.moved) EXPECT_EQ(0u, before.count(v));
  for (uint32_t k = 0; k <= 524; ++k) {
    Table::Entry* e = nullptr;
    ASSERT_EQ(1, t.mFindEntry(&k, 4, &e)) << k;
    EXPECT_EQ(k * 3, e->mValue);
    EXPECT_EQ(int32_t(k), e->mUserInt);  // user words move along
  }
}

TEST_F(GenPIdTest, RebuildThatPilesKeysIntoOneBucketNeitherNestsNorLosesEntries) {
  // One entry per bucket, two buckets; after the rebuild both old keys
  // hash to bucket 0, which has to take both moved entries.
  Table t(2, 1, 4, "pid", -1, 0, nullptr, nullptr, spreadThenPile, onRebuilt, onMoved);
  put(t, 0, 10);
  put(t, 1, 11);
  ASSERT_NE(nullptr, put(t, 2, 12));
  EXPECT_EQ(5u, t.mBucketNum);
  EXPECT_EQ(std::vector<uint32_t>{2}, calls.rebuiltFrom);
  EXPECT_EQ(3u, t.mGetHoldNum());
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(10 + k, get(t, k));
}

TEST_F(GenPIdTest, StoreThatStillFindsItsBucketFullAfterARebuildFailsAndKeepsTheTable) {
  Table t(0, 0, 4, "pid", -1, 0, nullptr, nullptr, allInZero, nullptr, nullptr);
  for (uint32_t k = 0; k < 4; ++k) put(t, k, k);
  EXPECT_EQ(nullptr, put(t, 4, 4));
  EXPECT_STREQ("Cannot Grow after grow for BEntry(4)/(4) mBECanGrow(0)", genErrText);
  EXPECT_EQ(263u, t.mBucketNum);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(k, get(t, k));
}

TEST_F(GenPIdTest, KeysAreExactByteStringsOfBoundedLength) {
  Table t(0, 0, 4, "pid", 0, 4, nullptr, nullptr, allInZero, nullptr, nullptr);
  uint32_t one = 1, two = 2, three = 3;
  ASSERT_NE(nullptr, t.mSet("abcd", 4, &one, 0, nullptr));
  ASSERT_NE(nullptr, t.mSet("ab", 2, &two, 0, nullptr));
  // A longer key would be cut into "abcd" and mistaken for it.
  EXPECT_EQ(nullptr, t.mSet("abcdE", 5, &three, 0, nullptr));
  EXPECT_STREQ("too long key len(5)/(4)", genErrText);
  uint32_t* v = nullptr;
  EXPECT_EQ(0, t.mFind("abcdE", 5, &v));
  ASSERT_EQ(1, t.mFind("ab", 2, &v));
  EXPECT_EQ(2u, *v);
  ASSERT_EQ(1, t.mFind("abcd", &v));  // the form without a length uses keySize
  EXPECT_EQ(1u, *v);
  EXPECT_EQ(0, t.mFind("abc", 3, &v));
  EXPECT_STREQ("GenPIdBEntry::mFindEntry() Fail", genErrText);

  // A second store of a key adds an entry, found after the first;
  // reserving a key that is there is refused.
  ASSERT_NE(nullptr, t.mSet("ab", 2, &three, 0, nullptr));
  ASSERT_EQ(1, t.mFind("ab", 2, &v));
  EXPECT_EQ(2u, *v);
  EXPECT_EQ(nullptr, t.mPreSet("ab", 2, 0, nullptr));
  EXPECT_STREQ("same key already registered", genErrText);
  EXPECT_EQ(nullptr, t.mSet(nullptr, 2, &one, 0, nullptr));
  EXPECT_EQ(0, t.mFind(nullptr, 2, &v));
  EXPECT_EQ(0, t.mReset(nullptr, 2));
}

TEST_F(GenPIdTest, ResetRefusesPointersThatAreNotUsedEntriesOfTheTable) {
  Table t(0, 0, 4, "pid", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  Table other(0, 0, 4, "other", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  Table::Entry* e = nullptr;
  uint32_t key = 5, val = 50;
  uint32_t* v = t.mSet(&key, &val, 0, &e);
  uint32_t* foreign = other.mSet(&key, &val, 0, nullptr);
  uint32_t local = 0;
  EXPECT_EQ(0, t.mResetByPtr(&local));
  EXPECT_EQ(0, t.mResetByPtr(foreign));
  EXPECT_EQ(1u, t.mGetHoldNum());
  EXPECT_EQ(1u, other.mGetHoldNum());
  EXPECT_EQ(1, t.mResetByPtr(v));
  EXPECT_EQ(0u, t.mGetHoldNum());
  EXPECT_EQ(0, t.mReset(e));
  EXPECT_STREQ("Not used entry for GenPId::mReset", genErrText);
  EXPECT_EQ(0u, t.mGetHoldNum());
  EXPECT_EQ(0, t.mReset(&key));
}

TEST_F(GenPIdTest, WalkVisitsEveryEntryOnceAndRewindKeyStartsAtTheExactKey) {
  Table t(3, 3, 2, "pid", 0, 0, nullptr, nullptr, allInZero, nullptr, nullptr);
  uint32_t n = 0;
  // "ab" lies in the lower slot, so a match of leading bytes alone would
  // land on it for the key "a".
  for (const char* k : {"ab", "a", "b"}) {
    ++n;
    t.mSet(k, uint8_t(strlen(k)), &n, 0, nullptr);
  }
  auto walk = [&t] {
    std::vector<uint32_t> seen;
    uint32_t* v;
    while (t.mNext(&v)) seen.push_back(*v);
    return seen;
  };
  EXPECT_EQ(0, t.mNext(nullptr));
  t.mRewind();
  // "b" lies in the bucket's last slot: it comes once and the walk ends.
  EXPECT_EQ(std::vector<uint32_t>({1, 2, 3}), walk());
  EXPECT_TRUE(walk().empty());
  ASSERT_EQ(1, t.mRewindKey("a", 1));
  EXPECT_EQ(std::vector<uint32_t>({2, 3}), walk());
  EXPECT_EQ(0, t.mRewindKey("x", 1));
  EXPECT_STREQ("bentry->mRewindKey() Fail", genErrText);

  EXPECT_EQ(1, t.mResetAll());
  EXPECT_EQ(0u, t.mGetHoldNum());
  t.mRewind();
  EXPECT_TRUE(walk().empty());
}
