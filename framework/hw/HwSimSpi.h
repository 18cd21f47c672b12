// The simulated board's SPI controller: four slots, each with a framed line
// channel (control, chip select, length, direction, status and a 128-byte
// data buffer) and a byte-wide trunk channel.  A transfer happens when the
// length register is written: a write hands the buffer's frame to the chip
// behind the chip select, a read hands it the 2-byte read header and puts
// its answer into the buffer.  Every transfer is kept in a transaction log.
//
// The status register of a slot answers idle, busy for a number of reads
// after each transfer start, or stuck (always busy).  A framed sequence that
// starts again before its length write, or a length write without its
// sequence, sets the interleaved flag: two callers drove the slot at once
// (the first time also a record {"event":"spi","interleaved":true} in
// board.jsonl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int HW_SIM_SPI_SLOTS = 4;
constexpr int HW_SIM_SPI_CHIPS = 3;
constexpr uint32_t HW_SIM_SPI_BASE = 0x11C00000;       // + 0x10 x slot: control .. status
constexpr uint32_t HW_SIM_SPI_TRK_BASE = 0x11C00040;   // + 0x10 x slot: data out, status, data in
constexpr uint32_t HW_SIM_SPI_BUF_BASE = 0x11C00100;   // + 0x100 x slot
constexpr uint32_t HW_SIM_SPI_BUF_LEN = 128;
constexpr uint32_t HW_SIM_SPI_LAST = 0x11C0047F;
constexpr size_t HW_SIM_SPI_LOG_CAP = 20000;  // transfers kept; older ones are dropped

enum HwSimSpiStatusMode { HW_SIM_SPI_STAT_IDLE, HW_SIM_SPI_STAT_BUSY, HW_SIM_SPI_STAT_STUCK };

// One transfer as the controller carried it out.
struct HwSimSpiXfer {
  uint8_t slot;
  uint8_t chip;      // 0xFF for the trunk channel
  bool read;
  std::vector<uint8_t> out;  // frame (header included) or read header, or the trunk byte
  std::vector<uint8_t> in;   // bytes read
};

// The device behind the trunk channel of a slot: it takes each byte written
// to data out, and gives the byte a reception (a read of data out) brings.
struct HwSimSpiTrunkDev {
  void* user;
  void (*write)(void* user, uint8_t value);
  uint8_t (*read)(void* user);
};

// A chip behind the line channel of a slot.
struct HwSimSpiChip {
  void* user;
  void (*write)(void* user, const uint8_t* frame, size_t len);
  void (*read)(void* user, const uint8_t* header, uint8_t* out, size_t len);
};

struct HwSimSpiSlot {
  uint8_t control, chipSel, length, direction;
  uint8_t buf[HW_SIM_SPI_BUF_LEN];
  HwSimSpiStatusMode statusMode;
  uint32_t busyReads;     // reads of "busy" after each transfer start (BUSY mode)
  uint32_t busyLeft;
  uint32_t statusReads;   // line and trunk status reads since the last reset
  bool inSequence;        // control written, length not yet
  uint8_t trunkIn;        // the byte of the last reception (data in)
  HwSimSpiTrunkDev trunkDev;  // none: receptions keep trunkIn
  HwSimSpiChip chips[HW_SIM_SPI_CHIPS];
};

struct HwSimSpi {
  HwSimSpiSlot slot[HW_SIM_SPI_SLOTS];
  std::vector<HwSimSpiXfer> log;
  bool interleaved;
};

HwSimSpi* hwSimSpi();
// Power-on: every slot idle, no chip attached, empty log.
void hwSimSpiReset();
void hwSimSpiAttach(uint8_t slot, uint8_t chip, const HwSimSpiChip& c);
void hwSimSpiAttachTrunk(uint8_t slot, const HwSimSpiTrunkDev& d);
// The register model's side: 1 when phys is a controller register.
int hwSimSpiRead(uint32_t phys, uint8_t* value);
int hwSimSpiWrite(uint32_t phys, uint8_t value);
