// The temperature watch: samples from /tmp/MALTRO.ini or the scripted i2c
// sensor, the two-state watch and its frames as WIRL receives them through
// the test's relay, the limits WIRL sends, and the watch armed on the
// block's timer service.
#include <algorithm>
#include <sys/stat.h>

#include <fstream>

#include "FaroxTempWatch.h"
#include "cm/CmCardMsg.h"
#include "hw/HwMem.h"
#include "hw/HwSimBoard.h"

using namespace faroxtest;

namespace {

// A frame as the test reads it: "report <t>", "high <severity> <text>",
// "sensor <on> <text>", else "? <length>".
std::string describe(const RelayedFrame& f) {
  const std::vector<uint8_t>& b = f.bytes;
  // Length and byte 10 together tell the two kinds apart. The temperature is in bytes 12 and 13,
  // high byte first, and the cast restores its sign: 0xFF 0xEC is 65516 unsigned and -20 as
  // int16_t.
  if (b.size() == FAROX_TEMP_REPORT_LEN && b[10] == 1)
    return "report " + std::to_string(int16_t(b[12] << 8 | b[13]));
  if (b.size() == FAROX_TEMP_ALARM_LEN && b[10] == 0) {
    // The text is padded with zeros up to the end of the frame, so the string stops at the first
    // of them.
    std::string text(reinterpret_cast<const char*>(&b[14]));
    return std::string(b[11] == 1 ? "high " : b[11] == 8 ? "sensor " : "? ") + std::to_string(b[12]) + " " + text;
  }
  return "? " + std::to_string(b.size());
}

class FaroxTempTest : public FaroxWatchBase {
 protected:
  void SetUp() override {
    FaroxWatchBase::SetUp();
    hwSimBoardReset();
    // The file has to be there before a test calls startup(), which settles whether samples come
    // from it or from the sensor.
    maltro(35);
  }
  void TearDown() override {
    hwSimBoardReset();
    FaroxWatchBase::TearDown();
  }
  void maltro(int value, int valid = 1, mode_t mode = 0644) {
    std::string path = sb_.path("/tmp/MALTRO.ini");
    testWriteFile(path, "[TEMP]\nSENSOR_VALID " + std::to_string(valid) + "\nSENSOR_VALUE " + std::to_string(value) +
                            "\n");
    // The mode is set explicitly because the umask may alter the one a file is created with, and
    // the watch ignores a file its group may write.
    chmod(path.c_str(), mode);
  }
  // One check with the given sample; what WIRL got from it.
  std::vector<std::string> check(int sample, int valid = 1) {
    maltro(sample, valid);
    // Frames of an earlier check are dropped here, so the result holds those of this check alone.
    relayed.clear();
    // The timer's callback is called directly. Without KVR_FAROX_TEMP no timer is armed, so no
    // other check can slip frames in between.
    cbCheckTemperature(nullptr);
    settle(40);
    std::vector<std::string> got;
    for (const RelayedFrame& f : relayed) got.push_back(describe(f));
    return got;
  }
  // Puts samples in front of the one the next check reads: {70, 71} and a file value of 72 are
  // averaged to 71. ringIdx says how many entries count; values left behind it by an earlier case
  // are not averaged. The list must fit into faroxTemp.ring.
  static void preset(int32_t state, std::vector<int32_t> ring) {
    faroxTemp.state = state;
    for (size_t i = 0; i < ring.size(); ++i) faroxTemp.ring[i] = ring[i];
    faroxTemp.ringIdx = int32_t(ring.size());
  }
  // A len below the 16 bytes of the structure sends a body cut short.
  void relayLimits(const TempSensorInfo& l, size_t len = sizeof(TempSensorInfo)) {
    relayOrder(OAMS_rsTempSensorInfo, &l, len, wirlId());
    settle(40);
  }
};

using Frames = std::vector<std::string>;
// These are describe()'s words, with the severity from byte 12: 2 major, 1 critical, 0 recovery.
const char* const MAJOR = "high 2 High Temperature Major Alarm";
const char* const CRITICAL = "high 1 High Temperature Critical Alarm";
const char* const RECOVERY = "high 0 High Temperature Alarm Recovery";
const char* const SENSOR_ERR = "sensor 1 Temp Sensor Error";
const char* const SENSOR_OK = "sensor 0 Temp Sensor Error Recovery";

TEST_F(FaroxTempTest, WatchTable) {
  startup();
  // If the real sensor path were in use, the values written to the file would have no effect on
  // the cases below.
  ASSERT_EQ(1, faroxTemp.sensorSim);
  struct Case {
    const char* what;
    int32_t state;
    std::vector<int32_t> ring;  // samples before this check
    int sample;
    Frames frames;
    int32_t stateAfter;
  } cases[] = {
      {"70,71,72 in normal: major alarm, then 71", FAROX_TEMP_NORMAL, {70, 71}, 72, {MAJOR, "report 71"},
       FAROX_TEMP_HIGH},
      {"high, average 69: report only", FAROX_TEMP_HIGH, {69, 69}, 69, {"report 69"}, FAROX_TEMP_HIGH},
      {"high, average 67: recovery, normal", FAROX_TEMP_HIGH, {67, 67}, 67, {RECOVERY, "report 67"},
       FAROX_TEMP_NORMAL},
      {"normal, 76: critical, state kept", FAROX_TEMP_NORMAL, {76, 76}, 76, {CRITICAL, "report 76"},
       FAROX_TEMP_NORMAL},
      {"high, 76: critical, state kept", FAROX_TEMP_HIGH, {76, 76}, 76, {CRITICAL, "report 76"}, FAROX_TEMP_HIGH},
      {"70,70,71 averages to 70", FAROX_TEMP_HIGH, {70, 70}, 71, {"report 70"}, FAROX_TEMP_HIGH},
      {"-20 is plausible", FAROX_TEMP_NORMAL, {}, -20, {"report -20"}, FAROX_TEMP_NORMAL},
      {"100 is plausible", FAROX_TEMP_NORMAL, {}, 100, {CRITICAL, "report 100"}, FAROX_TEMP_NORMAL},
      {"-21: sensor alarm, no report", FAROX_TEMP_NORMAL, {30, 30}, -21, {SENSOR_ERR}, FAROX_TEMP_NORMAL},
      {"101 in the high state: no recovery", FAROX_TEMP_HIGH, {}, 101, {SENSOR_ERR}, FAROX_TEMP_HIGH},
      {"20,71,70: spread 51", FAROX_TEMP_NORMAL, {20, 71}, 70, {SENSOR_ERR}, FAROX_TEMP_NORMAL},
      {"MALTRO value 300 reads as 44", FAROX_TEMP_NORMAL, {}, 300, {"report 44"}, FAROX_TEMP_NORMAL},
  };
  // The high state has a margin: the default normal value is 68, so an average of 69 keeps the
  // state and 67 ends it. A critical alarm leaves the state as it was. 20 and 71 lie 51 apart,
  // which counts as a sensor fault though each is plausible alone. 300 is 0x12C, and its low byte
  // 0x2C is 44.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sensor alarm left by the case before would put a sensor recovery in front of this case's
    // frames.
    faroxTemp.sensorAlarm = false;
    preset(c.state, c.ring);
    EXPECT_EQ(c.frames, check(c.sample));
    EXPECT_EQ(c.stateAfter, faroxTemp.state);
  }
}

