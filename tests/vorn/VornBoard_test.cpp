// The board bring-up on the simulated board: identity, register windows,
// the board control shadow, the boot report, the reference clock, and the
// end of the program without its timer service.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VornBoard.h"
#include "cm/CmUtilFailLog.h"
#include "uswc/USwc.h"

using namespace vorntest;

namespace {

class VornBoardTest : public VornBoard {};

// Set in a death test's child, whose exit leaves the test's objects behind
// on purpose: the leak check of a sanitizer build skips that process.
int skipLeakCheck = 0;

}  // namespace

extern "C" int __lsan_is_turned_off() { return skipLeakCheck; }

TEST_F(VornBoardTest, BoardTypeGivesCardTypeAndPortCount) {
  struct Case {
    uint8_t boardType;
    const char* line;
    uint8_t cardType;
    uint16_t ports;
  };
  const Case cases[] = {
      {5, "ECU Type : 40SLU", CARD_TYPE_40SLI, 40},
      {4, "ECU Type : 20SLU", CARD_TYPE_20SLI, 20},
      {0, "ECU Type : 20SLU", CARD_TYPE_20SLI, 20},
      {0xFF, "ECU Type : 20SLU", CARD_TYPE_20SLI, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.boardType));
    vornForgetStart();
    ceMsgNoteReset();  // each board a process of its own, with its own first lines
    log_.clear();
    board(VA_REG_BOARD_TYPE, c.boardType);
    bringUp();
    EXPECT_TRUE(log_.hasLineEndingWith(c.line)) << log_.text();
    EXPECT_EQ(c.cardType, slotRec[0].cardType);
    EXPECT_EQ(c.ports, portCount);
    EXPECT_TRUE(log_.hasLineEndingWith("Reset Cause : 0x01"));
    EXPECT_TRUE(log_.hasLineEndingWith("PCB Ver:0x02, PLD Ver:0x03"));
    // The dispatcher takes the ports the board has, and no more.
    log_.clear();
    deliverCard(CARD_RX_SLOT_STATUS_REQ, uint16_t(c.ports - 1));
    deliverCard(CARD_RX_SLOT_STATUS_REQ, c.ports);
    char wrong[64];
    snprintf(wrong, sizeof wrong, "port Number 0x%04X is wrong!", c.ports);
    EXPECT_EQ(1, log_.countEnding(wrong));
    EXPECT_EQ(1, log_.countContaining("port Number"));
    sent();
  }
}

TEST_F(VornBoardTest, BootReportCarriesVersionsAndTheVersionLine) {
  board(0x11C00800, 0xA2);  // only the low four bits are the version
  board(0x11C00801, 0x53);
  bringUp();
  for (bool withFile : {true, false}) {
    SCOPED_TRACE(withFile);
    if (!withFile) unlink(sb_.path("/GW/version.ini").c_str());
    SendCfgMsgVornBootUp();
    uint16_t len = 0;
    const uint8_t* m = msgTxQueue.mFront(&len);
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(CARD_LEN_BOOT_UP, len);
    EXPECT_EQ(CARD_TX_BOOT_UP, m[CARD_OFF_CODE]);
    EXPECT_EQ(0x02, m[CARD_HDR_LEN]);
    EXPECT_EQ(0x03, m[CARD_HDR_LEN + 1]);
    std::string version(reinterpret_cast<const char*>(m + 16), 16);
    EXPECT_EQ(withFile ? std::string("KVR-SIM 1.0.0\n\0\0", 16) : std::string(16, '\0'), version);
    msgTxQueue.mPop();
  }
}

TEST_F(VornBoardTest, StatusAnswersReadTheBoard) {
  bringUp();
  struct Case {
    uint8_t status;
    uint8_t power;
    uint8_t sub;      // of the slot status answer: 1 with a supply absent
    uint8_t powered;  // SLOT_POWER_STS: 1 while the slot's power register reads 0
  };
  const Case cases[] = {{0x0C, 0x00, 2, 1}, {0x0D, 0xFF, 1, 0}, {0x0E, 0x00, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.status));
    board(VA_REG_BOARD_STATUS, c.status);
    board(VA_REG_POWER_SLOT0, c.power);
    deliverCard(CARD_RX_SLOT_STATUS_REQ, 0);
    deliverCard(CARD_RX_SLOT_POWER_STS, 0);
    uint16_t len = 0;
    const uint8_t* m = msgTxQueue.mFront(&len);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(c.sub, m[CARD_OFF_SUB]);
    EXPECT_EQ(CARD_TYPE_40SLI, m[CARD_HDR_LEN]);
    msgTxQueue.mPop();
    m = msgTxQueue.mFront(&len);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(CARD_TX_SLOT_POWER_STS_RESP, m[CARD_OFF_CODE]);
    EXPECT_EQ(c.powered, m[CARD_HDR_LEN]);
    msgTxQueue.mPop();
  }
}

