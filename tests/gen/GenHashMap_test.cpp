#include "gen/GenHashMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gen/GenValHashMap.h"

namespace {

// Puts word key k into chain k mod count, so tests can place entries.
uint32_t keyModCount(const void* key, uint32_t, uint32_t count) {
  uint32_t k;
  memcpy(&k, key, sizeof k);
  return k % count;
}

using WordMap = GenHashMap<uint32_t, uint32_t>;

void insertRange(WordMap& map, uint32_t from, uint32_t to) {
  for (uint32_t k = from; k < to; ++k) ASSERT_EQ(1, map.mInsert(k, &k, 0));
}

// Walks to the end, returning the values in walk order.
std::vector<uint32_t> walkValues(WordMap& map) {
  std::vector<uint32_t> out;
  uint32_t v;
  while (map.mNext(nullptr, v)) out.push_back(v);
  return out;
}

int cmpTwo(const uint32_t*, const uint32_t*) { return 2; }
int cmpOne(const uint32_t*, const uint32_t*) { return 1; }

// Stand-in for a transaction session: its destructor takes its own entry
// out of the session map, as a session leaving the map does.
struct SessionStandIn {
  static int destroyed;
  GenHashMap<uint32_t, SessionStandIn*>* map;
  uint32_t id;
  ~SessionStandIn() {
    ++destroyed;
    map->mRemove(id);
  }
};
int SessionStandIn::destroyed = 0;

}  // namespace

TEST(GenHashMap, DefaultsAndHashChoice) {
  WordMap map;
  EXPECT_EQ(128u, map.mBucketNum);
  EXPECT_EQ(4u, map.mLoadFactor);
  EXPECT_EQ(127u, map.mGrowNum);
  EXPECT_EQ(&genBktBytes, map.mHashFn);
  WordMap big(300);
  EXPECT_EQ(&genBktJenkins, big.mHashFn);
  WordMap mid(200);
  insertRange(mid, 0, 801);  // the 801st insert passes 200 x 4
  EXPECT_EQ(327u, mid.mBucketNum);
  EXPECT_EQ(&genBktBytes, mid.mHashFn);  // chosen once, at construction
}

TEST(GenHashMap, GrowsAtThe513thInsert) {
  WordMap map;
  insertRange(map, 0, 512);
  EXPECT_EQ(128u, map.mBucketNum);
  uint32_t v = 99;
  EXPECT_EQ(0, map.mInsert(5, &v, 1));  // refused, but the growth it was due has happened
  EXPECT_EQ(255u, map.mBucketNum);
  EXPECT_EQ(512u, map.mHoldNum);
  insertRange(map, 512, 1021);
  EXPECT_EQ(382u, map.mBucketNum);
  for (uint32_t k = 0; k < 1021; ++k) {
    uint32_t out = 0;
    ASSERT_EQ(1, map.mFind(k, out));
    ASSERT_EQ(k, out);
  }
  map.mRewind();
  EXPECT_EQ(1021u, walkValues(map).size());
}

TEST(GenHashMap, EqualKeysKeepTheirOrderAcrossGrowth) {
  WordMap map;
  uint32_t older = 1, newer = 2;
  ASSERT_EQ(1, map.mInsert(7, &older, 0));
  ASSERT_EQ(1, map.mInsert(7, &newer, 0));
  insertRange(map, 1000, 1510);  // 512 held
  uint32_t out = 0;
  ASSERT_EQ(1, map.mFind(7, out));
  EXPECT_EQ(newer, out);
  insertRange(map, 2000, 2001);  // grows
  ASSERT_EQ(255u, map.mBucketNum);
  ASSERT_EQ(1, map.mFind(7, out));
  EXPECT_EQ(newer, out);
  EXPECT_EQ(1, map.mRemove(7));  // removal reaches the newer one first too
  ASSERT_EQ(1, map.mFind(7, out));
  EXPECT_EQ(older, out);
}

