// The 4-port card in the block's own services: slot 0 holds card type 0xF8
// (the board type never gives it) on the DXT chip models; CARD_START brings
// it up through the slot machine, its lines report through the software
// hook detection, TULQ_PARAM's country re-selects its coefficient set.
#include "VornSli.h"
#include "hw/HwSimDxt.h"
#include "unit/FwKit.h"
#include "vorn/card_api.h"
#include "vorn/dxt.h"
#include "vorn/dxt_bbd.h"
#include "vorn/dxt_event.h"
#include "vorn/sli_port.h"
#include "vorn/sli_timer.h"
#include "vorn/slot_service.h"
#include "vorn/spi.h"

using namespace vorntest;

namespace {

class VornDxtWiring : public VornBoard {
 protected:
  void SetUp() override {
    VornBoard::SetUp();
    bringUp();
    spiInit();
    hwSimDxtReset();
    dxtSleepUs = [](uint32_t) {};
    std::string why;
    ASSERT_EQ(1, fwKitInstallDxt(sb_.path("/GW/firmware"), &why)) << why;
    slotRec[0].cardType = CARD_TYPE_4SLI;
  }
  void TearDown() override {
    slotRec[0] = SlotRec{};
    memset(sliPort, 0, sizeof sliPort);
    hwSimDxtRemove();
    VornBoard::TearDown();
  }
  // CARD_START for slot 0, then the slot machine until the slot is in
  // service (or gave up).
  void start() {
    allSlotsReset = 0;
    slotRec[0].slotState = SLOT_BLOCK;
    deliverCard(CARD_RX_CARD_START, 0, 0);
    ASSERT_EQ(uint32_t(SLOT_INIT_TRIGGER), slotRec[0].slotState);
    for (int i = 0; i < 4 && slotRec[0].slotState != SLOT_SERVICE; ++i) SliCoreService(50);
  }
  // ms of the block's line timers: the 10 ms hook detection and the 50 ms
  // port steps, with the DXT poll.
  static void run(int ms) {
    SkPTmCbInfo info = {};
    for (int t = 10; t <= ms; t += 10) {
      dxt_10ms_timer(&info);
      Sli10msTimer(&info);
      if (t % 50 == 0) Sli50msTimer(&info);
    }
  }
};

TEST_F(VornDxtWiring, CardStartBringsTheCardIntoServiceWithTheSelectedSet) {
  EXPECT_EQ(DXT_BBD_KOR_USA, dxtBbdInUse);  // chosen at start
  start();
  EXPECT_EQ(uint32_t(SLOT_SERVICE), slotRec[0].slotState);
  std::vector<std::string> names = sent();
  EXPECT_EQ(1, count(names, "CfgMsgInitSuccess")) << testReadFile(sb_.path("/GW/log/test.log"));
  EXPECT_TRUE(log_.hasLineEndingWith("SLOT:0x00 INITIAL SUCCESS"));
  for (int c = 0; c < 2; ++c) EXPECT_EQ(1, hwSimDxt(c)->fwLoads);
}

TEST_F(VornDxtWiring, LineEventsReachTheCallBlockAsCommonCodes) {
  start();
  ASSERT_EQ(uint32_t(SLOT_SERVICE), slotRec[0].slotState);
  run(200);
  calls();
  hwSimDxtLineEvent(0, 1, 0x0002);  // port 0's loop closes
  run(1000);
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOff 0 0"}), calls());
  for (uint8_t code : {0x0B, 0x0A, 0x0C, 0x05, 0x1D}) hwSimDxtDigitEvent(0, 1, code);
  run(500);
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliDigit 0 0", "CallMsgSliDigit 0 10", "CallMsgSliDigit 0 11",
                                      "CallMsgSliDigit 0 5", "CallMsgSliDigit 0 13"}),
            calls());
}

TEST_F(VornDxtWiring, TulqParamCountryReselectsTheSet) {
  std::vector<uint8_t> m = cardMsg(CARD_RX_TULQ_PARAM, 0, 0, 60);
  m[15] = 8;  // Australia
  cb_rqVORNMsg(m.data(), uint16_t(m.size()));
  EXPECT_EQ(DXT_BBD_AUS, dxtBbdInUse);
  EXPECT_TRUE(log_.hasLineEndingWith("4FXS BBD was set to AUS"));
  m[15] = 1;
  cb_rqVORNMsg(m.data(), uint16_t(m.size()));
  EXPECT_EQ(DXT_BBD_KOR_USA, dxtBbdInUse);
}

}  // namespace
