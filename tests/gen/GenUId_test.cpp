/*
 * Checks a table that hands out integer ids, each standing for an entry with a value. A uid is the
 * table's minimum plus the entry's position, and free ids are searched onward from the last one
 * given, wrapping at the end. A full table grows by its grow step, if it has one, without moving
 * existing entries. Failures return 0 or null and leave a reason in genErrText. The callbacks at
 * the top record what the table reports in globals, which must be cleared before a test counts
 * them.
 */
#include "gen/GenUId.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// The pooled timers' id value: the group's tick count and the payload id.
struct TimerId {
  uint32_t tick;
  uint32_t payloadId;
};
using TimerUId = GenUId<TimerId>;
using WordUId = GenUId<uint32_t>;

// Filled by the grow callback and emptied in SetUp(), so a test sees only its own growths.
std::vector<std::string> growLines;

// Stand-in of the pooled timers' grow callback, with its log texts.
void timerUIdGrowNotify(TimerUId* table, uint32_t oldCount) {
  // Table names are cut to 255 characters, so 300 holds the name, both counts and the fixed text.
  char line[300];
  if (table == nullptr)
    snprintf(line, sizeof line, "Invalid NULL for skPTmUIDGrowNotifyFn()");
  else
    snprintf(line, sizeof line, "%s Grow (%d)->(%d)", table->mName, int(oldCount), int(table->mMaxBucketNum));
  // The callback runs after the growth: the old count comes as an argument, while the table
  // already shows the new one.
  growLines.push_back(line);
}

