/*
 * Exercises a slot array that can grow, using three element types: a plain connection record, a
 * pointer pair with its own destructor and a timer with a non-zero default. The tests read the
 * array's bookkeeping fields directly (lowest free index, high-water mark, number held, capacity)
 * after stores, releases and growth. Grow callbacks append formatted lines to a shared vector,
 * which the fixture empties before each of its tests so that messages can be compared exactly.
 * Failures are identified by genErrText, a shared text that a later failure replaces, so it is
 * checked right after the failing call.
 */
#include "gen/GenArray.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// What the owners' callbacks log, recorded instead of written, with the
// texts the event world's callbacks use.
std::vector<std::string> growLines;

template <typename... Args>
void record(const char* fmt, Args... args) {
  // Longer messages are cut to 255 characters by snprintf before they are stored.
  char line[256];
  snprintf(line, sizeof line, fmt, args...);
  growLines.push_back(line);
}

struct Conn {
  int fd;
  char name[20];
};
using ConnArray = GenArray<Conn>;

// Stand-in of the TCP connection array's grow notification.
void connArrayGrowNotify(ConnArray* array, uint32_t oldCount) {
  // The callback runs after the capacity has changed: mMaxEleNum is already the new size, and the
  // old one arrives only as oldCount. Growing 4 slots by 10 logs "(4) =>(14)".
  record("SkTCP entity(%p) ConnArray Grow (%d) =>(%d)", array->mUserVal, int(oldCount), int(array->mMaxEleNum));
}

// Stand-in of the TCP connection array's element-init callback: it keeps a
// word of its own (there, the buffer set's address) in the user int.
void connArrayUserPtrNew(ConnArray::Ele* ele, void* userVal) {
  // The added 1 makes the stored word differ from the pointer passed in, so a test that sees
  // address + 1 knows the word came from this callback.
  ele->mUserInt = reinterpret_cast<uintptr_t>(userVal) + 1;
}

// Descriptor table of the poll backend: two sensor pointers per descriptor,
// cleared by the element destructor.
struct RWPair {
  void* mSensorRd;
  void* mSensorWr;
};
// Counts destroy calls across arrays, so a test that reads it must set it to 0 first.
int rwPairsDestroyed = 0;
struct RWPairElem {
  static void construct(RWPair* slot) { std::memset(static_cast<void*>(slot), 0, sizeof *slot); }
  static void destroy(RWPair* slot) {
    slot->mSensorRd = slot->mSensorWr = nullptr;
    ++rwPairsDestroyed;
  }
};
using RWArray = GenArray<RWPair, RWPairElem>;

void pollRWArrayGrowNotify(RWArray* array, uint32_t oldCount) {
  if (array == nullptr) {
    record("<skSensorPollRWArrayGrowNotifyFn> Invalid NULL Input");
    return;
  }
  record("SkSensorPoll::mRWArray Grow (%d) --> (%d). hold(%d)", int(oldCount), int(array->mMaxEleNum),
         int(array->mHoldEleNum));
}

// A timer sensor whose default (the one growth gives new slots) is not all
// zero.
struct Timer {
  void* callback;
  int firstMs;
  int intervalMs;
  int repeat;
  int lateLimitMs;
};
// Growth runs construct on the slots it adds, while slots made by the array's constructor start as
// zero bytes. The non-zero defaults here make that difference visible.
struct TimerElem {
  static void construct(Timer* slot) { *slot = Timer{nullptr, 100, 100, 0, 3000}; }
  static void destroy(Timer*) {}
};

Conn conn(int fd) {
  Conn c{};
  c.fd = fd;
  snprintf(c.name, sizeof c.name, "conn%d", fd);
  return c;
}

class FourSlots : public ::testing::Test {
 protected:
  void SetUp() override { growLines.clear(); }
  // Fills every slot; slot i holds fd 10 + i.
  void fill(ConnArray& array) {
    // Needs an empty array of at least four slots, because each store must land on index i. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    for (int i = 0; i < 4; ++i) {
      Conn c = conn(10 + i);
      // 99 is no valid index here, so an index that was not written back would show.
      uint32_t idx = 99;
      ASSERT_NE(nullptr, array.mSet(&c, nullptr, &idx));
      EXPECT_EQ(uint32_t(i), idx);
    }
  }
};

