/*
 * Checks the board temperature at each timer call and sends WIRL the value or an alarm.
 * cbCheckTemperature asks iGetAverageTemperature for a checked value, which in turn draws on
 * ReadTemperature; a good value goes through the high and critical tests and is then reported, a
 * bad one raises the sensor alarm instead. The steps share the one global faroxTemp, which holds
 * the limits, the sample ring and the alarm states. Its limits must be set, by faroxTempStartup or
 * by a record through procTempSensorInfoMessage, before checks give useful results.
 */
#include "FaroxTemp.h"

#include <unistd.h>

#include <cstring>

#include "FaroxArm.h"
#include "FaroxHw.h"
#include "FaroxIpc.h"
#include "cm/CmBlock.h"
#include "cm/CmCardMsg.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmUtil.h"
#include "gen/GenErr.h"
#include "hw/HwMaltro.h"
#include "ulog/ULog.h"

// Starts as all zeros: until limits are set, valid_min and valid_max are both 0 and a sample of
// exactly 0 degrees is the only one accepted.
FaroxTempWatch faroxTemp = {};

namespace {

constexpr uint8_t FAROX_CODE_ALARM = 0;
constexpr uint8_t FAROX_CODE_REPORT = 1;
constexpr uint8_t FAROX_SUB_HIGH_TEMP = 1;
constexpr uint8_t FAROX_SUB_SENSOR = 8;
constexpr uint8_t FAROX_SEV_RECOVERY = 0;
constexpr uint8_t FAROX_SEV_CRITICAL = 1;
constexpr uint8_t FAROX_SEV_MAJOR = 2;
constexpr int FAROX_READ_TRIES = 3;

// The frame's port: the window of the own unit's link on every kind of
// board.
uint16_t faroxTempPort() { return cmUtilGetDestPort(cmBlk.linkType, 0); }

// The zero fill has to come first, as it would wipe the header; bytes not written later go out as
// 0.
void faroxTempHeader(uint8_t* buf, uint16_t len, uint8_t code, uint8_t subCode) {
  memset(buf, 0, len);
  msgHdrBuild(buf, faroxTempPort(), len);
  buf[CARD_OFF_DST] = CARD_TASK_WIRL;
  buf[CARD_OFF_SRC] = FAROX_TASK_FAROX;
  buf[CARD_OFF_CODE] = code;
  buf[CARD_OFF_SUB] = subCode;
}

// A failed send is logged and dropped. The callers get no result, so the state they have set
// stands.
void faroxTempSend(const char* fn, const uint8_t* frame, uint16_t len) {
  if (!faroxSendToWirl(frame, len, OAMS_nfAlarmReport)) ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Message Send Fail", fn);
}

int ReadMaltroTemperature(int16_t* out) {
  static const char FN[] = "ReadTemperature";
  int32_t valid = 0;
  int rtn = hwMaltroGetInt("TEMP", "SENSOR_VALID", &valid);
  if (rtn != 1 || valid != 1) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] MALTRO::SENSOR_VALID - rtn=%d, valid=%d", FN, rtn, int(valid));
    return -1;
  }
  // As on the I2C path, the low byte alone counts and is read as signed: 231 gives -25 and 200
  // gives -56.
  int32_t value = 0;
  rtn = hwMaltroGetInt("TEMP", "SENSOR_VALUE", &value);
  if (rtn != 1) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] MALTRO::SENSOR_VALUE - rtn=%d, value=%d", FN, rtn, int(value));
    return -1;
  }
  *out = int16_t(int8_t(uint8_t(value)));
  return 0;
}

// Neighbouring limits may be equal: crit_value 75 with valid_max 75 passes.
bool faroxTempLimitsOrdered(const TempSensorInfo& l) {
  return l.valid_min <= l.normal_value && l.normal_value <= l.high_value && l.high_value <= l.crit_value &&
         l.crit_value <= l.valid_max;
}

// The watch on a good value; alarms first, the report after them.
void faroxTempWatchStep(int32_t t) {
  static const char FN[] = "cbCheckTemperature";
  const TempSensorInfo& l = faroxTemp.limits;
  // Tested first and whatever the state is, so the critical alarm goes out again at each check
  // while the value stays this high.
  if (t >= l.crit_value) {
    CfgMsgAlarmTempWarning(2);
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Temperature Critical Detect. Power must be cut", FN);
  } else if (faroxTemp.state == FAROX_TEMP_NORMAL && t >= l.high_value) {
    // The gap between the two limits stops repeated alarms: with the defaults 70 enters the high
    // state and 67 leaves it, while 68 and 69 change nothing in either state.
    faroxTemp.state = FAROX_TEMP_HIGH;
    CfgMsgAlarmTempWarning(1);
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Temperature High Detect", FN);
  } else if (faroxTemp.state == FAROX_TEMP_HIGH && t < l.normal_value) {
    faroxTemp.state = FAROX_TEMP_NORMAL;
    CfgMsgAlarmTempWarning(0);
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Temerature Normal", FN);
  }
  CfgMsgReportTempValue(t);
}

}  // namespace

