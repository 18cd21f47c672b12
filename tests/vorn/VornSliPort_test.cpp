// The line port service on the 40-port card: hook events of the chip
// models become call-block messages, the call block's requests become line
// operations, settings are applied once at the idle line, and every byte a
// request reads is checked before a port is touched.
#include "VornSli.h"

using namespace vorntest;

namespace {

class VornSliPort : public VornSli {
 protected:
  // The port off-hook and the step that reports it done.
  void offHook(uint8_t port) {
    line(port, "off");
    step(1);
    ASSERT_EQ(SLI_OFF_HOOK, rec(port).state);
    calls();
    ops(port);
  }
};

TEST_F(VornSliPort, HookDigitsAndFlashBecomeCallBlockMessages) {
  line(17, "off");
  step(1);
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOff 17 0"}), calls());
  EXPECT_EQ((std::vector<std::string>{"active"}), ops(17));
  EXPECT_EQ(LED_ON_REQ, portLed[0][17].state);
  digits(17, {1, 0, 11, 10});
  for (int i = 0; i < 4; ++i) step(1);
  line(17, "flash");
  step(1);
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliDigit 17 1", "CallMsgSliDigit 17 0", "CallMsgSliDigit 17 11",
                                      "CallMsgSliDigit 17 10", "CallMsgSliHookFlash 17 0"}),
            calls());
  line(17, "on");
  step(2);
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOn 17 0"}), calls());
  EXPECT_EQ((std::vector<std::string>{"standby"}), ops(17));
  EXPECT_EQ(SLI_IDLE, rec(17).state);
  EXPECT_EQ(LED_OFF_REQ, portLed[0][17].state);
}

