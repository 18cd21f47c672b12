#include "gen/GenKeyHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

using NumTable = GenKeyHash<uint32_t>;

// Chain of a key: its first byte mod the count (lets tests share chains).
uint32_t firstByte(const void* key, uint32_t len, uint32_t count) {
  return len == 0 ? 0 : static_cast<const unsigned char*>(key)[0] % count;
}

// A table shaped like the supervisor's inode and socket-id tables.
class GenKeyHashWord : public ::testing::Test {
 protected:
  NumTable table{4, nullptr, 127, 4, 127};

  void insertRange(uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) ASSERT_EQ(1, table.mInsert(&k, &k, 1));
  }
};

}  // namespace

TEST(GenKeyHash, BucketFunctionChosenByMaximumKeyLength) {
  const struct {
    uint32_t maxKeyLen, buckets;
    GenBucketFn expected;
  } cases[] = {{100, 127, genBktMd5},    {17, 127, genBktMd5},   {16, 127, genBktJenkins},
               {5, 127, genBktJenkins},  {4, 127, genBktBytes},  {4, 255, genBktBytes},
               {4, 256, genBktJenkins},  {4, 300, genBktJenkins}, {0, 10, genBktBytes}};
  for (const auto& c : cases) {
    NumTable t(c.maxKeyLen, nullptr, c.buckets, 4, 127);
    EXPECT_EQ(c.expected, t.mHashFn) << c.maxKeyLen << "/" << c.buckets;
  }
  NumTable own(4, firstByte, 127, 4, 127);
  EXPECT_EQ(&firstByte, own.mHashFn);
  NumTable grown(4, nullptr, 250, 1, 10);
  for (uint32_t k = 0; k < 300; ++k) grown.mInsert(&k, &k, 0);
  EXPECT_EQ(300u, grown.mBucketNum);
  EXPECT_EQ(&genBktBytes, grown.mHashFn);  // growth never changes the choice
}

TEST_F(GenKeyHashWord, GrowsAtThe509thInsert) {
  insertRange(0, 508);
  EXPECT_EQ(127u, table.mBucketNum);
  insertRange(508, 509);
  EXPECT_EQ(254u, table.mBucketNum);
  EXPECT_EQ(509u, table.mHoldNum);
  for (uint32_t k = 0; k < 509; ++k) {
    uint32_t* v = nullptr;
    ASSERT_EQ(1, table.mFind(&k, v));
    ASSERT_EQ(k, *v);
  }
}

TEST_F(GenKeyHashWord, TooLongKeys) {
  const unsigned char five[5] = {1, 2, 3, 4, 5};
  uint32_t v = 1;
  EXPECT_EQ(0, table.mInsert(five, 5, &v, 0));
  EXPECT_STREQ("too long key len(5)/(4)", genErrText);
  EXPECT_EQ(0u, table.mHoldNum);
  uint32_t* out = nullptr;
  genErrSet("%s", "");
  EXPECT_EQ(0, table.mFind(five, 5, out));
  EXPECT_STREQ("too long keyLen (5)/(4)", genErrText);
  genErrSet("%s", "");
  EXPECT_EQ(0, table.mRemove(five, 5));
  EXPECT_STREQ("too long keyLen (5)/(4)", genErrText);
  EXPECT_EQ(nullptr, out);
}

TEST_F(GenKeyHashWord, KeysDifferByLength) {
  const unsigned char key[4] = {'a', 'b', 'c', 'd'};
  uint32_t three = 3, four = 4;
  ASSERT_EQ(1, table.mInsert(key, 3, &three, 1));
  ASSERT_EQ(1, table.mInsert(key, 4, &four, 1));
  uint32_t* out = nullptr;
  ASSERT_EQ(1, table.mFind(key, 3, out));
  EXPECT_EQ(3u, *out);
  ASSERT_EQ(1, table.mFind(key, out));  // the form without a length: 4 bytes
  EXPECT_EQ(4u, *out);
  EXPECT_EQ(1, table.mRemove(key, 3));
  EXPECT_EQ(0, table.mFind(key, 3, out));
  EXPECT_EQ(1, table.mRemove(key));
  EXPECT_EQ(0u, table.mHoldNum);
}

