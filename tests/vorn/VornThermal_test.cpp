// Temperature and fan supervision, stepped on the simulated board's i2c
// model: samples through the poll, alarms, fan speeds, power cuts.
#include <chrono>

#include "VornBoard.h"
#include "vorn/cli.h"

using namespace vorntest;

namespace {

class VornThermalTest : public VornBoard {
 protected:
  void SetUp() override {
    VornBoard::SetUp();
    bringUp();
  }
  // Three polls at one temperature (a full set of samples).
  static void samples(std::initializer_list<int> temps) {
    for (int t : temps) {
      i2c().temp = int8_t(t);
      tempPoll(1000);
    }
  }
  // Seconds of supervision at a steady temperature (all three samples);
  // names sent.
  std::vector<std::string> seconds(int temp, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      samples({temp, temp, temp});
      thermalSupervisor(1000);
      for (const std::string& s : sent()) names.push_back(s);
    }
    return names;
  }
  static bool powerCut() { return boardByte(VA_REG_POWER_CUT) == 0; }
  std::string boardRecords() const { return testReadFile(sb_.path(HW_SIM_LOG_FILE)); }
};

}  // namespace

TEST_F(VornThermalTest, EvaluationOfTheThreeSamples) {
  struct Case {
    std::initializer_list<int> temps;
    int rc;
    int32_t temp;
  };
  const Case cases[] = {
      {{30, 31, 35}, 0, 32}, {{-10, -11, -12}, 0, -11}, {{30, 31, 55}, -1, 0}, {{-21, -20, -20}, -1, 0},
      {{100, 100, 101}, -1, 0},
  };
  int32_t t = 0;
  ASSERT_EQ(0, tempEvaluate(&t));
  EXPECT_EQ(40, t);  // before three samples
  for (const Case& c : cases) {
    samples(c.temps);
    t = 0;
    EXPECT_EQ(c.rc, tempEvaluate(&t)) << *c.temps.begin();
    if (c.rc == 0) {
      EXPECT_EQ(c.temp, t);
    }
  }
}

TEST_F(VornThermalTest, HighAlarmWithHysteresisAndCriticalCut) {
  struct Step {
    int temp;
    int secs;
    std::vector<std::string> names;
  };
  const Step steps[] = {
      {69, 1, {}},
      {70, 1, {"CfgMsgHighTempAlarm"}},
      {69, 1, {}},
      {68, 1, {}},
      {67, 1, {"CfgMsgHighTempAlarmEnd"}},
      {75, 1, {"CfgMsgCritTempAlarm", "CfgMsgPowerCutAlarm(Power CUT(Critical Temp))"}},
      {20, 9, {}},
  };
  for (const Step& s : steps) EXPECT_EQ(s.names, seconds(s.temp, s.secs)) << s.temp;
  EXPECT_FALSE(powerCut());
  seconds(20, 1);
  EXPECT_TRUE(powerCut());
  EXPECT_NE(std::string::npos, boardRecords().find("\"event\":\"powerCut\""));
  EXPECT_EQ(1, log_.countEnding("Power CUT"));
  seconds(20, 5);
  EXPECT_EQ(1, log_.countEnding("Power CUT"));
}

