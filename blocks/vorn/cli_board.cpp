// The board group of the debug command line: registers, sensors, fans,
// power, thermal thresholds, parameters and slot states.
#include <cstring>

#include "cli.h"
#include "cli_cmd.h"
#include "dsp_service.h"
#include "slot.h"
#include "slot_service.h"
#include "spi.h"
#include "thermal.h"
#include "ulog/ULog.h"
#include "va_mem.h"

namespace {

// Both ends are inclusive in cliIsWritable, so the addresses given here can still be written.
constexpr uint32_t CLI_LED_LAST = 0x11C0086A;
constexpr uint32_t CLI_TSW_LAST = 0x118000BF;

using CliBoardFn = void (*)(const CliTokens& tokens);

// A token the line did not give reads as empty (a number of 0).
const char* cliTok(const CliTokens& tokens, uint32_t i) { return i < tokens.n ? tokens.text[i] : ""; }

// The registers an operator may change: LEDs, reference clocks and the
// time-slot switch.  Power, resets and the SPI controller stay out of reach.
bool cliIsWritable(uint32_t addr) {
  return (addr >= VA_REG_LED_FIRST && addr <= CLI_LED_LAST) || addr == VA_REG_REF_CLK1 || addr == VA_REG_REF_CLK2 ||
         (addr >= VA_TSW_BASE && addr <= CLI_TSW_LAST);
}

// Refuses just the SPI controller's registers, both ends included. This is wider than
// cliIsWritable, so many addresses can be read but not written.
bool cliIsReadable(uint32_t addr) { return addr < SPI_REGS_FIRST || addr > SPI_REGS_LAST; }

// The trailing \n in some formats puts a blank line between the groups.
void cliShowParam(const CliTokens&) {
  const TulqParam& p = tulqParam;
  cliPrint("SLI HOOK DSC PARAM");
  cliPrint("hookOnTime   = %dms", p.hookOnTime);
  cliPrint("hookOffTime  = %dms", p.hookOffTime);
  cliPrint("hookFlashMin = %dms", p.hookFlashMin);
  cliPrint("hookFlashMax = %dms\n", p.hookFlashMax);
  cliPrint("SLI MW PARAM");
  cliPrint("mwType       = %d", p.mwType);
  cliPrint("mwOnTime     = %dms", p.mwOnTime);
  cliPrint("mwOffTime    = %dms\n", p.mwOffTime);
  cliPrint("TONE DET PARAM");
  cliPrint("busyOnTime   = %dms", p.busyOnTime);
  cliPrint("busyOffTime  = %dms", p.busyOffTime);
  cliPrint("busyMargin   = %d", p.busyMargin);
  cliPrint("nuCongOnTime = %dms", p.nuCongOnTime);
  cliPrint("nuCongOffTime= %dms", p.nuCongOffTime);
  cliPrint("nuCongMargin = %d\n", p.nuCongMargin);
  cliPrint("TRK TIMER");
  cliPrint("ringDetTime   = %dms", p.ringDetTime);
  cliPrint("noRingTime    = %dms", p.noRingTime);
  cliPrint("coDiscDetTime = %dms", p.coDiscDetTime);
  cliPrint("hookFlashTime = %dms", p.hookFlashTime);
}

void cliResetPower(const CliTokens&) {
  if (cliMaintCheck()) fanCtrlDefault();
}

void cliReadTemp(const CliTokens&) {
  int8_t temp = 0;
  // The return value carries the failure and the pointer the reading, so a temperature below zero
  // is not mistaken for an error.
  if (tempSensorRead(&temp) < 0)
    cliPrint("Temperature : err");
  else
    cliPrint("Temperature : %d", temp);
}

// The readings stay unshown; a controller that cannot be read is named,
// so silence means both answered.
void cliReadFan(const CliTokens&) {
  for (int ctrl = 0; ctrl < 2; ++ctrl) {
    uint8_t value = 0;
    // Controllers 0 and 1 are shown to the operator as Fan1 and Fan2.
    if (fanReg5Read(ctrl, &value) != 0) cliPrint("Fan%d Status Read Error.", ctrl + 1);
  }
}

void cliResetFan(const CliTokens&) {
  fanConfigReset(0);
  fanConfigReset(1);
}

void cliPowerCut(const CliTokens&) {
  if (!cliMaintCheck()) return;
  // Printed first, so the line has reached the sink before the board control is cleared.
  cliPrint("POWER CUT!!!");
  boardCtrlClear();
}

void cliMonitor(const CliTokens& tokens) {
  // The argument test comes first, so a bare MONITOR does nothing and does not even print "Command
  // disabled".
  if (tokens.n < 2 || !cliMaintCheck()) return;
  // The operator's override: OFF holds the supervision and a running
  // power-cut countdown, ON lets both go on; a held countdown is logged.
  uint8_t on = cliTokenIsOn(tokens.text[1]) ? 1 : 0;
  const ThermalState& t = thermalState;
  // Compared with the old value before it is overwritten below, so repeating MONITOR OFF logs
  // nothing more. The countdown itself is only read here, never changed.
  if (on != t.thermalMonitorOn && (t.powerCutPending || t.sensorFailTimerRunning) && t.powerCutCountdownMs > 0)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Power cut countdown %s by MONITOR %s: %d ms left", on ? "resumed" : "held",
         on ? "ON" : "OFF", int(t.powerCutCountdownMs));
  thermalState.thermalMonitorOn = on;
  cliPrint("%s", thermalState.thermalMonitorOn ? "Temperature, Fan Monitor On." : "Temperature, Fan Monitor Off.");
}

