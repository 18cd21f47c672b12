// A chip of each kind brought up by the slot service at the slowest SPI
// rate the controller's busy wait lets through (every transfer waits out
// the full busy poll), with the full firmware and real sleeps: the chip
// comes up, and the loop that runs the service passes at least once a
// second throughout.  Slow by nature (tens of seconds a chip): a program
// of its own, labelled slow.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "VornDxt.h"
#include "unit/FwKit.h"
#include "vorn/chip_deadline.h"
#include "vorn/slot.h"
#include "vorn/slot_service.h"
#include "vorn/vxt_bbd.h"

using namespace vorntest;

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void realSleep(uint32_t us) { usleep(us); }

// Over the VXT chip models (VornChip) or the DXT ones (VornDxt).
template <class Chips>
class VornBringUpSlow : public Chips {
 protected:
  void SetUp() override {
    Chips::SetUp();
    slotRec[0] = SlotRec{};
    spi().slot[0].statusMode = HW_SIM_SPI_STAT_BUSY;
    spi().slot[0].busyReads = SPI_BUSY_RETRIES;
    spiSleep = realSleep;
    vxtSleepUs = realSleep;
    dxtSleepUs = realSleep;
    // The guard is the block's concern, not this test's: a machine busier
    // than any the guard was sized on must not fail a working chip here.
    vornChipLimitMs = 30 * 60 * 1000;
    vornStepBudgetMs = VORN_STEP_BUDGET_MS;
  }
  void TearDown() override {
    slotRec[0] = SlotRec{};
    vornChipLimitMs = VORN_CHIP_LIMIT_MS;
    Chips::TearDown();
  }
  static HwSimSpi& spi() { return Chips::spi(); }

  // What a real 10 us sleep costs here, in microseconds.
  static int64_t sleepCostUs() {
    auto t = Clock::now();
    for (int i = 0; i < 200; ++i) usleep(10);
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count() / 200;
  }

  // Runs the slot service as the block's loop does, on a 50 ms tick that
  // does not catch up after a long step (the loop serves the rest of the
  // block in between), until done() or the slot leaves INIT TRIGGER; every
  // step must end within a second.  Prints the figures.
  template <class Done>
  void runLoop(const char* what, Done done, bool (*firstChipUp)() = nullptr) {
    slotRequest(0, SLOT_INIT_TRIGGER);
    int64_t sleepUs = sleepCostUs();
    auto start = Clock::now();
    auto tick = start;
    int64_t longest = 0;
    int64_t firstChip = -1;
    int passes = 0;
    while (!done() && slotRec[0].slotState == SLOT_INIT_TRIGGER) {
      auto pass = Clock::now();
      SliCoreService(50);
      longest = std::max(longest, msSince(pass));
      ++passes;
      if (firstChip < 0 && firstChipUp != nullptr && firstChipUp()) firstChip = msSince(start);
      do tick += std::chrono::milliseconds(50);
      while (tick <= Clock::now());
      std::this_thread::sleep_until(tick);
    }
    int64_t total = msSince(start);
    if (firstChip >= 0) printf("%s: chip 0 up after %.1f s\n", what, double(firstChip) / 1000);
    printf("%s at the slowest SPI rate: up in %.1f s, %d steps, the longest %lld ms "
           "(a 10 us sleep took %lld us)\n",
           what, double(total) / 1000, passes, (long long)longest, (long long)sleepUs);
    testing::Test::RecordProperty("chip_ms", int(total));
    testing::Test::RecordProperty("longest_pass_ms", int(longest));
    EXPECT_LT(longest, 1000);
    EXPECT_GT(passes, 20);
  }
};

using VornBringUpSlowVxt = VornBringUpSlow<VornChip>;
using VornBringUpSlowDxt = VornBringUpSlow<VornDxt>;

TEST_F(VornBringUpSlowVxt, ChipComesUpWithTheLoopPassingEverySecond) {
  std::string why;
  ASSERT_EQ(1, fwKitInstallVxt(sb_.path("/GW/firmware"), &why)) << why;
  vxtSelectBbd(82);
  slotRec[0].cardType = CARD_TYPE_20SLI;
  const std::string chip0 = "[SP] VXT CHIP 0x00 Channel Configuration Complete.";
  runLoop("VXT chip 0 (81,364-byte firmware)", [&] { return cliHas(chip0); });
  EXPECT_TRUE(cliHas(chip0));
  EXPECT_EQ(1, chip(0).fwLoads);
  EXPECT_FALSE(log_.mentions("Error"));
  slotRec[0].slotState = SLOT_BLOCK;
  vxtBbdInUse = VXT_BBD_NONE;
}

TEST_F(VornBringUpSlowDxt, CardComesUpWithTheLoopPassingEverySecond) {
  std::string why;
  ASSERT_EQ(1, fwKitInstallDxt(sb_.path("/GW/firmware"), &why)) << why;
  dxtSelectBbd(82);
  dchip(0).capability = true;  // revision 2 with the bit: firmware B and the table
  dchip(1).revision = 3;       // firmware A: the card's end comes soon after
  slotRec[0].cardType = CARD_TYPE_4SLI;
  runLoop("DXT card (chip 0 33,776-byte firmware and table, chip 1 2,288-byte firmware)", [] { return false; },
          [] { return dchip(1).spiReads > 0; });
  EXPECT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
  EXPECT_FALSE(dchip(0).tableWords.empty());
  for (int c = 0; c < 2; ++c) EXPECT_NE(0, dxtChips[c].flags & DXT_FLAG_INIT) << c;
}

}  // namespace
