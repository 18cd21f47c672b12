// While a line card comes up in steps, the loop runs between them: card
// messages for the slot and the chips' 10 ms polls arrive there.  Nothing
// of it may reach the card's chips before the bring-up ends, and nothing
// is lost: the messages are served afterwards, in order, as if the
// bring-up had held the loop.  Each run here takes one unit of work a
// step (instant waits), so every gap between two steps is reached.
#include <string>
#include <vector>

#include "VornSli.h"
#include "hw/HwSimDxt.h"
#include "unit/FwKit.h"
#include "vorn/card_hold.h"
#include "vorn/chip_deadline.h"
#include "vorn/dxt.h"
#include "vorn/dxt_bbd.h"
#include "vorn/dxt_event.h"
#include "vorn/dxt_init.h"
#include "vorn/spi.h"

using namespace vorntest;

namespace {

constexpr int STEP_LIMIT = 200000;

std::string hexOf(const uint8_t* p, size_t n) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += DIGITS[p[i] >> 4];
    s += DIGITS[p[i] & 15];
  }
  return s;
}

std::string fileSha(const std::string& path) {
  std::string s = testReadFile(path);
  return fwKitSha256Hex(std::vector<uint8_t>(s.begin(), s.end()));
}

// A card message from the NPU through the dispatcher, as the loop hands it.
void deliverMsg(uint8_t code, uint8_t port, uint8_t sub, std::vector<uint8_t> m = {}) {
  if (m.empty()) m = cardMsg(code, port, sub);
  cb_rqVORNMsg(m.data(), uint16_t(m.size()));
}

// Byte 37 is the PCM companding the card's channels are set up with.
std::vector<uint8_t> tulqParamMsg(uint8_t countryByte, uint8_t companding = 0) {
  std::vector<uint8_t> m = cardMsg(CARD_RX_TULQ_PARAM, 0, 0, 60);
  m[15] = countryByte;
  m[37] = companding;
  return m;
}

// Runs the slot machine a step at a time, with between() after every step
// (the loop's other work), while the slot stays in state; the steps run.
template <class Between>
int stepWhile(uint32_t state, Between between) {
  int steps = 0;
  while (slotRec[0].slotState == state && steps < STEP_LIMIT) {
    SliCoreService(50);
    ++steps;
    if (slotRec[0].slotState == state) between();
  }
  return steps;
}

// ---- the 40-port card (VXT chips) ----

class VornBringUpHoldVxt : public VornSli {
 protected:
  void SetUp() override {
    VornSli::SetUp();
    savedTulq_ = tulqParam;
    cardHoldForget();
    std::string why;
    ASSERT_EQ(1, fwKitInstallVxt(fwDir(), &why)) << why;
    vornChipLimitMs = VORN_CHIP_LIMIT_MS;
    vornStepBudgetMs = 0;  // one unit of work a step
  }
  void TearDown() override {
    vornStepBudgetMs = VORN_STEP_BUDGET_MS;
    cardHoldForget();
    tulqParam = savedTulq_;
    VornSli::TearDown();
  }
  std::string fwDir() const { return sb_.path("/GW/firmware"); }
  TulqParam savedTulq_{};
  static void poll() {
    SkPTmCbInfo info = {};
    vxt_10ms_timer(&info);
    Sli10msTimer(&info);
  }
};