TEST_F(FaroxTempTest, FailedReadingAlarmsWithoutStateChangeAndTheNextGoodCheckRecovers) {
  startup();
  preset(FAROX_TEMP_HIGH, {});
  // SENSOR_VALID 0: three readings fail; -128 never stands in for a value.
  EXPECT_EQ(Frames{SENSOR_ERR}, check(40, 0));
  EXPECT_EQ(FAROX_TEMP_HIGH, faroxTemp.state);
  // Failed readings leave no entry in the ring, so they cannot distort a later average.
  EXPECT_EQ(0, faroxTemp.ringIdx);
  EXPECT_TRUE(log_.mentions("[iGetAverageTemperature] Temperature Sensor Error"));
  // The alarm is sent again while the fault lasts, not just when it begins.
  EXPECT_EQ(Frames{SENSOR_ERR}, check(40, 0));
  // The sensor's recovery comes first. The high state has outlived the fault, so 40, being below
  // 68, then ends it, and the report closes the check.
  EXPECT_EQ((Frames{SENSOR_OK, RECOVERY, "report 40"}), check(40));
  EXPECT_EQ(Frames{"report 41"}, check(41));
}

TEST_F(FaroxTempTest, FramesAsBytes) {
  startup();
  uint8_t buf[FAROX_TEMP_ALARM_LEN];
  // The sample unit is ECU 1: the window 0x0A40.
  ASSERT_EQ(20, faroxTempReportFrame(buf, 45));
  EXPECT_EQ((std::vector<uint8_t>{0x7E, 0x80, 0x0A, 0x40, 0x00, 0x14, 0, 0, 0x20, 0x24, 1, 0, 0x00, 0x2D, 0, 0, 0, 0,
                                  0, 0}),
            std::vector<uint8_t>(buf, buf + 20));
  // -5 goes out as the 16-bit value 0xFFFB, high byte first.
  faroxTempReportFrame(buf, -5);
  EXPECT_EQ(0xFF, buf[12]);
  EXPECT_EQ(0xFB, buf[13]);
  // Filling the buffer with a value other than zero shows whether the frame function clears the
  // bytes it does not otherwise set.
  memset(buf, 0xAA, sizeof buf);
  ASSERT_EQ(272, faroxTempAlarmFrame(buf, 8, 1, "Temp Sensor Error"));
  EXPECT_EQ((std::vector<uint8_t>{0x7E, 0x80, 0x0A, 0x40, 0x01, 0x10, 0, 0, 0x20, 0x24, 0, 8, 1, 0}),
            std::vector<uint8_t>(buf, buf + 14));
  EXPECT_STREQ("Temp Sensor Error", reinterpret_cast<const char*>(buf + 14));
  // 14 bytes of header and 17 of text leave 241 bytes, which must all be zero.
  EXPECT_EQ(std::vector<uint8_t>(272 - 14 - 17, 0), std::vector<uint8_t>(buf + 14 + 17, buf + 272));
}

