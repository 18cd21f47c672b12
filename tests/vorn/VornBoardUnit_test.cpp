// The line-card program on the simulated board of the sample unit: the
// bring-up and the boot report once per process, and the board's alarms
// reaching the relay when the board changes under it.
#include <fcntl.h>
#include <unistd.h>

#include "VornUnit.h"
#include "support/LogCapture.h"
#include "hw/HwSimBoard.h"

using namespace vorntest;

namespace {

class VornBoardUnitTest : public VornUnitTest {
 protected:
  void startUnit(int startTemp = 35) {
    writeUnit();
    // The board's sensor at start.
    std::string ini = testReadFile(sb_.path(HW_SIM_INI_FILE));
    size_t at = ini.find("TEMP 35");
    ASSERT_NE(std::string::npos, at);
    testWriteFile(sb_.path(HW_SIM_INI_FILE), ini.replace(at, 7, "TEMP " + std::to_string(startTemp)));
    startVorn();
    ASSERT_TRUE(runUntil([&] { return listening(portOf("DEREZ")); }));
    startFake("EYOSK");
    startFake("EHEDU");
    ASSERT_TRUE(runUntil([&] { return listening(portOf("EYOSK")) && listening(portOf("EHEDU")); }));
    connectSupervisor();
    sendToVorn(OAMS_nfStartup, words({1, 0}));
  }
  size_t relayed(const std::string& name) const {
    return records("EHEDU", {"\"event\":\"rx\"", "\"name\":\"" + name + "\""}).size();
  }
  bool awaitRelayed(const std::string& name, int maxMs) {
    return runUntil([&] { return relayed(name) > 0; }, maxMs);
  }
  // A register byte as another master of the board writes it.
  void boardWrite(uint32_t reg, uint8_t value) const {
    int fd = open(sb_.path(HW_SIM_MEM_FILE).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, pwrite(fd, &value, 1, off_t(reg - 0x11800000)));
    close(fd);
  }
};

}  // namespace

TEST_F(VornBoardUnitTest, OneBringUpAndOneBootReportAlsoAfterASecondStartup) {
  startUnit();
  ASSERT_TRUE(awaitRelayed("CfgMsgVornBootUp", 10000));
  sendToVorn(OAMS_nfStartup, words({1, 0}));
  runUntil([] { return false; }, 2500);
  EXPECT_EQ(1u, relayed("CfgMsgVornBootUp"));
  EXPECT_EQ(1, vornLogCount("ECU Type : 40SLU"));
  EXPECT_EQ(1, vornLogCount("PCB Ver:0x02, PLD Ver:0x03"));
  EXPECT_EQ(1, vornLogCount("VORNBase1000msTimer Attach OK"));
  EXPECT_EQ(1, vornLogCount("VORNBase50msTimer Attach OK"));
  for (const char* trk : {"Trk10msTimer Attach OK", "Trk50msTimer Attach OK", "Trk1000msTimer Attach OK"})
    EXPECT_EQ(1, vornLogCount(trk)) << trk;
  EXPECT_EQ(0, vornLogCount("refused"));  // the chip images, the trunk tables among them
  EXPECT_EQ(0, vornLogCount("Request Connection Error"));
  EXPECT_EQ(0, vornLogCount("VA Memory"));
}

TEST_F(VornBoardUnitTest, BoardChangesRaiseAlarmsAndACriticalTemperatureCutsThePower) {
  // A warm board: the step to 75 stays within the spread the three samples
  // may have, so it reads as a temperature, not as a failed sensor.
  startUnit(58);
  ASSERT_TRUE(awaitRelayed("CfgMsgVornBootUp", 10000));
  boardWrite(0x11C00804, 0x08);  // supply 1 present, not good
  EXPECT_TRUE(awaitRelayed("CfgMsgPower1ErrAlarm", 20000));

  std::ofstream(sb_.path(HW_SIM_CTL_FILE), std::ios::app) << "temp 75\n";
  ASSERT_TRUE(awaitRelayed("CfgMsgCritTempAlarm", 8000));
  auto seen = std::chrono::steady_clock::now();
  EXPECT_TRUE(awaitRelayed("CfgMsgPowerCutAlarm", 20000));
  EXPECT_TRUE(runUntil(
      [&] { return testReadFile(sb_.path(HW_SIM_LOG_FILE)).find("\"event\":\"powerCut\"") != std::string::npos; },
      40000));
  auto after = std::chrono::steady_clock::now() - seen;
  EXPECT_GE(after, std::chrono::milliseconds(8500));
  int cuts = 0;
  for (const std::string& l : fileLines("/GW/log/DEREZ.log")) cuts += testEndsWith(l, "Power CUT") ? 1 : 0;
  EXPECT_EQ(1, cuts);
  EXPECT_EQ(1u, relayed("CfgMsgPowerCutAlarm"));
}