// Port 0 rings; the card goes to recovery; a CALL_CLEAR comes after 100
// pieces of chip 0's firmware, and the 10 ms poll runs between every two
// steps.  The poll reaches no chip, the chips load the firmware file
// unchanged, the recovery succeeds, and the ringing port is released once
// the card is up: the message was held, not dropped.
TEST_F(VornBringUpHoldVxt, CallClearDuringARecoverysFirmwareWaitsForTheCard) {
  ringStart(0, 1);
  step(2);
  ASSERT_EQ(SLI_RINGING, rec(0).state);
  int loads[3] = {hwSimVxt(0)->fwLoads, hwSimVxt(1)->fwLoads, hwSimVxt(2)->fwLoads};
  slotRec[0].slotState = SLOT_RECOVERY_REQ;
  bool sent = false, releasedEarly = false, polledChip = false;
  int steps = stepWhile(SLOT_RECOVERY_REQ, [&] {
    hwSimSpi()->log.clear();
    poll();
    if (!hwSimSpi()->log.empty()) polledChip = true;
    if (!sent && hwSimVxt(0)->mode == HW_VXT_DOWNLOAD && hwSimVxt(0)->fw.size() >= 100 * 64) {
      deliverMsg(CARD_RX_CALL_CLEAR, 0, 0);
      sent = true;
    }
    if (sent && rec(0).state != SLI_RINGING) releasedEarly = true;
  });
  EXPECT_FALSE(releasedEarly);
  EXPECT_FALSE(polledChip);  // the 10 ms poll left the chips to the bring-up
  ASSERT_TRUE(sent);
  ASSERT_LT(steps, STEP_LIMIT);
  EXPECT_EQ(SLOT_RECOVERY_SUCCESS, slotRec[0].slotState);
  EXPECT_TRUE(std::find(sliCli.begin(), sliCli.end(), "SLOT:0x00 SLI Recovery SUCCESS") != sliCli.end());
  std::string want = fileSha(fwDir() + "/vxt_firmware.bin");
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(loads[c] + 1, hwSimVxt(c)->fwLoads);
    EXPECT_EQ(want, hexOf(hwSimVxt(c)->fwHash, sizeof hwSimVxt(c)->fwHash));
  }
  // Served once the card is up.
  EXPECT_EQ(SLI_RING_STOP, rec(0).state);
  EXPECT_EQ(0, rec(0).ringActive);
  EXPECT_EQ(0u, cardHoldCount(0));
}

// The control: in service the same message reaches the chip at once.
TEST_F(VornBringUpHoldVxt, InServiceCallClearReachesTheChipAtOnce) {
  ringStart(0, 1);
  step(2);
  ASSERT_EQ(SLI_RINGING, rec(0).state);
  marks();
  deliverMsg(CARD_RX_CALL_CLEAR, 0, 0);
  EXPECT_EQ(SLI_RING_STOP, rec(0).state);
  EXPECT_EQ((std::vector<std::string>{"standby"}), ops(0));
  EXPECT_EQ(0u, cardHoldCount(0));
}

// What the NPU sends while the slowest card comes up is not lost: port 0
// rings, the card goes to recovery, and 1,000 ring requests (refused, the
// card not being in service, as they would be after the recovery) and a
// CALL_CLEAR come during the firmware.  The CALL_CLEAR is served once the
// card is up and releases the port.
TEST_F(VornBringUpHoldVxt, RingRequestsDuringARecoveryLoseNotTheCallClearBehindThem) {
  ringStart(0, 1);
  step(2);
  ASSERT_EQ(SLI_RINGING, rec(0).state);
  slotRec[0].slotState = SLOT_RECOVERY_REQ;
  bool sent = false;
  int steps = stepWhile(SLOT_RECOVERY_REQ, [&] {
    if (sent || hwSimVxt(0)->mode != HW_VXT_DOWNLOAD || hwSimVxt(0)->fw.size() < 10 * 64) return;
    for (int i = 0; i < 1000; ++i) ringStart(0, 1);
    deliverMsg(CARD_RX_CALL_CLEAR, 0, 0);
    EXPECT_EQ(1u, cardHoldCount(0));
    sent = true;
  });
  ASSERT_TRUE(sent);
  ASSERT_LT(steps, STEP_LIMIT);
  EXPECT_EQ(SLOT_RECOVERY_SUCCESS, slotRec[0].slotState);
  EXPECT_FALSE(log_.mentions("dropped"));
  EXPECT_EQ(SLI_RING_STOP, rec(0).state);
  EXPECT_EQ(0, rec(0).ringActive);
  step(2);
  EXPECT_EQ(SLOT_SERVICE, slotRec[0].slotState);
  EXPECT_EQ(0, rec(0).ringActive);
}