TEST_F(FourSlots, NewArrayIsEmptyAndZeroed) {
  ConnArray array(4, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(1, array.mIsValid);
  // An empty array that has slots starts with the mark at 1; one made with no slots starts at 0.
  EXPECT_EQ(1u, array.mHighWaterId);
  EXPECT_EQ(0u, array.mMinEmptyId);
  EXPECT_EQ(0, array.mHoldEleNum);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(0, array.mArray[i]->mUsed);
    EXPECT_EQ(0u, array.mArray[i]->mUserInt);
    EXPECT_EQ(0, array.mArray[i]->mValue.fd);
  }
}

TEST_F(FourSlots, FifthSetFailsWithoutGrowStep) {
  ConnArray array(4, 0, nullptr, nullptr, nullptr, 0);
  fill(array);
  // A full array shows itself by the lowest free index reaching the capacity. The next store would
  // have to grow, and a growth step of 0 refuses that.
  EXPECT_EQ(4u, array.mMinEmptyId);
  EXPECT_EQ(4u, array.mHighWaterId);
  Conn c = conn(20);
  EXPECT_EQ(nullptr, array.mSet(&c));
  EXPECT_STREQ("mMinEmptyId(4)==mMaxEleNum(4) but mGrowNum(0)", genErrText);
  EXPECT_EQ(4, array.mHoldEleNum);
}

TEST_F(FourSlots, FifthSetGrowsByTheStep) {
  int entity = 0;
  ConnArray array(4, 10, nullptr, &entity, connArrayGrowNotify, 0);
  fill(array);
  Conn c = conn(20);
  uint32_t idx = 0;
  ASSERT_NE(nullptr, array.mSet(&c, nullptr, &idx));
  // Growth adds slots 4 to 13 behind the used ones, so the item that caused it takes the old
  // capacity, 4, as its index.
  EXPECT_EQ(4u, idx);
  EXPECT_EQ(14u, array.mMaxEleNum);
  char expected[128];
  snprintf(expected, sizeof expected, "SkTCP entity(%p) ConnArray Grow (4) =>(14)", static_cast<void*>(&entity));
  ASSERT_EQ(1u, growLines.size());
  EXPECT_EQ(expected, growLines[0]);
}

TEST_F(FourSlots, ReleaseReusesTheLowestSlotAndLowersTheMark) {
  // Freeing slot 1 leaves the mark at 4 because slot 3 above it is still used. Freeing slot 3, the
  // top one, lowers the mark to 3, unless fixedMark is 1, which keeps it at 4.
  struct Case {
    int fixedMark;
    uint32_t release;
    uint32_t markAfter;
  } cases[] = {{0, 1, 4}, {0, 3, 3}, {1, 3, 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.release);
    ConnArray array(4, 0, nullptr, nullptr, nullptr, k.fixedMark);
    fill(array);
    ASSERT_EQ(1, array.mReset(k.release));
    EXPECT_EQ(k.markAfter, array.mHighWaterId);
    EXPECT_EQ(3, array.mHoldEleNum);
    Conn c = conn(30);
    uint32_t idx = 99;
    ASSERT_NE(nullptr, array.mSet(&c, nullptr, &idx));
    EXPECT_EQ(k.release, idx);
  }
}

TEST_F(FourSlots, MarkStaysWhenTheOnlyUsedSlotIsFreed) {
  ConnArray array(8, 0, nullptr, nullptr, nullptr, 0);
  Conn c = conn(5);
  ASSERT_NE(nullptr, array.mISet(&c, 5, nullptr, 0));
  // The mark is one past the highest index stored: 5 + 1 = 6.
  EXPECT_EQ(6u, array.mHighWaterId);
  ASSERT_EQ(1, array.mReset(5));
  // No used slot remains below slot 5, so the mark is not lowered, although nothing is held. A
  // scan up to the mark must therefore still check mUsed on each slot.
  EXPECT_EQ(6u, array.mHighWaterId);
  EXPECT_EQ(0, array.mHoldEleNum);
}

