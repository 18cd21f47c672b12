// The power supply monitor, stepped a second at a time on the simulated
// board's status register (or the sensor simulation file).
#include <sys/stat.h>
#include <unistd.h>

#include "VornBoard.h"

using namespace vorntest;

namespace {

// Status bytes are written to the simulated board and the monitor is stepped one second for each,
// while the tests collect the messages sent and check registers, slot state and port halves. In
// the status byte, bits 2 and 3 mean supply 1 and supply 2 good, and bits 0 and 1 mean supply 1
// and supply 2 absent. A change counts only after three steady seconds, so most sequences repeat a
// value three times. The board must be brought up before it is stepped, and tests that loop over
// start conditions forget the earlier start first.
class VornPowerTest : public VornBoard {
 protected:
  // One second per status byte; the names sent after each second.
  std::vector<std::vector<std::string>> run(const std::vector<uint8_t>& statuses) {
    std::vector<std::vector<std::string>> out;
    for (uint8_t s : statuses) {
      board(VA_REG_BOARD_STATUS, s);
      powerMonitor(1000);
      // Collecting after each step keeps the seconds apart, so a caller can tell when a message
      // went out as well as which one.
      out.push_back(sent());
    }
    return out;
  }
  static std::vector<std::string> all(const std::vector<std::vector<std::string>>& seconds) {
    std::vector<std::string> names;
    for (const auto& s : seconds) names.insert(names.end(), s.begin(), s.end());
    return names;
  }
};

}  // namespace