// ---- the 4-port card (DXT chips) ----

class VornBringUpHoldDxt : public VornSli {
 protected:
  void SetUp() override {
    VornSli::SetUp();
    savedTulq_ = tulqParam;
    cardHoldForget();
    spiInit();
    hwSimDxtReset();
    dxtSleepUs = [](uint32_t) {};
    std::string why;
    ASSERT_EQ(1, fwKitInstallDxt(fwDir(), &why)) << why;
    dxtSelectBbd(82);
    vornChipLimitMs = VORN_CHIP_LIMIT_MS;
    vornStepBudgetMs = VORN_STEP_BUDGET_MS;
    slotRec[0].cardType = CARD_TYPE_4SLI;
    // Into service the quiet way: CARD_START and the slot machine.
    allSlotsReset = 0;
    slotRec[0].slotState = SLOT_BLOCK;
    deliverMsg(CARD_RX_CARD_START, 0, 0);
    for (int i = 0; i < 10 && slotRec[0].slotState != SLOT_SERVICE; ++i) SliCoreService(50);
    ASSERT_EQ(uint32_t(SLOT_SERVICE), slotRec[0].slotState);
    sent();
    calls();
  }
  void TearDown() override {
    vornStepBudgetMs = VORN_STEP_BUDGET_MS;
    cardHoldForget();
    dxtBbdInUse = DXT_BBD_NONE;
    hwSimDxtRemove();
    tulqParam = savedTulq_;
    VornSli::TearDown();
  }
  std::string fwDir() const { return sb_.path("/GW/firmware"); }
  TulqParam savedTulq_{};
  static HwSimDxtChip& dchip(int c) { return *hwSimDxt(c); }
  static void poll() {
    SkPTmCbInfo info = {};
    dxt_10ms_timer(&info);
    Sli10msTimer(&info);
  }
  // Writes to a register of the chip since the SPI log was cleared.
  static int regWrites(int chip, uint8_t reg) {
    int n = 0;
    for (const HwSimSpiXfer& x : hwSimSpi()->log)
      n += x.chip == chip && !x.read && x.out.size() >= 2 && (x.out[1] & 0xFE) == reg;
    return n;
  }
  // The commands a chip received, host words.
  static std::vector<std::vector<uint16_t>> chipCmds(int c) { return dchip(c).cmdLog; }
  static void clearLogs() {
    for (int c = 0; c < HW_SIM_DXT_CHIPS; ++c) dchip(c).cmdLog.clear();
    hwSimSpi()->log.clear();
  }
};

// A CARD_START restart of the card in service with port 0 ringing; a
// CALL_CLEAR in the middle of chip 0's firmware download.  Both chips load
// the firmware file unchanged, the card comes up, and the port is
// released after.
TEST_F(VornBringUpHoldDxt, CallClearDuringARestartsFirmwareWaitsForTheCard) {
  ringStart(0, 1);
  step(2);
  ASSERT_EQ(SLI_RINGING, rec(0).state);
  int loads[2] = {dchip(0).fwLoads, dchip(1).fwLoads};
  vornStepBudgetMs = 0;
  log_.clear();
  deliverMsg(CARD_RX_CARD_START, 0, 1);
  bool sent = false, releasedEarly = false;
  int steps = stepWhile(SLOT_INIT_TRIGGER, [&] {
    poll();
    if (!sent && dchip(0).mode == HW_DXT_DOWNLOAD && dchip(0).fw.size() >= 5 * 64) {
      deliverMsg(CARD_RX_CALL_CLEAR, 0, 0);
      sent = true;
    }
    if (sent && rec(0).state != SLI_RINGING) releasedEarly = true;
  });
  EXPECT_FALSE(releasedEarly);
  ASSERT_TRUE(sent);
  ASSERT_LT(steps, STEP_LIMIT);
  EXPECT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
  EXPECT_FALSE(log_.mentions("DXT_InitChip Fail"));
  EXPECT_TRUE(log_.hasLineEndingWith("SLOT:0x00 INITIAL SUCCESS"));
  // Revision 2: firmware B on both chips.
  std::string want = fileSha(fwDir() + "/dxt_firmware_b.bin");
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(loads[c] + 1, dchip(c).fwLoads);
    EXPECT_EQ(want, hexOf(dchip(c).fwHash, sizeof dchip(c).fwHash));
  }
  EXPECT_EQ(SLI_RING_STOP, rec(0).state);
  EXPECT_EQ(0, rec(0).ringActive);
}