TEST_F(FourSlots, GivenSlotBelowTheLowestFreeLeavesItAlone) {
  ConnArray array(4, 0, nullptr, nullptr, nullptr, 0);
  fill(array);
  ASSERT_EQ(1, array.mReset(1));
  Conn c = conn(40);
  ASSERT_NE(nullptr, array.mISet(&c, 1, nullptr, 0));
  // Refilling slot 1 has to move the lowest free index past the used slots 2 and 3 to 4. If it
  // merely stepped to 2, the next mSet would overwrite fd 12, which the last check looks for.
  EXPECT_EQ(4u, array.mMinEmptyId);
  EXPECT_EQ(nullptr, array.mSet(&c));
  EXPECT_EQ(12, array.mArray[2]->mValue.fd);
}

TEST_F(FourSlots, PreISetBeyondTheEnd) {
  {
    RWArray array(4, 0, nullptr, nullptr, pollRWArrayGrowNotify, 1);
    EXPECT_EQ(nullptr, array.mPreISet(7, nullptr, 0));
    EXPECT_STREQ("Out of Range (7)/(0,4,4)", genErrText);
    EXPECT_EQ(4u, array.mMaxEleNum);
    // With a growth step of 0, a last argument of 0 refuses an index past the end, while 1 lets
    // the same call grow the array to index + 1 = 8 slots.
    ASSERT_NE(nullptr, array.mPreISet(7, nullptr, 1));
    EXPECT_EQ(8u, array.mMaxEleNum);
    ASSERT_EQ(1u, growLines.size());
    EXPECT_EQ("SkSensorPoll::mRWArray Grow (4) --> (8). hold(0)", growLines[0]);
  }
  ConnArray array(4, 10, nullptr, nullptr, nullptr, 0);
  // A growth step above 0 permits growth even with a last argument of 0. One step would give 14
  // slots, too few for index 30, so the capacity becomes 30 + 1 = 31.
  ASSERT_NE(nullptr, array.mPreISet(30, nullptr, 0));
  EXPECT_EQ(31u, array.mMaxEleNum);
  EXPECT_EQ(31u, array.mHighWaterId);
  // Slots 0 to 29 were skipped, not used, so the lowest free index stays at 0.
  EXPECT_EQ(0u, array.mMinEmptyId);
}

TEST_F(FourSlots, PreISetOfAUsedSlot) {
  ConnArray array(4, 0, nullptr, nullptr, nullptr, 0);
  fill(array);
  EXPECT_EQ(nullptr, array.mPreISet(2, nullptr, 0));
  EXPECT_STREQ("Already Used idx(2)", genErrText);
  Conn* slot = array.mPreISet(2, nullptr, 1);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(12, slot->fd);  // the pre-store leaves the value to the caller
  // The slot was already counted when it was filled, so taking it again must not raise the count.
  EXPECT_EQ(4, array.mHoldEleNum);
  Conn c = conn(50);
  ASSERT_NE(nullptr, array.mISet(&c, 2, nullptr, 1));
  EXPECT_EQ(50, array.mArray[2]->mValue.fd);
  EXPECT_EQ(4, array.mHoldEleNum);
}