TEST_F(VornThermalTest, SensorFailureCutsThePowerADayLaterOrTenSecondsAfterAFanError) {
  for (bool fanError : {false, true}) {
    SCOPED_TRACE(fanError);
    vornForgetStart();
    bringUp();
    board(VA_REG_POWER_CUT, 0xFF);
    log_.clear();
    samples({30, 31, 55});
    thermalSupervisor(1000);
    EXPECT_TRUE(log_.hasLineEndingWith("Temperature Read Error. Check the i2c BUS"));
    EXPECT_EQ((std::vector<std::string>{"CfgMsgTempSensorErrAlarm", "CfgMsgPowerCutAlarm(Power CUT(Temp Sensor Failure))"}),
              sent());
    EXPECT_EQ(HW_SIM_FAN_HIGH, i2c().fanReg[0][6]);
    EXPECT_EQ(HW_SIM_FAN_HIGH, i2c().fanReg[1][6]);
    if (!fanError) {
      for (int minute = 1; minute < 24 * 60; ++minute) thermalSupervisor(60000);
      EXPECT_FALSE(powerCut());
      thermalSupervisor(60000);
      EXPECT_TRUE(powerCut());
      continue;
    }
    i2c().fanHighRpm[0] = 0;
    std::vector<std::string> names;
    for (int s = 0; s < 8 && names.empty(); ++s) {
      thermalSupervisor(1000);
      names = sent();
    }
    EXPECT_EQ((std::vector<std::string>{"CfgMsgFanErrAlarm"}), names);
    thermalSupervisor(1000);
    EXPECT_EQ((std::vector<std::string>{"CfgMsgPowerCutAlarm(Power CUT(Temp Sensor & FAN Failure))"}), sent());
    for (int s = 0; s < 9; ++s) thermalSupervisor(1000);
    EXPECT_FALSE(powerCut());
    thermalSupervisor(1000);
    EXPECT_TRUE(powerCut());
  }
}

TEST_F(VornThermalTest, FailedReadingsRetryOnTimersWhileTheLoopRuns) {
  // Each try sends the register pointer (a failure there only warns) and
  // reads the word: six unanswered transfers fail all three tries.
  static int ticks = 0;
  ticks = 0;
  ASSERT_NE(0u, skPTmSet(vornTimer, 1, 0, nullptr, nullptr, 0, [](SkPTmCbInfo*) -> int32_t { return ++ticks; }, nullptr));
  ASSERT_TRUE(runUntil([] { return ticks >= 3; }));  // the service ticks steadily
  i2c().nack[HW_SIM_DEV_TEMP] = 6;
  ticks = 0;
  tempPoll(1000);
  // Only the first try ran in the call: the others wait on the timers.
  EXPECT_EQ(4, i2c().nack[HW_SIM_DEV_TEMP]);
  EXPECT_EQ(0, tempSamples.next);
  ASSERT_TRUE(runUntil([] { return tempSamples.next == 1; }, 20000));
  EXPECT_EQ(TEMP_FAILED, tempSamples.sample[0]);
  // Two waits of ten ticks of the same service, which kept ticking.
  EXPECT_GE(ticks, 18);
  EXPECT_EQ(0, i2c().nack[HW_SIM_DEV_TEMP]);
  // A single failure costs one retry.
  i2c().nack[HW_SIM_DEV_TEMP] = 2;
  i2c().temp = 33;
  tempPoll(1000);
  ASSERT_TRUE(runUntil([] { return tempSamples.next == 2; }, 20000));
  EXPECT_EQ(33, tempSamples.sample[1]);
}

TEST_F(VornThermalTest, FanCheckAndSpeedFollowTheTemperature) {
  // Fans low, holdoff over.
  ASSERT_EQ(0, fanSpeedLow(0));
  ASSERT_EQ(0, fanSpeedLow(1));
  thermalState.fansHigh = 0;
  thermalState.fanHoldoffMs = 0;
  i2c().fanLowRpm[1] = 1399;
  EXPECT_EQ((std::vector<std::string>{}), seconds(40, 1));
  EXPECT_EQ(0x01, boardByte(VA_REG_BOARD_CTRL) & 0x01);
  EXPECT_EQ((std::vector<std::string>{"CfgMsgFanErrAlarm"}), seconds(40, 2));
  EXPECT_EQ((std::vector<std::string>{}), seconds(40, 3));
  i2c().fanLowRpm[1] = 1400;
  EXPECT_EQ((std::vector<std::string>{}), seconds(40, 1));
  EXPECT_EQ(0x00, boardByte(VA_REG_BOARD_CTRL) & 0x01);
  EXPECT_EQ((std::vector<std::string>{"CfgMsgFanErrAlarmEnd"}), seconds(40, 2));

  // 50: both controllers to high; checks pause 5 s, then use the high range.
  i2c().fanHighRpm[2] = 3000;
  seconds(50, 1);
  EXPECT_EQ(HW_SIM_FAN_HIGH, i2c().fanReg[0][6]);
  EXPECT_EQ(HW_SIM_FAN_HIGH, i2c().fanReg[1][6]);
  EXPECT_EQ(1, thermalState.fansHigh);
  EXPECT_EQ((std::vector<std::string>{}), seconds(50, 6));
  EXPECT_EQ((std::vector<std::string>{"CfgMsgFanErrAlarm"}), seconds(50, 1));
  // 45 keeps them high, 44 brings them low.
  i2c().fanHighRpm[2] = 5000;
  seconds(45, 1);
  EXPECT_EQ(HW_SIM_FAN_HIGH, i2c().fanReg[1][6]);
  seconds(44, 1);
  EXPECT_EQ(HW_SIM_FAN_LOW, i2c().fanReg[0][6]);
  EXPECT_EQ(HW_SIM_FAN_LOW, i2c().fanReg[1][6]);
  EXPECT_NE(std::string::npos, boardRecords().find("{\"event\":\"fanSpeed\",\"ctrl\":1,\"value\":3}"));
}