// A digit on port 0 arrives after chip 0's interrupt enable is written
// during a restart: the 10 ms poll leaves the chip's event box alone until
// the bring-up ends (it reset no inbox in between), and the digit is read
// after.
TEST_F(VornBringUpHoldDxt, PollLeavesTheChipsEventsUntilTheCardIsUp) {
  vornStepBudgetMs = 0;
  clearLogs();
  deliverMsg(CARD_RX_CARD_START, 0, 1);
  int resets = dchip(0).mbxResets;
  bool put = false, read = false;
  size_t waiting = 0;
  int steps = stepWhile(SLOT_INIT_TRIGGER, [&] {
    if (!put && regWrites(0, DXT_IEN1) > 0) {
      hwSimDxtDigitEvent(0, 1, 0x05);  // port 0
      put = true;
      waiting = dchip(0).evtOut.size();
    }
    poll();
    if (put && dchip(0).evtOut.size() != waiting) read = true;
  });
  EXPECT_FALSE(read);
  ASSERT_TRUE(put);
  ASSERT_LT(steps, STEP_LIMIT);
  EXPECT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
  EXPECT_EQ(resets, dchip(0).mbxResets);
  EXPECT_EQ(waiting, dchip(0).evtOut.size());
  poll();
  EXPECT_TRUE(dchip(0).evtOut.empty());
  uint32_t digit = 0;
  ASSERT_EQ(1, cardApiPopDtmfDigit(0, 0, &digit));
  EXPECT_EQ(5u, digit);
}

// TULQ_PARAM with another country between the card's two chips: both load
// the set the bring-up started with, exactly as a quiet bring-up does, and
// the new country applies after the card is up.
TEST_F(VornBringUpHoldDxt, CountryChangeBetweenTwoChipsAppliesAfterTheCard) {
  // The quiet bring-up: a chip a step.
  vornStepBudgetMs = 60000;
  clearLogs();
  deliverMsg(CARD_RX_CARD_START, 0, 1);
  stepWhile(SLOT_INIT_TRIGGER, [] {});
  ASSERT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
  const std::vector<std::vector<uint16_t>> quiet[2] = {chipCmds(0), chipCmds(1)};
  SliCoreService(50);
  ASSERT_EQ(SLOT_SERVICE, slotRec[0].slotState);

  clearLogs();
  deliverMsg(CARD_RX_CARD_START, 0, 1);
  int chip1Loads = dchip(1).fwLoads;
  bool sent = false;
  stepWhile(SLOT_INIT_TRIGGER, [&] {
    if (!sent && dchip(1).fwLoads == chip1Loads) {  // chip 0 up, chip 1 next
      deliverMsg(0, 0, 0, tulqParamMsg(8));          // Australia
      sent = true;
    }
  });
  ASSERT_TRUE(sent);
  ASSERT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
  EXPECT_TRUE(quiet[0] == chipCmds(0));
  EXPECT_TRUE(quiet[1] == chipCmds(1));
  EXPECT_EQ(61, tulqParam.countryCode);
  EXPECT_EQ(DXT_BBD_AUS, dxtBbdInUse);
}

