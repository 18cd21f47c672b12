// The simulated VXT line chips of the line card in slot 0 (chips 0..2 on
// chip selects 0..2 of the SPI controller, HwSimSpi.h).
//
// A chip has 16-bit registers reached with the frames 0xBE <reg> (read,
// most significant byte first) and 0x7E <reg> <bytes> (write).  What is
// written to the command inbox (register 0x14) is parsed into whole
// commands (big-endian 32-bit words, header LENGTH bytes of payload, a read
// request is its header alone) and kept in a command log; a read request is
// answered in the command outbox from the scripted answers first, then
// from the table (line SLIC mask, firmware version, answers set per
// command), else with zeros.
//
// Boot: a reset pulse on the chip's reset register (0x11C00815 + chip, 0x00
// then 0xFF) puts the start event (system module, firmware started) into the
// event outbox; HOST_CFG 0x0082 resets the chip into download mode (device
// reset interrupt): the next `fwSize` bytes written to the inbox are the
// firmware, whose SHA-256 the chip keeps, and the start event follows.
// Events wait in the event outbox (register 0x16, EVT_BOX_STAT's high byte
// counts its words); chip i's interrupt line is bit i of 0x11C00820, 0 while
// the chip has an event or a reset to report.
//
// Faults: HOST_CFG reads 3, no start event, inbox never free, one extra
// word behind the next answers, register reads of 0xFFFF, overflow bit in
// HOST_INT2.
//
// board.ini, section [VXT]: CHIPS <n> (chips present, default 3),
// HOSTCFG_BAD, NO_START, INBOX_FULL <chip> (default -1, none).  board.ctl:
//   vxt <chip> event <word> [<word> ...]     an event message, host words
//   vxt <chip> offhook <chan> | onhook <chan> | digit <chan> <d> | error <chan> <bits>
//   vxt <chip> fault <hostcfg|nostart|inboxfull|ffff|extra|overflow> <count>
// and, by line port of the 40-port card (ports 0-15 chip 0, 16-23 chip 1,
// 24-39 chip 2):
//   hook <port> off|on|flash                 the line's hook event
//   digit <port> <code> [<code> ...]         DTMF digits (0-9, 10 *, 11 #, 12-15 A-D)
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

constexpr int HW_SIM_VXT_CHIPS = 3;
constexpr uint32_t HW_SIM_VXT_IRQ_REG = 0x11C00820;
constexpr uint32_t HW_SIM_VXT_RESET_REG = 0x11C00815;  // + chip
constexpr size_t HW_SIM_VXT_FW_SIZE = 81364;

// Chip registers.
constexpr uint8_t HW_VXT_HOST_CFG = 0x06, HW_VXT_IEN1 = 0x08, HW_VXT_IEN2 = 0x0A, HW_VXT_HOST_INT1 = 0x10,
                  HW_VXT_HOST_INT2 = 0x12, HW_VXT_CMD_BOX = 0x14, HW_VXT_EVT_BOX = 0x16, HW_VXT_CMD_STAT = 0x18,
                  HW_VXT_EVT_STAT = 0x1A, HW_VXT_HOST_ACK = 0x1C;

enum HwSimVxtMode { HW_VXT_OFF, HW_VXT_RUN, HW_VXT_DOWNLOAD };

struct HwSimVxtChip {
  bool present = false;
  HwSimVxtMode mode = HW_VXT_OFF;
  uint16_t reg[256] = {};
  uint8_t resetLast = 0xFF;
  bool resetPending = false;  // HOST_INT1 bit 3 until read
  std::vector<uint8_t> inbox;                 // bytes of a command not yet whole
  std::vector<std::vector<uint32_t>> cmdLog;  // whole commands, host words
  std::deque<uint8_t> cmdOut, evtOut;
  // Firmware download.
  size_t fwSize = HW_SIM_VXT_FW_SIZE;
  std::vector<uint8_t> fw;
  uint8_t fwHash[32] = {};
  int fwLoads = 0;  // completed downloads
  // Answers: scripted first (payload words), then per command (header bits
  // 24-28, 13-15, 8-12), then zeros.
  std::deque<std::vector<uint32_t>> scripted;
  std::map<uint32_t, std::vector<uint32_t>> table;
  uint32_t slst = 0xFF;
  uint32_t fwVersion = 0x01020304;
  // Faults.
  bool badHostCfg = false;
  bool noStart = false;
  bool inboxFull = false;
  int ffffReads = 0;     // next register reads that give 0xFF bytes
  int extraWords = 0;    // next answers that carry one word more
  bool overflow = false; // HOST_INT2 bit 1
  uint32_t spiReads = 0, spiWrites = 0;
};

HwSimVxtChip* hwSimVxt(int chip);
// Power-on with the chips board.ini names (all three without a file).
void hwSimVxtReset();
void hwSimVxtInstall(const std::string& iniPath);
// Appends an event message (host words) to the chip's event outbox.
void hwSimVxtEvent(int chip, const std::vector<uint32_t>& words);
// The register model's side.
int hwSimVxtRegRead(uint32_t phys, uint8_t* value);
void hwSimVxtRegWrite(uint32_t phys, uint8_t value);
// One "vxt ..." line of board.ctl (without the word "vxt").
void hwSimVxtCtl(const std::vector<std::string>& words);
// The chip and channel of a line port; false beyond port 39.
bool hwSimVxtPortOf(uint32_t port, int* chip, uint32_t* chan);
// One "hook ..." or "digit ..." line of board.ctl (all its words).
void hwSimVxtPortCtl(const std::vector<std::string>& words);