TEST_F(VornBoardTest, WindowsRouteByAddress) {
  vaMemInit();
  board(0x11C7FFFF, 0x11);
  board(0x11800000, 0x22);
  EXPECT_EQ(0x11, vaMemRead(0x11C7FFFF));
  EXPECT_EQ(0x22, vaMemRead(0x11800000));
  EXPECT_EQ(0xFF, vaMemRead(0x11C80000));
  EXPECT_EQ(0xFF, vaMemRead(0x117FFFFF));
  board(0x1187FFFF, 0x00);
  board(0x11880000, 0x00);
  vaMemWrite(0x1187FFFF, 0x5A);
  vaMemWrite(0x11880000, 0x5A);  // between the windows
  EXPECT_EQ(0x5A, boardByte(0x1187FFFF));
  EXPECT_EQ(0x00, boardByte(0x11880000));

  // The control register follows its shadow, never the register.
  boardCtrlShadow = 0xFF;
  boardCtrlBit0Clear();
  EXPECT_EQ(0xFE, boardByte(VA_REG_BOARD_CTRL));
  boardCtrlBit2Clear();
  EXPECT_EQ(0xFA, boardByte(VA_REG_BOARD_CTRL));
  board(VA_REG_BOARD_CTRL, 0x00);
  boardCtrlBit0Clear();  // written again although nothing changed
  EXPECT_EQ(0xFA, boardByte(VA_REG_BOARD_CTRL));
  boardCtrlBit3Clear();
  EXPECT_EQ(0xF2, boardByte(VA_REG_BOARD_CTRL));
}

TEST_F(VornBoardTest, UnmappedWindowsReadFFAndDropWrites) {
  // The sandbox back end without the unit's board file.
  hwMemUseDefault();
  hwSimBoardReset();
  vaMemForget();
  unlink(sb_.path(HW_SIM_MEM_FILE).c_str());
  vaMemInit();
  vaMemInit();
  EXPECT_EQ(1, log_.countContaining("VA Memory Open Error"));
  for (const std::string& l : log_.lines()) {
    if (l.find("VA Memory Open Error") != std::string::npos) {
      EXPECT_NE(std::string::npos, l.find(std::string(" ") + uLogLevelTag(ULOG_MAJ) + " ")) << l;
    }
  }
  EXPECT_EQ(0xFF, vaMemRead(VA_REG_BOARD_TYPE));
  vaMemWrite(VA_REG_BOARD_CTRL, 0);
  EXPECT_EQ(0xFF, vaMemRead(VA_REG_BOARD_CTRL));
  EXPECT_FALSE(testFileExists(sb_.path(HW_SIM_MEM_FILE)));
}

TEST_F(VornBoardTest, SpiStatusIsTheModelsWhileTheFileByteIsTheWatchdogs) {
  // The unit's board file, mapped here as by VORN; another process writes
  // the watchdog's byte at 0x11C00004.
  hwMemUseDefault();
  hwSimBoardReset();
  vaMemForget();
  vaMemInit();
  const off_t at = off_t(HW_SIM_SPI_STATUS - HW_SIM_MEM_BASE);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(sb_.path(HW_SIM_MEM_FILE).c_str(), O_RDWR);
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, at & ~off_t(4095));
    if (p == MAP_FAILED) _exit(2);
    static_cast<volatile uint8_t*>(p)[4] = 0xAA;
    static_cast<volatile uint8_t*>(p)[0x804] = 0x08;
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(0, status);
  EXPECT_EQ(HW_SIM_SPI_IDLE, vaMemRead(HW_SIM_SPI_STATUS));
  EXPECT_EQ(0x08, vaMemRead(VA_REG_BOARD_STATUS));  // plain registers are shared
  vaMemWrite(HW_SIM_SPI_STATUS, 0x00);
  uint8_t fileByte = 0;
  int fd = open(sb_.path(HW_SIM_MEM_FILE).c_str(), O_RDONLY);
  ASSERT_EQ(1, pread(fd, &fileByte, 1, at));
  close(fd);
  EXPECT_EQ(0xAA, fileByte);
}

TEST_F(VornBoardTest, ReferenceClockBySubCode) {
  bringUp();
  struct Case {
    uint8_t sub;
    uint8_t first;
    uint8_t second;
  };
  for (const Case& c : {Case{0, 0x0E, 0}, Case{2, 0, 2}, Case{1, 0, 1}}) {
    SCOPED_TRACE(int(c.sub));
    board(VA_REG_REF_CLK1, 0x77);
    board(VA_REG_REF_CLK2, 0x77);
    deliverCard(CARD_RX_SET_REF_CLK, 0, c.sub);
    EXPECT_EQ(c.first, boardByte(VA_REG_REF_CLK1));
    EXPECT_EQ(c.second, boardByte(VA_REG_REF_CLK2));
    EXPECT_TRUE(log_.hasLineEndingWith("Ref Clk Set. Index:" + std::to_string(c.sub)));
  }
}

TEST_F(VornBoardTest, StartupOpensTheLoopBackAndBringsTheBoardUpOnce) {
  cb_nfStartup(nullptr, cmBlk.entity, nullptr);
  CeConn* loop = cmBlk.entity->findConn(swcOwnEntityID);
  ASSERT_NE(nullptr, loop);
  EXPECT_EQ(CeLoopBack, loop->choice);
  SkPTmEntity* timers = vornTimer;
  cb_nfStartup(nullptr, cmBlk.entity, nullptr);
  EXPECT_EQ(loop, cmBlk.entity->findConn(swcOwnEntityID));
  EXPECT_EQ(timers, vornTimer);
  EXPECT_EQ(1, log_.countEnding("ECU Type : 40SLU"));
  EXPECT_EQ(1, log_.countEnding("cbWaitBlkConnected Attach OK. tmID(1)"));
}

TEST_F(VornBoardTest, NoTimerServiceEndsTheProgramWithItsFailureLog) {
  vornTimerOpen = [](SkPTmUnit, uint32_t, uint32_t, uint32_t, int32_t, int32_t, uint32_t) -> SkPTmEntity* {
    return nullptr;
  };
  EXPECT_EXIT(
      {
        skipLeakCheck = 1;
        vornStartTimers();
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ("[DEREZ.exe] VORN skPTmOpen Fail\n", testReadFile(sb_.path("/GW/fail/DEREZ_FAIL.log")));
}
