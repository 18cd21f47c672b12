/*
 * Debounces the state of two power supplies and makes the card follow it. powerMonitor takes a
 * status byte from the register or the simulation file, and supplyStep turns it into a settled
 * state per supply, with alarms on changes. While at least one supply is good, halvesFollow blocks
 * or enables the port halves of a 40-port card; with none good, allSlotsToReset holds the slots in
 * reset. The flags allSlotsReset, half1Enabled and half2Enabled make each of these actions run
 * once per change, not on every call.
 */
#include "power.h"

#include "cardmsg.h"
#include "cli.h"
#include "ipc.h"
#include "led.h"
#include "maltro.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "va_mem.h"
#include "vornsvc.h"

PowerMonState powerMonState;

namespace {

struct SupplyText {
  const char* absent;
  const char* good;
  const char* bad;
  void (*errAlarm)();
  void (*recovered)();
};
const SupplyText SUPPLY_TEXT[2] = {
    {"Power1 is not exist", "Power1 Status is good", "Power1 Status is Bad", SendCfgMsgPower1ErrAlarm,
     SendCfgMsgPower1Recovered},
    {"Power2 is not exist", "Power2 Status is good", "Power2 Status is bad", SendCfgMsgPower2ErrAlarm,
     SendCfgMsgPower2Recovered},
};

struct HalfText {
  uint8_t* enabled;
  uint8_t firstPort;
  const char* recoveredLine;
  const char* blockedLine;
  void (*recovered)();
  void (*blocked)();
};

// Builds the same bits as the status register from four file values. A missing key counts as not
// 1: with just POWER1_EXIST and POWER1_VALUE at 1 the result is 0x02 | 0x04 = 0x06, supply 1 good
// and supply 2 absent.
uint8_t powerSimStatus() {
  static const char* const KEYS[4] = {"POWER1_EXIST", "POWER2_EXIST", "POWER1_VALUE", "POWER2_VALUE"};
  bool on[4];
  for (int i = 0; i < 4; ++i) {
    int32_t v = 0;
    on[i] = maltroGetInt("POWER", KEYS[i], &v) && v == 1;
  }
  return uint8_t((on[0] ? 0 : BOARD_STS_ABSENT1) | (on[1] ? 0 : BOARD_STS_ABSENT2) | (on[2] ? BOARD_STS_GOOD1 : 0) |
                 (on[3] ? BOARD_STS_GOOD2 : 0));
}

void supplyStep(int n, bool absent, bool good, uint32_t elapsedMs) {
  SupplyMon& m = powerMonState.supply[n];
  const SupplyText& t = SUPPLY_TEXT[n];
  if (absent) {
    // Absent and bad share faultMs, so a supply that changes between the two still reaches the
    // limit. With calls 1000 ms apart the third one gets to 3000 and acts.
    m.faultMs += int32_t(elapsedMs);
    if (m.faultMs < POWER_DEBOUNCE_MS) return;
    m.faultMs = 0;
    if (m.state != SUPPLY_ABSENT) {
      // A 20-port board does not report a supply absent from the start.
      if (!(slotRec[0].cardType == CARD_TYPE_20SLI && m.state == SUPPLY_UNKNOWN)) t.errAlarm();
      m.state = SUPPLY_ABSENT;
      CLI_REPORT(ULOG_MAJ, t.absent);
    }
  } else if (good) {
    m.faultMs = 0;
    m.goodMs += int32_t(elapsedMs);
    if (m.goodMs < POWER_DEBOUNCE_MS) return;
    m.goodMs = 0;
    if (m.state != SUPPLY_GOOD) {
      // The first good state after start is no recovery, so it is printed but not sent.
      if (m.state != SUPPLY_UNKNOWN) t.recovered();
      m.state = SUPPLY_GOOD;
      CLI_REPORT(ULOG_MAJ, t.good);
    }
  } else {
    m.goodMs = 0;
    m.faultMs += int32_t(elapsedMs);
    if (m.faultMs < POWER_DEBOUNCE_MS) return;
    m.faultMs = 0;
    if (m.state != SUPPLY_BAD) {
      t.errAlarm();
      m.state = SUPPLY_BAD;
      CLI_REPORT(ULOG_MAJ, t.bad);
    }
  }
}

// Acts only when the supply and the half's flag disagree, so a lasting state does not repeat the
// messages or reset ports in use.
void halfFollow(const HalfText& h, bool good) {
  if (good && !*h.enabled) {
    *h.enabled = 1;
    h.recovered();
    // The ports count from 0, so the second half is 20 to 39, while the printed lines say 21~40.
    for (uint8_t p = h.firstPort; p < h.firstPort + 20; ++p) {
      sliPortReset(0, p);
      cardApiLineModeStandby(0, p);
    }
    CLI_REPORT(ULOG_MAJ, h.recoveredLine);
  } else if (!good && *h.enabled) {
    *h.enabled = 0;
    for (uint8_t p = h.firstPort; p < h.firstPort + 20; ++p) {
      sliReportHookOnIfOffHook(0, p);
      sliPortRelease(0, p);
      sliPortSetBlocked(0, p);
      cardApiLineModeDisabled(0, p);
      setPortLedOff(0, p);
    }
    h.blocked();
    CLI_REPORT(ULOG_MAJ, h.blockedLine);
  }
}

void halvesFollow(bool good1, bool good2) {
  // Runs on every monitor call with a good supply, so a card that enters service later is brought
  // in line at the next call.
  if (slotRec[0].cardType != CARD_TYPE_40SLI || slotRec[0].slotState != SLOT_SERVICE) return;
  const HalfText halves[2] = {
      {&half1Enabled, 0, "POWER 1 Recovered. 1~20 ports enabled", "POWER 1 Fault/Empty detected. 1~20 ports blocked",
       SendCfgMsg40Fxs1stHalfServiceRecovered, SendCfgMsg40Fxs1stHalfServiceBlock},
      {&half2Enabled, 20, "POWER 2 Recovered. 21~40 ports enabled",
       "POWER 2 Fault/Empty detected. 21~40 ports blocked", SendCfgMsg40Fxs2ndHalfServiceRecovered,
       SendCfgMsg40Fxs2ndHalfServiceBlock},
  };
  halfFollow(halves[0], good1);
  halfFollow(halves[1], good2);
}

void allSlotsToReset() {
  // Without this return the reset writes and the cabinet message would repeat on every call while
  // the power is out.
  if (allSlotsReset) return;
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    slotRec[slot].slotState = SLOT_BLOCK;
    vaMemWrite(VA_REG_RESET_SLOT0 + slot, 0);
  }
  allSlotsReset = 1;
  SendCgfMsgCabinetBlock();
  CLI_REPORT(ULOG_MAJ, "All Slot Reset Because of Power Failure");
}

}  // namespace

