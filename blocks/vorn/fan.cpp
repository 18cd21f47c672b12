// The two fan controllers behind the i2c multiplexer.
#include <unistd.h>

#include "cli.h"
#include "i2c.h"
#include "ipc.h"
#include "maltro.h"
#include "thermal.h"
#include "ulog/ULog.h"
#include "va_mem.h"

namespace {

// Applied at two levels: fanSpeedSet tries three times per call and fanBothTries makes three
// rounds, so setting the speed at start-up can take nine tries per controller.
constexpr int FAN_TRIES = 3;
constexpr uint8_t FAN_REG_CONFIG = 4;
constexpr uint8_t FAN_REG_STATUS = 5;
constexpr uint8_t FAN_REG_SPEED = 6;
constexpr uint8_t FAN_CTRL_REG_DEFAULT = 0x12;
constexpr uint8_t FAN_SET_HIGH = 11;
constexpr uint8_t FAN_SET_LOW = 3;
// Simulated speeds use the scale fanRpmGet expects: a stored 80 reads back as 80 * 50 = 4000, and
// 40 as 2000.
constexpr int32_t FAN_SIM_HIGH = 80;
constexpr int32_t FAN_SIM_LOW = 40;

uint8_t fanMuxChannel(int ctrl) { return ctrl == 0 ? 4 : 8; }

// A failure line of a fan operation: logged at MIN, and shown on the debug
// command line where the operation is one an operator watches.
void fanFail(bool print, const char* line) {
  if (print)
    CLI_REPORT(ULOG_MIN, line);
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, "%s", line);
}

// Both controllers answer at I2C_ADDR_FAN, so a transfer reaches whichever one the mux was last
// set to. Select before the first access of each operation.
int fanSelect(int ctrl, bool print = false) {
  usleep(10);
  if (I2cSelectMux(fanMuxChannel(ctrl)) != 0) {
    fanFail(print, "i2c Device Select Error.");
    return -1;
  }
  usleep(10);
  return 0;
}

int fanSpeedSim(int ctrl, int32_t value) {
  if (ctrl == 0)
    return maltroSetInt("FAN", "FAN1_VALUE", value) && maltroSetInt("FAN", "FAN2_VALUE", value) ? 0 : -1;
  return maltroSetInt("FAN", "FAN3_VALUE", value) ? 0 : -1;
}

int fanSpeedSet(int ctrl, uint8_t setting, int32_t simValue) {
  if (ctrl != 0 && ctrl != 1) return -1;
  if (sensorSimActive) return fanSpeedSim(ctrl, simValue);
  // A failed mux selection uses up a try just as a failed write does; the only pauses between
  // tries are the short ones in fanSelect.
  for (int i = 0; i < FAN_TRIES; ++i) {
    if (fanSelect(ctrl) != 0) continue;
    if (I2cWriteByte(I2C_ADDR_FAN, FAN_REG_SPEED, setting) == 0) return 0;
    ULOG(ULOG_MIN, ULOG_CAT_APP, "FAN Speed Setting Error.");
  }
  return -1;
}

void fanStartFailed(const char* line) {
  ULOG(ULOG_MIN, ULOG_CAT_APP, "%s", line);
  boardCtrlBit0Set();
  SendCfgMsgFanErrAlarm();
  CLI_REPORT(ULOG_MIN, "FAN Error Detected");
  thermalState.fanErrorActive = 1;
}

// One register of a controller (0 or 1): the mux set to it, then the read.
// The register's value, or -1 (logged).
int fanReadReg(int ctrl, uint8_t reg, bool print = false) {
  if (ctrl != 0 && ctrl != 1) return -1;
  if (fanSelect(ctrl, print) != 0) return -1;
  int value = I2cReadByte(I2C_ADDR_FAN, reg);
  if (value < 0) fanFail(print, "i2c Device Read Error.");
  return value < 0 ? -1 : value;
}

// Both controllers, up to three rounds 100 ms apart; false after the third.
bool fanBothTries(int (*op)(int)) {
  for (int round = 0; round < FAN_TRIES; ++round) {
    if (round > 0) usleep(100 * 1000);
    // Both calls are made before the test, so a failure on controller 0 does not keep controller 1
    // from being set. Both must succeed in the same round; a success from an earlier round is not
    // carried over.
    bool a = op(0) == 0;
    bool b = op(1) == 0;
    if (a && b) return true;
  }
  return false;
}

}  // namespace