TEST_F(FourSlots, FailureReasons) {
  ConnArray array(4, 0, nullptr, nullptr, nullptr, 0);
  Conn c = conn(1);
  ASSERT_NE(nullptr, array.mSet(&c));
  Conn* found = nullptr;
  Conn other{};
  // The array has four slots and holds one item, in slot 0. Index 4 is therefore out of range,
  // while 2 and 3 are in range but unused.
  struct Case {
    std::function<bool()> fails;
    const char* reason;
  } cases[] = {
      {[&] { return array.mFind(4, &found) == 0; }, "Too big idx (4)/(4)"},
      {[&] { return array.mFind(2, &found) == 0; }, "mArray[2] is not used"},
      {[&] { return array.mFind(0, nullptr) == 0; }, "Invalid NULL Input for GenArray::mFind()"},
      {[&] { return array.mReset(4) == 0; }, "Out of range idx(4)/(4)"},
      {[&] { return array.mReset(3) == 0; }, "mArray[3] is not used"},
      {[&] { return array.mResetByPtr(&other) == 0; }, "cannot find obj for base"},
      {[&] { return array.mSet(nullptr) == nullptr; }, "Invalid NULL base ptr"},
      {[&] { return array.mISet(nullptr, 1, nullptr, 0) == nullptr; }, "Invalid NULL base ptr"},
      {[&] { return array.mGrow(-1) == 0; }, "<GenArray::mGrow> negative growNum(-1)"},
  };
  for (const Case& k : cases) {
    // Clearing the text ties the reason to the call under test. Two neighbouring cases expect the
    // same "Invalid NULL base ptr", so a leftover from the first would otherwise satisfy the
    // second.
    genErrSet("%s", "");
    EXPECT_TRUE(k.fails());
    EXPECT_STREQ(k.reason, genErrText);
  }
  genErrSet("earlier");
  // A null pointer is refused without a new reason, so the return value is the only sign of this
  // failure.
  EXPECT_EQ(0, array.mResetByPtr(nullptr));
  EXPECT_STREQ("earlier", genErrText);
  // None of the failures changed the array.
  EXPECT_EQ(1, array.mHoldEleNum);
  EXPECT_EQ(1u, array.mMinEmptyId);
  EXPECT_EQ(4u, array.mMaxEleNum);
}

TEST_F(FourSlots, AddressesStayValidAcrossGrowth) {
  int entity = 0;
  ConnArray array(4, 3, connArrayUserPtrNew, &entity, connArrayGrowNotify, 0);
  std::vector<Conn*> kept;
  for (int i = 0; i < 200; ++i) {
    Conn c = conn(i);
    uintptr_t userInt = 0;
    Conn* slot = array.mSet(&c, &userInt);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&entity) + 1, userInt);
    kept.push_back(slot);
  }
  // Holding 200 items from 4 slots in steps of 3 takes 66 growths (4 + 66 x 3 = 202), so the kept
  // addresses outlive many of them.
  EXPECT_GT(growLines.size(), 60u);
  for (int i = 0; i < 200; ++i) {
    // Written and read through the address handed out before the growths.
    EXPECT_EQ(i, kept[i]->fd);
    Conn* found = nullptr;
    uintptr_t userInt = 0;
    ASSERT_EQ(1, array.mFind(uint32_t(i), &found, &userInt));
    EXPECT_EQ(kept[i], found);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&entity) + 1, userInt);
  }
  // An address handed out before the growths still identifies its slot, and freeing slot 0 brings
  // the lowest free index back to 0.
  ASSERT_EQ(1, array.mResetByPtr(kept[0]));
  EXPECT_EQ(0u, array.mMinEmptyId);
}

TEST_F(FourSlots, ResetAllKeepsValuesAndClearsUserInts) {
  int entity = 0;
  ConnArray array(4, 0, connArrayUserPtrNew, &entity, nullptr, 0);
  fill(array);
  Conn* slot3 = &array.mArray[3]->mValue;
  EXPECT_EQ(&array, array.mResetAll());
  EXPECT_EQ(1u, array.mHighWaterId);
  EXPECT_EQ(0u, array.mMinEmptyId);
  EXPECT_EQ(0, array.mHoldEleNum);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(0, array.mArray[i]->mUsed);
    EXPECT_EQ(0u, array.mArray[i]->mUserInt);
    // The reset marks slots unused but leaves their values, so slot 3 still reads fd 13. Check
    // mUsed before relying on a value.
    EXPECT_EQ(int(10 + i), array.mArray[i]->mValue.fd);
  }
  EXPECT_EQ(13, slot3->fd);
}