// A CARD_START during a bring-up ends it as it would have after it: the
// messages held before it are served first, in order (the ringing port is
// released, the new country taken), and the next step begins the card over
// from its power.  What comes after the CARD_START is served at once, as
// when no bring-up ran, so the restarted card loads the set of the last
// country asked for before its first step, and only that one, even when it
// fails.
TEST_F(VornBringUpHoldDxt, ARestartServesWhatWasHeldBeforeItAndWhatComesAfterAtOnce) {
  ringStart(0, 1);
  step(2);
  ASSERT_EQ(SLI_RINGING, rec(0).state);
  vornStepBudgetMs = 0;
  deliverMsg(CARD_RX_CARD_START, 0, 1);
  for (int i = 0; i < 20; ++i) SliCoreService(50);
  deliverMsg(0, 0, 0, tulqParamMsg(8));  // Australia
  deliverMsg(CARD_RX_CALL_CLEAR, 0, 0);
  EXPECT_EQ(82, tulqParam.countryCode);
  EXPECT_EQ(SLI_RINGING, rec(0).state);
  int loads = dchip(0).fwLoads;
  hwSimBoard()->lastLine[4] = -1;
  deliverMsg(CARD_RX_CARD_START, 0, 1);  // not held
  EXPECT_EQ(61, tulqParam.countryCode);
  EXPECT_EQ(DXT_BBD_AUS, dxtBbdInUse);
  EXPECT_EQ(SLI_RING_STOP, rec(0).state);
  EXPECT_EQ(0u, cardHoldCount(0));
  deliverMsg(0, 0, 0, tulqParamMsg(9));  // South Africa, served at once
  EXPECT_EQ(27, tulqParam.countryCode);
  EXPECT_EQ(DXT_BBD_SOUTH_AFRICA, dxtBbdInUse);
  EXPECT_EQ(0u, cardHoldCount(0));
  SliCoreService(50);
  EXPECT_EQ(0, hwSimBoard()->lastLine[4]);  // the slot's power: the card begins over
  dchip(1).noStart = true;  // the card fails at chip 1
  bool otherSet = false;
  int steps = stepWhile(SLOT_INIT_TRIGGER, [&] {
    if (dxtBbdInUse != DXT_BBD_SOUTH_AFRICA || tulqParam.countryCode != 27) otherSet = true;
  });
  ASSERT_LT(steps, STEP_LIMIT);
  EXPECT_FALSE(otherSet);  // the restarted card loaded one set, the last one
  EXPECT_EQ(SLOT_INIT_FAIL, slotRec[0].slotState);
  EXPECT_EQ(loads + 1, dchip(0).fwLoads);
  EXPECT_EQ(27, tulqParam.countryCode);
  EXPECT_EQ(0u, cardHoldCount(0));
}

// The NPU's usual pair, a CARD_START restart and TULQ_PARAM with another
// country and companding right behind it, brings the card up on the new
// set and companding whether or not a bring-up was running when the pair
// came: every step of the new bring-up runs on them, and both chips get
// the same commands either way.
TEST_F(VornBringUpHoldDxt, ARestartAndTheParametersBehindItBringTheCardUpOnThem) {
  vornStepBudgetMs = 0;
  auto restartWithParams = [&](bool duringBringUp, std::vector<std::vector<uint16_t>> cmds[2]) {
    SCOPED_TRACE(duringBringUp ? "during a bring-up" : "in service");
    deliverMsg(0, 0, 0, tulqParamMsg(1, 0));  // Korea, companding 0: the set in use
    ASSERT_EQ(DXT_BBD_KOR_USA, dxtBbdInUse);
    if (duringBringUp) {
      deliverMsg(CARD_RX_CARD_START, 0, 1);
      for (int i = 0; i < 20; ++i) SliCoreService(50);
      ASSERT_TRUE(slotBringUpHolds(0));
    }
    deliverMsg(CARD_RX_CARD_START, 0, 1);
    deliverMsg(0, 0, 0, tulqParamMsg(8, 1));  // Australia, companding 1
    clearLogs();
    int offParams = 0;
    auto onNewParams = [&] { offParams += dxtBbdInUse != DXT_BBD_AUS || tulqParam.dspVoiceOption != 1; };
    onNewParams();
    int steps = stepWhile(SLOT_INIT_TRIGGER, onNewParams);
    ASSERT_LT(steps, STEP_LIMIT);
    EXPECT_EQ(0, offParams) << "of " << steps << " steps";
    ASSERT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
    cmds[0] = chipCmds(0);
    cmds[1] = chipCmds(1);
    SliCoreService(50);
    ASSERT_EQ(SLOT_SERVICE, slotRec[0].slotState);
  };
  std::vector<std::vector<uint16_t>> control[2], during[2];
  restartWithParams(false, control);
  restartWithParams(true, during);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(control[c].empty());
    EXPECT_TRUE(control[c] == during[c]);
  }
  // The channels' PCM set-up, which their calls switch on, has the new
  // companding.
  for (int c = 0; c < 2; ++c)
    for (int ch = 0; ch < DXT_CHAN_MAX; ++ch) EXPECT_EQ(0x1000, dxtChips[c].ch[ch].pcmChan.w[2] & 0x1000) << c << ch;
}

