// The one-second thermal supervision.
#include <cstring>

#include "cli.h"
#include "ipc.h"
#include "thermal.h"
#include "ulog/ULog.h"
#include "va_mem.h"

// Decides once per call whether the board stays powered, which alarms go out and how fast the fans
// run. thermalSupervisor drives it all: a pending power cut comes first, then the countdown of a
// failed sensor, then the temperature, and last the fans. The helpers share thermalState, whose
// one countdown serves both the short and the 24-hour delay. A sensor failure and a critical alarm
// latch: nothing in the supervision itself takes them back.
ThermalThresholds thermalThresholds;
ThermalState thermalState;

namespace {

constexpr int32_t CRIT_COUNT_MAX = 5;
constexpr uint8_t FAN_CHECKS = 2;  // a third check in a row decides
constexpr int32_t FAN_LOW_MIN = 1400, FAN_LOW_MAX = 2700;
constexpr int32_t FAN_HIGH_MIN = 3500, FAN_HIGH_MAX = 6500;

void powerCutIn(int32_t ms) {
  // Overwrites any countdown already running, so a 24-hour sensor delay is cut short to this one.
  thermalState.powerCutCountdownMs = ms;
  thermalState.powerCutPending = 1;
}

// Counts the countdown down; true once it ran out.
bool countdownExpired(uint32_t elapsedMs) {
  ThermalState& t = thermalState;
  // A countdown at or below zero counts as not running, so expiry is reported once. From 10000
  // with 1000 ms a call, the tenth call returns true and the eleventh false.
  if (t.powerCutCountdownMs <= 0) return false;
  t.powerCutCountdownMs -= int32_t(elapsedMs);
  return t.powerCutCountdownMs <= 0;
}

void powerCutNow() {
  boardCtrlClear();
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "Power CUT");
}

void critical(const char* reason) {
  SendCfgMsgCritTempAlarm();
  SendCfgMsgPowerCutAlarm(reason);
  CLI_REPORT(ULOG_CRIT, "Critical Temperature Detected. Power will be cut within 3sec");
  powerCutIn(POWER_CUT_DELAY_MS);
}

void sensorFailure() {
  ThermalState& t = thermalState;
  SendCfgMsgTempSensorErrAlarm();
  SendCfgMsgPowerCutAlarm("Power CUT(Temp Sensor Failure)");
  fanSpeedHigh(0);
  fanSpeedHigh(1);
  t.fansHigh = 1;
  CLI_REPORT(ULOG_MAJ, "Temp Sensor Error. Power will be cut after 24hr");
  t.sensorFailed = 1;
  t.powerCutCountdownMs = SENSOR_FAIL_DELAY_MS;
  // powerCutPending stays 0 here, so during the 24 hours the supervisor goes on checking
  // temperature and fans; a pending cut would stop both.
  t.sensorFailTimerRunning = 1;
}

// The alarm states while the sensor works.
void tempAlarms(int32_t temp) {
  ThermalState& t = thermalState;
  const ThermalThresholds& th = thermalThresholds;
  // Critical is final: the countdown it started is not called off when the board cools, and the
  // alarms are not sent twice.
  if (t.tempAlarmState == 2) return;
  if (temp >= th.critical) {
    critical("Power CUT(Critical Temp)");
    t.tempAlarmState = 2;
  } else if (t.tempAlarmState == 0 && temp >= th.high) {
    t.tempAlarmState = 1;
    SendCfgMsgHighTempAlarm();
    CLI_REPORT(ULOG_MIN, "High Temperature Detected.");
  } else if (t.tempAlarmState == 1 && temp < th.highEnd) {
    // The end threshold lies below the start threshold to keep the alarm from flapping: with 70
    // and 68, a board at 69 keeps whichever state it had.
    t.tempAlarmState = 0;
    SendCfgMsgHighTempAlarmEnd();
    CLI_REPORT(ULOG_MIN, "Temerature is in normal range.");
  }
}

void fanCheck() {
  ThermalState& t = thermalState;
  static const char* const READ_ERR[3] = {"FAN1-1 RPM Read Error. Check the i2c BUS",
                                          "FAN1-2 RPM Read Error. Check the i2c BUS",
                                          "FAN2-1 RPM Read Error. Check the i2c BUS"};
  static const int FANS[3][2] = {{0, 0}, {0, 1}, {1, 0}};
  // The accepted range follows the speed last set, so fansHigh must match what the fan controllers
  // were told.
  int32_t lo = t.fansHigh ? FAN_HIGH_MIN : FAN_LOW_MIN;
  int32_t hi = t.fansHigh ? FAN_HIGH_MAX : FAN_LOW_MAX;
  bool allIn = true;
  for (int i = 0; i < 3; ++i) {
    int32_t rpm = 0;
    if (fanRpmGet(FANS[i][0], FANS[i][1], &rpm) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "%s", READ_ERR[i]);
      // A failed read counts as a standing fan: 0 lies below both ranges, so it takes the same
      // path as a real fault.
      rpm = 0;
    }
    if (rpm < lo || rpm > hi) allIn = false;
  }
  if (!allIn) {
    boardCtrlBit0Set();
    t.fanGoodCount = 0;
    // The third bad check in a row raises the alarm; a good check in between restarts the count.
    // Recovery below mirrors this with three good checks.
    if (++t.fanBadCount > FAN_CHECKS) {
      t.fanBadCount = 0;
      if (!t.fanErrorActive) {
        SendCfgMsgFanErrAlarm();
        CLI_REPORT(ULOG_MIN, "FAN Error Detected");
        t.fanErrorActive = 1;
      }
    }
    return;
  }
  boardCtrlBit0Clear();
  t.fanBadCount = 0;
  if (++t.fanGoodCount > FAN_CHECKS) {
    t.fanGoodCount = 0;
    if (t.fanErrorActive == 1) {
      SendCfgMsgFanErrAlarmEnd();
      CLI_REPORT(ULOG_MIN, "FAN Recovered");
      t.fanErrorActive = 0;
    }
  }
}