TEST(GenHashMap, RemoveWithValueMatch) {
  WordMap map;
  uint32_t a = 10, b = 20, other = 30;
  map.mInsert(1, &a, 0);
  map.mInsert(1, &b, 0);
  genErrSet("%s", "earlier reason");
  EXPECT_EQ(0, map.mRemove(1, &other, 1, nullptr));
  EXPECT_EQ(0, map.mRemove(1, &a, 1, cmpTwo));  // only exactly 1 is a match
  EXPECT_EQ(0, map.mRemove(1, nullptr, 1, nullptr));
  EXPECT_EQ(0, map.mRemove(2));
  EXPECT_STREQ("earlier reason", genErrText);  // this map writes no text
  EXPECT_EQ(1, map.mRemove(1, &a, 1, nullptr));  // the older entry, by its word
  uint32_t out = 0;
  ASSERT_EQ(1, map.mFind(1, out));
  EXPECT_EQ(b, out);
  EXPECT_EQ(1, map.mRemove(1, &other, 1, cmpOne));
  EXPECT_EQ(0, map.mFind(1, out));
  EXPECT_EQ(0u, map.mHoldNum);
}

TEST(GenHashMap, WalkVisitsChainsInOrderNewestFirst) {
  WordMap map(128, 0, 0, keyModCount);
  uint32_t v;
  map.mRewind();
  EXPECT_EQ(0, map.mNext(nullptr, v));  // empty map
  for (uint32_t k : {3u, 7u, 131u}) map.mInsert(k, &k, 0);
  map.mRewind();
  std::vector<uint32_t> keys;
  uint32_t k;
  while (map.mNext(&k, v)) keys.push_back(k);
  EXPECT_EQ((std::vector<uint32_t>{131, 3, 7}), keys);
  uint32_t k9 = 9;
  map.mInsert(9, &k9, 0);
  EXPECT_EQ(0, map.mNext(nullptr, v));  // finished until a rewind
  map.mRewind();
  EXPECT_EQ(4u, walkValues(map).size());
}

TEST(GenHashMap, RemovingDuringTheWalk) {
  WordMap map(128, 0, 0, keyModCount);
  for (uint32_t k : {3u, 131u, 259u, 7u, 9u}) map.mInsert(k, &k, 0);  // chain 3: 259, 131, 3
  map.mRewind();
  uint32_t v;
  ASSERT_EQ(1, map.mNext(nullptr, v));
  EXPECT_EQ(259u, v);
  ASSERT_EQ(1, map.mNext(nullptr, v));
  EXPECT_EQ(131u, v);
  EXPECT_EQ(1, map.mRemove(131));  // the entry just handed out
  ASSERT_EQ(1, map.mNext(nullptr, v));
  EXPECT_EQ(3u, v);
  EXPECT_EQ(1, map.mRemove(3));  // last of its chain: the walk moves on to chain 7
  EXPECT_EQ(1, map.mRemove(259));  // one behind the walk
  ASSERT_EQ(1, map.mNext(nullptr, v));
  EXPECT_EQ(7u, v);
  ASSERT_EQ(1, map.mNext(nullptr, v));
  EXPECT_EQ(9u, v);
  EXPECT_EQ(1, map.mRemove(9));  // the last entry of the walk
  EXPECT_EQ(0, map.mNext(nullptr, v));

  // Removing each entry as it is handed out empties the map in one walk.
  insertRange(map, 100, 400);
  map.mRewind();
  uint32_t k;
  int seen = 0;
  while (map.mNext(&k, v)) {
    ASSERT_EQ(1, map.mRemove(k));
    ++seen;
  }
  EXPECT_EQ(301, seen);  // 300 new ones and 7
  EXPECT_EQ(0u, map.mHoldNum);
  EXPECT_EQ(0, map.mNext(nullptr, v));
  EXPECT_EQ(2, map.mIter.mState);  // finished
}