// A restart's status requests are all answered, in order, once the card
// is up: 600 of them, far more than a link check's or a status poll's
// traffic over the slowest bring-up.
TEST_F(VornBringUpHoldDxt, StatusRequestsDuringARestartAreAllAnswered) {
  vornStepBudgetMs = 0;
  deliverMsg(CARD_RX_CARD_START, 0, 1);
  SliCoreService(50);
  ASSERT_TRUE(slotBringUpHolds(0));
  for (int i = 0; i < 600; ++i) deliverMsg(CARD_RX_SLOT_STATUS_REQ, 0, 0);
  EXPECT_EQ(0, count(sent(), "CfgMsgSlotStatusResp"));
  int steps = stepWhile(SLOT_INIT_TRIGGER, [] {});
  ASSERT_LT(steps, STEP_LIMIT);
  ASSERT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
  EXPECT_EQ(600, count(sent(), "CfgMsgSlotStatusResp"));
  EXPECT_FALSE(log_.mentions("dropped"));
}

// With all slots held in reset, a start, restart or power reset leaves the
// slot's state as it is, so a bring-up that runs is not ended: the
// CARD_START waits for it like any other message and is served after (its
// retry count cleared; a start or restart enables both halves); the card
// comes up once, from one power-up.
TEST_F(VornBringUpHoldDxt, WithAllSlotsResetAStartLeavesARunningBringUpAlone) {
  for (uint8_t sub : {0, 1, 3}) {
    SCOPED_TRACE(int(sub));
    vornStepBudgetMs = 0;
    allSlotsReset = 0;
    int loads = dchip(0).fwLoads;
    deliverMsg(CARD_RX_CARD_START, 0, 1);
    for (int i = 0; i < 20; ++i) SliCoreService(50);
    ASSERT_TRUE(slotBringUpHolds(0));
    hwSimBoard()->lastLine[4] = -1;
    allSlotsReset = 1;
    half1Enabled = 0;
    half2Enabled = 0;
    slotRec[0].slotRetryCount = 3;
    deliverMsg(CARD_RX_CARD_START, 0, sub);
    EXPECT_EQ(3u, slotRec[0].slotRetryCount);  // waits for the bring-up
    EXPECT_EQ(1u, cardHoldCount(0));
    int steps = stepWhile(SLOT_INIT_TRIGGER, [] {});
    ASSERT_LT(steps, STEP_LIMIT);
    EXPECT_EQ(SLOT_INIT_SUCCESS, slotRec[0].slotState);
    EXPECT_EQ(-1, hwSimBoard()->lastLine[4]);  // the slot's power left alone
    EXPECT_EQ(loads + 1, dchip(0).fwLoads);
    EXPECT_EQ(0u, slotRec[0].slotRetryCount);
    EXPECT_EQ(sub != 3, half1Enabled == 1);
    EXPECT_EQ(sub != 3, half2Enabled == 1);
    EXPECT_EQ(0u, cardHoldCount(0));
    SliCoreService(50);
    EXPECT_EQ(SLOT_SERVICE, slotRec[0].slotState);
  }
  allSlotsReset = 0;
}

