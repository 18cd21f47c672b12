// The time-slot switch in a simulated unit: the call block's TSW message
// reaches VORN through the relay and lands in the unit's board file.
#include "VornUnit.h"
#include "hw/HwMem.h"

using namespace vorntest;

namespace {

class VornTswUnitTest : public VornUnitTest {
 protected:
  void SetUp() override {
    VornUnitTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithPeers({"PELVA", "WIRL"}));
    sendToVorn(OAMS_nfStartup, words({1, 0}));
    ASSERT_TRUE(runUntil([&] { return vornLogCount("TSW Initial Complete.") == 1; }, 10000));
  }
  uint8_t switchByte(uint32_t ts) const {
    std::string mem = testReadFile(sb_.path("/sim/board.mem"));
    return uint8_t(mem.at(ts));
  }
};

}  // namespace

TEST_F(VornTswUnitTest, CallBlockConnectionReachesTheBoard) {
  EXPECT_EQ(0x7F, switchByte(5));
  EXPECT_EQ(0x7F, switchByte(191));
  control("EHEDU", "card PELVA 7E 80 00 00 00 0E 00 00 30 22 20 01 05 45");
  ASSERT_TRUE(runUntil([&] { return switchByte(5) == 0x45; }, 5000));
  control("EHEDU", "card PELVA 7E 80 00 00 00 0E 00 00 30 22 20 00 05 00");
  ASSERT_TRUE(runUntil([&] { return switchByte(5) == 0x7F; }, 5000));
}
