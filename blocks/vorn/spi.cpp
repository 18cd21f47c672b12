/*
 * Moves bytes to and from the line-card chips and the trunk card through memory-mapped SPI
 * registers. spiInit must map the window first; without a base address the transfers return 0 and
 * touch no register. A line transfer sets chip and direction, fills the slot's buffer and writes
 * the length last, while a trunk transfer moves a single byte through its own registers. Both
 * kinds poll a status register for a bounded time; a timeout turns the result to 0 but the
 * remaining steps still run.
 */
#include "spi.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli.h"
#include "gen/GenErr.h"
#include "hw/HwMem.h"
#include "ulog/ULog.h"

uint8_t spiTrace = 0;

namespace {

void spiSleepReal(uint32_t us) { usleep(us); }

// A null base is the mark for "not mapped" that the transfers test.
HwWin spiWin = {nullptr, SPI_WIN_BASE, SPI_WIN_SIZE, true};
bool spiMapped = false;

constexpr uint32_t SPI_LINE_REGS = 0x11C00000, SPI_TRK_REGS = 0x11C00040, SPI_BUF = 0x11C00100;
constexpr uint32_t REG_CONTROL = 0, REG_CHIP = 1, REG_LENGTH = 2, REG_DIR = 3, REG_STATUS = 4;
constexpr uint32_t TRK_OUT = 0, TRK_STATUS = 1, TRK_IN = 2;
constexpr uint8_t DIR_WRITE = 0, DIR_READ = 0xFF;
constexpr uint8_t SPI_SLOT_MAX = 0;  // the board has one line-card slot
constexpr uint8_t SPI_CHIP_MAX = 2;
constexpr uint32_t LINE_POLL_US = 10, TRK_POLL_US = 1;

// The place numbers name the step in the timeout line.
constexpr int PLACE_WRITE = 147, PLACE_READ = 218, PLACE_READ_ANSWER = 248, PLACE_TRK_WRITE = 285,
              PLACE_TRK_READ = 316, PLACE_TRK_BYTE = 333;

uint32_t lineReg(uint8_t slot, uint32_t reg) { return SPI_LINE_REGS + 0x10u * slot + reg; }
// Slots are 0x10 apart: slot 3's TRK_IN is 0x11C00040 + 0x30 + 2 = 0x11C00072, still below the
// buffers at 0x11C00100.
uint32_t trkReg(uint8_t slot, uint32_t reg) { return SPI_TRK_REGS + 0x10u * slot + reg; }
uint32_t bufReg(uint8_t slot, uint32_t i) { return SPI_BUF + 0x100u * slot + i; }

// 1 once the status reads idle, 0 after the bound (with the trace line).
int spiBusyWait(uint32_t statusReg, uint32_t sleepUs, const char* op, int place) {
  int retries = 0;
  // A status of 0 means busy. The register is read at most SPI_BUSY_RETRIES + 1 times with
  // SPI_BUSY_RETRIES sleeps between, so the sleep length sets the bound.
  while (hwWinRead(spiWin, statusReg) == 0) {
    if (++retries > SPI_BUSY_RETRIES) {
      cliPrint("SPI BUSY Check Timeout!. (%s:%d)", op, place);
      return 0;
    }
    spiSleep(sleepUs);
  }
  return 1;
}

// The trace text of one framed transfer; appends are cut at its end.
struct SpiTraceText {
  char text[600];
  size_t used = 0;
  SpiTraceText() { text[0] = '\0'; }
  void add(const char* fmt, unsigned a, unsigned b = 0) {
    if (used >= sizeof text - 1) return;
    int n = snprintf(text + used, sizeof text - used, fmt, a, b);
    // snprintf returns the length it wanted, not what fitted. With 590 used and 20 wanted, the sum
    // 610 is past the array, so used becomes 599 and later calls return at once.
    if (n > 0) used = used + size_t(n) < sizeof text ? used + size_t(n) : sizeof text - 1;
  }
};

bool lineArgsOk(uint8_t slot, uint8_t chip) { return slot <= SPI_SLOT_MAX && chip <= SPI_CHIP_MAX; }

}  // namespace

// Held in a variable so that the wait between polls can be replaced.
SpiSleepFn spiSleep = spiSleepReal;

void spiInit() {
  if (spiMapped) return;
  // Set before the attempt, so a failed open or mapping is not tried again until spiForget clears
  // it.
  spiMapped = true;
  if (!hwMemOpen()) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "SPI Memory Open Error");
    return;
  }
  if (!hwWinMap(&spiWin, SPI_WIN_BASE, SPI_WIN_SIZE)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "SPI Memory mmap Error");
    return;
  }
  cliPrint("SPI Memory Mapping Complete.");
}

// Transfers return 0 after this until spiInit runs again and maps the window.
void spiForget() {
  spiMapped = false;
  spiWin.base = nullptr;
}

