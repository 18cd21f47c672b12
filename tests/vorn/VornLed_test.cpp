// Port LEDs: requests, the 50 ms step, the shadow, PORT_LED and the timer's
// start after the link check.
#include "VornBoard.h"

using namespace vorntest;

namespace {

// Counts the writes to the LED registers; the bytes are stored as usual.
int ledWrites = 0;
int countLedWrite(void*, uint32_t phys, uint8_t) {
  if (phys >= VA_REG_LED_FIRST && phys < VA_REG_LED_FIRST + LED_REG_COUNT) ++ledWrites;
  return 0;
}
int noRead(void*, uint32_t, uint8_t*) { return 0; }

class VornLedTest : public VornBoard {
 protected:
  void SetUp() override {
    VornBoard::SetUp();
    bringUp();
    HwRegModel counter = {VA_REG_LED_FIRST, VA_REG_LED_FIRST + LED_REG_COUNT, noRead, countLedWrite, nullptr};
    hwMemSetModel(&counter);
    ledWrites = 0;
  }
  static bool lit(uint8_t port) { return (boardByte(VA_REG_LED_FIRST + port / 4) & (1u << (port % 4))) == 0; }
};

}  // namespace

TEST_F(VornLedTest, BlinkTogglesEvery100msStartingLitAndKeepsTheNeighbour) {
  setPortLedOff(0, 6);
  portLedStep();
  setPortLedBlink(0, 5);
  std::string seen;
  for (int run = 0; run < 9; ++run) {
    portLedStep();
    seen += lit(5) ? 'L' : 'd';
    EXPECT_FALSE(lit(6)) << run;
  }
  EXPECT_EQ("LLddLLddL", seen);
  // Blink again while blinking: a lit phase starts anew; off in the dark
  // phase writes dark again and stops the blink.
  portLedStep();
  portLedStep();  // into the dark phase
  ASSERT_FALSE(lit(5));
  setPortLedBlink(0, 5);
  portLedStep();
  EXPECT_TRUE(lit(5));
  portLedStep();
  portLedStep();
  ASSERT_FALSE(lit(5));
  ledWrites = 0;
  setPortLedOff(0, 5);
  for (int run = 0; run < 6; ++run) portLedStep();
  EXPECT_FALSE(lit(5));
  EXPECT_EQ(1, ledWrites);
}

TEST_F(VornLedTest, LastRequestBeforeTheStepCountsOnce) {
  setPortLedOn(0, 9);
  setPortLedOff(0, 9);
  portLedStep();
  portLedStep();
  EXPECT_EQ(1, ledWrites);
  EXPECT_FALSE(lit(9));
}

TEST_F(VornLedTest, CardStartDarkensAllTenRegistersInOneRun) {
  deliverCard(CARD_RX_CARD_START, 0, 0);
  portLedStep();
  for (uint32_t r = 0; r < LED_REG_COUNT; ++r) EXPECT_EQ(0x0F, boardByte(VA_REG_LED_FIRST + r)) << r;
  EXPECT_EQ(int(LED_REG_COUNT) * 4, ledWrites);
}

TEST_F(VornLedTest, PortLedMessageBySubCode) {
  struct Case {
    uint8_t sub;
    const char* line;  // null: nothing happens
    uint32_t state;
  };
  const Case cases[] = {
      {1, "[PortLedCntlMsgSrv] Slot 0 Port 7 LED ON", LED_ON_REQ},
      {2, "[PortLedCntlMsgSrv] Slot 0 Port 7 LED BLINK", LED_BLINK_REQ},
      {0, "[PortLedCntlMsgSrv] Slot 0 Port 7 LED OFF", LED_OFF_REQ},
      {3, nullptr, LED_IDLE_DARK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.sub));
    portLed[0][7] = {LED_IDLE_DARK, 0};
    log_.clear();
    deliverCard(CARD_RX_PORT_LED, 7, c.sub);
    EXPECT_EQ(c.state, portLed[0][7].state);
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.hasLineEndingWith(c.line)) << log_.text();
    }
  }
  // A slot without a card type the service knows is not served.
  slotRec[0].cardType = CARD_TYPE_NONE;
  deliverCard(CARD_RX_PORT_LED, 7, 1);
  EXPECT_EQ(LED_IDLE_DARK, portLed[0][7].state);
}

TEST_F(VornLedTest, RequestsBeforeTheLinkAreServedAtTheFirstRun) {
  setPortLedOn(0, 0);
  setPortLedBlink(0, 39);
  SkPTmCbInfo info = {};
  cfgLinkAcked = 0;
  EXPECT_EQ(1, cbWaitLinkWithWIRL(&info));
  runUntil([] { return false; }, 120);
  EXPECT_EQ(0, ledWrites);  // no LED timer before the acknowledgement
  cfgLinkAcked = 1;
  EXPECT_EQ(0, cbWaitLinkWithWIRL(&info));
  EXPECT_TRUE(runUntil([] { return lit(0) && lit(39); }, 20000));
  EXPECT_TRUE(log_.mentions("VORNBase50msTimer Attach OK"));
  std::vector<std::string> names = sent();
  EXPECT_EQ(1, count(names, "CfgMsgVornBootUp"));
}