// The hold is bounded, by messages and by bytes: a message past either
// bound is dropped with a CRIT line naming it, never silently, and only
// past it.  A peer's flood writes one line per kind and message code, not
// one a message.
TEST_F(VornBringUpHoldDxt, HoldPastItsBoundDropsWithACritLineAndAFloodWritesFewLines) {
  vornStepBudgetMs = 0;
  deliverMsg(CARD_RX_CARD_START, 0, 1);
  SliCoreService(50);
  ASSERT_EQ(SLOT_INIT_TRIGGER, slotRec[0].slotState);
  // A slot holds 4,096 messages.
  for (size_t i = 0; i < 4096; ++i) deliverMsg(CARD_RX_SLOT_STATUS_REQ, 0, 0);
  EXPECT_FALSE(log_.mentions("dropped"));
  EXPECT_EQ(1, log_.countContaining("bring-up in progress: SLOT_STATUS_REQ held (1 waiting)"));
  EXPECT_EQ(1, log_.countContaining("SLOT_STATUS_REQ held"));
  deliverMsg(CARD_RX_CALL_CLEAR, 0, 0);
  EXPECT_EQ(4096u, cardHoldCount(0));
  EXPECT_TRUE(log_.hasLineEndingWith("[cb_rqVORNMsg] Slot 0 bring-up in progress and 4096 card messages (49152 "
                                     "bytes) held: CALL_CLEAR of 12 bytes dropped"));
  for (int i = 0; i < 1000; ++i) deliverMsg(CARD_RX_CALL_CLEAR, 0, 0);
  EXPECT_EQ(1, log_.countContaining("CALL_CLEAR of 12 bytes dropped"));
  EXPECT_EQ(4096u, cardHoldCount(0));
}

TEST_F(VornBringUpHoldDxt, HoldPastItsByteBoundDrops) {
  vornStepBudgetMs = 0;
  deliverMsg(CARD_RX_CARD_START, 0, 1);
  SliCoreService(50);
  ASSERT_TRUE(slotBringUpHolds(0));
  // Long messages: the 1 MiB a slot holds fills before the count does.
  constexpr uint16_t LEN = 512;
  const size_t fit = 2048;
  for (size_t i = 0; i < fit; ++i) deliverMsg(CARD_RX_FAN_SPEED, 0, 0, cardMsg(CARD_RX_FAN_SPEED, 0, 0, LEN));
  EXPECT_FALSE(log_.mentions("dropped"));
  EXPECT_EQ(fit, cardHoldCount(0));
  deliverMsg(CARD_RX_FAN_SPEED, 0, 0, cardMsg(CARD_RX_FAN_SPEED, 0, 0, LEN));
  EXPECT_TRUE(log_.mentions("held: FAN_SPEED of 512 bytes dropped"));
  EXPECT_EQ(fit, cardHoldCount(0));
  EXPECT_EQ(1048576u, cardHoldBytes(0));
  int steps = stepWhile(SLOT_INIT_TRIGGER, [] {});
  ASSERT_LT(steps, STEP_LIMIT);
  EXPECT_EQ(0u, cardHoldCount(0));
  EXPECT_EQ(0u, cardHoldBytes(0));
}

// The control: in service the same messages reach the card at once.
TEST_F(VornBringUpHoldDxt, InServiceTheSameMessagesActAtOnce) {
  ringStart(0, 1);
  step(2);
  ASSERT_EQ(SLI_RINGING, rec(0).state);
  deliverMsg(CARD_RX_CALL_CLEAR, 0, 0);
  EXPECT_EQ(SLI_RING_STOP, rec(0).state);
  deliverMsg(0, 0, 0, tulqParamMsg(8));
  EXPECT_EQ(61, tulqParam.countryCode);
  EXPECT_EQ(DXT_BBD_AUS, dxtBbdInUse);
  hwSimDxtDigitEvent(0, 1, 0x05);
  poll();
  EXPECT_TRUE(dchip(0).evtOut.empty());
  EXPECT_EQ(0u, cardHoldCount(0));
}

}  // namespace