// Stand-in of the TCP status-id entry-init callback: it keeps the address
// of a record of its own in the entry's user int.
struct StConn {
  int pos;
  WordUId* table;
};
std::vector<StConn*> stConns;
void stIdUserPtrNew(WordUId::Entry* entry, WordUId* table) {
  StConn* conn = new StConn{entry->mPos, table};
  // The table holds the address only as a number and does not free it, so the list keeps the
  // record for the test to delete.
  stConns.push_back(conn);
  entry->mUserInt = reinterpret_cast<uintptr_t>(conn);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. On failure the uid
// stays 0, which is below the minimum of the tables it is used with.
int takeNext(TimerUId& table) {
  int uid = 0;
  TimerId value{7, 0};
  EXPECT_NE(nullptr, table.mSet(&uid, &value));
  return uid;
}

class GenUIdTest : public ::testing::Test {
 protected:
  void SetUp() override { growLines.clear(); }
};

TEST_F(GenUIdTest, IdsComeOutCyclically) {
  // A count of 0 gives the default of 128 entries, so with a minimum of 1 the uids run from 1 to
  // 128.
  TimerUId table(1, 0, "SkPTmUID_unit", 0, nullptr, nullptr, timerUIdGrowNotify);
  ASSERT_EQ(1, table.mIsValid);
  EXPECT_EQ(128u, table.mMaxBucketNum);
  EXPECT_EQ(128, table.mMaxUid);
  EXPECT_EQ(1, takeNext(table));
  EXPECT_EQ(2, takeNext(table));
  EXPECT_EQ(3, takeNext(table));
  // The search goes on after the last uid given, 3, so the freed 2 is not reused at once and 4
  // comes next.
  ASSERT_EQ(1, table.mReset(2));
  EXPECT_EQ(4, takeNext(table));
  // Uid 2 comes back only after the search has wrapped past every other id.
  for (int uid = 5; uid <= 128; ++uid) EXPECT_EQ(uid, takeNext(table));
  EXPECT_EQ(2, takeNext(table));
  EXPECT_EQ(128u, table.mGetHoldNum());
}

TEST_F(GenUIdTest, FullTableWithoutGrowStep) {
  TimerUId table(1, 0, "t", 0, nullptr, nullptr, timerUIdGrowNotify);
  for (int i = 0; i < 128; ++i) takeNext(table);
  // A value no call would give, to show that a failed mSet() leaves the caller's uid untouched.
  int uid = -5;
  TimerId value{};
  EXPECT_EQ(nullptr, table.mSet(&uid, &value));
  EXPECT_STREQ("Max Hold Num Over (128)/(128)", genErrText);
  EXPECT_EQ(-5, uid);
  EXPECT_EQ(0, table.mGetNextEntryId(&uid));
  EXPECT_STREQ("Max Hold Num Over (128)/(128)", genErrText);
  EXPECT_TRUE(growLines.empty());
}

TEST_F(GenUIdTest, FullTableGrowsByItsCountAndKeepsAddresses) {
  // A grow step of -1 means growth by the table's own count, here 128 to 256.
  TimerUId table(1, 128, "SkPTmUID_unit", -1, nullptr, nullptr, timerUIdGrowNotify);
  std::vector<TimerId*> kept;
  for (int i = 0; i < 128; ++i) {
    int uid = 0;
    TimerId value{uint32_t(i), uint32_t(1000 + i)};
    kept.push_back(table.mSet(&uid, &value));
    ASSERT_NE(nullptr, kept.back());
  }
  EXPECT_EQ(129, takeNext(table));
  EXPECT_EQ(256u, table.mMaxBucketNum);
  EXPECT_EQ(256, table.mMaxUid);
  ASSERT_EQ(1u, growLines.size());
  EXPECT_EQ("SkPTmUID_unit Grow (128)->(256)", growLines[0]);
  for (int i = 0; i < 128; ++i) {
    TimerId* found = nullptr;
    ASSERT_EQ(1, table.mFind(i + 1, &found));
    // Callers keep the value pointers that mSet() returned, so growth may add entries but must not
    // move the old ones.
    EXPECT_EQ(kept[i], found);
    EXPECT_EQ(uint32_t(1000 + i), kept[i]->payloadId);
  }
}

TEST_F(GenUIdTest, GivenUidStores) {
  TimerUId table(1, 8, "t", 4, nullptr, nullptr, nullptr);
  TimerId a{1, 1}, b{2, 2};
  ASSERT_NE(nullptr, table.mSet(3, &a));
  // The last argument decides about a used uid: 0 refuses it, 1 overwrites its value without
  // counting it twice.
  EXPECT_EQ(0, table.mISet(3, &b, nullptr, nullptr, 0));
  EXPECT_STREQ("Already Used uid(3)", genErrText);
  ASSERT_EQ(1, table.mISet(3, &b, nullptr, nullptr, 1));
  EXPECT_EQ(1u, table.mGetHoldNum());
  TimerId* found = nullptr;
  ASSERT_EQ(1, table.mFind(3, &found));
  EXPECT_EQ(2u, found->tick);

  // Beyond the maximum the table grows once; a uid beyond one step still fails.
  TimerId* slot = nullptr;
  // Uid 10 is position 9, beyond the 8 entries; one step of 4 makes 12 and is enough.
  ASSERT_EQ(1, table.mPreISet(10, &slot, nullptr, nullptr, 0));
  EXPECT_EQ(12u, table.mMaxBucketNum);
  // Uid 20 is position 19. One step reaches only 16, so the call fails and names the position, yet
  // the growth stays.
  EXPECT_EQ(0, table.mPreISet(20, &slot, nullptr, nullptr, 0));
  EXPECT_STREQ("Out of Range uid(19)", genErrText);
  EXPECT_EQ(16u, table.mMaxBucketNum);
  EXPECT_TRUE(growLines.empty());  // only the next-id search notifies
}

TEST_F(GenUIdTest, FailureReasons) {
  TimerUId table(1, 128, "t", 0, nullptr, nullptr, nullptr);
  TimerId value{};
  TimerId* slot = nullptr;
  // Uid 7 is the only one in use, so 5 serves as the free one in the cases below, and 0, 129 and
  // 200 lie outside the range.
  ASSERT_NE(nullptr, table.mSet(7, &value));
  struct Case {
    std::function<bool()> fails;
    const char* reason;
  } cases[] = {
      {[&] { return !table.mFind(129, &slot); }, "Out of Range uid(129)/(1,128)"},
      {[&] { return !table.mFind(5, &slot); }, "entry(5) is Not Used"},
      {[&] { return !table.mFind(7, nullptr); }, "Invalid NULL Input for GenUId::mFind()"},
      {[&] { return !table.mReset(5); }, "Not Used"},
      {[&] { return !table.mReset(0); }, "Out of Range uid(0)"},
      {[&] { return !table.mSet(0, &value); }, "too small uid(0)/min(1)"},
      {[&] { return !table.mSet(7, &value); }, "mEntry[7] is Already used"},
      {[&] { return !table.mSet(200, &value); }, "Out of Range uid(199)"},
      {[&] { return !table.mSet(nullptr, &value); }, "Invalid NULL Input for GenUId::mSet()"},
      {[&] { return !table.mPreISet(200, &slot, nullptr, nullptr, 0); }, "Out of Range uid(200), max(128) min(1)"},
      {[&] { return !table.mPreISet(7, nullptr, nullptr, nullptr, 0); }, "Invalid NULL Input for GenUId::mPreISet()"},
      {[&] { return !table.mISet(7, nullptr, nullptr, nullptr, 1); }, "Invalid NULL Input for GenUId::mISet()"},
      {[&] { return !table.mModify(5, &value); }, "Not Used"},
      {[&] { return !table.mModify(0, &value); }, "too small uid(0)/min(1)"},
      {[&] { return !table.mIsUsed(129); }, "Out of Range uid(129)"},
      {[&] { return !table.mGetNextEntryId(nullptr); }, "Invalid NULL input for GenUId::mGetNextEntryId()"},
      {[&] { return !table.mFindEntry(128, nullptr); }, "Invalid NULL Input for GenUId::mFindEntry()"},
  };
  for (const Case& k : cases) {
    // Empties the text first, so that a reason left by the case before cannot pass for this one.
    genErrSet("%s", "");
    EXPECT_TRUE(k.fails()) << k.reason;
    EXPECT_STREQ(k.reason, genErrText);
  }
  // None of the failed calls may have taken or released an entry.
  EXPECT_EQ(1u, table.mGetHoldNum());
  // A free uid in range is not an error: no reason is written.
  genErrSet("earlier");
  EXPECT_EQ(0, table.mIsUsed(5));
  EXPECT_STREQ("earlier", genErrText);
}

TEST_F(GenUIdTest, TableWhoseConstructionFailedHandsOutNothing) {
  // A uid range that does not fit an int fails construction; the table must
  // not grow from nothing afterwards and count uids past INT_MAX.
  for (int grow : {0, 10}) {
    SCOPED_TRACE(grow);
    // Ten uids starting at INT_MAX would end at INT_MAX + 9, which an int cannot hold.
    WordUId table(INT_MAX, 10, "broken", grow, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, table.mIsValid);
    EXPECT_STREQ("new name2(GenUId,Entry) * [10] Fail", genErrText);
    EXPECT_EQ(0u, table.mMaxBucketNum);
    int uid = 0;
    uint32_t value = 1;
    uint32_t* slot = nullptr;
    EXPECT_EQ(0, table.mGetNextEntryId(&uid));
    // With a step the table tries to grow and that fails; without one it is simply full at 0 of 0.
    // Both must end without a uid.
    EXPECT_STREQ(grow ? "mGrowBucket Fail" : "Max Hold Num Over (0)/(0)", genErrText);
    EXPECT_EQ(nullptr, table.mSet(&uid, &value));
    EXPECT_EQ(0, table.mPreSet(&uid, &slot));
    EXPECT_EQ(0, table.mPreISet(INT_MAX, &slot, nullptr, nullptr, 0));
    EXPECT_STREQ(grow ? "GenUId(broken) is Not Valid" : "Out of Range uid(2147483647), max(0) min(2147483647)",
                 genErrText);
    EXPECT_EQ(0, table.mFind(INT_MAX, &slot));
    EXPECT_EQ(0, table.mIsUsed(INT_MAX));
    EXPECT_EQ(0, table.mReset(INT_MAX));
    EXPECT_EQ(0, table.mModify(INT_MAX, &value));
    EXPECT_EQ(0, table.mGrowBucket());
    EXPECT_EQ(0u, table.mMaxBucketNum);
    EXPECT_EQ(0u, table.mGetHoldNum());
    // Rewinding the empty table succeeds, and the walk then ends on its first step.
    ASSERT_EQ(1, table.mRewind());
    EXPECT_EQ(0, table.mNext(&slot, &uid));
  }
}

TEST_F(GenUIdTest, EntryInitRunsForEveryEntryAndItsWordComesBack) {
  stConns.clear();
  int entity = 0;
  {
    // The inner scope destroys the table before the records that its entries refer to are deleted
    // below.
    WordUId table(0, 4, "SkTCPStIdUID", -1, stIdUserPtrNew, &entity, nullptr);
    ASSERT_EQ(4u, stConns.size());
    uint32_t word = 5;
    // Uids start at 0 here, so 0 could not tell an unset uid from the first one.
    int uid = -1;
    uintptr_t userInt = 0;
    // Four entries exist, so the fifth mSet() grows the table by its count to 8. It gives uid 4,
    // and userInt ends up with that entry's word.
    for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, table.mSet(&uid, &word, &userInt));
    EXPECT_EQ(4, uid);
    ASSERT_EQ(8u, stConns.size());  // growth made four more
    StConn* conn = reinterpret_cast<StConn*>(userInt);
    EXPECT_EQ(4, conn->pos);
    EXPECT_EQ(&table, conn->table);
    EXPECT_EQ(&entity, table.mUserVal);
  }
  for (StConn* conn : stConns) delete conn;
}