TEST(GenHashMap, KeyWalk) {
  WordMap map(128, 0, 0, keyModCount);
  uint32_t v;
  for (uint32_t i = 1; i <= 3; ++i) map.mInsert(5, &i, 0);
  for (uint32_t k : {133u, 261u}) map.mInsert(k, &k, 0);  // same chain, other keys
  map.mRewindKey(5);
  EXPECT_EQ((std::vector<uint32_t>{3, 2, 1}), walkValues(map));
  map.mRewindKey(6);
  EXPECT_EQ(std::vector<uint32_t>{}, walkValues(map));

  // A growth during a key walk restarts it as a walk over every entry.
  WordMap small(2, 1, 1, keyModCount);
  for (uint32_t k : {4u, 6u}) small.mInsert(k, &k, 0);  // both in chain 0
  small.mRewindKey(4);
  ASSERT_EQ(1, small.mNext(nullptr, v));
  uint32_t k1 = 1;
  small.mInsert(1, &k1, 0);  // 3 > 2 x 1: grows to 3 chains
  ASSERT_EQ(3u, small.mBucketNum);
  EXPECT_EQ(0, small.mIter.mKeyMode);
  EXPECT_EQ(3u, walkValues(small).size());
}

TEST(GenHashMap, ClearEndsAWalkInProgress) {
  WordMap map;
  insertRange(map, 0, 10);
  map.mRewind();
  uint32_t v;
  ASSERT_EQ(1, map.mNext(nullptr, v));
  map.mClear();
  EXPECT_EQ(0u, map.mHoldNum);
  insertRange(map, 0, 3);
  EXPECT_EQ(0, map.mNext(nullptr, v));
  map.mRewind();
  EXPECT_EQ(3u, walkValues(map).size());
  map.mRewind();
  map.mClear();  // not started: the walk stays rewound
  insertRange(map, 0, 2);
  EXPECT_EQ(2u, walkValues(map).size());
}

TEST(GenHashMap, StatText) {
  WordMap map(0, 0, 0, keyModCount);
  EXPECT_EQ(int(strlen(genErrText)), map.mStat());
  EXPECT_STREQ("bkt128 Hold:0 zero:128 mean:0 max:0 <5:0 <9:0 <13:0 <17:0 >=17:0", genErrText);
  for (uint32_t k : {1u, 129u, 257u, 2u}) map.mInsert(k, &k, 0);
  map.mStat();
  EXPECT_STREQ("bkt128 Hold:4 zero:126 mean:2 max:3 <5:2 <9:0 <13:0 <17:0 >=17:0", genErrText);
  // Chains of 5, 9, 13 and 17 fall into the later columns.
  WordMap lengths(4, 100, 0, keyModCount);
  const uint32_t chainLen[4] = {5, 9, 13, 17};
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t i = 0; i < chainLen[c]; ++i) {
      uint32_t k = c + 4 * i;
      lengths.mInsert(k, &k, 0);
    }
  lengths.mStat();
  EXPECT_STREQ("bkt4 Hold:44 zero:0 mean:11 max:17 <5:0 <9:1 <13:1 <17:1 >=17:1", genErrText);
}

TEST(GenHashMap, TextKeysAreTheMapsOwnCopies) {
  GenHashMap<const char*, uint32_t> map;
  char* key = strcpy(new char[6], "alpha");
  uint32_t v = 1;
  ASSERT_EQ(1, map.mInsert(key, &v, 1));
  delete[] key;  // the map kept its own copy
  std::string other = "alpha";
  uint32_t out = 0;
  ASSERT_EQ(1, map.mFind(other.c_str(), out));
  EXPECT_EQ(1u, out);
  EXPECT_EQ(0, map.mInsert("alpha", &v, 1));
  v = 2;
  map.mInsert("alpha", &v, 0);
  map.mInsert("beta", &v, 0);
  EXPECT_EQ(0, map.mInsert(nullptr, &v, 0));
  EXPECT_EQ(0, map.mFind(nullptr, out));

  map.mRewindKey(other.c_str());
  other = "changed";  // the walk keeps its own copy of the key
  const char* handed = nullptr;
  std::vector<uint32_t> seen;
  while (map.mNext(&handed, out)) {
    EXPECT_STREQ("alpha", handed);
    seen.push_back(out);
  }
  EXPECT_EQ((std::vector<uint32_t>{2, 1}), seen);
  map.mRewindKey("beta");
  map.mRewindKey("alpha");  // the earlier key copy is released (leak checker)
  EXPECT_EQ(1, map.mRemove("alpha"));
  EXPECT_EQ(1, map.mRemove("beta"));
  EXPECT_EQ(1u, map.mHoldNum);
}