TEST_F(FaroxTempTest, PortByUnitFromTheOwnLink) {
  struct Case {
    int32_t unitType;
    const char* file;
    const char* text;
    uint16_t port;
  } cases[] = {
      {CM_UNIT_GWU, nullptr, "", 0x0A00},
      {CM_UNIT_ECU, "/GW/config/ecu_info", "2\n", 0x0A80},
      {CM_UNIT_PRU2, "/GW/config/pru_info", "3\n", 0x0980},
  };
  // The link type belongs to the whole block, so it is restored below. The loop uses EXPECT and
  // not ASSERT, so a failed case does not skip that.
  int32_t saved = cmBlk.linkType;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unitType);
    if (c.file != nullptr) testWriteFile(sb_.path(c.file), c.text);
    cmBlk.linkType = cmUtilGetLinkType(c.unitType);
    uint8_t buf[FAROX_TEMP_ALARM_LEN];
    faroxTempReportFrame(buf, 30);
    // The port is the 16-bit field at byte 2. ECU windows lie 0x40 apart: 0x0A40 for ECU 1 and
    // 0x0A80 for ECU 2.
    EXPECT_EQ(c.port, cardGet16(buf + 2));
  }
  cmBlk.linkType = saved;
}

TEST_F(FaroxTempTest, ArmedWatchSendsAlarmThenReportToWirlAsTheValueChanges) {
  // The setting must be in the environment before startup(), which is where the watch is armed;
  // TearDown() takes it out again.
  setenv("KVR_FAROX_TEMP", "1", 1);
  startup();
  ASSERT_NE(0u, faroxTemp.timerId);
  ASSERT_TRUE(frames(1, 10000)) << log_.text();
  EXPECT_EQ("report 35", describe(relayed[0]));
  maltro(72);
  // The alarm and the report that follows it leave in one write (a pass's
  // sends on a connection are gathered), so the wait is for the alarm
  // among the frames, and the order is checked around it: the watch's
  // reports of 35 until the value changed, the alarm, then the report of 72.
  ASSERT_TRUE(runUntil(
      [] {
        return std::any_of(relayed.begin(), relayed.end(), [](const auto& f) { return f.bytes.size() == 272; });
      },
      10000));
  // The alarm may be the last frame so far. The count is taken before the wait begins, so one more
  // frame means that something follows the alarm.
  ASSERT_TRUE(frames(relayed.size() + 1));
  // The search needs no bound, because the wait above has made sure that an alarm is in the list.
  size_t alarm = 0;
  while (relayed[alarm].bytes.size() != 272) ++alarm;
  ASSERT_LT(alarm + 1, relayed.size());
  for (size_t i = 0; i < alarm; ++i) EXPECT_EQ("report 35", describe(relayed[i])) << i;
  EXPECT_EQ(MAJOR, describe(relayed[alarm]));
  // The report is 72 and no mean with the earlier 35s: samples of a finished check do not carry
  // over into the next.
  EXPECT_EQ("report 72", describe(relayed[alarm + 1]));
  for (const RelayedFrame& f : relayed) {
    EXPECT_EQ(OAMS_nfAlarmReport, f.innerId);
    EXPECT_EQ(wirlId(), f.dst);
  }
}

TEST_F(FaroxTempTest, WatchIsOffWithoutTheSetting) {
  startup();
  EXPECT_EQ(0u, faroxTemp.timerId);
  settle(100);
  EXPECT_TRUE(relayed.empty());
}

