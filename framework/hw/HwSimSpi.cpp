/*
 * Turns byte accesses at physical addresses into the registers, buffers and transfers of a
 * simulated SPI controller. hwSimSpiRead and hwSimSpiWrite sort an address into line register,
 * trunk register or buffer byte and index one global state by slot. On the line path, control,
 * chip select and direction are collected until the length write runs the transfer through the
 * selected chip's callbacks; the trunk path passes single bytes to its own device. Both paths
 * share the slot's busy counter and the log. Devices must be attached after hwSimSpiReset, since a
 * reset removes them too.
 */
#include "hw/HwSimSpi.h"

#include <string>

#include "hw/HwSimBoard.h"

namespace {

HwSimSpi hwSpi;

constexpr uint32_t SPI_REG_CONTROL = 0, SPI_REG_CHIP = 1, SPI_REG_LENGTH = 2, SPI_REG_DIR = 3, SPI_REG_STATUS = 4;
constexpr uint32_t TRK_REG_OUT = 0, TRK_REG_STATUS = 1, TRK_REG_IN = 2;
constexpr uint8_t SPI_DIR_READ = 0xFF;

void spiLog(HwSimSpiXfer&& x) {
  // At the cap the older half goes in one step, so the costly shift of the vector comes once per
  // 10000 new entries and not with each transfer.
  if (hwSpi.log.size() >= HW_SIM_SPI_LOG_CAP) hwSpi.log.erase(hwSpi.log.begin(), hwSpi.log.begin() + HW_SIM_SPI_LOG_CAP / 2);
  hwSpi.log.push_back(std::move(x));
}

// Two callers drove the slot at once; the first time is also written to
// board.jsonl, so a unit's test sees it from outside the process.
void spiInterleaved(uint8_t slot) {
  if (!hwSpi.interleaved)
    hwSimBoardRecord("{\"event\":\"spi\",\"interleaved\":true,\"slot\":" + std::to_string(slot) + "}");
  hwSpi.interleaved = true;
}

uint8_t spiStatus(HwSimSpiSlot& s) {
  ++s.statusReads;
  switch (s.statusMode) {
    case HW_SIM_SPI_STAT_STUCK:
      return 0;
    case HW_SIM_SPI_STAT_BUSY:
      // With busyReads at 3, the three status reads after a start give 0 and the fourth gives 1.
      if (s.busyLeft > 0) {
        --s.busyLeft;
        return 0;
      }
      return 1;
    default:
      return 1;
  }
}

void spiTransfer(uint8_t slot, HwSimSpiSlot& s) {
  if (!s.inSequence) spiInterleaved(slot);
  s.inSequence = false;
  s.busyLeft = s.busyReads;
  HwSimSpiXfer x{slot, s.chipSel, s.direction == SPI_DIR_READ, {}, {}};
  const HwSimSpiChip* chip = s.chipSel < HW_SIM_SPI_CHIPS ? &s.chips[s.chipSel] : nullptr;
  if (!x.read) {
    // The length leaves out the 2-byte header: 4 sends 6 bytes, while 200 is cut to the 128 the
    // buffer holds.
    size_t n = size_t(s.length) + 2 > HW_SIM_SPI_BUF_LEN ? HW_SIM_SPI_BUF_LEN : size_t(s.length) + 2;
    x.out.assign(s.buf, s.buf + n);
    if (chip != nullptr && chip->write != nullptr) chip->write(chip->user, s.buf, n);
  } else {
    size_t n = s.length > HW_SIM_SPI_BUF_LEN ? HW_SIM_SPI_BUF_LEN : s.length;
    x.out.assign(s.buf, s.buf + 2);
    // The answer lands in the same buffer from byte 0, so the header is copied out before the fill
    // below overwrites it.
    uint8_t header[2] = {s.buf[0], s.buf[1]};
    for (size_t i = 0; i < n; ++i) s.buf[i] = 0xFF;  // a bus nobody drives
    if (chip != nullptr && chip->read != nullptr) chip->read(chip->user, header, s.buf, n);
    x.in.assign(s.buf, s.buf + n);
  }
  spiLog(std::move(x));
}

int spiLineWrite(uint8_t slot, uint32_t reg, uint8_t value) {
  HwSimSpiSlot& s = hwSpi.slot[slot];
  switch (reg) {
    case SPI_REG_CONTROL:
      // A transfer clears inSequence, so finding it still set means an earlier control write has
      // had no length write yet.
      if (s.inSequence) spiInterleaved(slot);
      s.inSequence = true;
      s.control = value;
      return 1;
    case SPI_REG_CHIP:
      s.chipSel = value;
      return 1;
    case SPI_REG_DIR:
      s.direction = value;
      return 1;
    case SPI_REG_LENGTH:
      s.length = value;
      spiTransfer(slot, s);
      return 1;
    default:
      return 1;
  }
}

int spiTrunkRead(uint8_t slot, uint32_t reg, uint8_t* value) {
  HwSimSpiSlot& s = hwSpi.slot[slot];
  if (reg == TRK_REG_STATUS) {
    *value = spiStatus(s);
  } else if (reg == TRK_REG_OUT) {
    s.busyLeft = s.busyReads;  // the read starts a reception
    if (s.trunkDev.read != nullptr) s.trunkIn = s.trunkDev.read(s.trunkDev.user);
    *value = 0;
  } else if (reg == TRK_REG_IN) {
    *value = s.trunkIn;
    // Logged when the byte is fetched, not when it is received, so fetching it twice gives two
    // entries.
    spiLog({slot, 0xFF, true, {}, {s.trunkIn}});
  } else {
    *value = 0;
  }
  return 1;
}

}  // namespace