TEST(GenHashMap, OwningOperationsDeleteOnceAfterUnlinking) {
  SessionStandIn::destroyed = 0;
  auto* map = new GenHashMap<uint32_t, SessionStandIn*>;
  for (uint32_t id = 1; id <= 600; ++id) {  // past a growth
    auto* s = new SessionStandIn{map, id};
    ASSERT_EQ(1, map->mInsert(id, &s, 1));
  }
  SessionStandIn* none = nullptr;
  map->mInsert(1000, &none, 1);  // null values are not deleted
  EXPECT_EQ(1, map->mRemoveDelete(1));
  EXPECT_EQ(0, map->mRemoveDelete(1));
  EXPECT_EQ(1, SessionStandIn::destroyed);
  SessionStandIn* s2 = nullptr;
  ASSERT_EQ(1, map->mFind(2, s2));
  EXPECT_EQ(1, map->mRemove(2));  // plain removal leaves the object alone
  EXPECT_EQ(1, SessionStandIn::destroyed);
  delete s2;  // removes nothing more: its entry is gone
  EXPECT_EQ(598u + 1u, map->mHoldNum);

  // Deleting during a walk: the entry just handed out goes, the walk goes on.
  map->mRewind();
  uint32_t id = 0;
  SessionStandIn* s = nullptr;
  ASSERT_EQ(1, map->mNext(&id, s));
  EXPECT_EQ(1, map->mRemoveDelete(id));
  int rest = 0;
  while (map->mNext(&id, s)) ++rest;
  EXPECT_EQ(598, rest);
  delete map;  // mDestroy: every object once, each removing itself from an empty map
  EXPECT_EQ(600, SessionStandIn::destroyed);
}

TEST(GenValHashMap, ElementsAreStoredAndMatchedByBytes) {
  GenValHashMap<uint32_t, GenStr256> map;
  GenStr256 a;
  memset(&a, 'x', sizeof a);
  strcpy(a.mStr, "name");
  ASSERT_EQ(1, map.mInsert(1, &a, 1));
  GenStr256* stored = nullptr;
  ASSERT_EQ(1, map.mFind(1, stored));
  EXPECT_STREQ("name", stored->mStr);
  EXPECT_EQ(0, memcmp(stored, &a, sizeof a));  // all 256 bytes copied

  GenStr256 sameText;
  memset(&sameText, 0, sizeof sameText);
  strcpy(sameText.mStr, "name");
  EXPECT_EQ(0, map.mRemove(1, &sameText, 1));  // bytes behind the terminator differ
  EXPECT_STREQ("No Data exist for the key", genErrText);
  genErrSet("%s", "");
  EXPECT_EQ(0, map.mRemove(2));
  EXPECT_STREQ("No Data exist for the key", genErrText);
  EXPECT_EQ(1, map.mRemove(1, &a, 1));
  EXPECT_EQ(0u, map.mHoldNum);

  GenValHashMap<const char*, uint32_t> numbers;
  for (uint32_t i = 0; i < 3; ++i) numbers.mInsert(i == 1 ? "one" : "other", &i, 0);
  uint32_t* n = nullptr;
  const char* key = nullptr;
  numbers.mRewind();
  int count = 0;
  while (numbers.mNext(&key, n)) ++count;
  EXPECT_EQ(3, count);
  ASSERT_EQ(1, numbers.mFind("other", n));
  EXPECT_EQ(2u, *n);
  *n = 42;  // the address is the stored element itself
  ASSERT_EQ(1, numbers.mFind("other", n));
  EXPECT_EQ(42u, *n);
}
