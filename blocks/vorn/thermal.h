// Temperature and fan supervision of the board.
//
// Once a second the board timer runs thermalSupervisor first and tempPoll
// last.  The poll keeps the last three temperature samples (a failed
// reading is -128); the supervision averages them, raises high and critical
// temperature alarms, switches the fans between low and high speed with
// hysteresis, checks the fan speeds, and cuts the board's power 10 s after
// a critical temperature, 24 h after the sensor failed, or 10 s after a fan
// error while the sensor has failed.
//
// On the hardware a failed sensor reading is tried again twice, 100 ms
// apart, on one-shot timers of the block's 10 ms service, so the loop goes
// on meanwhile.
#pragma once

#include <cstdint>

#include "sk/SkPTm.h"

struct ThermalThresholds {
  int32_t critical;
  int32_t high;
  int32_t highEnd;
  int32_t fanUp;
  int32_t fanDown;
};
extern ThermalThresholds thermalThresholds;

struct TempSamples {
  int8_t sample[3];
  uint8_t next;
  uint32_t pollMs;
  uint8_t samplesValid;
  uint8_t attempts;       // sensor readings made in the running poll
  uint8_t retryPending;   // a retry timer is armed
};
extern TempSamples tempSamples;

struct ThermalState {
  uint8_t thermalMonitorOn;
  uint8_t powerCutPending;
  uint8_t sensorFailTimerRunning;
  int32_t powerCutCountdownMs;
  uint8_t sensorFailed;
  int32_t critCount;
  int32_t tempAlarmState;  // 0 normal, 1 high, 2 critical
  int32_t fansHigh;
  int32_t fanErrorActive;
  uint8_t fanBadCount;
  uint8_t fanGoodCount;
  int32_t fanHoldoffMs;
};
extern ThermalState thermalState;

constexpr int8_t TEMP_FAILED = -128;
constexpr int32_t TEMP_DEFAULT = 40;
constexpr int32_t FAN_HOLDOFF_MS = 5000;
constexpr int32_t POWER_CUT_DELAY_MS = 10000;
constexpr int32_t SENSOR_FAIL_DELAY_MS = 86400000;

// Start-up defaults: thresholds, monitor on, supervision and poll cleared.
void thermalVarInit();
// The temperature alarm state cleared (bring-up).
void tempStateReset();

int tempSensorRead(int8_t* out);
void tempPoll(uint32_t elapsedMs);
int32_t tempRetryTimer(SkPTmCbInfo* info);
int tempEvaluate(int32_t* out);
void thermalSupervisor(uint32_t elapsedMs);

int fanSpeedHigh(int ctrl);
int fanSpeedLow(int ctrl);
int fanDefaultConfig(int ctrl);
int fanRpmGet(int ctrl, int fan, int32_t* out);
// Debug commands: the configuration's reset bit pulsed (RESETFAN), the
// status register read (READFAN), the power controller's defaults
// (RESETPOWER; no multiplexer channel).  0 or -1.
int fanConfigReset(int ctrl);
int fanReg5Read(int ctrl, uint8_t* out);
int fanCtrlDefault();
void fanInit();
