// The 4-trunk card's driver against the SLAC model on the trunk SPI
// channel: channel access, bring-up and recovery with their read-back
// checks, gain loads, the fault check and the coefficient tables.
#include <fstream>

#include "VornChip.h"
#include "hw/HwSimTrk.h"
#include "unit/FwKit.h"
#include "vorn/trk.h"

using namespace vorntest;

namespace {

int trkSleeps = 0;

class VornTrkCard : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    std::string why;
    testRemoveTree(fwDir());
    ASSERT_EQ(1, fwKitInstallTrk(fwDir(), &why)) << why;
    trkCoefInUse = TRK_COEF_NONE;
    trkSleeps = 0;
    trkSleepMs = [](uint32_t) { ++trkSleeps; };
    TrkChipEtcvalInit4trk();
    ASSERT_EQ(TRK_COEF_KOR_USA, trkCoefInUse);
  }
  void TearDown() override {
    trkCoefInUse = TRK_COEF_NONE;
    VornChip::TearDown();
  }
  std::string fwDir() const { return sb_.path("/GW/firmware"); }
  static HwSimTrk& slac() { return *hwSimTrk(); }
  // The bytes written to slot 0's trunk channel since the log was cleared.
  static std::vector<uint8_t> trunkBytes() {
    std::vector<uint8_t> out;
    for (const HwSimSpiXfer& x : spi().log)
      if (x.chip == 0xFF && !x.read) out.push_back(x.out[0]);
    return out;
  }
  // The data bytes of every entry of a set of the kit's table, by command.
  static std::map<uint8_t, std::vector<uint8_t>> kitSet(int table, int index) {
    std::vector<uint8_t> t = fwKitTrkCoefTable(FW_KIT_TRK_SEED + uint32_t(table));
    std::map<uint8_t, std::vector<uint8_t>> m;
    for (size_t e = 0; e < TRK_COEF_ENTRIES; ++e) {
      const uint8_t* p = t.data() + size_t(index) * TRK_COEF_SET_SIZE + e * TRK_COEF_ENTRY_SIZE;
      if (p[1] == 0) break;
      m[p[0]] = std::vector<uint8_t>(p + 3, p + 3 + p[1]);
    }
    return m;
  }
  // Whether channel ch holds the set's coefficients (0x54 and 0x60 are
  // rewritten by the set-up after the load).
  static bool holdsSet(int ch, int table, int index) {
    for (const auto& e : kitSet(table, index))
      if (e.first != 0x54 && e.first != 0x60 && hwSimTrkReg(ch, e.first) != e.second) return false;
    return true;
  }
};

}  // namespace

TEST_F(VornTrkCard, ChannelWritesAndStatusBits) {
  spi().log.clear();
  trkRelayOff(0, 2);
  EXPECT_EQ((std::vector<uint8_t>{0x4A, 0x04, 0x52, 0xFB, 0x06}), trunkBytes());
  EXPECT_EQ(std::vector<uint8_t>{0xFB}, hwSimTrkReg(2, 0x52));
  // Channel 8 and above select none: nothing is driven.
  spi().log.clear();
  trkRelayOn(0, 9);
  EXPECT_EQ((std::vector<uint8_t>{0x4A, 0x00, 0x52, 0xFF, 0x06}), trunkBytes());

  // Loop current flows only through a closed loop the exchange holds.
  EXPECT_EQ(1, trkReadStatusBit1(0, 2));
  slac().line[2].exchange = false;
  EXPECT_EQ(0, trkReadStatusBit1(0, 2));
  slac().line[2].exchange = true;
  trkRelayOn(0, 2);
  EXPECT_EQ(0, trkReadStatusBit1(0, 2));
  EXPECT_EQ(0, trkReadStatusBit3(0, 2));
  slac().line[2].reversed = true;
  EXPECT_EQ(1, trkReadStatusBit3(0, 2));

  slac().line[2].ring = true;
  EXPECT_EQ(1, trkGetStatusBit(0, 2));
  EXPECT_EQ(0, trkGetStatusBit(0, 1));
  EXPECT_EQ(0, trkGetStatusBit(0, 8));
  EXPECT_EQ(0, slac().protocolErrors);
}