TEST_F(VornThermalTest, UnansweredFanControllersAtStartRaiseTheAlarm) {
  i2c().nack[HW_SIM_DEV_FAN] = -1;
  fanInit();
  std::vector<std::string> names = sent();
  EXPECT_GE(count(names, "CfgMsgFanErrAlarm"), 1);
  EXPECT_TRUE(log_.hasLineEndingWith("FAN Default Speed Setting Error"));
  EXPECT_EQ(0x01, boardByte(VA_REG_BOARD_CTRL) & 0x01);
  // A controller that answers again on the second round is no fault.
  i2c().nack[HW_SIM_DEV_FAN] = 1;
  log_.clear();
  fanInit();
  EXPECT_EQ(0, count(sent(), "CfgMsgFanErrAlarm"));
}

// What the fan controllers' set-up and speed reads tell the operator on the
// debug command line, line for line.
TEST_F(VornThermalTest, FanSetUpAndFailedSpeedReadsReachTheDebugLine) {
  static std::vector<std::string> lines;
  lines.clear();
  cliSetSink([](void*, const char* line) { lines.push_back(line); }, nullptr);
  fanInit();
  EXPECT_EQ((std::vector<std::string>{"Fan1 Default Config Setting Complete", "Fan2 Default Config Setting Complete"}),
            lines);
  sensorSimActive = 0;
  int32_t rpm = 0;
  struct Case {
    const char* name;
    void (*fault)();
    const char* line;
  };
  const Case cases[] = {
      {"select", [] { i2c().failSelect = 1; }, "i2c Device Select Error."},
      {"read", [] { i2c().nack[HW_SIM_DEV_FAN] = 1; }, "i2c Device Read Error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    log_.clear();
    c.fault();
    EXPECT_EQ(-1, fanRpmGet(1, 0, &rpm));
    EXPECT_EQ(std::vector<std::string>{c.line}, lines);
    EXPECT_TRUE(log_.hasLineEndingWith(c.line));
  }
  lines.clear();
  EXPECT_EQ(0, fanRpmGet(1, 0, &rpm));
  EXPECT_TRUE(lines.empty());
  cliSetSink(nullptr, nullptr);
}

TEST_F(VornThermalTest, MonitorOffHoldsTheSupervisionAndARunningCountdown) {
  thermalState.thermalMonitorOn = 0;
  EXPECT_TRUE(seconds(75, 3).empty());
  EXPECT_FALSE(powerCut());
  thermalState.thermalMonitorOn = 1;
  seconds(75, 1);
  thermalState.thermalMonitorOn = 0;
  for (int s = 0; s < 20; ++s) thermalSupervisor(1000);
  EXPECT_FALSE(powerCut());
  thermalState.thermalMonitorOn = 1;
  for (int s = 0; s < 9; ++s) thermalSupervisor(1000);
  EXPECT_FALSE(powerCut());
  thermalSupervisor(1000);
  EXPECT_TRUE(powerCut());
}
