// Software hook detection of the 4-port card: a scripted loop state read
// every 10 ms gives hook-off, hook-on, flashes and dial-pulse digits, which
// the 50 ms port step reports to the call block.
#include "VornSli.h"

using namespace vorntest;

namespace {

bool loopClosed[VORN_PORT_MAX];
int scriptedLoop(uint8_t, uint8_t port) { return port < VORN_PORT_MAX && loopClosed[port]; }

class VornSliHook : public VornSli {
 protected:
  static constexpr uint8_t P = 1;
  void SetUp() override {
    VornSli::SetUp();
    slotRec[0].cardType = CARD_TYPE_4SLI;
    sliSlotPortsInit(0);
    memset(loopClosed, 0, sizeof loopClosed);
    sliLoopClosed = scriptedLoop;
  }
  // The loop held closed or open for ms, in 10 ms steps.
  static void hold(bool closed, uint32_t ms) {
    loopClosed[P] = closed;
    for (uint32_t t = 0; t < ms; t += 10) sliSwHookStep(10);
  }
  void offHookNow() {
    hold(true, 510);
    ASSERT_EQ(0u, rec(P).onHook);
  }
  static std::vector<uint8_t> ringDigits() {
    std::vector<uint8_t> d;
    for (uint8_t i = rec(P).digitRead; i != rec(P).digitWrite; i = uint8_t((i + 1) % SLI_DIGIT_RING))
      d.push_back(rec(P).digits[i]);
    return d;
  }
  static void pulses(int n) {
    for (int i = 0; i < n; ++i) {
      hold(false, 40);
      hold(true, 40);
    }
  }
};

TEST_F(VornSliHook, HookOffAfterMoreThanTheHookOffTime) {
  hold(true, 500);
  EXPECT_EQ(1u, rec(P).onHook);
  hold(true, 10);
  EXPECT_EQ(0u, rec(P).onHook);
  EXPECT_EQ(1, rec(P).swLoopClosed);
}

TEST_F(VornSliHook, LoopOpenTimesAfterOffHook) {
  struct Case {
    const char* what;
    uint32_t openMs;
    uint8_t flash;
    uint32_t onHook;
  };
  const Case cases[] = {
      {"open 500: flash", 500, 1, 0},
      {"open 300: too short for a flash", 300, 0, 0},
      {"open 800: still a flash", 800, 1, 0},
      {"open 900: nothing", 900, 0, 0},
      {"open 1000: on-hook", 1000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sliSlotPortsInit(0);
    offHookNow();
    hold(false, c.openMs);
    if (!c.onHook) hold(true, 10);
    EXPECT_EQ(c.flash, rec(P).flashPending);
    EXPECT_EQ(c.onHook, rec(P).onHook);
    EXPECT_TRUE(ringDigits().empty());
  }
}

TEST_F(VornSliHook, DialPulsesMakeDigits) {
  offHookNow();
  pulses(3);
  hold(true, 70);  // the make after the last break, then 100 ms: complete
  EXPECT_EQ((std::vector<uint8_t>{3}), ringDigits());
  pulses(10);
  hold(true, 70);
  EXPECT_EQ((std::vector<uint8_t>{3, 0}), ringDigits());
  // Eleven breaks are no digit.
  pulses(11);
  hold(true, 70);
  EXPECT_EQ(2u, ringDigits().size());
  EXPECT_TRUE(log_.mentions("S:0 P:1 11 dial pulses are no digit: dropped"));
  EXPECT_EQ(0u, rec(P).onHook);
  EXPECT_EQ(0, rec(P).flashPending);
}

TEST_F(VornSliHook, ThePortStepReportsWhatWasDetected) {
  offHookNow();
  step(1);
  pulses(2);
  hold(true, 70);
  hold(false, 500);
  hold(true, 10);
  step(1);
  hold(false, 1000);
  step(2);
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOff 1 0", "CallMsgSliDigit 1 2", "CallMsgSliHookFlash 1 0",
                                      "CallMsgSliHookOn 1 0"}),
            calls());
  EXPECT_EQ(SLI_IDLE, rec(P).state);
}

TEST_F(VornSliHook, OnlyFourPortCardsInServiceAreWatched) {
  loopClosed[P] = true;
  slotRec[0].cardType = CARD_TYPE_40SLI;
  hold(true, 600);
  EXPECT_EQ(1u, rec(P).onHook);
  slotRec[0].cardType = CARD_TYPE_4SLI;
  slotRec[0].slotState = SLOT_INIT_SUCCESS;
  hold(true, 600);
  EXPECT_EQ(1u, rec(P).onHook);
  // Nor a port the service itself holds open.
  slotRec[0].slotState = SLOT_SERVICE;
  rec(P).state = SLI_LOOP_OPEN;
  hold(true, 600);
  EXPECT_EQ(1u, rec(P).onHook);
}

}  // namespace