TEST_F(VornPowerTest, SupplyChangesAreReportedAfterThreeSteadySeconds) {
  struct Case {
    const char* what;
    uint8_t boardType;
    std::vector<uint8_t> statuses;
    std::vector<std::string> names;  // everything sent, in order
    size_t lastSecond;               // the second (1-based) of the last message; 0: none
  };
  // In the second case the good reading at second 3 restarts the count, so the bad seconds 4, 5
  // and 6 raise the alarm at 6. In the third, 0x04 (bad) and 0x06 (absent) are both not good, so
  // the change between them does not restart it.
  const Case cases[] = {
      {"supply 1 bad 3 s", 5, {0x08, 0x08, 0x08, 0x08, 0x08, 0x08}, {"CfgMsgPower1ErrAlarm"}, 3},
      {"bad 2 s, good 1 s, bad 3 s", 5, {0x08, 0x08, 0x0C, 0x08, 0x08, 0x08}, {"CfgMsgPower1ErrAlarm"}, 6},
      {"supply 2 bad and absent readings count together", 5, {0x04, 0x06, 0x04, 0x04}, {"CfgMsgPower2ErrAlarm"}, 3},
      {"20-port board, supply 1 absent from start", 4, {0x09, 0x09, 0x09, 0x09}, {}, 0},
      {"40-port board, supply 1 absent from start", 5, {0x09, 0x09, 0x09, 0x09}, {"CfgMsgPower1ErrAlarm"}, 3},
      {"20-port board, supply 1 goes away later", 4, {0x0C, 0x0C, 0x0C, 0x09, 0x09, 0x09},
       {"CfgMsgPower1ErrAlarm"}, 6},
      {"recovery", 5, {0x08, 0x08, 0x08, 0x0C, 0x0C, 0x0C}, {"CfgMsgPower1ErrAlarm", "CfgMsgPower1Recovered"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board(VA_REG_BOARD_TYPE, c.boardType);
    // Each case needs a fresh start with its own board type; otherwise supply states from the case
    // before would carry over.
    vornForgetStart();
    bringUp();
    auto seconds = run(c.statuses);
    EXPECT_EQ(c.names, all(seconds));
    size_t last = 0;
    for (size_t i = 0; i < seconds.size(); ++i)
      if (!seconds[i].empty()) last = i + 1;
    EXPECT_EQ(c.lastSecond, last);
  }
}

TEST_F(VornPowerTest, HalfOfTheFortyPortCardFollowsItsSupply) {
  bringUp();
  // Both supplies settle as good first, so the names collected below come from the loss alone.
  run({0x0C, 0x0C, 0x0C});
  slotRec[0].slotState = SLOT_SERVICE;
  auto names = all(run({0x08, 0x08, 0x08}));
  EXPECT_EQ((std::vector<std::string>{"CfgMsgPower1ErrAlarm", "CfgMsg40Fxs1stHalfServiceBlock"}), names);
  EXPECT_EQ(0, half1Enabled);
  EXPECT_EQ(1, half2Enabled);
  EXPECT_TRUE(log_.hasLineEndingWith("POWER 1 Fault/Empty detected. 1~20 ports blocked"));
  // Cleared first, so that the values read below come from portLedStep. Ten registers serve 40
  // ports, four each, so the blocked ports 1~20 are the first five registers.
  for (uint8_t r = 0; r < 10; ++r) board(VA_REG_LED_FIRST + r, 0x00);
  portLedStep();
  for (uint8_t r = 0; r < 10; ++r) EXPECT_EQ(r < 5 ? 0x0F : 0x00, boardByte(VA_REG_LED_FIRST + r)) << int(r);
  // The control bit of supply 1 follows the register, every second.
  SkPTmCbInfo info = {};
  VORNBase1000msTimer(&info);
  // The status is still 0x08, with supply 1 not good, so of the two bits only bit 2 is set.
  EXPECT_EQ(0x04, boardByte(VA_REG_BOARD_CTRL) & 0x0C);

  names = all(run({0x0C, 0x0C, 0x0C}));
  EXPECT_EQ((std::vector<std::string>{"CfgMsgPower1Recovered", "CfgMsg40Fxs1stHalfServiceRecovered"}), names);
  EXPECT_EQ(1, half1Enabled);
}

TEST_F(VornPowerTest, NoGoodSupplyHoldsTheSlotInResetUntilOneIsGoodAgain) {
  bringUp();
  slotRec[0].slotState = SLOT_SERVICE;
  // Preset to ones, so the zero read later must have been written by the monitor.
  board(VA_REG_RESET_SLOT0, 0xFF);
  // Two seconds more than the three needed, to show that each message is sent once and not every
  // second.
  auto names = all(run({0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ((std::vector<std::string>{"CfgMsgPower1ErrAlarm", "CfgMsgPower2ErrAlarm", "CgfMsgCabinetBlock"}), names);
  EXPECT_EQ(SLOT_BLOCK, slotRec[0].slotState);
  EXPECT_EQ(0, boardByte(VA_REG_RESET_SLOT0));
  EXPECT_EQ(1, allSlotsReset);
  // While allSlotsReset is 1, a card start leaves the slot blocked.
  deliverCard(CARD_RX_CARD_START, 0, 0);
  EXPECT_EQ(SLOT_BLOCK, slotRec[0].slotState);

  // Supply 2 good for 3 s: the slot may be started again.
  names = all(run({0x08, 0x08, 0x08}));
  EXPECT_EQ((std::vector<std::string>{"CfgMsgPower2Recovered"}), names);
  EXPECT_EQ(0, allSlotsReset);
  // A good supply only lifts the hold; the slot stays blocked until the card reports its start
  // again.
  EXPECT_EQ(SLOT_BLOCK, slotRec[0].slotState);
  deliverCard(CARD_RX_CARD_START, 0, 0);
  EXPECT_EQ(SLOT_INIT_TRIGGER, slotRec[0].slotState);
}

TEST_F(VornPowerTest, ControlBitsFollowTheStatusRegister) {
  bringUp();
  struct Case {
    uint8_t status;
    uint8_t bits;  // bits 2 and 3 of the control register
  };
  // A control bit is set when its supply is not good or is absent: 0x0D has both good bits, but
  // bit 0 marks supply 1 absent, which gives 0x04.
  for (const Case& c : {Case{0x0C, 0x00}, Case{0x08, 0x04}, Case{0x04, 0x08}, Case{0x0D, 0x04}, Case{0x0E, 0x08},
                        Case{0x00, 0x0C}}) {
    SCOPED_TRACE(int(c.status));
    board(VA_REG_BOARD_STATUS, c.status);
    boardStatusApply();
    EXPECT_EQ(c.bits, boardByte(VA_REG_BOARD_CTRL) & 0x0C);
    // The shadow is compared with the whole register, not just the two supply bits.
    EXPECT_EQ(boardCtrlShadow, boardByte(VA_REG_BOARD_CTRL));
  }
}

TEST_F(VornPowerTest, SensorSimulationFileOnlyWhenItIsTrusted) {
  std::string dir = sb_.makeDir("/tmp");
  std::string real = dir + "/maltro.real";
  // The file has supply 1 present but with value 0, while the register reads 0x0C, so an alarm can
  // come only from the file.
  testWriteFile(real, "[POWER]\nPOWER1_EXIST 1\nPOWER1_VALUE 0\nPOWER2_EXIST 1\nPOWER2_VALUE 1\n");
  struct Case {
    const char* what;
    std::function<void()> place;
    std::vector<std::string> names;
  };
  const std::string maltro = dir + "/MALTRO.ini";
  // The order matters, as each case moves the same file on from where the last one left it. In the
  // two later cases the file is not used and the good register gives no alarm.
  const Case cases[] = {
      {"regular file", [&] { ASSERT_EQ(0, rename(real.c_str(), maltro.c_str())); }, {"CfgMsgPower1ErrAlarm"}},
      {"symlink", [&] {
         ASSERT_EQ(0, rename(maltro.c_str(), real.c_str()));
         ASSERT_EQ(0, symlink(real.c_str(), maltro.c_str()));
       },
       {}},
      {"group-writable", [&] {
         ASSERT_EQ(0, unlink(maltro.c_str()));
         ASSERT_EQ(0, rename(real.c_str(), maltro.c_str()));
         ASSERT_EQ(0, chmod(maltro.c_str(), 0664));
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.place();
    vornForgetStart();
    bringUp();
    EXPECT_EQ(c.names, all(run({0x0C, 0x0C, 0x0C})));  // the register says good
  }
}