// The values are positional and must follow the field order of TempSensorInfo; the last 0 fills
// spare.
TempSensorInfo faroxTempDefaults() { return TempSensorInfo{1, -20, 68, 70, 75, 100, 50, 0}; }

void faroxTempStartup() {
  // Every notice starts over from the defaults: the configuration block
  // sends its limits again after the unit's start-up.
  if (hwMaltroUsable()) {
    faroxTemp.sensorSim = 1;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[cb_nfStartup] MALTRO Enabled");
  }
  // Only the limits go back. Ring, state and an owed sensor recovery stay as they were.
  faroxTemp.limits = faroxTempDefaults();
}

// Also sets timerId to 0, without any call that would stop an armed timer.
void faroxTempReset() { faroxTemp = FaroxTempWatch{}; }

int faroxTempDecodeLimits(const void* body, uint32_t len, TempSensorInfo* out) {
  if (body == nullptr || len < sizeof(TempSensorInfo)) {
    genErrSet("a limit record of %u bytes, %zu expected", len, sizeof(TempSensorInfo));
    return 0;
  }
  TempSensorInfo l;
  // Copied out because body need not be aligned for the record. *out is written after the last
  // test, so a refusal leaves it untouched.
  memcpy(&l, body, sizeof l);
  if (!faroxTempLimitsOrdered(l)) {
    genErrSet("limits out of order (min %d, normal %d, high %d, crit %d, max %d)", l.valid_min, l.normal_value,
              l.high_value, l.crit_value, l.valid_max);
    return 0;
  }
  if (l.valid_threshold < 0) {
    genErrSet("negative threshold %d", l.valid_threshold);
    return 0;
  }
  if (l.check_interval < 1 || uint32_t(l.check_interval) >= SK_PTM_MAX_TICK) {
    genErrSet("check interval %d s outside 1..%u", l.check_interval, SK_PTM_MAX_TICK - 1);
    return 0;
  }
  *out = l;
  return 1;
}

int procTempSensorInfoMessage(const void* body, uint32_t len) {
  static const char FN[] = "procTempSensorInfoMessage";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  TempSensorInfo l;
  if (!faroxTempDecodeLimits(body, len, &l)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Temperature Sensor Info refused: %s", FN, genErrText);
    return 0;
  }
  // A refused record has returned by now, so the former limits and the running timer stay in
  // force.
  faroxTemp.limits = l;
  ULOG(ULOG_INFO, ULOG_CAT_APP,
       "[%s] Temperature Sensor Info - check_interval:%d, valid_min:%d, normal_value:%d, high_value:%d, "
       "crit_value:%d, valid_max:%d, valid_threshold:%d",
       FN, l.check_interval, l.valid_min, l.normal_value, l.high_value, l.crit_value, l.valid_max, l.valid_threshold);
  // Takes no argument, so the new limits have to be stored before this call.
  setTemperatureTimer();
  return 1;
}

int ReadTemperature(int16_t* out) {
  if (faroxTemp.sensorSim) return ReadMaltroTemperature(out);
  usleep(10);
  if (I2cSelectTempPointer(0) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "i2c Device Point Select Error.");
    return -1;
  }
  usleep(10);
  int word = I2cReadWord(FAROX_I2C_TEMP, 0);
  // A negative result is an error, so it is tested before masking. The low byte is the signed
  // degrees: 0x19 gives 25 and 0xF6 gives -10.
  if (word < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "i2c Device Word Read Error(Temp)");
    return -1;
  }
  *out = int16_t(int8_t(uint8_t(word & 0xFF)));
  return 0;
}

int iGetAverageTemperature(int32_t* out) {
  static const char FN[] = "iGetAverageTemperature";
  int16_t sample = FAROX_TEMP_FAILED;
  int tries = 0;
  while (ReadTemperature(&sample) != 0) {
    // The third failure in a row gives up without a further pause, so a dead sensor holds the
    // caller for two pauses, about 200 ms.
    if (++tries == FAROX_READ_TRIES) {
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] Temperature Sensor Error", FN);
      return -1;
    }
    usleep(100 * 1000);
  }
  const TempSensorInfo& l = faroxTemp.limits;
  // A sample out of range is not stored and does not move the ring index; the next good one takes
  // its slot.
  if (sample < l.valid_min || sample > l.valid_max) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] Temperature Not Valid (%d)", FN, sample);
    return -1;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] Temperature[%d] = %d", FN, faroxTemp.ringIdx, sample);
  faroxTemp.ring[faroxTemp.ringIdx] = sample;
  // The index runs 0, 1, 2 and back to 0, so it is 0 here just after a third stored sample. The
  // two before it are returned as read, and each average covers three new samples.
  faroxTemp.ringIdx = (faroxTemp.ringIdx + 1) % 3;
  if (faroxTemp.ringIdx != 0) {
    *out = sample;
    return 0;
  }
  // Samples 69, 70 and 70 add up to 209 and give 69, as the division drops the fraction. Samples
  // 20, 22 and 80 spread over 60, which exceeds the default threshold of 50 and counts as a sensor
  // error.
  int32_t lo = faroxTemp.ring[0], hi = faroxTemp.ring[0], sum = 0;
  for (int32_t v : faroxTemp.ring) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    sum += v;
  }
  if (hi - lo > l.valid_threshold) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] Temperature Threshold Over", FN);
    return -1;
  }
  *out = sum / 3;
  return 0;
}