TEST_F(GenUIdTest, WalkVisitsUsedIdsAndResetAllFreesThem) {
  TimerUId table(10, 8, "t", 0, nullptr, nullptr, nullptr);
  TimerId value{};
  // The range is 10 to 17, so 17 is the last entry and shows that the walk reaches the end.
  for (int uid : {11, 14, 17}) ASSERT_NE(nullptr, table.mSet(uid, &value));
  std::vector<int> seen;
  TimerId* slot = nullptr;
  int uid = 0;
  ASSERT_EQ(1, table.mRewind());
  while (table.mNext(&slot, &uid)) seen.push_back(uid);
  EXPECT_EQ((std::vector<int>{11, 14, 17}), seen);
  ASSERT_EQ(1, table.mResetAll());
  EXPECT_EQ(0u, table.mGetHoldNum());
  EXPECT_EQ(0, table.mIsUsed(14));
}

// An element whose own default is not zero: entries still start zeroed.
struct MarkedElem {
  // Writes all ones, so a value set by this hook would show up in the check for zero.
  static void construct(TimerId* slot) { *slot = TimerId{0xffffffff, 0xffffffff}; }
  static void destroy(TimerId*) {}
};

TEST_F(GenUIdTest, EntriesStartZeroedWithTheirPosition) {
  GenUId<TimerId, MarkedElem> table(1, 4, "t", 4, nullptr, nullptr, nullptr);
  int uid = 0;
  TimerId* slot = nullptr;
  // mPreSet() takes an id and gives its slot without storing a value, so the check below still
  // sees what the entries started with.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(1, table.mPreSet(&uid, &slot));
  EXPECT_EQ(5, uid);  // the fifth came from a growth
  // Covers all 8 positions: 0 to 3 from construction and 4 to 7 from the growth, including three
  // not yet handed out.
  for (uint32_t pos = 0; pos < table.mMaxBucketNum; ++pos) {
    EXPECT_EQ(int(pos), table.mEntry[pos]->mPos);
    EXPECT_EQ(0u, table.mEntry[pos]->mValue.tick);
    EXPECT_EQ(0u, table.mEntry[pos]->mUserInt);
  }
}

TEST_F(GenUIdTest, NameIsCutTo255) {
  std::string longName(400, 'n');
  TimerUId table(1, 4, longName.c_str(), 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(255u, strlen(table.mName));
  // A null name is accepted and reads as an empty string.
  TimerUId unnamed(1, 4, nullptr, 0, nullptr, nullptr, nullptr);
  EXPECT_STREQ("", unnamed.mName);
}

}  // namespace
