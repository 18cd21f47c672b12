// The temperature watch: a sample of the board's sensor (or of
// /tmp/MALTRO.ini, for tests and the simulated unit) at every check, every
// third check the average of the last three, a two-state watch (normal,
// high) with hysteresis, and card-message frames to the configuration
// block WIRL through the relay: the temperature report, the high-
// temperature alarm and the sensor-error alarm (inner id
// OAMS_nfAlarmReport).  WIRL sets the limits with OAMS_rsTempSensorInfo.
//
// Every sample is checked: a reading that fails three times, or a value
// outside valid_min..valid_max, raises the sensor-error alarm, leaves the
// state as it was and is not reported; the first good check after it sends
// the alarm's recovery.
#pragma once

#include <cstdint>

#include "sk/SkPTm.h"

constexpr uint32_t OAMS_nfAlarmReport = 0x03000017;

constexpr uint16_t FAROX_TEMP_REPORT_LEN = 20;
constexpr uint16_t FAROX_TEMP_ALARM_LEN = 272;
constexpr uint8_t FAROX_TASK_FAROX = 0x24;
constexpr int16_t FAROX_TEMP_FAILED = -128;

// The limit record as WIRL sends it: eight signed 16-bit values in host
// byte order.
struct TempSensorInfo {
  int16_t check_interval;  // seconds between checks
  int16_t valid_min;
  int16_t normal_value;  // in the high state: below this is normal again
  int16_t high_value;    // in the normal state: from this up is high
  int16_t crit_value;    // from this up is critical
  int16_t valid_max;
  int16_t valid_threshold;  // largest spread of three samples
  int16_t spare;
};
static_assert(sizeof(TempSensorInfo) == 16, "the limit record is 16 bytes on the wire");

constexpr int32_t FAROX_TEMP_NORMAL = 0;
constexpr int32_t FAROX_TEMP_HIGH = 1;

struct FaroxTempWatch {
  TempSensorInfo limits;
  int32_t ring[3];
  int32_t ringIdx;
  int32_t state;         // FAROX_TEMP_NORMAL or FAROX_TEMP_HIGH
  bool sensorAlarm;      // raised; its recovery is owed
  uint8_t sensorSim;     // readings from /tmp/MALTRO.ini
  uint32_t timerId;      // of the armed watch, 0: none
};
extern FaroxTempWatch faroxTemp;

// The defaults (check_interval 1, -20, 68, 70, 75, 100, 50).
TempSensorInfo faroxTempDefaults();
// Every OAMS_nfStartup: the simulated-sensor flag and the default limits,
// over any limits received before.
void faroxTempStartup();
// Forgets everything (tests).
void faroxTempReset();

// A limit record of `len` bytes as it arrived: 1 with the record in *out
// when it is whole and its limits usable (valid_min <= normal_value <=
// high_value <= crit_value <= valid_max, threshold not negative, interval
// 1 s up to what the timer service counts); else 0 with the reason in
// genErrText.
int faroxTempDecodeLimits(const void* body, uint32_t len, TempSensorInfo* out);
// Takes a relayed limit record: 1 when the limits were replaced.
int procTempSensorInfoMessage(const void* body, uint32_t len);

// One raw reading: 0 with the degrees in *out, or -1.
int ReadTemperature(int16_t* out);
// One checked sample, averaged every third call: 0 with the value in
// *out, or -1 (sensor error; *out untouched).
int iGetAverageTemperature(int32_t* out);
// One watch step (the armed timer's call-back); returns 1.
int32_t cbCheckTemperature(SkPTmCbInfo* info);

// The frames: built into buf (FAROX_TEMP_ALARM_LEN bytes at least), their
// length returned.
uint16_t faroxTempReportFrame(uint8_t* buf, int32_t temperature);
uint16_t faroxTempAlarmFrame(uint8_t* buf, uint8_t subCode, uint8_t severity, const char* text);
// Build, log and send one frame each.
void CfgMsgReportTempValue(int32_t temperature);
void CfgMsgAlarmTempWarning(int32_t level);
void CfgMsgAlarmTempSensor(int32_t on);