TEST_F(FaroxTempTest, LimitsFromWirlAndWhatIsRefused) {
  startup();
  // The values are, in order, the check interval, minimum, normal, high, critical, maximum and
  // spread threshold. The cases below each break one rule between them, or the length.
  TempSensorInfo l = {1, -20, 58, 60, 75, 100, 50, 0};
  relayLimits(l);
  EXPECT_EQ(58, faroxTemp.limits.normal_value);
  // 61 is above the new high value of 60. Under the defaults it would lie below even the normal
  // value, so the alarm proves the new limits are in use.
  EXPECT_EQ(Frames({MAJOR, "report 61"}), check(61));

  struct Case {
    const char* what;
    TempSensorInfo l;
    size_t len;
  } refused[] = {
      {"15 bytes", {1, -20, 50, 55, 75, 100, 50, 0}, 15},
      {"normal above high", {1, -20, 62, 60, 75, 100, 50, 0}, 16},
      {"crit above max", {1, -20, 58, 60, 101, 100, 50, 0}, 16},
      {"min above normal", {1, 59, 58, 60, 75, 100, 50, 0}, 16},
      {"negative threshold", {1, -20, 58, 60, 75, 100, -1, 0}, 16},
      {"interval 0", {0, -20, 58, 60, 75, 100, 50, 0}, 16},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    relayLimits(c.l, c.len);
    EXPECT_EQ(58, faroxTemp.limits.normal_value);
    EXPECT_EQ(60, faroxTemp.limits.high_value);
    EXPECT_EQ(1, faroxTemp.limits.check_interval);
  }
  // Not from WIRL: dropped.
  TempSensorInfo other = {1, -20, 30, 40, 75, 100, 50, 0};
  // These limits are in order and of full length, so the sender is the one reason left to refuse
  // them.
  relayOrder(OAMS_rsTempSensorInfo, &other, sizeof other, cmBlk.table[FAROX_ROW_SUPERVISOR].info.entityID);
  settle(40);
  EXPECT_EQ(60, faroxTemp.limits.high_value);
  // The supervisor's next notice loads the defaults again, over what WIRL
  // set: 61 is below the default normal value of 68.
  startup();
  EXPECT_EQ(faroxTempDefaults().high_value, faroxTemp.limits.high_value);
  EXPECT_EQ(faroxTempDefaults().normal_value, faroxTemp.limits.normal_value);
  // The recovery shows that the notice reloaded the limits but kept the high state entered by the
  // first check of 61.
  EXPECT_EQ(Frames({RECOVERY, "report 61"}), check(61));
}

TEST_F(FaroxTempTest, GroupWritableMaltroIsIgnoredAndTheSensorIsRead) {
  // A value of 90 would bring a critical alarm if the file were used after all.
  maltro(90, 1, 0664);
  // The sensor sits on the bus itself; the board says 27 and a half.
  testWriteFile(sb_.path("/sim/board.ini"), "[I2C]\nTEMP 27\nTEMP_FRAC 0x80\nTEMP_CHANNEL 0\n");
  startup();
  EXPECT_EQ(0, faroxTemp.sensorSim);
  EXPECT_FALSE(log_.mentions("MALTRO Enabled"));
  relayed.clear();
  cbCheckTemperature(nullptr);
  ASSERT_TRUE(frames(1));
  // The fraction is dropped, not rounded up. In the word 0x801B below, the low byte 0x1B is the 27
  // and the high byte 0x80 the half degree.
  EXPECT_EQ("report 27", describe(relayed[0]));
  // One reading: open, select 0x49, pointer 0, word read, close twice over.
  std::string board = testReadFile(sb_.path("/sim/board.jsonl"));
  EXPECT_EQ(
      "{\"event\":\"i2c\",\"op\":\"open\"}\n"
      "{\"event\":\"i2c\",\"op\":\"select\",\"addr\":\"0x49\",\"ok\":true}\n"
      "{\"event\":\"i2c\",\"op\":\"send-byte\",\"addr\":\"0x49\",\"cmd\":\"0x00\",\"value\":\"0x00\",\"ok\":true}\n"
      "{\"event\":\"i2c\",\"op\":\"close\"}\n"
      "{\"event\":\"i2c\",\"op\":\"open\"}\n"
      "{\"event\":\"i2c\",\"op\":\"select\",\"addr\":\"0x49\",\"ok\":true}\n"
      "{\"event\":\"i2c\",\"op\":\"read-word\",\"addr\":\"0x49\",\"cmd\":\"0x00\",\"value\":\"0x801B\",\"ok\":true}\n"
      "{\"event\":\"i2c\",\"op\":\"close\"}\n",
      board);
}

}  // namespace
