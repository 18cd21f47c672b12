// The board layer on the simulated board: the unit's shared board file,
// the register model's records, run-time changes from board.ctl, and the
// i2c model behind the multiplexer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "gen/GenErr.h"
#include "hw/HwI2c.h"
#include "hw/HwMem.h"
#include "hw/HwSimBoard.h"
#include "hw/HwSimSpi.h"
#include "hw/HwSimTrk.h"
#include "support/Sandbox.h"

namespace {

class HwBoardTest : public testing::Test {
 protected:
  void SetUp() override {
    hwMemUseDefault();
    hwSimBoardReset();
    sb_.makeDir("/sim");
  }
  void TearDown() override {
    hwMemUseDefault();
    hwSimBoardReset();
  }
  void createBoard(const std::string& ini) {
    testWriteFile(sb_.path(HW_SIM_INI_FILE), ini);
    std::string why;
    ASSERT_EQ(1, hwSimBoardCreate(sb_.path(HW_SIM_INI_FILE), sb_.path(HW_SIM_MEM_FILE), &why)) << why;
  }
  void ctl(const std::string& line) const {
    std::ofstream out(sb_.path(HW_SIM_CTL_FILE), std::ios::app);
    out << line << "\n";
  }
  // One transfer on its own opening of the bus, as the board's users make it.
  static int xfer(uint8_t addr, uint8_t rw, uint8_t cmd, uint32_t size, HwI2cData* d) {
    int fd = hwI2cOpen();
    if (fd < 0 || hwI2cSetAddr(fd, addr, 1) != 0) return -2;
    int rc = hwI2cSmbus(fd, rw, cmd, size, d);
    hwI2cClose(fd);
    return rc;
  }
  TestSandbox sb_;
};

}  // namespace

TEST_F(HwBoardTest, MissingOrShortBoardFileIsAFailedMapping) {
  HwWin w;
  EXPECT_EQ(0, hwWinMap(&w, 0x11C00000, 0x80000));
  EXPECT_EQ(nullptr, w.base);
  EXPECT_NE(nullptr, strstr(genErrText, "board.mem"));
  EXPECT_FALSE(testFileExists(sb_.path(HW_SIM_MEM_FILE)));
  testWriteFile(sb_.path(HW_SIM_MEM_FILE), std::string(4096, '\0'));
  EXPECT_EQ(0, hwWinMap(&w, 0x11C00000, 0x80000));
  EXPECT_EQ(0xFF, hwWinRead(w, 0x11C00810));
  hwWinWrite(w, 0x11C00810, 1);  // dropped
}