TEST_F(FourSlots, DumpListsUsedSlots) {
  ConnArray array(4, 0, nullptr, nullptr, nullptr, 0);
  Conn c = conn(1);
  ASSERT_NE(nullptr, array.mISet(&c, 0, nullptr, 0));
  ASSERT_NE(nullptr, array.mISet(&c, 2, nullptr, 0));
  char expected[128];
  snprintf(expected, sizeof expected, "[0,%p][2,%p]", static_cast<void*>(&array.mArray[0]->mValue),
           static_cast<void*>(&array.mArray[2]->mValue));
  // Each used slot appears as its index and the address of its value, with nothing between
  // entries; the free slot 1 is left out.
  EXPECT_STREQ(expected, array.mDump());
}

TEST_F(FourSlots, DumpStopsWithinTheTextLimit) {
  ConnArray array(200, 0, nullptr, nullptr, nullptr, 0);
  Conn c = conn(1);
  for (int i = 0; i < 200; ++i) ASSERT_NE(nullptr, array.mSet(&c));
  std::string text = array.mDump();
  // With 14-character addresses, 200 entries would need over 3000 characters. The dump stops
  // early, but after a complete entry, hence the closing bracket.
  EXPECT_LE(text.size(), 1020u);
  EXPECT_GT(text.size(), 950u);
  EXPECT_EQ(']', text.back());
}

TEST(GenArrayEmpty, ZeroSlotsNeverStore) {
  ConnArray array(0, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(1, array.mIsValid);
  EXPECT_EQ(0u, array.mHighWaterId);
  Conn c = conn(1);
  // Lowest free index and capacity are both 0, so the array counts as full from the start and
  // fails just as a filled one does.
  EXPECT_EQ(nullptr, array.mSet(&c));
  EXPECT_STREQ("mMinEmptyId(0)==mMaxEleNum(0) but mGrowNum(0)", genErrText);
}

TEST(GenArrayElem, GrownSlotsHoldTheElementDefault) {
  GenArray<Timer, TimerElem> timers(2, 2, nullptr, nullptr, nullptr, 0);
  Timer t{reinterpret_cast<void*>(1), 5, 5, 1, 50};
  ASSERT_NE(nullptr, timers.mSet(&t));
  ASSERT_NE(nullptr, timers.mSet(&t));
  ASSERT_NE(nullptr, timers.mSet(&t));  // grows to 4
  ASSERT_EQ(4u, timers.mMaxEleNum);
  const Timer& made = timers.mArray[1]->mValue;
  EXPECT_EQ(5, made.intervalMs);
  // The third store grew the array from 2 to 4 slots and took slot 2. Slot 3 was never stored to,
  // so it shows what growth itself wrote.
  const Timer& grown = timers.mArray[3]->mValue;
  EXPECT_EQ(nullptr, grown.callback);
  EXPECT_EQ(100, grown.firstMs);
  EXPECT_EQ(100, grown.intervalMs);
  EXPECT_EQ(3000, grown.lateLimitMs);
  EXPECT_EQ(0, timers.mArray[3]->mUsed);

  GenArray<Timer, TimerElem> fresh(2, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(0, fresh.mArray[0]->mValue.intervalMs);  // constructor slots are all zero
}

TEST(GenArrayElem, DestructionRunsTheElementDestructorOnEverySlot) {
  rwPairsDestroyed = 0;
  int sensor = 0;
  {
    RWArray array(4, 4, nullptr, nullptr, nullptr, 1);
    RWPair pair{&sensor, &sensor};
    // Index 6 needs 7 slots, but one growth step already gives 4 + 4 = 8, and the larger size is
    // used.
    ASSERT_NE(nullptr, array.mISet(&pair, 6, nullptr, 0));
  }
  // One slot was in use, yet destroy ran on 8: unused slots and those added by growth are
  // included.
  EXPECT_EQ(8, rwPairsDestroyed);
  EXPECT_EQ(0, sensor);  // what a value points to is the owner's
}

}  // namespace
