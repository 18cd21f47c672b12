// The once-per-key-and-period log limit: its table never outgrows its
// bound, a clock stepping back does not silence a key, and a sweep hands
// out only the counts of periods that are over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulog/ULog.h"
#include "ulog/ULogLimit.h"

namespace {

struct Held {
  std::string key;
  uint32_t held;
};

void collect(const char* key, uint32_t held, void* user) { static_cast<std::vector<Held>*>(user)->push_back({key, held}); }

int passAt(ULogLimit* limit, const char* key, int64_t now, uint32_t* held, std::string* as = nullptr) {
  const char* k = key;
  int r = limit->pass(&k, now, held);
  if (as != nullptr) *as = k;
  return r;
}

}  // namespace

TEST(ULogLimitTest, KeysBeyondTheTableShareOneEntry) {
  ULogLimit limit(60, 3);
  uint32_t held = 0;
  std::string as;
  EXPECT_EQ(1, passAt(&limit, "a", 100, &held));
  EXPECT_EQ(1, passAt(&limit, "b", 100, &held));
  // The table is full but for the overflow entry: c and d share it.
  EXPECT_EQ(1, passAt(&limit, "c", 100, &held, &as));
  EXPECT_EQ(ULOG_LIMIT_OTHERS, as);
  EXPECT_EQ(0, passAt(&limit, "d", 101, &held, &as));
  EXPECT_EQ(0, passAt(&limit, "a", 101, &held));
  EXPECT_EQ(3u, limit.keys());
  for (int i = 0; i < 1000; ++i) passAt(&limit, ("k" + std::to_string(i)).c_str(), 102, &held);
  EXPECT_EQ(3u, limit.keys());

  // After the period the counts come with the next line of the key.
  EXPECT_EQ(1, passAt(&limit, "a", 160, &held));
  EXPECT_EQ(1u, held);
  std::vector<Held> got;
  limit.sweep(160, collect, &got);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(ULOG_LIMIT_OTHERS, got[0].key);
  EXPECT_EQ(1001u, got[0].held);
  // Keys whose period is over are forgotten; "a" began a new one at 160.
  EXPECT_EQ(1u, limit.keys());
}

TEST(ULogLimitTest, ClockSteppingBackStartsANewPeriod) {
  ULogLimit limit(60, 8);
  uint32_t held = 0;
  EXPECT_EQ(1, passAt(&limit, "a", 1000, &held));
  EXPECT_EQ(0, passAt(&limit, "a", 1001, &held));
  EXPECT_EQ(1, passAt(&limit, "a", 10, &held));
  EXPECT_EQ(1u, held);
  std::vector<Held> got;
  limit.sweep(20, collect, &got);  // within the new period: nothing
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(1u, limit.keys());
}

// A burst of keys must not hold the table for good: once their period is
// over, new keys get entries of their own, and the counts of the freed
// keys go to the held function rather than vanishing.
TEST(ULogLimitTest, KeysWhosePeriodIsOverMakeRoomForNewOnes) {
  ULogLimit limit(60, 3);
  std::vector<Held> got;
  limit.setHeldFn(collect, &got);
  uint32_t held = 0;
  std::string as;
  EXPECT_EQ(1, passAt(&limit, "a", 100, &held));
  EXPECT_EQ(1, passAt(&limit, "b", 100, &held));
  EXPECT_EQ(0, passAt(&limit, "b", 101, &held));
  EXPECT_EQ(0, passAt(&limit, "b", 102, &held));
  EXPECT_EQ(1, passAt(&limit, "x", 110, &held, &as));
  EXPECT_EQ(ULOG_LIMIT_OTHERS, as);  // all still in their period

  EXPECT_EQ(1, passAt(&limit, "c", 161, &held, &as));
  EXPECT_EQ("c", as);
  EXPECT_EQ(0u, held);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("b", got[0].key);
  EXPECT_EQ(2u, got[0].held);
  EXPECT_EQ(2u, limit.keys()) << "the overflow entry and c: a, with nothing held, was freed too";
}

// Lines of one level, however many keys they name, never take the room of
// another level's: a table full of INFO keys still writes a new CRIT and a
// new MAJ kind as lines of their own.  Within one level, a kind never seen
// before still gets its first line, counted with the other keys of its kind.
TEST(ULogLimitTest, AFullTableStillWritesTheFirstLineOfANewKind) {
  ULogLimit limit(3600, 256);
  uint32_t held = 0;
  for (int i = 0; i < 300; ++i) {
    std::string text = "cli connected 10.0." + std::to_string(i);
    const char* key = text.c_str();
    limit.pass(&key, 100, &held, ULOG_INFO, strlen("cli connected"));
  }
  struct Case {
    const char* key;
    uint32_t level;
    size_t kindLen;
    const char* as;  // the entry it was counted under
  };
  const Case cases[] = {
      {"read error 10.0.0.1", ULOG_CRIT, 10, "read error 10.0.0.1"},
      {"bodyLen large 10.0.0.1", ULOG_CRIT, 13, "bodyLen large 10.0.0.1"},
      {"auth second 10.0.0.1", ULOG_MAJ, 11, "auth second 10.0.0.1"},
      {"cli closed 10.0.0.1", ULOG_INFO, 10, "(other keys) cli closed"},
      {"cli closed 10.0.0.2", ULOG_INFO, 10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const char* key = c.key;
    EXPECT_EQ(c.as != nullptr ? 1 : 0, limit.pass(&key, 101, &held, c.level, c.kindLen));
    if (c.as != nullptr) {
      EXPECT_STREQ(c.as, key);
    }
  }
  // Bounded: 255 keys of its own and the overflow entries of the INFO kinds.
  EXPECT_EQ(255u + 2u + 3u, limit.keys());
}