TEST_F(HwBoardTest, ProcessesShareTheBoardFile) {
  createBoard("[BOARD]\nBOARD_TYPE 4\nSTATUS 0x08\n");
  HwWin ctrl, page;
  ASSERT_EQ(1, hwWinMap(&ctrl, 0x11C00000, 0x80000));
  ASSERT_EQ(1, hwWinMap(&page, 0x11C00000, 4096));  // as the watchdog maps it
  EXPECT_EQ(4, hwWinRead(ctrl, 0x11C00810));
  EXPECT_EQ(0x08, hwWinRead(ctrl, 0x11C00804));
  EXPECT_EQ(0xFF, hwWinRead(ctrl, 0x11C00840));  // power on
  EXPECT_EQ(0xFF, hwWinRead(ctrl, 0x11C80000));  // outside the window
  pid_t pid = fork();
  if (pid == 0) {
    hwMemUseDefault();
    HwWin own;
    if (!hwWinMap(&own, 0x11C00000, 0x80000)) _exit(2);
    hwWinWrite(own, 0x11C00804, 0x0C);
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_EQ(0, status);
  EXPECT_EQ(0x0C, hwWinRead(page, 0x11C00804));
}

TEST_F(HwBoardTest, RegisterModelRecordsWhatTheBoardDid) {
  createBoard("[BOARD]\n");
  HwWin w;
  ASSERT_EQ(1, hwWinMap(&w, 0x11C00000, 0x80000));
  hwWinWrite(w, 0x11C00815, 0x00);
  hwWinWrite(w, 0x11C00815, 0x00);  // no change, no record
  hwWinWrite(w, 0x11C00815, 0xFF);
  hwWinWrite(w, 0x11C00840, 0x00);
  // The watchdog's page keeps its byte at 0x11C00004; the SPI status the
  // line-card block reads there is the model's.
  HwWin watchdog;
  ASSERT_EQ(1, hwWinMap(&watchdog, 0x11C00000, 4096, false));
  hwWinWrite(watchdog, 0x11C00004, 0xAA);
  hwWinWrite(w, 0x11C00004, 0x00);
  EXPECT_EQ(0xAA, hwWinRead(watchdog, 0x11C00004));
  EXPECT_EQ(HW_SIM_SPI_IDLE, hwWinRead(w, 0x11C00004));
  EXPECT_EQ("{\"event\":\"resetLine\",\"reg\":\"0x11C00815\",\"value\":\"0x00\"}\n"
            "{\"event\":\"resetLine\",\"reg\":\"0x11C00815\",\"value\":\"0xFF\"}\n"
            "{\"event\":\"powerCut\",\"reg\":\"0x11C00840\",\"value\":\"0x00\"}\n",
            testReadFile(sb_.path(HW_SIM_LOG_FILE)));
}

TEST_F(HwBoardTest, I2cModelAndItsRunTimeChanges) {
  createBoard("[BOARD]\n[I2C]\nTEMP 41\nFAN_LOW 1500\nFAN_HIGH 5000\nNACK_TEMP 1\n");
  HwI2cData d = {};
  // The sensor answers only behind channel 2, and leaves its first transfer
  // unanswered.
  EXPECT_EQ(-1, xfer(0x49, HW_I2C_READ, 0, HW_I2C_WORD_DATA, &d));
  ASSERT_EQ(0, xfer(0x70, HW_I2C_WRITE, 2, HW_I2C_BYTE, &d));
  EXPECT_EQ(-1, xfer(0x1B, HW_I2C_READ, 0, HW_I2C_BYTE_DATA, &d));
  EXPECT_EQ(-1, xfer(0x49, HW_I2C_READ, 0, HW_I2C_WORD_DATA, &d));  // its fault
  ASSERT_EQ(0, xfer(0x49, HW_I2C_READ, 0, HW_I2C_WORD_DATA, &d));
  EXPECT_EQ(41, d.word & 0xFF);
  // Fan controller 1: speed from the setting of register 6.
  ASSERT_EQ(0, xfer(0x70, HW_I2C_WRITE, 8, HW_I2C_BYTE, &d));
  d.byte = HW_SIM_FAN_LOW;
  ASSERT_EQ(0, xfer(0x1B, HW_I2C_WRITE, 6, HW_I2C_BYTE_DATA, &d));
  ASSERT_EQ(0, xfer(0x1B, HW_I2C_READ, 1, HW_I2C_BYTE_DATA, &d));
  EXPECT_EQ(1500 / 50, d.byte);

  ctl("temp -5");
  ctl("fan 4 2600   # controller 1, fan 1");
  ctl("nack mux 1");
  ctl("reg 0x11C00804 0x08");
  ctl("spi busy 50");
  hwSimBoardPoll(true);
  EXPECT_EQ(-5, hwSimBoard()->i2c.temp);
  EXPECT_EQ(HW_SIM_SPI_STAT_BUSY, hwSimSpi()->slot[0].statusMode);
  EXPECT_EQ(50u, hwSimSpi()->slot[0].busyReads);
  ASSERT_EQ(0, xfer(0x1B, HW_I2C_READ, 1, HW_I2C_BYTE_DATA, &d));
  EXPECT_EQ(2600 / 50, d.byte);
  EXPECT_EQ(-1, xfer(0x70, HW_I2C_WRITE, 2, HW_I2C_BYTE, &d));
  HwWin w;
  ASSERT_EQ(1, hwWinMap(&w, 0x11C00000, 0x80000));
  EXPECT_EQ(0x08, hwWinRead(w, 0x11C00804));
  EXPECT_NE(std::string::npos,
            testReadFile(sb_.path(HW_SIM_LOG_FILE)).find("{\"event\":\"fanSpeed\",\"ctrl\":1,\"value\":3}"));
}

TEST_F(HwBoardTest, TrunkCardLinesAndItsRunTimeChanges) {
  createBoard("[BOARD]\n");
  HwWin w;
  ASSERT_EQ(1, hwWinMap(&w, 0x11C00000, 0x80000));
  // A channel select written and read back over the trunk channel.
  auto readBack = [&](uint8_t cmd) {
    hwWinWrite(w, 0x11C00040, cmd);
    (void)hwWinRead(w, 0x11C00040);  // starts the reception
    return hwWinRead(w, 0x11C00042);
  };
  hwWinWrite(w, 0x11C00040, 0x4A);
  hwWinWrite(w, 0x11C00040, 0x08);
  EXPECT_EQ(0x08, readBack(0x4B));
  ctl("trk 2 ring on");
  ctl("trk 3 loop off");
  ctl("trk 3 polarity reversed");
  ctl("trk 3 fault ci");
  ctl("trk 9 ring on   # no such line");
  ctl("trk corrupt 1");
  hwSimBoardPoll(true);
  EXPECT_EQ(0x04, hwWinRead(w, 0x11C00831));
  const HwSimTrk& t = *hwSimTrk();
  EXPECT_FALSE(t.line[3].exchange);
  EXPECT_TRUE(t.line[3].reversed);
  EXPECT_TRUE(t.chan[3].ci);
  EXPECT_EQ(0x08 ^ HW_SIM_TRK_CORRUPT_MASK, readBack(0x4B));
  // Channel 3's I/O byte: relay open, no loop current, reversed polarity.
  EXPECT_EQ(0xFF, readBack(0x53));
  EXPECT_EQ(0x80, readBack(0x55));  // CI fault: bit 6 clear
  EXPECT_EQ(0, t.protocolErrors);
  hwWinWrite(w, 0x11C00040, 0x3C);
  EXPECT_EQ(1, t.protocolErrors);

}

TEST_F(HwBoardTest, WithoutTheTrunkCardItsRegistersStaySilent) {
  createBoard("[BOARD]\n[TRK]\nPRESENT 0\n");
  HwWin w2;
  ASSERT_EQ(1, hwWinMap(&w2, 0x11C00000, 0x80000));
  ctl("trk 0 ring on");
  hwSimBoardPoll(true);
  EXPECT_EQ(0x00, hwWinRead(w2, 0x11C00831));
  hwWinWrite(w2, 0x11C00040, 0x4B);
  (void)hwWinRead(w2, 0x11C00040);
  EXPECT_EQ(0xFF, hwWinRead(w2, 0x11C00042));
}