void cliFanSpeed(bool high) {
  if (!cliMaintCheck()) return;
  int (*set)(int) = high ? fanSpeedHigh : fanSpeedLow;
  set(0);
  set(1);
  // Records the commanded speed in the state shared with the thermal supervision, so that the flag
  // agrees with what was just set on both controllers.
  thermalState.fansHigh = high ? 1 : 0;
  cliPrint("%s", high ? "Fan Speed Set to High" : "Fan Speed Set to Low");
}
void cliFanHigh(const CliTokens&) { cliFanSpeed(true); }
void cliFanLow(const CliTokens&) { cliFanSpeed(false); }

void cliSetTemp(const CliTokens& tokens) {
  if (tokens.n < 6 || !cliMaintCheck()) return;
  ThermalThresholds t = {cliTokenInt(tokens.text[1]), cliTokenInt(tokens.text[2]), cliTokenInt(tokens.text[3]),
                         cliTokenInt(tokens.text[4]), cliTokenInt(tokens.text[5])};
  // Out of order the supervision would cut before warning, or switch the
  // fans up and down every second.
  if (!(t.critical > t.high && t.high > t.highEnd && t.fanUp > t.fanDown)) {
    // The comparisons are strict, so equal neighbours are refused as well: high 60 with high end
    // 60 ends here. The thresholds in use are replaced only as a complete set that passed, so a
    // refusal leaves them untouched.
    cliPrint("Thresholds refused: need critical > high > high end and fan up > fan down");
    return;
  }
  thermalThresholds = t;
  cliPrint("tLow:%d tHot:%d tCrit:%d tFanSpdDown:%d tFanSpdUp:%d", t.critical, t.high, t.highEnd, t.fanUp,
           t.fanDown);
}

// One to eight hexadecimal digits; anything else is answered with a line
// rather than taken as 0.
bool cliHexArg(const CliTokens& tokens, uint32_t i, const char* what, uint32_t* out) {
  const char* text = cliTok(tokens, i);
  size_t len = strlen(text);
  // Eight digits are exactly 32 bits, so cliHexToUint cannot lose any of them. Upper case is
  // enough because cliCmdProc has already converted the line, and a missing token reads as "" and
  // is refused by its zero length.
  if (len == 0 || len > 8 || strspn(text, "0123456789ABCDEF") != len) {
    cliPrint("%s Input Error. Input:%s", what, text);
    return false;
  }
  *out = cliHexToUint(text);
  return true;
}

void cliReadMem(const CliTokens& tokens) {
  uint32_t addr = 0;
  if (!cliHexArg(tokens, 1, "Address", &addr)) return;
  if (!cliIsReadable(addr)) {
    cliPrint("0x%08X not readable", addr);
    return;
  }
  cliPrint("0x%08X -> 0x%02X", addr, vaMemRead(addr));
}