TEST_F(VornTrkCard, BringUpLoadsTheDefaultSetAndTimeSlotsPerChannel) {
  EXPECT_EQ(1, init_4trk(0, 1, 0));
  EXPECT_TRUE(cliHas("init_4trk(247) SLOT0 TRK4 init success."));
  EXPECT_TRUE(log_.mentions("init_4trk(246) SLOT0 TRK4 init success."));
  EXPECT_EQ(3, trkSleeps);
  EXPECT_TRUE(slac().powered);
  EXPECT_FALSE(slac().inReset);
  EXPECT_EQ(0x92, slac().devCfg);
  for (int ch = 0; ch < 4; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_TRUE(holdsSet(ch, TRK_COEF_KOR_USA, TRK_SET_BRING_UP));
    EXPECT_FALSE(holdsSet(ch, TRK_COEF_KOR_USA, TRK_SET_RECOVERY));
    EXPECT_EQ(std::vector<uint8_t>{uint8_t(2 * ch)}, hwSimTrkReg(ch, 0x40));
    EXPECT_EQ(std::vector<uint8_t>{uint8_t(2 * ch)}, hwSimTrkReg(ch, 0x42));
    EXPECT_EQ(std::vector<uint8_t>{0x7F}, hwSimTrkReg(ch, 0x60));  // mu-law
    EXPECT_EQ(std::vector<uint8_t>{0x0F}, hwSimTrkReg(ch, 0x52));
    EXPECT_EQ(1, slac().chan[ch].activations);
  }
  EXPECT_EQ(0, slac().protocolErrors);
  // A-law and a slot's time-slot base.
  EXPECT_EQ(1, init_4trk(0, 0, 8));
  EXPECT_EQ(std::vector<uint8_t>{0x3F}, hwSimTrkReg(1, 0x60));
  EXPECT_EQ(std::vector<uint8_t>{10}, hwSimTrkReg(1, 0x40));
}

TEST_F(VornTrkCard, ReadBackChecks) {
  // The status register's read-back compares its low five bits only.
  struct Case {
    uint8_t answer;
    int result;
  } cases[] = {{0xE4, 1}, {0xC4, 1}, {0x05, 2}, {0x00, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    slac().scripted[0x55] = {c.answer};
    EXPECT_EQ(c.result, init_4trk(0, 0, 0));
  }
  // One corrupted byte anywhere fails the bring-up, without a success line.
  cliLines.clear();
  slac().corruptBytes = 1;
  EXPECT_EQ(2, init_4trk(0, 0, 0));
  EXPECT_FALSE(cliHas("init_4trk(247) SLOT0 TRK4 init success."));
  // An absent card answers nothing.
  slac().present = false;
  EXPECT_EQ(2, init_4trk(0, 0, 0));
}

TEST_F(VornTrkCard, CoefficientEntryOfTheStatusCommandComparesLowBits) {
  uint8_t set[TRK_COEF_SET_SIZE] = {0x54, 1, 0, 0x1F};
  slac().scripted[0x55] = {0xFF};
  EXPECT_EQ(1, trkCoefSet(0, 0, set));
  EXPECT_TRUE(cliHas("Trk Coef Set Complete!"));
  set[0] = 0x50;
  slac().scripted[0x51] = {0xFF};
  EXPECT_EQ(0, trkCoefSet(0, 0, set));
  EXPECT_TRUE(cliHas("Trk Coef Set Fail!"));
}

TEST_F(VornTrkCard, RecoveryLoadsItsSetWithoutPowerOrReset) {
  ASSERT_EQ(1, init_4trk(0, 0, 0));
  int power = slac().powerWrites, reset = slac().resetWrites, slacResets = slac().slacResets;
  trkSleeps = 0;
  EXPECT_EQ(1, recovery_4trk(0, 0, 0));
  EXPECT_TRUE(cliHas("4TRK Recovery Start"));
  EXPECT_TRUE(cliHas("recovery_4trk(324) SLOT0 TRK4 Recovery success."));
  EXPECT_EQ(power, slac().powerWrites);
  EXPECT_EQ(reset, slac().resetWrites);
  EXPECT_EQ(slacResets, slac().slacResets);
  EXPECT_EQ(0, trkSleeps);
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_TRUE(holdsSet(ch, TRK_COEF_KOR_USA, TRK_SET_RECOVERY));
    EXPECT_EQ(std::vector<uint8_t>{0x0F}, hwSimTrkReg(ch, 0x52));  // left as it was
  }
  slac().corruptBytes = 2;
  EXPECT_EQ(2, recovery_4trk(0, 0, 0));
  EXPECT_TRUE(log_.mentions("recovery_4trk(329) SLOT0 TRK4 Recovery fail. fail count:2"));
  EXPECT_TRUE(cliHas("recovery_4trk(330) SLOT0 TRK4 Recovery fail. fail count:2"));
}

