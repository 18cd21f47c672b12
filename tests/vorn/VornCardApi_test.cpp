// The card-type dispatch layer: which driver each card type reaches, and
// that a card type without a driver function touches nothing.
#include "VornChip.h"
#include "vorn/card_api.h"
#include "vorn/slot.h"
#include "vorn/vxt_feature.h"
#include "vorn/vxt_init.h"

using namespace vorntest;

namespace {

// Checks the dispatch functions against simulated chips, always through slot 0 except for one
// out-of-range lookup. SetUp marks chips 0 to 2 configured and builds their command sets; a test
// then changes the slot's card type between calls. Results are judged by return values, by bits in
// vxtChips, or by comparing the SPI log or the chip's command log before and after.
class VornCardApi : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    for (int c = 0; c < 3; ++c) {
      configured(c);
      vxtBuildCommandSets(c, VXT_CARD_40, 0);
    }
  }
  // slotRec is global and the base class does not reset it, so without this the last card type set
  // would carry over into the next test.
  void TearDown() override {
    slotRec[0] = SlotRec{};
    VornChip::TearDown();
  }
  static void setType(uint8_t t) { slotRec[0].cardType = t; }
  static size_t spiTraffic() { return spi().log.size(); }
};

TEST_F(VornCardApi, ClassificationAndCountsByCardType) {
  struct Row {
    uint8_t type;
    int trunk, sli, vxt;
    uint16_t ports, trkPorts;
    uint8_t ts3;  // time slot of port 3
  };
  // 0x33 stands for a type no driver knows: it answers 0 everywhere except the time slot, where
  // port 3 still gets 3. Only the two 4-port types give 6.
  const Row rows[] = {
      {CARD_TYPE_20SLI, 0, 1, 1, 20, 0, 3}, {CARD_TYPE_40SLI, 0, 1, 1, 40, 0, 3},
      {CARD_TYPE_4SLI, 0, 1, 0, 4, 0, 6},   {CARD_TYPE_4TRK, 1, 0, 0, 0, 4, 6},
      {0x33, 0, 0, 0, 0, 0, 3},             {CARD_TYPE_NONE, 0, 0, 0, 0, 0, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.type));
    setType(r.type);
    EXPECT_EQ(r.trunk, cardApiIsTrunkCard(0));
    EXPECT_EQ(r.sli, cardApiIsSliCard(0));
    EXPECT_EQ(r.vxt, cardApiIsVxtCard(0));
    EXPECT_EQ(r.vxt, cardApiIsVxtCard2(0));
    EXPECT_EQ(r.ports, cardApiPortCount(0));
    EXPECT_EQ(r.trkPorts, cardApiTrkPortCount(0));
    EXPECT_EQ(r.ts3, cardApiPortTimeSlot(0, 3));
  }
  // A slot beyond the table holds no card.
  setType(CARD_TYPE_40SLI);
  // Slot 0 holds a 40-port card here, so a lookup falling back to slot 0 would answer 1 and 40.
  EXPECT_EQ(0, cardApiIsSliCard(200));
  EXPECT_EQ(0, cardApiPortCount(200));
}

TEST_F(VornCardApi, HookQueriesReachOnlyTheVxtDriver) {
  // The port's state is written once and left alone, so different answers in the loop come from
  // the card type alone.
  vxtChips[0].port[5].offHook = 1;
  vxtChips[0].port[5].flash = 1;
  vxtChips[0].port[5].loop = 1;
  struct Row {
    uint8_t type;
    int offHook, loop;
  };
  for (const Row& r : {Row{CARD_TYPE_20SLI, 1, 1}, Row{CARD_TYPE_4SLI, 0, 0}, Row{CARD_TYPE_4TRK, 0, 0},
                       Row{0x33, 0, 0}}) {
    SCOPED_TRACE(int(r.type));
    setType(r.type);
    EXPECT_EQ(r.offHook, cardApiIsOffHook(0, 5));
    EXPECT_EQ(r.loop, cardApiIsLoopClosed(0, 5));
    uint32_t digit = 99;
    EXPECT_EQ(0, cardApiPopDtmfDigit(0, 5, &digit));
  }
  // The 4-port type asks first and must leave the flash in place, or the 40-port query below would
  // find it gone.
  setType(CARD_TYPE_4SLI);
  EXPECT_EQ(0, cardApiTakeFlash(0, 5));
  setType(CARD_TYPE_40SLI);
  EXPECT_EQ(1, cardApiTakeFlash(0, 5));
  EXPECT_EQ(0, cardApiTakeFlash(0, 5));  // taken once
}