// Without the window there is no controller: every transfer fails.
int SLI_SPI_WRITE(uint8_t slot, uint8_t chip, const uint8_t* data, uint8_t len) {
  // At least 2 bytes are needed because the length register takes len - 2, which would wrap for
  // less.
  if (!lineArgsOk(slot, chip) || len < 2 || len > SPI_FRAME_MAX || data == nullptr || spiWin.base == nullptr)
    return 0;
  int ok = spiBusyWait(lineReg(slot, REG_STATUS), LINE_POLL_US, "SLI_SPI_WRITE", PLACE_WRITE);
  hwWinWrite(spiWin, lineReg(slot, REG_CONTROL), 0);
  hwWinWrite(spiWin, lineReg(slot, REG_CHIP), chip);
  hwWinWrite(spiWin, lineReg(slot, REG_DIR), DIR_WRITE);
  SpiTraceText t;
  if (spiTrace) t.add("SPI WRITE(S:%d C:%d) : ", slot, chip);
  for (uint8_t i = 0; i < len; ++i) {
    hwWinWrite(spiWin, bufReg(slot, i), data[i]);
    if (spiTrace) t.add("%02X ", data[i]);
  }
  // Written once chip, direction and bytes are in place. It leaves out the first two bytes: a
  // frame of 5 stores 3.
  hwWinWrite(spiWin, lineReg(slot, REG_LENGTH), uint8_t(len - 2));
  if (spiTrace) {
    t.add("(%02X) ", unsigned(len - 2));
    cliPrint("%s", t.text);
  }
  return ok;
}

int SLI_SPI_READ(uint8_t slot, uint8_t chip, const uint8_t* header, uint8_t headerLen, uint8_t* out,
                 uint8_t readLen) {
  // The header must be exactly 2 bytes, as the loop below copies that many whatever headerLen
  // says.
  if (!lineArgsOk(slot, chip) || readLen > SPI_READ_MAX || headerLen != 2) {
    cliPrint("SPI BUFFER MAX EXEED OR DXT READ HEADER IS NOT 2 BYTES");
    return 0;
  }
  if (header == nullptr || out == nullptr || spiWin.base == nullptr) return 0;
  int ok = spiBusyWait(lineReg(slot, REG_STATUS), LINE_POLL_US, "SLI_SPI_READ", PLACE_READ);
  hwWinWrite(spiWin, lineReg(slot, REG_CONTROL), 0);
  hwWinWrite(spiWin, lineReg(slot, REG_CHIP), chip);
  hwWinWrite(spiWin, lineReg(slot, REG_DIR), DIR_READ);
  SpiTraceText t;
  if (spiTrace) t.add("SPI READ(S:%d C:%d) : ", slot, chip);
  for (uint8_t i = 0; i < 2; ++i) {
    hwWinWrite(spiWin, bufReg(slot, i), header[i]);
    if (spiTrace) t.add("%02X ", header[i]);
  }
  hwWinWrite(spiWin, lineReg(slot, REG_LENGTH), readLen);
  // The answer is read from the same buffer, from index 0, that the header was written to, so this
  // wait has to come before the copy. The &= keeps a timeout of either wait in the result; out is
  // filled even then, so callers must check the return value.
  ok &= spiBusyWait(lineReg(slot, REG_STATUS), LINE_POLL_US, "SLI_SPI_READ", PLACE_READ_ANSWER);
  for (uint8_t i = 0; i < readLen; ++i) {
    out[i] = hwWinRead(spiWin, bufReg(slot, i));
    if (spiTrace) t.add("%02X ", out[i]);
  }
  if (spiTrace) cliPrint("%s", t.text);
  return ok;
}

int Trk4SpiWrite(uint8_t slot, uint8_t value) {
  // Trunk slots run from 0 to 3, unlike the line transfers, which accept slot 0 only.
  if (slot > 3 || spiWin.base == nullptr) return 0;
  int ok = spiBusyWait(trkReg(slot, TRK_STATUS), TRK_POLL_US, "Trk4SpiWrite", PLACE_TRK_WRITE);
  hwWinWrite(spiWin, trkReg(slot, TRK_OUT), value);
  if (spiTrace) cliPrint("0x%08X <- 0x%02X", trkReg(slot, TRK_OUT), value);
  return ok;
}

// value must not be null, as it is set to 0xFF before any check; a bad slot or an unmapped window
// leaves that 0xFF.
int Trk4SpiRead(uint8_t slot, uint8_t* value) {
  *value = 0xFF;
  if (slot > 3 || spiWin.base == nullptr) return 0;
  int ok = spiBusyWait(trkReg(slot, TRK_STATUS), TRK_POLL_US, "Trk4SpiRead", PLACE_TRK_READ);
  (void)hwWinRead(spiWin, trkReg(slot, TRK_OUT));  // starts the reception
  // The second wait is for the byte that the dummy read asked for; TRK_IN is read only after it.
  ok &= spiBusyWait(trkReg(slot, TRK_STATUS), TRK_POLL_US, "Trk4SpiRead", PLACE_TRK_BYTE);
  *value = hwWinRead(spiWin, trkReg(slot, TRK_IN));
  if (spiTrace) cliPrint("0x%08X -> 0x%02X", trkReg(slot, TRK_OUT), *value);
  return ok;
}
