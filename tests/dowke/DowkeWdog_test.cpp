// DOWKE as a process: the board watchdog page in the unit's shared board
// file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "DowkeUnitFixture.h"
#include "DowkeWdog.h"
#include "hw/HwMem.h"

namespace {

// The supervisor runs as a real process, and the tests watch its watchdog registers through a
// shared mapping of the sandbox's board memory file. SetUp writes the unit's configuration and
// creates the file at full size before a test calls dowke_.start(). The tests then poll the
// registers until the expected bytes appear, or check that they stay zero.
class DowkeWdogTest : public DowkeUnitTest {
 protected:
  void SetUp() override {
    addProbe("BLKA", 0x0A00, 1, "NORM", 10);
    unit_.write(sb_);
    std::string path = sb_.path("/sim/board.mem");
    fd_ = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd_, 0);
    // A new file grows with zeros, which gives the registers a known start, and touching a mapped
    // page beyond the file's end would raise SIGBUS.
    ASSERT_EQ(0, ftruncate(fd_, HW_SIM_MEM_SIZE));
    void* p = mmap(nullptr, HW_SIM_MEM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    ASSERT_NE(MAP_FAILED, p);
    mem_ = static_cast<volatile uint8_t*>(p);
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, when the mapping or the file may not
    // exist.
    if (mem_ != nullptr) munmap(const_cast<uint8_t*>(mem_), HW_SIM_MEM_SIZE);
    if (fd_ >= 0) close(fd_);
  }
  // Registers are named by physical address; the base is subtracted to index the mapping.
  uint8_t reg(uint32_t phys) const { return mem_[phys - HW_SIM_MEM_BASE]; }

  int fd_ = -1;
  volatile uint8_t* mem_ = nullptr;
};

TEST_F(DowkeWdogTest, ArmedAndKickedWithinThePeriodWhenTheBoardAsksForIt) {
  testWriteFile(sb_.path("/GW/config/watch_dog_start"), "");
  ASSERT_GT(dowke_.start(), 0);
  ASSERT_TRUE(simWaitFor([&] { return reg(DOWKE_WDOG_TIME) == DOWKE_WDOG_PERIOD; }, 5.0)) << log();
  EXPECT_EQ(DOWKE_WDOG_ARM, reg(DOWKE_WDOG_CTRL));
  EXPECT_EQ(0, countContaining("Failed to set wdog timer"));
  ASSERT_TRUE(simWaitFor([&] { return reg(DOWKE_WDOG_CLEAR) == DOWKE_WDOG_KICK; }, DOWKE_WDOG_KICK_SEC + 2.0));
  // The next kick comes back within the period.
  mem_[DOWKE_WDOG_CLEAR - HW_SIM_MEM_BASE] = 0;
  EXPECT_TRUE(simWaitFor([&] { return reg(DOWKE_WDOG_CLEAR) == DOWKE_WDOG_KICK; }, DOWKE_WDOG_KICK_SEC + 1.0));

  // Started after the socket-buffer watch, and said so once.
  EXPECT_EQ(1, countEnding("[main] cbClearWdog() - Start")) << log();
  // The first position of each line is kept, and -1 means not found.
  int watch = -1, wdog = -1, n = 0;
  for (const std::string& line : logLines()) {
    if (watch < 0 && testEndsWith(line, "[nsInfoReadCfg] DOWKE->SOCKET_BUFFER_KILL_TICK : 120")) watch = n;
    if (wdog < 0 && testEndsWith(line, "[main] cbClearWdog() - Start")) wdog = n;
    ++n;
  }
  EXPECT_GE(watch, 0);
  EXPECT_LT(watch, wdog);
}

TEST_F(DowkeWdogTest, WithoutTheStartFileThePageIsNeverTouched) {
  ASSERT_GT(dowke_.start(), 0);
  // An untouched page says something only once the supervisor is through its startup, which the
  // started block shows.
  ASSERT_TRUE(waitLogLine("Block[BLKA] Started Successfully", 30.0)) << log();
  for (uint32_t off = 0; off < DOWKE_WDOG_PAGE_SIZE; ++off)
    ASSERT_EQ(0, reg(DOWKE_WDOG_PAGE + off)) << off;
}

}  // namespace