int fanSpeedHigh(int ctrl) { return fanSpeedSet(ctrl, FAN_SET_HIGH, FAN_SIM_HIGH); }
int fanSpeedLow(int ctrl) { return fanSpeedSet(ctrl, FAN_SET_LOW, FAN_SIM_LOW); }

int fanDefaultConfig(int ctrl) {
  int value = fanReadReg(ctrl, FAN_REG_CONFIG);
  if (value < 0) return -1;
  // Keeps bits 0 and 5 to 7, clears bits 1 to 4, then sets bits 2 and 4: 0xFF becomes 0xF5 and
  // 0x00 becomes 0x14. The write relies on the mux channel fanReadReg has just selected.
  if (I2cWriteByte(I2C_ADDR_FAN, FAN_REG_CONFIG, uint8_t((value & 0xE1) | 0x14)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "i2c Device write Error.");
    return -1;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "Fan%d Default Config Setting Complete", ctrl + 1);
  cliPrint("Fan%d Default Config Setting Complete", ctrl + 1);
  return 0;
}

int fanConfigReset(int ctrl) {
  // The whole value is held for the restore: 0x14 goes out as 0x94, then as 0x14 again. When the
  // first write fails, the second is not attempted.
  int value = fanReadReg(ctrl, FAN_REG_CONFIG);
  if (value < 0) return -1;
  // The reset bit pulsed, then the configuration as it was.
  if (I2cWriteByte(I2C_ADDR_FAN, FAN_REG_CONFIG, uint8_t((value & 0x7F) | 0x80)) != 0 ||
      I2cWriteByte(I2C_ADDR_FAN, FAN_REG_CONFIG, uint8_t(value)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "i2c Device write Error.");
    return -1;
  }
  cliPrint("Fan%d Config Reset Complete", ctrl + 1);
  return 0;
}

int fanReg5Read(int ctrl, uint8_t* out) {
  int value = fanReadReg(ctrl, FAN_REG_STATUS);
  if (value < 0) return -1;
  *out = uint8_t(value);
  return 0;
}

int fanCtrlDefault() { return I2cWriteByte(I2C_ADDR_FAN_CTRL, FAN_CTRL_REG_DEFAULT, 0xFF); }

// Writes *out only on success, so a caller must test the result before using it.
int fanRpmGet(int ctrl, int fan, int32_t* out) {
  if (ctrl < 0 || ctrl > 1 || fan < 0 || fan > 1) return -1;
  if (sensorSimActive) {
    static const char* const KEYS[2][2][2] = {{{"FAN1_VALID", "FAN1_VALUE"}, {"FAN2_VALID", "FAN2_VALUE"}},
                                              {{"FAN3_VALID", "FAN3_VALUE"}, {"FAN4_VALID", "FAN4_VALUE"}}};
    int32_t valid = 0, value = 0;
    // A simulated reading counts only while its VALID key is exactly 1; a missing key fails like a
    // bus error.
    if (!maltroGetInt("FAN", KEYS[ctrl][fan][0], &valid) || valid != 1 ||
        !maltroGetInt("FAN", KEYS[ctrl][fan][1], &value))
      return -1;
    *out = value * 50;
    return 0;
  }
  // The fan index doubles as the register number, 0 or 1. The largest raw byte, 255, gives 12750.
  int value = fanReadReg(ctrl, uint8_t(fan), true);
  if (value < 0) return -1;
  *out = value * 50;
  return 0;
}

void fanInit() {
  // Cleared before the tries because fanStartFailed sets the bit again.
  boardCtrlBit0Clear();
  if (!fanBothTries(fanSpeedHigh)) fanStartFailed("FAN Default Speed Setting Error");
  // Attempted even when the speed setting failed. It has no simulated path, so it needs the bus
  // even while sensorSimActive is set.
  if (!fanBothTries(fanDefaultConfig)) fanStartFailed("FAN Default Config Setting Error");
  thermalState.fansHigh = 1;
  thermalState.fanErrorActive = 0;
  thermalState.fanBadCount = 0;
  thermalState.fanGoodCount = 0;
  thermalState.fanHoldoffMs = FAN_HOLDOFF_MS;
}