// Fans up at fan-up temperature, down below fan-down.
void fanSpeedFollow(int32_t temp) {
  ThermalState& t = thermalState;
  // Between the two thresholds neither flag is set and the speed stays: with 50 and 45, fans that
  // came up at 50 go down only at 44 or less.
  bool up = !t.fansHigh && temp >= thermalThresholds.fanUp;
  bool down = t.fansHigh && temp < thermalThresholds.fanDown;
  if (!up && !down) return;
  int (*set)(int) = up ? fanSpeedHigh : fanSpeedLow;
  // On an error fansHigh keeps its old value, so the next call that gets here tries the change
  // again.
  if (set(0) != 0 || set(1) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "FAN Speed Set Error. Check the I2C BUS");
    return;
  }
  t.fansHigh = up ? 1 : 0;
  t.fanHoldoffMs = FAN_HOLDOFF_MS;
  CLI_REPORT(ULOG_MIN, up ? "Fan Speed Up due to high temp" : "Fan Speed Down due to normal temp");
}

}  // namespace

void thermalVarInit() {
  // In member order: critical, high, highEnd, fanUp, fanDown. highEnd must stay below high and
  // fanDown below fanUp, or the hysteresis is lost.
  thermalThresholds = {75, 70, 68, 50, 45};
  memset(&thermalState, 0, sizeof thermalState);
  thermalState.thermalMonitorOn = 1;
  memset(&tempSamples, 0, sizeof tempSamples);
}

void tempStateReset() { thermalState.tempAlarmState = 0; }

void thermalSupervisor(uint32_t elapsedMs) {
  ThermalState& t = thermalState;
  // MONITOR OFF is the operator's override: it holds everything, a running
  // power-cut countdown included, until MONITOR ON.
  if (!t.thermalMonitorOn) return;
  if (t.powerCutPending) {
    if (countdownExpired(elapsedMs)) powerCutNow();
    // Once a cut is pending nothing else is supervised, and this holds after the countdown has run
    // out too.
    return;
  }
  if (t.sensorFailTimerRunning) {
    if (countdownExpired(elapsedMs)) powerCutNow();
    if (t.fanErrorActive == 1) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "Power CUT(Temp Sensor & FAN Failure)");
      cliPrint("POWER CUT(Temp Sensor & FAN Failure)");
      SendCfgMsgPowerCutAlarm("Power CUT(Temp Sensor & FAN Failure)");
      powerCutIn(POWER_CUT_DELAY_MS);
      return;
    }
  }
  int32_t temp = 0;
  if (tempEvaluate(&temp) != 0) {
    CLI_REPORT(ULOG_MIN, "Temperature Read Error. Check the i2c BUS");
    temp = TEMP_FAILED;
  }
  // TEMP_FAILED cannot be a real average, since tempEvaluate accepts no sample below -20.
  if (!t.sensorFailed && temp == TEMP_FAILED) sensorFailure();
  if (t.sensorFailed) {
    if (temp >= thermalThresholds.critical) {
      // With a suspect sensor one hot value is not enough: the sixth critical value in a row
      // starts the cut, and a lower or failed one resets the count.
      if (++t.critCount > CRIT_COUNT_MAX) {
        SendCfgMsgCritTempAlarm();
        SendCfgMsgPowerCutAlarm("Power CUT(Sensor Failure & Critical Temp)");
        CLI_REPORT(ULOG_CRIT, "Critical Temperature Detected. Power will be cut within 3sec");
        powerCutIn(POWER_CUT_DELAY_MS);
        return;
      }
    } else {
      t.critCount = 0;
    }
  } else {
    tempAlarms(temp);
  }
  if (t.fanHoldoffMs > 0) {
    t.fanHoldoffMs -= int32_t(elapsedMs);
    // Fans that just changed speed are not checked until the hold-off ends, as they would be
    // measured against the new range while still spinning up or down.
    if (t.fanHoldoffMs > 0) return;
  }
  fanCheck();
  // After a sensor failure the fans stay at the high speed sensorFailure set.
  if (t.sensorFailed) return;
  fanSpeedFollow(temp);
}