HwSimSpi* hwSimSpi() { return &hwSpi; }

void hwSimSpiReset() {
  for (HwSimSpiSlot& s : hwSpi.slot) s = HwSimSpiSlot{};
  hwSpi.log.clear();
  hwSpi.interleaved = false;
}

void hwSimSpiAttach(uint8_t slot, uint8_t chip, const HwSimSpiChip& c) {
  if (slot < HW_SIM_SPI_SLOTS && chip < HW_SIM_SPI_CHIPS) hwSpi.slot[slot].chips[chip] = c;
}

void hwSimSpiAttachTrunk(uint8_t slot, const HwSimSpiTrunkDev& d) {
  if (slot < HW_SIM_SPI_SLOTS) hwSpi.slot[slot].trunkDev = d;
}

int hwSimSpiRead(uint32_t phys, uint8_t* value) {
  if (phys < HW_SIM_SPI_BASE || phys > HW_SIM_SPI_LAST) return 0;
  uint32_t off = phys - HW_SIM_SPI_BASE;
  if (off >= HW_SIM_SPI_BUF_BASE - HW_SIM_SPI_BASE) {
    // The offset runs from 0x100 to 0x47F here, so b is at most 0x37F: slot 3, byte 0x7F. Bytes
    // 0x80 to 0xFF of a slot's window have no storage and read as 0xFF.
    uint32_t b = off - (HW_SIM_SPI_BUF_BASE - HW_SIM_SPI_BASE);
    uint32_t slot = b / 0x100, i = b % 0x100;
    *value = i < HW_SIM_SPI_BUF_LEN ? hwSpi.slot[slot].buf[i] : 0xFF;
    return 1;
  }
  if (off >= HW_SIM_SPI_TRK_BASE - HW_SIM_SPI_BASE) {
    uint32_t t = off - (HW_SIM_SPI_TRK_BASE - HW_SIM_SPI_BASE);
    // The window below the buffers has room for twelve steps of 0x10, but just four have a slot
    // behind them.
    if (t / 0x10 >= HW_SIM_SPI_SLOTS) {
      *value = 0xFF;
      return 1;
    }
    return spiTrunkRead(uint8_t(t / 0x10), t % 0x10, value);
  }
  HwSimSpiSlot& s = hwSpi.slot[off / 0x10];
  switch (off % 0x10) {
    case SPI_REG_STATUS:
      *value = spiStatus(s);
      break;
    case SPI_REG_CONTROL:
      *value = s.control;
      break;
    case SPI_REG_CHIP:
      *value = s.chipSel;
      break;
    case SPI_REG_LENGTH:
      *value = s.length;
      break;
    case SPI_REG_DIR:
      *value = s.direction;
      break;
    default:
      *value = 0xFF;
  }
  return 1;
}

int hwSimSpiWrite(uint32_t phys, uint8_t value) {
  if (phys < HW_SIM_SPI_BASE || phys > HW_SIM_SPI_LAST) return 0;
  uint32_t off = phys - HW_SIM_SPI_BASE;
  if (off >= HW_SIM_SPI_BUF_BASE - HW_SIM_SPI_BASE) {
    uint32_t b = off - (HW_SIM_SPI_BUF_BASE - HW_SIM_SPI_BASE);
    if (b % 0x100 < HW_SIM_SPI_BUF_LEN) hwSpi.slot[b / 0x100].buf[b % 0x100] = value;
    return 1;
  }
  if (off >= HW_SIM_SPI_TRK_BASE - HW_SIM_SPI_BASE) {
    uint32_t t = off - (HW_SIM_SPI_TRK_BASE - HW_SIM_SPI_BASE);
    if (t / 0x10 < HW_SIM_SPI_SLOTS && t % 0x10 == TRK_REG_OUT) {
      HwSimSpiSlot& s = hwSpi.slot[t / 0x10];
      s.busyLeft = s.busyReads;
      spiLog({uint8_t(t / 0x10), 0xFF, false, {value}, {}});
      if (s.trunkDev.write != nullptr) s.trunkDev.write(s.trunkDev.user, value);
    }
    return 1;
  }
  return spiLineWrite(uint8_t(off / 0x10), off % 0x10, value);
}