TEST_F(GenKeyHashWord, UniqueAndRepeatedInserts) {
  uint32_t key = 77, older = 1, newer = 2;
  ASSERT_EQ(1, table.mInsert(&key, &older, 1));
  EXPECT_EQ(0, table.mInsert(&key, &newer, 1));
  EXPECT_STREQ("same key has already registered", genErrText);
  ASSERT_EQ(1, table.mInsert(&key, &newer, 0));
  uint32_t* out = nullptr;
  ASSERT_EQ(1, table.mFind(&key, out));
  EXPECT_EQ(newer, *out);
  insertRange(1000, 1507);  // the 509th entry grows the table
  ASSERT_EQ(254u, table.mBucketNum);
  ASSERT_EQ(1, table.mFind(&key, out));
  EXPECT_EQ(newer, *out);  // growth keeps the order of equal keys
  *out = 5;                // the value slot itself
  ASSERT_EQ(1, table.mFind(&key, out));
  EXPECT_EQ(5u, *out);
}

TEST_F(GenKeyHashWord, RemoveReasons) {
  uint32_t key = 3;
  EXPECT_EQ(0, table.mRemove(&key));
  EXPECT_STREQ("not in the hash entry", genErrText);
  table.mInsert(&key, &key, 1);
  genErrSet("%s", "earlier");
  EXPECT_EQ(1, table.mRemove(&key));
  EXPECT_STREQ("earlier", genErrText);
}

TEST_F(GenKeyHashWord, WalkAndRemoveWhileWalking) {
  GenKeyHashNode<uint32_t>* node = nullptr;
  uint32_t before = 0;
  uint32_t* val = &before;
  table.mRewind(nullptr);
  EXPECT_EQ(0, table.mNextNode(node));
  EXPECT_EQ(nullptr, node);
  EXPECT_EQ(0, table.mNext(val));
  EXPECT_EQ(nullptr, val);

  insertRange(0, 400);
  table.mRewind(nullptr);
  std::set<uint32_t> seen;
  while (table.mNextNode(node)) {
    uint32_t k;
    memcpy(&k, node->mKey, 4);
    ASSERT_EQ(4u, node->mKeyLen);
    seen.insert(k);
    ASSERT_EQ(1, table.mRemove(node->mKey, node->mKeyLen));  // the node just handed out
  }
  EXPECT_EQ(400u, seen.size());
  EXPECT_EQ(0u, table.mHoldNum);
}

TEST(GenKeyHash, RemovingTheNodeTheWalkHandsOutNext) {
  NumTable table(4, firstByte, 8, 4, 8);
  for (uint32_t k : {1u, 2u, 3u}) table.mInsert(&k, &k, 0);  // chains 1, 2, 3
  table.mRewind(nullptr);
  GenKeyHashNode<uint32_t>* node = nullptr;
  ASSERT_EQ(1, table.mNextNode(node));
  EXPECT_EQ(1u, node->mVal);
  uint32_t two = 2;
  ASSERT_EQ(1, table.mRemove(&two));  // the walk already stands on it
  ASSERT_EQ(1, table.mNextNode(node));
  EXPECT_EQ(3u, node->mVal);
  EXPECT_EQ(0, table.mNextNode(node));
}

TEST(GenKeyHash, KeyWalkHashesTheGivenKeyLength) {
  // The default hash of a table of 100-byte keys reads every byte it is
  // handed.  The key has exactly three bytes on the heap: hashing
  // mMaxKeyLen bytes of it would read past them (and pick another chain).
  NumTable table(100, nullptr, 127, 4, 127);
  ASSERT_EQ(&genBktMd5, table.mHashFn);
  std::unique_ptr<char[]> key(new char[3]{'a', 'b', 'c'});
  uint32_t v = 7;
  ASSERT_EQ(1, table.mInsert(key.get(), 3, &v, 1));
  table.mRewind(key.get(), 3);
  GenKeyHashNode<uint32_t>* node = nullptr;
  ASSERT_EQ(1, table.mNextNode(node));
  EXPECT_EQ(7u, node->mVal);
  EXPECT_EQ(0, table.mNextNode(node));
  genErrSet("%s", "");
  table.mRewind("x", 101);
  EXPECT_EQ(0, table.mNextNode(node));
  EXPECT_STREQ("too long keyLen (101)/(100)", genErrText);
}

