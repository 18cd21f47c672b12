// The slot machine over the real VXT bring-up on the chip models: retries
// of a failing bring-up, recovery after a chip fault, and the trunk card's
// machine with a trunk port service of the test.
#include <algorithm>

#include "VornSli.h"
#include "hw/HwSimTrk.h"
#include "unit/FwKit.h"
#include "vorn/cli_srv.h"
#include "vorn/dispatch.h"
#include "vorn/trk.h"

using namespace vorntest;

namespace {

class VornSlotService : public VornSli {
 protected:
  void SetUp() override {
    VornSli::SetUp();
    std::string why;
    ASSERT_EQ(1, fwKitInstallVxt(sb_.path("/GW/firmware"), &why)) << why;
    vornChipLimitMs = VORN_CHIP_LIMIT_MS;
    // A chip a step: a step never crosses a chip's end, and with this
    // budget it runs the whole chip.
    vornStepBudgetMs = 60000;
    sent();
  }
  void TearDown() override {
    vornStepBudgetMs = VORN_STEP_BUDGET_MS;
    VornSli::TearDown();
  }
  // Runs the slot machine n times; the times (ms) of the steps at which the
  // given debug line was printed.
  static std::vector<int> stepsPrinting(int n, const std::string& line) {
    std::vector<int> at;
    for (int i = 0; i < n; ++i) {
      sliCli.clear();
      SliCoreService(50);
      if (std::find(sliCli.begin(), sliCli.end(), line) != sliCli.end()) at.push_back(i * 50);
    }
    return at;
  }
  static int cliCount(const std::string& line) { return int(std::count(sliCli.begin(), sliCli.end(), line)); }
};

TEST_F(VornSlotService, BringUpThatAlwaysFailsEndsBlocked) {
  hwSimVxt(0)->badHostCfg = true;
  slotRec[0].slotState = SLOT_INIT_TRIGGER;
  slotRec[0].slotRetryCount = 0;
  std::vector<int> attempts;
  bool blockedText = false;
  for (int i = 0; i < 14; ++i) {
    sliCli.clear();
    SliCoreService(50);
    if (cliCount("Slot:0x00 SLI Initial Start.") == 1) attempts.push_back(i * 50);
    blockedText = blockedText || cliCount("SLOT 0x00 Initial Fail 5 times! Stop Recovery.") == 1;
  }
  EXPECT_EQ((std::vector<int>{0, 100, 200, 300, 400, 500}), attempts);
  EXPECT_EQ(std::vector<std::string>(6, "CfgMsgInitFail"), sent());
  EXPECT_EQ(SLOT_BLOCK, slotRec[0].slotState);
  EXPECT_EQ(0u, slotRec[0].slotRetryCount);
  EXPECT_TRUE(blockedText);
  EXPECT_TRUE(log_.hasLineEndingWith("S:0 Init Fail 5 times! Stop Recovery."));
}

// A step never runs past a chip's end (here the budget lets it run the whole
// chip): the block's loop runs between the chips of a card.
TEST_F(VornSlotService, BringUpTakesAChipAStepAndReachesServiceWithThePortsReset) {
  rec(4).mwRequested = 1;
  rec(4).state = SLI_OFF_HOOK;
  slotRec[0].slotState = SLOT_INIT_TRIGGER;
  for (int chip = 0; chip < 3; ++chip) {
    SCOPED_TRACE(chip);
    EXPECT_EQ(SLOT_INIT_TRIGGER, slotRec[0].slotState);
    int loads[3] = {hwSimVxt(0)->fwLoads, hwSimVxt(1)->fwLoads, hwSimVxt(2)->fwLoads};
    SliCoreService(50);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(loads[c] + (c == chip), hwSimVxt(c)->fwLoads) << c;
  }
  EXPECT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
  EXPECT_EQ(1, cliCount("Slot:0x00 SLI Initial Start."));
  EXPECT_EQ(1, cliCount("SLOT:0x00 SLI Initial SUCCESS"));
  SliCoreService(50);
  EXPECT_EQ(SLOT_SERVICE, slotRec[0].slotState);
  EXPECT_EQ((std::vector<std::string>{"CfgMsgInitSuccess"}), sent());
  EXPECT_EQ(SLI_IDLE, rec(4).state);
  EXPECT_EQ(0, rec(4).mwRequested);
  EXPECT_STREQ("SERVICE", slotStateText(slotRec[0].slotState));
  // A bring-up that another request takes over starts again at chip 0.
  slotRec[0].slotState = SLOT_INIT_TRIGGER;
  SliCoreService(50);
  slotRec[0].slotState = SLOT_RECOVERY_REQ;
  int resets = hwSimVxt(0)->fwLoads;
  SliCoreService(50);
  EXPECT_EQ(resets + 1, hwSimVxt(0)->fwLoads);
  EXPECT_EQ(1, cliCount("Slot:0x00 SLI Recovery Start."));
}

// A start during a bring-up begins the card over, whether CARD_START
// (start or restart) or the debug line's SLOT START asks, though the slot's
// state stays the same: after chip 0 is up, the next step writes the slot
// register, resets and loads chip 0 again and prints the start line.
TEST_F(VornSlotService, StartDuringABringUpBeginsTheCardOverFromChipZero) {
  struct Path {
    const char* name;
    void (*start)();
  };
  const Path paths[] = {
      {"CARD_START", [] { CardStartMsgSrv(cardMsg(CARD_RX_CARD_START, 0, 0).data(), CARD_HDR_LEN); }},
      {"CARD_START restart", [] { CardStartMsgSrv(cardMsg(CARD_RX_CARD_START, 0, 1).data(), CARD_HDR_LEN); }},
      {"SLOT START", [] {
         char line[] = "SLOT START 0";
         cliCmdProc(line);
       }},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    int loads[2] = {hwSimVxt(0)->fwLoads, hwSimVxt(1)->fwLoads};
    slotRequest(0, SLOT_INIT_TRIGGER);
    SliCoreService(50);
    ASSERT_EQ(SLOT_INIT_TRIGGER, slotRec[0].slotState);
    ASSERT_EQ(loads[0] + 1, hwSimVxt(0)->fwLoads);  // chip 0 is up, chip 1 waits
    ASSERT_EQ(loads[1], hwSimVxt(1)->fwLoads);
    loads[0] = hwSimVxt(0)->fwLoads;
    hwSimBoard()->lastLine[4] = -1;
    hwSimBoard()->lastLine[0] = -1;
    sliCli.clear();
    p.start();
    EXPECT_EQ(SLOT_INIT_TRIGGER, slotRec[0].slotState);
    SliCoreService(50);
    EXPECT_EQ(1, cliCount("Slot:0x00 SLI Initial Start."));
    EXPECT_EQ(0, hwSimBoard()->lastLine[4]);     // the slot register
    EXPECT_EQ(0xFF, hwSimBoard()->lastLine[0]);  // chip 0's reset pulse
    EXPECT_EQ(loads[0] + 1, hwSimVxt(0)->fwLoads);
    EXPECT_EQ(loads[1], hwSimVxt(1)->fwLoads);
    // The card then comes up whole, chip after chip.
    for (int step = 0; step < 2; ++step) SliCoreService(50);
    EXPECT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
    EXPECT_EQ(loads[1] + 1, hwSimVxt(1)->fwLoads);
    SliCoreService(50);
    EXPECT_EQ(SLOT_SERVICE, slotRec[0].slotState);
  }
}

TEST_F(VornSlotService, RecoveryGoodAtTheThirdTry) {
  hwSimVxt(0)->badHostCfg = true;
  rec(2).gainPending = 0;
  slotRec[0].slotState = SLOT_RECOVERY_REQ;
  std::vector<int> reRecovery;
  // The good attempt takes a step for each of the three chips.
  for (int i = 0; i < 8; ++i) {
    if (i == 4) hwSimVxt(0)->badHostCfg = false;
    sliCli.clear();
    SliCoreService(50);
    if (cliCount("SLOT 0x00 Re-Recovery Start!") == 1) reRecovery.push_back(i * 50);
  }
  EXPECT_EQ((std::vector<int>{50, 150}), reRecovery);
  EXPECT_EQ((std::vector<std::string>{"CfgMsgCardRecoveryFail", "CfgMsgCardRecoveryFail", "CfgMsgCardRecovered"}),
            sent());
  EXPECT_EQ(SLOT_SERVICE, slotRec[0].slotState);
  EXPECT_EQ(0u, slotRec[0].slotRetryCount);
  EXPECT_EQ(1, rec(2).gainPending);  // gains and options go to the chips again
}

TEST_F(VornSlotService, ChipFaultInServiceStartsRecovery) {
  hwSimVxtCtl({"1", "error", "3", "0x200"});
  vxtPollChips();
  SkPTmCbInfo info = {};
  Sli1000msTimer(&info);
  std::vector<std::string> got;
  uint16_t len = 0;
  const uint8_t* m = alarmTxQueue.mFront(&len);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ("CfgMsgCardErrDetect", nameOf(m));
  EXPECT_NE(std::string::npos,
            std::string(reinterpret_cast<const char*>(m + CARD_ALARM_TEXT_OFF)).find("Chip 1 Ch 3 SSI comm error"));
  EXPECT_EQ(SLOT_RECOVERY_REQ, slotRec[0].slotState);
  sent();
  // One fault, one report.
  Sli1000msTimer(&info);
  EXPECT_TRUE(sent().empty());
  for (int step = 0; step < 4; ++step) SliCoreService(50);  // a chip a step, then the report
  EXPECT_EQ((std::vector<std::string>{"CfgMsgCardRecovered"}), sent());
  EXPECT_EQ(SLOT_SERVICE, slotRec[0].slotState);
}

TEST_F(VornSlotService, PowerResetStaysUntilMovedOn) {
  slotRec[0].slotState = SLOT_POWER_RESET;
  for (int i = 0; i < 10; ++i) SliCoreService(50);
  EXPECT_EQ(SLOT_POWER_RESET, slotRec[0].slotState);
  EXPECT_TRUE(sent().empty());
}

// The trunk card's machine: a card that never answers fails its bring-up;
// the port service's hooks run in SERVICE.
int trkPortsInits = 0, trkGainMarks = 0;
std::vector<int> trkSteps;
TEST_F(VornSlotService, TrunkCardMachine) {
  static const SlotTrkPortOps ops = {[](uint8_t) { return ++trkPortsInits, 1; }, [](uint8_t) { ++trkGainMarks; },
                                     [](uint8_t, uint8_t port, int) { trkSteps.push_back(port); }};
  slotSetTrkPortOps(&ops);
  hwSimTrk()->present = false;
  trkSleepMs = [](uint32_t) {};
  slotRec[0].cardType = CARD_TYPE_4TRK;
  slotRec[0].slotState = SLOT_INIT_TRIGGER;
  for (int i = 0; i < 12; ++i) {
    trkCoreService(50);
    SliCoreService(50);  // not a line card: nothing
  }
  EXPECT_EQ(std::vector<std::string>(6, "CfgMsgInitFail"), sent());
  EXPECT_EQ(SLOT_BLOCK, slotRec[0].slotState);
  EXPECT_EQ(0, trkPortsInits);

  slotRec[0].slotState = SLOT_SERVICE;
  trkCoreService(50);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), trkSteps);
  slotRec[0].slotState = SLOT_RECOVERY_SUCCESS;
  trkCoreService(50);
  EXPECT_EQ(1, trkGainMarks);
  EXPECT_TRUE(log_.hasLineEndingWith("S:0 Recovery Success."));
}

}  // namespace