int32_t cbCheckTemperature(SkPTmCbInfo* info) {
  static const char FN[] = "cbCheckTemperature";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] skPTm->mTmID=%d", FN, info != nullptr ? int(info->mTmId) : 0);
  int32_t t = 0;
  // The alarm is sent at each failing check, and the return skips the watch step, so state keeps
  // its value and nothing is reported.
  if (iGetAverageTemperature(&t) != 0) {
    CfgMsgAlarmTempSensor(1);
    faroxTemp.sensorAlarm = true;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Temperature Sensor Error. Power will be cut within 3sec", FN);
    return 1;
  }
  // Sent once, before the value is judged, so WIRL sees the sensor recover ahead of any
  // temperature alarm from the same check.
  if (faroxTemp.sensorAlarm) {
    CfgMsgAlarmTempSensor(0);
    faroxTemp.sensorAlarm = false;
  }
  faroxTempWatchStep(t);
  return 1;
}

uint16_t faroxTempReportFrame(uint8_t* buf, int32_t temperature) {
  faroxTempHeader(buf, FAROX_TEMP_REPORT_LEN, FAROX_CODE_REPORT, 0);
  // Negative degrees go out as 16-bit two's complement: -5 becomes 0xFFFB.
  cardPut16(buf + CARD_HDR_LEN, uint16_t(int16_t(temperature)));
  return FAROX_TEMP_REPORT_LEN;
}

uint16_t faroxTempAlarmFrame(uint8_t* buf, uint8_t subCode, uint8_t severity, const char* text) {
  faroxTempHeader(buf, FAROX_TEMP_ALARM_LEN, FAROX_CODE_ALARM, subCode);
  buf[CARD_HDR_LEN] = severity;
  // Severity, a zero byte, then the text with its NUL within the frame.
  size_t room = FAROX_TEMP_ALARM_LEN - CARD_HDR_LEN - 2 - 1;
  // A text longer than the room is cut. The byte after it is still 0 from the header's fill and
  // serves as its NUL.
  size_t n = strnlen(text, room);
  memcpy(buf + CARD_HDR_LEN + 2, text, n);
  return FAROX_TEMP_ALARM_LEN;
}

void CfgMsgReportTempValue(int32_t temperature) {
  static const char FN[] = "CfgMsgReportTempValue";
  uint8_t frame[FAROX_TEMP_ALARM_LEN];
  uint16_t len = faroxTempReportFrame(frame, temperature);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[TFI] Board Temperature:%d", int(temperature));
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] Temperature Report (%d)", FN, int(temperature));
  faroxTempSend(FN, frame, len);
}

void CfgMsgAlarmTempWarning(int32_t level) {
  static const char FN[] = "CfgMsgAlarmTempWarning";
  // Level and severity run in opposite directions: level 2 is sent as severity 1, level 1 as 2,
  // and other levels as recovery, 0.
  uint8_t severity = FAROX_SEV_RECOVERY;
  const char* text = "High Temperature Alarm Recovery";
  if (level == 2) {
    severity = FAROX_SEV_CRITICAL;
    text = "High Temperature Critical Alarm";
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[TFI] ALARM_HIGH_TEMP:CRITICAL!!!");
  } else if (level == 1) {
    severity = FAROX_SEV_MAJOR;
    text = "High Temperature Major Alarm";
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[TFI] ALARM_HIGH_TEMP:MAJOR");
  } else {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[TFI] ALARM_HIGH_TEMP:NORMAL");
  }
  uint8_t frame[FAROX_TEMP_ALARM_LEN];
  uint16_t len = faroxTempAlarmFrame(frame, FAROX_SUB_HIGH_TEMP, severity, text);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] High Temperature Alarm (%d)", FN, int(severity));
  usleep(500);
  faroxTempSend(FN, frame, len);
}

void CfgMsgAlarmTempSensor(int32_t on) {
  static const char FN[] = "CfgMsgAlarmTempSensor";
  uint8_t severity = on != 0 ? 1 : 0;
  uint8_t frame[FAROX_TEMP_ALARM_LEN];
  uint16_t len =
      faroxTempAlarmFrame(frame, FAROX_SUB_SENSOR, severity, on != 0 ? "Temp Sensor Error" : "Temp Sensor Error Recovery");
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[TFI] ALARM_SENSOR_ERR:%s", on != 0 ? "on" : "off");
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Temp Sensor Error (%d)", FN, int(severity));
  usleep(500);
  faroxTempSend(FN, frame, len);
}