TEST_F(VornSliPort, DigitsWaitForTheCallAndAFullRingKeepsWhatItHolds) {
  // Ten digits while on-hook: nine fit, the tenth is refused.
  for (int d = 0; d < 10; ++d) {
    digits(3, {d});
    step(1);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(log_.mentions("S:0 P:3 digit ring full: digit 9 dropped"));
  offHook(3);
  step(1);
  std::vector<std::string> got = calls();
  ASSERT_EQ(9u, got.size());
  EXPECT_EQ("CallMsgSliDigit 3 0", got.front());
  EXPECT_EQ("CallMsgSliDigit 3 8", got.back());
}

TEST_F(VornSliPort, LoopOpenDisablesTheLineThenReportsItsEnd) {
  offHook(5);
  deliver(CARD_RX_SLI, 5, 1, {0x00, 0x00, 0x07, 0xD0});  // 2000 ms
  std::vector<std::string> t = timeline(5, 46);
  EXPECT_EQ((std::vector<std::string>{"50 disabled", "2050 standby"}), t);
  EXPECT_TRUE(calls().empty());
  step(1);
  // 300 ms after standby.
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOn 5 0", "CallMsgSliLoopOpenEnd 5 0"}), calls());
  EXPECT_EQ(SLI_GOING_IDLE, rec(5).state);
}

TEST_F(VornSliPort, PortParametersReachTheirPortsOnceAtTheIdleLine) {
  marks();
  std::vector<uint8_t> body = {0, 2, 0, 0, 3, 4, 1, 0, 5, 6, 0, 0};
  deliver(CARD_RX_SLI_PORT_PARAM, 0, 0, body);
  EXPECT_EQ(3, rec(0).gainLevel1);
  EXPECT_EQ(6, rec(1).gainLevel2);
  EXPECT_EQ(0, rec(2).gainPending);
  step(3);
  EXPECT_EQ((std::vector<std::string>{"gain", "cid disable"}), ops(0));
  EXPECT_EQ((std::vector<std::string>{"gain", "cid enable"}), ops(1));
  EXPECT_TRUE(ops(2).empty());
  // TULQ_PARAM's new hook timing goes to the chip once as well.
  sliPortMarkRestart(0, 2);
  step(3);
  EXPECT_EQ((std::vector<std::string>{"hookdisc", "hookdisc"}), ops(2));  // off, then on with the times
  step(3);
  EXPECT_TRUE(ops(0).empty());
  EXPECT_TRUE(ops(2).empty());
}

TEST_F(VornSliPort, RefusedRequestsTouchNothing) {
  offHook(9);
  struct Case {
    const char* what;
    uint8_t code, port, sub;
    std::vector<uint8_t> body;
    const char* logPart;
  };
  const Case cases[] = {
      {"port parameters of slot 1", CARD_RX_SLI_PORT_PARAM, 0, 0, {1, 1, 0, 0, 8, 8, 1, 0}, "slot 1: the board"},
      {"41 entries", CARD_RX_SLI_PORT_PARAM, 0, 0, {0, 41, 0, 0}, "41 entries for 40 ports"},
      {"entries beyond the message", CARD_RX_SLI_PORT_PARAM, 0, 0, {0, 3, 0, 0, 8, 8, 1, 0}, "3 entries in 20 bytes"},
      {"cadence 10", CARD_RX_SLI, 4, 0, {1, 10, 0}, "ring cadence 10 not in 0..9 or 100"},
      {"cadence 99", CARD_RX_SLI, 4, 0, {1, 99, 0}, "ring cadence 99 not in 0..9 or 100"},
      {"ring start while off-hook", CARD_RX_SLI, 9, 0, {1, 0, 0}, "ring start in state 2: ignored"},
      {"short ring request", CARD_RX_SLI, 4, 0, {1, 0}, "ring request of 14 bytes"},
      {"caller ID without its fields", CARD_RX_SLI, 4, 0, {1, 0, 1, 0, 8}, "ring start with caller ID of 17 bytes"},
      {"call-waiting port 128", CARD_RX_SLI, 9, 4, {128}, "call-waiting port 128 beyond the TSW table"},
      {"short loop open", CARD_RX_SLI, 9, 1, {0, 0, 7}, "loop open of 15 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SliPortRec before4 = rec(4), before9 = rec(9), before0 = rec(0);
    deliver(c.code, c.port, c.sub, c.body);
    step(2);
    EXPECT_TRUE(log_.mentions(c.logPart));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(ops(4).empty());
    EXPECT_TRUE(ops(9).empty());
    EXPECT_TRUE(ops(0).empty());
    EXPECT_EQ(0, memcmp(&before4, &rec(4), sizeof before4));
    EXPECT_EQ(0, memcmp(&before0, &rec(0), sizeof before0));
    EXPECT_EQ(before9.state, rec(9).state);
    EXPECT_EQ(0, rec(9).cwActive);
  }
}

TEST_F(VornSliPort, RingStopsAtOffHookAndTheCallStarts) {
  ringStart(6, 0);
  step(3);
  EXPECT_EQ(SLI_RINGING, rec(6).state);
  EXPECT_EQ(LED_BLINK_REQ, portLed[0][6].state);
  line(6, "off");
  step(1);
  EXPECT_EQ(0, rec(6).ringActive);
  EXPECT_EQ(SLI_OFF_HOOK, rec(6).state);
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOff 6 0"}), calls());
  EXPECT_EQ("active", ops(6).back());
}

TEST_F(VornSliPort, CallClearEndsRingingOnly) {
  ringStart(1, 0);
  offHook(2);
  step(1);
  deliver(CARD_RX_CALL_CLEAR, 0, 0, {});
  EXPECT_EQ(SLI_RING_STOP, rec(1).state);
  EXPECT_EQ(0, rec(1).ringActive);
  EXPECT_EQ(SLI_OFF_HOOK, rec(2).state);
  step(2);
  EXPECT_EQ(SLI_IDLE, rec(1).state);
  EXPECT_TRUE(calls().empty());
}

// The power monitor blocks the half of the card a failed supply feeds and
// gives it back reset when the supply is good again.
TEST_F(VornSliPort, SupplyHalfBlockingReachesThePorts) {
  offHook(3);
  marks();
  for (int s = 0; s < 3; ++s) {
    board(VA_REG_BOARD_STATUS, 0x08);
    powerMonitor(1000);
  }
  // Only the port that was off-hook.
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOn 3 0", "CfgMsg40Fxs1stHalfServiceBlock 0 0"}), calls());
  EXPECT_EQ(SLI_BLOCKED, rec(3).state);
  EXPECT_EQ(SLI_BLOCKED, rec(19).state);
  EXPECT_EQ(SLI_IDLE, rec(20).state);
  EXPECT_EQ("disabled", ops(3).back());
  EXPECT_EQ("disabled", ops(19).back());
  EXPECT_TRUE(ops(20).empty());
  // A blocked port ignores the call block.
  ops(4);
  ringStart(4, 0);
  step(2);
  EXPECT_EQ(SLI_BLOCKED, rec(4).state);
  EXPECT_TRUE(ops(4).empty());

  for (int s = 0; s < 3; ++s) {
    board(VA_REG_BOARD_STATUS, 0x0C);
    powerMonitor(1000);
  }
  EXPECT_EQ(SLI_IDLE, rec(3).state);
  EXPECT_EQ(1u, rec(3).onHook);
  EXPECT_EQ(1, rec(3).gainPending);
  EXPECT_EQ((std::vector<std::string>{"standby"}), ops(3));
  calls();
}

}  // namespace