void powerMonitor(uint32_t elapsedMs) {
  uint8_t sts = sensorSimActive ? powerSimStatus() : vaMemRead(VA_REG_BOARD_STATUS);
  supplyStep(0, sts & BOARD_STS_ABSENT1, sts & BOARD_STS_GOOD1, elapsedMs);
  supplyStep(1, sts & BOARD_STS_ABSENT2, sts & BOARD_STS_GOOD2, elapsedMs);
  const SupplyMon* s = powerMonState.supply;
  // Until both supplies have settled, neither may trigger anything; otherwise the slots would be
  // reset at start, before the debounce is over.
  if (s[0].state == SUPPLY_UNKNOWN || s[1].state == SUPPLY_UNKNOWN) return;
  bool good1 = s[0].state == SUPPLY_GOOD, good2 = s[1].state == SUPPLY_GOOD;
  if (good1 || good2) {
    if (allSlotsReset) {
      // The slot stays blocked in reset until CARD_START starts it again.
      allSlotsReset = 0;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "Power recovered after the all-slot reset: the slot may be started again");
    }
    halvesFollow(good1, good2);
  } else {
    allSlotsToReset();
  }
}

void boardStatusApply() {
  // Uses the register as it reads now, without debounce or simulation. Bit 2 stands for supply 1
  // and bit 3 for supply 2; each is set when its supply is absent or not good.
  uint8_t sts = vaMemRead(VA_REG_BOARD_STATUS);
  if ((sts & BOARD_STS_ABSENT1) || !(sts & BOARD_STS_GOOD1))
    boardCtrlBit2Set();
  else
    boardCtrlBit2Clear();
  if ((sts & BOARD_STS_ABSENT2) || !(sts & BOARD_STS_GOOD2))
    boardCtrlBit3Set();
  else
    boardCtrlBit3Clear();
}

void boardStateReset() {
  powerMonState = PowerMonState{};
  allSlotsReset = 0;
}

void SetRefClkMsgSrv(const uint8_t* msg, uint16_t) {
  uint8_t index = msg[CARD_OFF_SUB];
  // Index 0 writes 0x0E and 0 to the two registers; index 2 writes 0 and 2.
  vaMemWrite(VA_REG_REF_CLK1, index == 0 ? 0x0E : 0);
  vaMemWrite(VA_REG_REF_CLK2, index);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Ref Clk Set. Index:%d", index);
}