TEST_F(VornCardApi, CardTypesWithoutTheFunctionTouchNoRegister) {
  for (uint8_t type : {uint8_t(CARD_TYPE_20SLI), uint8_t(CARD_TYPE_40SLI), uint8_t(0x33)}) {
    SCOPED_TRACE(int(type));
    setType(type);
    size_t before = spiTraffic();
    // 2 is the answer for a type without the function, as for the slot bring-up at the end.
    EXPECT_EQ(2, cardApiTrkInit(0, 0, 0));
    EXPECT_EQ(2, cardApiTrkRecovery(0, 0, 0));
    cardApiTrkRelayOn(0, 1);
    cardApiTrkRelayOff(0, 1);
    cardApiTrkSetGain(0, 1, 2, 4, 4);
    EXPECT_EQ(0, cardApiTrkStatusBit(0, 1));
    EXPECT_EQ(0, cardApiTrkStatusBit1(0, 1));
    EXPECT_EQ(0, cardApiTrkStatusBit3(0, 1));
    char text[64] = "";
    EXPECT_EQ(0, cardApiTrkCfCiStatus(0, text, sizeof text));
    cardApiDtmfReceiverOn(0, 1);
    cardApiPcmModeOn(0, 1);
    // One comparison covers the whole group, since a transfer by any call would lengthen the log.
    EXPECT_EQ(before, spiTraffic());
  }
  // An unknown card: no line action is sent, and the bring-up fails.
  setType(0x33);
  size_t before = chip(0).cmdLog.size();
  cardApiLineModeStandby(0, 1);
  cardApiMwStart(0, 1, 1000, 2000);
  cardApiGainLevelSet(0, 1, 3, 3);
  cardApiHookDiscriminatorSet(0, 1, 100, 100, 100, 900);
  EXPECT_EQ(before, chip(0).cmdLog.size());
  EXPECT_EQ(2, cardApiInitSlotStep(0, 0, 0, 300, 200, 100, 900, 1));
}

TEST_F(VornCardApi, LineActionsReachTheVxtChip) {
  setType(CARD_TYPE_40SLI);
  size_t before = chip(0).cmdLog.size();
  cardApiLineModeStandby(0, 1);
  EXPECT_LT(before, chip(0).cmdLog.size());
  // The caller-ID option: disable clears, enable sets W1 bit 27 of the sender control.
  cardApiCidDisable(0, 1);
  // The shift binds tighter than the mask, so this reads bit 27 alone.
  EXPECT_EQ(0u, vxtChips[0].ch[1].cidsCtrl.w[1] >> 27 & 1);
  cardApiCidEnable(0, 1);
  EXPECT_EQ(1u, vxtChips[0].ch[1].cidsCtrl.w[1] >> 27 & 1);
  // The 4-port card's hook discriminator does not exist: nothing goes to a VXT chip.
  setType(CARD_TYPE_4SLI);
  // Counted afresh, because the standby call above already lengthened the log.
  before = chip(0).cmdLog.size();
  cardApiHookDiscriminatorSet(0, 1, 100, 100, 100, 900);
  cardApiPcmChanOn(0, 1);
  EXPECT_EQ(before, chip(0).cmdLog.size());
}

}  // namespace