void cliWriteMem(const CliTokens& tokens) {
  uint32_t addr = 0, byte = 0;
  // The address is parsed before the byte and the first bad one ends the command, so a line with
  // two bad arguments gets one error line.
  if (!cliHexArg(tokens, 1, "Address", &addr) || !cliHexArg(tokens, 2, "Byte", &byte)) return;
  // Keeps the low 8 bits: 1FF is written as FF, and the confirmation below shows the value really
  // written.
  uint8_t value = uint8_t(byte);
  if (!cliIsWritable(addr)) {
    cliPrint("0x%08X not writable", addr);
    return;
  }
  vaMemWrite(addr, value);
  cliPrint("0x%08X <- 0x%02X", addr, value);
}

void cliToneTest(const CliTokens&) { mm_cptone_test(0, 0); }

// SLOT START / RECOVERY: the slot service picks the new state up.
void cliSlotTrigger(const CliTokens& tokens, VornSlotState state) {
  const char* which = cliTok(tokens, 2);
  // ALL means slot 0, and so does a missing number. Others keep their low 8 bits, so -1 becomes
  // 255 and fails the range test below, which must come before slotRec is indexed.
  uint8_t slot = strcmp(which, "ALL") == 0 ? 0 : uint8_t(cliTokenInt(which));
  if (slot >= VORN_SLOT_COUNT) {
    cliPrint("SLOT Number Input Error. Input:%d MAX:%d", slot, VORN_SLOT_COUNT);
    return;
  }
  // Cleared before the request, so attempts counted earlier do not weigh on the one the operator
  // asks for.
  slotRec[slot].slotRetryCount = 0;
  slotRequest(slot, state);
}

// A second word that matches none of the three prints nothing, and cliCmdBoard still reports the
// line as handled.
void cliSlot(const CliTokens& tokens) {
  const char* what = cliTok(tokens, 1);
  if (strcmp(what, "STATUS") == 0) {
    cliPrint("    SLOT STATUS");
    cliPrint("SLOT 0x%02X STATUS : ", 0);
    cliPrint("%s", slotStateText(slotRec[0].slotState));
  } else if (strcmp(what, "START") == 0) {
    cliSlotTrigger(tokens, SLOT_INIT_TRIGGER);
  } else if (strcmp(what, "RECOVERY") == 0) {
    cliSlotTrigger(tokens, SLOT_RECOVERY_REQ);
  }
}

void cliPowerReset(const CliTokens& tokens) {
  if (!cliMaintCheck()) return;
  uint8_t slot = uint8_t(cliTokenInt(cliTok(tokens, 1)));
  if (slot >= VORN_SLOT_COUNT) {
    cliPrint("Slot Number Input Error.");
    return;
  }
  // The counter goes to 0 before the state is set, so whoever acts on SLOT_POWER_RESET starts
  // counting afresh. The state is written directly here, not through slotRequest as for START and
  // RECOVERY.
  slotRec[slot].resetSeqCount = 0;
  slotRec[slot].slotState = SLOT_POWER_RESET;
  cliPrint("SLOT %d Power Reset Triggered.", slot);
}

struct CliBoardCmd {
  const char* word;
  CliBoardFn fn;
};

// The words must be in upper case, since cliCmdProc converts the line before it is compared. A new
// command needs only a row here, provided no group asked earlier claims the same word.
const CliBoardCmd cliBoardCmds[] = {
    {"SHOWPARAM", cliShowParam}, {"RESETPOWER", cliResetPower}, {"READTEMP", cliReadTemp},
    {"READFAN", cliReadFan},     {"RESETFAN", cliResetFan},     {"POWERCUT", cliPowerCut},
    {"MONITOR", cliMonitor},     {"FANHIGH", cliFanHigh},       {"FANLOW", cliFanLow},
    {"SETTEMP", cliSetTemp},     {"RMEM", cliReadMem},          {"WMEM", cliWriteMem},
    {"TONETEST", cliToneTest},   {"SLOT", cliSlot},             {"POWERRESET", cliPowerReset},
};

}  // namespace

// Needs at least one token, which cliCmdProc ensures by dropping blank lines. It returns 1 even
// when the command refused its arguments, because the command has then answered for itself and
// must not be reported as unknown.
int cliCmdBoard(const CliTokens& tokens) {
  for (const CliBoardCmd& cmd : cliBoardCmds) {
    if (strcmp(tokens.text[0], cmd.word) != 0) continue;
    cmd.fn(tokens);
    return 1;
  }
  return 0;
}
