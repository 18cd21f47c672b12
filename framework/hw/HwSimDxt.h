// The simulated DXT line chips of a 4-port line card in slot 0 (chips 0 and
// 1 on chip selects 0 and 1 of the SPI controller, HwSimSpi.h), in place of
// the VXT chips when the board's card is the 4-port one.
//
// A chip has 16-bit registers reached with the frames 0xBE <reg> (read,
// most significant byte first) and 0x7E <reg> <bytes> (write); bit 0 of the
// register byte marks a multi-word transfer and is not part of the number.
// What is written to the command inbox (0x14) is parsed into whole commands
// (16-bit big-endian words CMD1, CMD2, then CMD2's LENGTH bytes; a read
// request is its header alone) and kept in a command log; a read request is
// answered in the command outbox from the scripted answers first, then
// REVISION from the chip's revision and capability bit, then the payload
// last written with the same command and channel (BASIC_CFG and RING_CFG
// read back), else words of 0xA5A5.
//
// Boot register 0x20: reads the ready bit 4; 3 starts a firmware download
// (the inbox bytes are the image, each group b2 b3 b0 b1 on the wire turned
// back to b0 b1 b2 b3; its SHA-256 is kept once it reaches one of the
// firmware sizes), 6 a table load (the words are summed into BOOT_CSUM),
// 7 ends it, 0 runs.  BOOT_STATE reads 0x40 once the firmware is complete,
// or from the n-th read of a download (`startAfterReads`).  MBX_CTRL bit 0
// (inbox reset) clears itself.  Events wait in the event outbox (0x16,
// EVT_BOX_STAT's high byte counts its words, INT bit 14 is set while any
// wait); the CPLD shows card type 0xF8 in 0x11C00811, bit 0 of 0x11C00820
// and bit <chip> of 0x11C00821 are 0 while a chip has an event waiting.
// In the auto caller-ID mode the chip asks for data (CIS_REQ) when its
// sender is switched on and after every data chunk, and reports CIS_BUF
// once the message (its length byte + 3 bytes) has arrived.
//
// board.ini, section [BOARD]: CARD_ID 0xF8 puts these chips on the board;
// section [DXT]: REVISION (default 2), CAPABILITY (default 1), AUTO_CID (0).
// board.ctl:
//   dxt <chip> event <word> [<word> ...]     an event message, host words
//   dxt <chip> offhook <chan> | onhook <chan> | digit <chan> <code> | sleep
//   dxt <chip> fault <notready|nostart|inboxfull|stat|extra|csum|boot> <n>
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

constexpr int HW_SIM_DXT_CHIPS = 2;
constexpr uint8_t HW_SIM_DXT_CARD = 0xF8;
constexpr uint32_t HW_SIM_DXT_SUMMARY_REG = 0x11C00820;
constexpr uint32_t HW_SIM_DXT_CARD_REG = 0x11C00811;
constexpr uint32_t HW_SIM_DXT_CHIP_REG = 0x11C00821;
constexpr uint32_t HW_SIM_DXT_RESET_REG = 0x11C00815;
constexpr size_t HW_SIM_DXT_FW_A = 2288, HW_SIM_DXT_FW_B = 33776;

// Chip registers.
constexpr uint8_t HW_DXT_CFG = 0x06, HW_DXT_INT = 0x10, HW_DXT_MBX_ERR = 0x12, HW_DXT_CMD_BOX = 0x14,
                  HW_DXT_EVT_BOX = 0x16, HW_DXT_CMD_STAT = 0x18, HW_DXT_EVT_STAT = 0x1A, HW_DXT_MBX_CTRL = 0x1C,
                  HW_DXT_BOOT = 0x20, HW_DXT_BOOT_CSUM = 0x22, HW_DXT_BOOT_STATE = 0x24, HW_DXT_BOOT_END = 0x2A;

enum HwSimDxtMode { HW_DXT_OFF, HW_DXT_RUN, HW_DXT_DOWNLOAD, HW_DXT_TABLE };

struct HwSimDxtChip {
  bool present = false;
  HwSimDxtMode mode = HW_DXT_OFF;
  uint16_t reg[256] = {};
  std::vector<uint8_t> inbox;                 // bytes of a command not yet whole
  std::vector<std::vector<uint16_t>> cmdLog;  // whole commands, host words
  std::deque<uint8_t> cmdOut, evtOut;
  // Boot.
  bool running = false;  // BOOT_STATE 0x40
  int startAfterReads = 0;  // > 0: BOOT_STATE 0x40 from this read of a download on
  int bootStateReads = 0;
  std::vector<uint8_t> fw, fwWire;  // image bytes as the chip put them back; wire bytes of an open group
  uint8_t fwHash[32] = {};
  int fwLoads = 0;
  std::vector<uint16_t> tableWords;
  uint16_t csum = 0;
  int mbxResets = 0;
  // Answers.
  std::deque<std::vector<uint16_t>> scripted;
  std::map<uint32_t, std::vector<uint16_t>> written;  // by CMD1 (RW clear) << 16 | CMD2 high byte
  uint16_t revision = 2;
  bool capability = true;
  // Caller ID.
  bool autoCid = false;
  std::vector<uint8_t> cidBytes[2];
  // Faults.
  bool notReady = false;    // BOOT never shows ready
  bool noStart = false;     // BOOT_STATE never 0x40
  bool inboxFull = false;   // one free word only
  int statValue = -1;       // >= 0: CMD_BOX_STAT reads this
  int extraWords = 0;       // next answers carry one word more
  bool badCsum = false;     // BOOT_CSUM off by one
  bool bootFault = false;   // BOOT reads 0xFFFF
  bool mbxStuck = false;    // MBX_CTRL bit 0 never clears
  uint32_t spiReads = 0, spiWrites = 0;
};

HwSimDxtChip* hwSimDxt(int chip);
// Whether the 4-port card's chips are on the board.
bool hwSimDxtActive();
// Puts both chips on slot 0's chip selects 0 and 1, powered and in boot.
void hwSimDxtReset();
// Takes the chips off the board (the VXT chips stay as they were attached).
void hwSimDxtRemove();
void hwSimDxtInstall(const std::string& iniPath);
// Appends an event message (host words) to the chip's event outbox.
void hwSimDxtEvent(int chip, const std::vector<uint16_t>& words);
void hwSimDxtLineEvent(int chip, int chan, uint16_t bits);
void hwSimDxtDigitEvent(int chip, int chan, uint8_t code);
void hwSimDxtSysEvent(int chip, uint16_t bits);
// The register model's side: 1 when the model answered.
int hwSimDxtRegRead(uint32_t phys, uint8_t* value);
void hwSimDxtRegWrite(uint32_t phys, uint8_t value);
// One "dxt ..." line of board.ctl (without the word "dxt").
void hwSimDxtCtl(const std::vector<std::string>& words);
