/*
 * Checks a trie that maps strings over a fixed alphabet to values, through exact lookup,
 * longest-prefix lookup, removal and an ordered walk. A walk is state inside the trie: mRewind()
 * or mRewindKey() sets where it starts and mNext() advances it until it returns 0. Nodes that only
 * lie on the path to a longer key hold no value, and lookups and walks pass over them.
 */
#include "gen/GenTrie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Trie = GenTrie<uint32_t>;

class DigitTrie : public ::testing::Test {
 protected:
  Trie trie{"digits", "0123456789", 8};

  // The address passed is that of a parameter that ends with this call, so tests that read mValue
  // later depend on the trie keeping its own copy.
  int insert(const char* key, uint32_t value = 0) { return trie.mInsert(key, &value); }
  // Continues from wherever the last rewind left the trie, so a test must rewind before calling
  // it.
  std::vector<std::string> walk() {
    std::vector<std::string> keys;
    Trie::Node* node;
    while (trie.mNext(&node)) keys.push_back(node->mKey);
    return keys;
  }
  // Gives the longest stored key that text begins with, or "-" when there is none.
  std::string longest(const char* text) {
    Trie::Node* node = nullptr;
    return trie.mFindLongest(text, &node) ? node->mKey : "-";
  }
};

}  // namespace

TEST_F(DigitTrie, WalkComesChildrenFirstInAlphabetOrder) {
  for (const char* k : {"13", "1", "12"}) ASSERT_EQ(1, insert(k));
  trie.mRewind();
  EXPECT_EQ(std::vector<std::string>({"12", "13", "1"}), walk());
  EXPECT_EQ(1, trie.mRewindKey("1"));
  EXPECT_EQ(std::vector<std::string>({"12", "13", "1"}), walk());
  // The walk is bounded by the subtree of the key, so the sibling 13 and the parent 1 do not
  // follow.
  EXPECT_EQ(1, trie.mRewindKey("12"));
  EXPECT_EQ(std::vector<std::string>({"12"}), walk());
  EXPECT_EQ(0, trie.mRewindKey("2"));
  EXPECT_TRUE(walk().empty());
}

TEST_F(DigitTrie, LookupsFindOnlyKeysThatHoldValues) {
  ASSERT_EQ(1, insert("12", 120));
  ASSERT_EQ(1, insert("123", 1230));
  Trie::Node* node = nullptr;
  EXPECT_EQ(0, trie.mFind("1", &node));  // a node on the path holds no value
  ASSERT_EQ(1, trie.mFind("123", &node));
  EXPECT_EQ(1230u, *node->mValue);
  EXPECT_EQ("123", longest("1239"));
  EXPECT_EQ("12", longest("129"));
  EXPECT_EQ("-", longest("9"));

  EXPECT_EQ(0, insert("12", 7));
  EXPECT_STREQ("Duplicate OBJ Insert [12]\n", genErrText);
  ASSERT_EQ(1, trie.mFind("12", &node));
  EXPECT_EQ(120u, *node->mValue);

  // Removal takes the value but must keep 123 below it reachable, so 12 turns into a plain node
  // and can be filled again.
  EXPECT_EQ(1, trie.mRemove("12"));
  EXPECT_EQ(0, trie.mFind("12", &node));
  EXPECT_EQ("-", longest("129"));
  EXPECT_EQ(0, trie.mRemove("12"));
  EXPECT_EQ(1, insert("12"));
  EXPECT_EQ(2u, trie.mValueNum);
  EXPECT_EQ(2u, trie.mPlainNum);  // root and 1
}

TEST_F(DigitTrie, KeysOutsideTheAlphabetOrTheDepthAreRefused) {
  EXPECT_EQ(0, insert("1a2"));
  EXPECT_STREQ("index ERROR [1a2]\n", genErrText);
  EXPECT_EQ(2u, trie.mPlainNum);  // the node 1 made before the bad character stays
  EXPECT_EQ(0u, trie.mValueNum);
  EXPECT_EQ(0, insert(""));
  EXPECT_EQ(0, insert(nullptr));

  // Depth 8: the walk holds the start frame and seven characters.
  ASSERT_EQ(1, insert("1234567"));
  EXPECT_EQ(0, insert("12345678"));
  EXPECT_STREQ("Too long key [12345678] len(8) max(7)\n", genErrText);
  trie.mRewind();
  EXPECT_EQ(std::vector<std::string>({"1234567"}), walk());
}

TEST(GenTrie, ShallowTrieWalksAndFreesItsDeepestKeys) {
  // Run under the sanitizers this also shows that destruction frees every
  // node once.
  Trie trie("shallow", "ab", 4);
  uint32_t v = 1;
  // Depth 4 allows three characters, so aaa, aab and bbb sit at the limit and abab is one too
  // long.
  for (const char* k : {"aaa", "aab", "b", "ba", "bbb"}) ASSERT_EQ(1, trie.mInsert(k, &v)) << k;
  EXPECT_EQ(0, trie.mInsert("abab", &v));
  std::vector<std::string> keys;
  Trie::Node* node;
  trie.mRewind();
  while (trie.mNext(&node)) keys.push_back(node->mKey);
  EXPECT_EQ(std::vector<std::string>({"aaa", "aab", "ba", "bbb", "b"}), keys);

  // With no alphabet and depth 0 the trie must still refuse inserts and end a walk at once.
  Trie noAlphabet("none", nullptr, 0);
  EXPECT_EQ(0, noAlphabet.mInsert("a", &v));
  noAlphabet.mRewind();
  EXPECT_EQ(0, noAlphabet.mNext(&node));
}