TEST(GenKeyHash, KeyWalkHandsOutTheWholeChain) {
  NumTable table(100, firstByte, 16, 4, 16);
  uint32_t v1 = 1, v2 = 2, v3 = 3;
  table.mInsert("abc", 3, &v1, 1);
  table.mInsert("a-other", 7, &v2, 1);  // same first byte: same chain
  table.mInsert("b", 1, &v3, 1);
  table.mRewind("abc", 3);
  GenKeyHashNode<uint32_t>* node = nullptr;
  std::set<uint32_t> seen;
  while (table.mNextNode(node)) seen.insert(node->mVal);
  EXPECT_EQ((std::set<uint32_t>{1, 2}), seen);
}

TEST(GenKeyHash, NameTableOfFixedLengthKeys) {
  // The supervisor's watched block names: zero-filled 100-byte buffers.
  GenKeyHash<void*> names(4, nullptr, 127, 4, 127);
  names.mInit(100, nullptr, 127, 4, 127);  // again, as the watch does
  EXPECT_EQ(&genBktMd5, names.mHashFn);
  int record = 0;
  void* value = &record;
  char name[100] = {};
  strcpy(name, "VORN");
  void** out = nullptr;
  EXPECT_EQ(0, names.mFind(name, out));
  ASSERT_EQ(1, names.mInsert(name, &value, 1));
  char probe[100] = {};
  strcpy(probe, "VORN");
  ASSERT_EQ(1, names.mFind(probe, out));
  EXPECT_EQ(&record, *out);
  probe[99] = 1;  // every byte of the fixed length counts
  EXPECT_EQ(0, names.mFind(probe, out));
  EXPECT_EQ(1, names.mRemove(name));
}

TEST(GenKeyHash, FreeAllInitAndMisuse) {
  NumTable table(4, nullptr, 0, 4, 0);  // 0 chains would leave nothing to index
  EXPECT_EQ(1u, table.mBucketNum);
  uint32_t k = 9;
  ASSERT_EQ(1, table.mInsert(&k, &k, 0));
  table.mFreeAll();
  EXPECT_EQ(0u, table.mHoldNum);
  EXPECT_EQ(0, table.mInsert(&k, &k, 0));  // no chains until mInit
  EXPECT_STREQ("GenKeyHash::mInsert() on a table without chains (mInit first)", genErrText);
  uint32_t* out = nullptr;
  EXPECT_EQ(0, table.mFind(&k, out));
  EXPECT_EQ(0, table.mRemove(&k));
  table.mRewind(nullptr);
  GenKeyHashNode<uint32_t>* node = nullptr;
  EXPECT_EQ(0, table.mNextNode(node));
  table.mFreeAll();  // twice frees nothing twice

  table.mInit(4, nullptr, 127, 4, 127);
  ASSERT_EQ(1, table.mInsert(&k, &k, 1));
  table.mInit(4, nullptr, 127, 4, 127);  // a used table is emptied, not leaked
  EXPECT_EQ(0, table.mFind(&k, out));
  ASSERT_EQ(1, table.mInsert(&k, &k, 1));

  EXPECT_EQ(0, table.mInsert(nullptr, 4, &k, 0));
  EXPECT_STREQ("Invalid NULL Input for GenKeyHash::mInsert()", genErrText);
  EXPECT_EQ(0, table.mInsert(&k, nullptr, 0));
  EXPECT_EQ(0, table.mFind(nullptr, 4, out));
  EXPECT_EQ(1, table.mInsert("", 0, &k, 1));  // the empty key is a key like any other
  EXPECT_EQ(1, table.mFind(nullptr, 0, out));
}
