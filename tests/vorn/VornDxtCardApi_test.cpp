// The card-type dispatch layer's 4-port column on the DXT driver and chip
// models: slot 0 holds card type 0xF8 (the board type never gives it).
#include "VornDxt.h"
#include "unit/FwKit.h"
#include "vorn/card_api.h"
#include "vorn/chip_deadline.h"
#include "vorn/dxt_cid.h"
#include "vorn/dxt_event.h"
#include "vorn/dxt_feature.h"
#include "vorn/slot.h"

using namespace vorntest;

namespace {

class VornDxtCardApi : public VornDxt {
 protected:
  void SetUp() override {
    VornDxt::SetUp();
    std::string why;
    testRemoveTree(sb_.path("/GW/firmware"));
    ASSERT_EQ(1, fwKitInstallDxt(sb_.path("/GW/firmware"), &why)) << why;
    dxtTablesInit();
    slotRec[0].cardType = CARD_TYPE_4SLI;
  }
  void TearDown() override {
    slotRec[0] = SlotRec{};
    VornDxt::TearDown();
  }
};

TEST_F(VornDxtCardApi, TheFourPortColumnDrivesTheDxtChips) {
  int r = cardApiInitSlotStep(0, 0, 0, 300, 200, 100, 900, 1);
  while (r == VORN_INIT_MORE) r = cardApiInitSlotStep(0, 0, 0, 300, 200, 100, 900, 0);
  ASSERT_EQ(1, r);
  EXPECT_EQ(6, cardApiPortTimeSlot(0, 3));
  EXPECT_EQ(uint16_t((6 << 8) | 6), dxtChips[1].ch[0].pcmChan.w[3]);  // port 3 on the layer's time slot
  clearCmds();
  cardApiLineModeActive(0, 2);
  ASSERT_EQ(1u, cmds(1).size());
  EXPECT_EQ((std::vector<uint16_t>{0x0101, 0x0702, 0x0003}), cmds(1)[0]);
  cardApiGainLevelSet(0, 2, 0, 8);
  EXPECT_EQ(dxtTxGainWord(42), cmds(1).back()[2]);
  EXPECT_EQ(dxtRxGainWord(5), cmds(1).back()[3]);
  // The caller-ID option bit keeps the layer's polarity: disable sets it.
  cardApiCidDisable(0, 2);
  EXPECT_EQ(0x0800, dxtChips[1].ch[1].cisCtrl.w[2] & 0x0800);
  cardApiCidEnable(0, 2);
  EXPECT_EQ(0, dxtChips[1].ch[1].cisCtrl.w[2] & 0x0800);
  const uint8_t date[8] = {'1', '2', '1', '4', '0', '9', '3', '0'}, num[4] = {'1', '2', '3', '4'};
  cardApiCidSend(0, 2, 8, date, 4, num, 0, nullptr);
  EXPECT_EQ(1, cardApiGetPortStatus(0, 2));
  cardApiCidSmStop(0, 2);
  EXPECT_EQ(0, cardApiGetPortStatus(0, 2));
  // Events come back through the layer's queries.
  hwSimDxtLineEvent(1, 1, 0x0082);
  hwSimDxtDigitEvent(1, 1, 0x0B);
  dxtPollSlots();
  EXPECT_EQ(1, cardApiIsLoopClosed(0, 2));
  EXPECT_EQ(1, cardApiTakeEventFlag(0, 2));
  uint32_t digit = 0;
  ASSERT_EQ(1, cardApiPopDtmfDigit(0, 2, &digit));
  EXPECT_EQ(0u, digit);  // the chip's 0x0B as the common code of 0
  hwSimDxtSysEvent(0, 0x0004);
  hwSimDxtSysEvent(0, 0x0004);
  dxtPollSlots();
  char text[64] = "";
  EXPECT_EQ(1, cardApiReadEvents(0, text, sizeof text));
  EXPECT_STREQ("Chip 0 Slip Detected", text);
}

}  // namespace
