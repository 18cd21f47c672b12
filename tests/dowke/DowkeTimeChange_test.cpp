// The NPU's time change applied in the test's process (the clock of a
// sandboxed unit is its /sim/clock file), and the 1-second wall-clock check.
#include <ctime>
#include <string>
#include <vector>

#include "DowkeTableFixture.h"
#include "DowkeTimeZone.h"
#include "DowkeUtil.h"
#include "cm/CmUtilTime.h"

namespace {

class DowkeTimeChangeTest : public DowkeTableTest {
 protected:
  void SetUp() override {
    DowkeTableTest::SetUp();
    cmUtilInitTimeZoneTable();
    sb_.makeDir("/sim");
  }
  void apply(const std::vector<uint32_t>& words, uint32_t len) {
    dowkeApplyTimeChange(words.data(), len, "T");
  }
  std::string clock() const { return testReadFile(sb_.path("/sim/clock")); }
};

TEST_F(DowkeTimeChangeTest, ClockTakesTheUnsignedWireTimeAndTheZoneOnlyFromAWholeBody) {
  // After 2038 the 32-bit word has its top bit set.
  apply({1, 0x80000010u}, 8);
  EXPECT_EQ("2147483664\n", clock());
  EXPECT_TRUE(log_.hasLineEndingWith("[T] stme(2147483664)"));
  EXPECT_EQ(0, log_.countContaining("dowkeSetTimeZoneIdx("));

  // Invalid zone rows: refused without a command, the clock is set anyway.
  const struct {
    uint32_t zone;
    const char* shown;
    uint32_t now;
  } cases[] = {{407, "407", 100}, {0xFFFFFFFFu, "-1", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    apply({1, c.now, c.zone}, 12);
    EXPECT_TRUE(log_.hasLineEndingWith(std::string("[dowkeSetTimeZoneIdx] Invalid Timezone Index[") + c.shown + "]"));
    EXPECT_TRUE(log_.hasLineEndingWith(std::string("[T] TimeZone does not set : dowkeSetTimeZoneIdx(") + c.shown +
                                       ") fail"));
    EXPECT_EQ(std::to_string(c.now) + "\n", clock());
  }
  EXPECT_EQ(0, log_.countContaining("System Command(ln -sf"));

  // A body without the current time leaves the clock alone.
  apply({5}, 4);
  apply({}, 0);
  EXPECT_EQ("200\n", clock());
  EXPECT_EQ(2, log_.countEnding("[T] Time does not set : stime(0) fail"));
}

TEST_F(DowkeTimeChangeTest, CheckReportsAJumpOfMoreThanTenSecondsEitherWay) {
  const struct {
    long offset;  // last time relative to now
    bool reported;
  } cases[] = {{-10, false}, {10, false}, {-11, true}, {11, true}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // Repeated when the second turned over in between.
    for (int tries = 0; tries < 5; ++tries) {
      log_.clear();
      time_t before = time(nullptr);
      dowkePrevTime = before + c.offset;
      EXPECT_EQ(1, dowkeCheckTimeChange(0, nullptr, 0));
      if (dowkePrevTime == before) break;
    }
    EXPECT_EQ(c.reported ? 1 : 0, log_.countContaining("[dowkeCheckTimeChange] Time Changed : Prev["));
  }
}

}  // namespace