TEST_F(VornTrkCard, GainSelectionWrapsIntoTheTable) {
  EXPECT_EQ(9, trkCoefIndex(3, 10, 9));
  EXPECT_EQ(242, trkCoefIndex(2, 8, 8));
  ASSERT_EQ(1, init_4trk(0, 1, 0));
  set_trk_gain_level_4trk(0, 3, 3, 10, 9);
  EXPECT_TRUE(holdsSet(3, TRK_COEF_KOR_USA, 9));
  EXPECT_TRUE(holdsSet(2, TRK_COEF_KOR_USA, TRK_SET_BRING_UP));
  EXPECT_EQ(std::vector<uint8_t>{0x7F}, hwSimTrkReg(3, 0x60));  // the bring-up's companding
  EXPECT_FALSE(log_.mentions("set_trk_gain_level_4trk(521) Error."));
  slac().scripted[0x4B] = {0x00};
  set_trk_gain_level_4trk(0, 3, 0, 0, 0);
  EXPECT_EQ(1, log_.countContaining("set_trk_gain_level_4trk(521) Error."));
}

TEST_F(VornTrkCard, FaultCheckReportsTheFirstFaultyPort) {
  char text[64] = "";
  EXPECT_EQ(0, trkGetCfCiStatus(0, text, sizeof text));
  slac().chan[1].cf = true;
  slac().chan[2].ci = true;
  EXPECT_EQ(1, trkGetCfCiStatus(0, text, sizeof text));
  EXPECT_STREQ("Slot:0 Port:1 CF", text);
  EXPECT_FALSE(log_.mentions("Slot:0 Port:2 CI"));
  slac().chan[1].cf = false;
  EXPECT_EQ(1, trkGetCfCiStatus(0, text, sizeof text));
  EXPECT_STREQ("Slot:0 Port:2 CI", text);
  // A short buffer is cut, never overrun.
  char small[8];
  EXPECT_EQ(1, trkGetCfCiStatus(0, small, sizeof small));
  EXPECT_STREQ("Slot:0 ", small);
}

TEST_F(VornTrkCard, CountryTablesAndTheirChecks) {
  trkSelectCoefTable(61);
  EXPECT_EQ(TRK_COEF_AUS, trkCoefInUse);
  ASSERT_EQ(1, init_4trk(0, 0, 0));
  EXPECT_TRUE(holdsSet(0, TRK_COEF_AUS, TRK_SET_BRING_UP));
  trkSelectCoefTable(44);
  EXPECT_EQ(TRK_COEF_OTHER, trkCoefInUse);
  trkSelectCoefTable(1);
  EXPECT_EQ(TRK_COEF_KOR_USA, trkCoefInUse);

  // A table with one entry of 16 data bytes is refused: no coefficients,
  // so the card does not come up.
  std::vector<uint8_t> bad = fwKitTrkCoefTable(FW_KIT_TRK_SEED + 1);
  bad[100 * TRK_COEF_SET_SIZE + 4 * TRK_COEF_ENTRY_SIZE + 1] = 16;
  std::string why;
  EXPECT_EQ(0, trkCoefTableCheck(bad.data(), bad.size(), &why));
  EXPECT_EQ("set 100: entry 4 carries 16 data bytes", why);
  ASSERT_EQ(1, fwKitInstall(fwDir(), fwKitTrkCoefNames[1], bad, &why)) << why;
  trkSelectCoefTable(61);
  EXPECT_EQ(TRK_COEF_NONE, trkCoefInUse);
  EXPECT_TRUE(log_.mentions("trk_coef_aus.bin refused: set 100: entry 4 carries 16 data bytes"));
  EXPECT_EQ(2, init_4trk(0, 0, 0));
  EXPECT_TRUE(log_.mentions("Init_trkSLAC(436) Error. No trunk coefficient table."));

  // A set without an end entry within its twelve entries.
  std::vector<uint8_t> endless = fwKitTrkCoefTable(FW_KIT_TRK_SEED);
  endless[7 * TRK_COEF_SET_SIZE + 11 * TRK_COEF_ENTRY_SIZE + 1] = 1;
  EXPECT_EQ(0, trkCoefTableCheck(endless.data(), endless.size(), &why));
  EXPECT_EQ("set 7: no end entry within 12 entries", why);
  EXPECT_EQ(0, trkCoefTableCheck(endless.data(), endless.size() - 1, &why));

  // The debug command's set: checked before anything is written.
  spi().log.clear();
  cliLines.clear();
  EXPECT_EQ(0, trkCoefSet(0, 1, bad.data() + 100 * TRK_COEF_SET_SIZE));
  EXPECT_TRUE(cliHas("Trk Coef Set Fail!"));
  EXPECT_TRUE(trunkBytes().empty());
  EXPECT_EQ(1, trkCoefSet(0, 1, endless.data()));
  EXPECT_TRUE(holdsSet(1, TRK_COEF_KOR_USA, 0));
}
