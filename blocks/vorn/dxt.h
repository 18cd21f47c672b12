// The DXT line chips of the 4-port line card (card type 0xF8): geometry, the
// per-chip and per-channel driver records, registers, command messages and
// error codes, and the register and mailbox access every other DXT module is
// built on.  A command is a row of 16-bit host-order words (CMD1, CMD2, then
// the payload); on the wire every word goes most significant byte first.
// Operations take the slot (only slot 0 exists) and the chip first and
// return 0 or an error code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli.h"
#include "ulog/ULog.h"

// The driver's lines carry the card driver's name as their source.
constexpr const char* DXT_LOG_SOURCE = "sli_card_api_4sli";
#define DXT_LOG(lev, ...)                                                    \
  do {                                                                       \
    if (ULOG_ON((lev), ULOG_CAT_APP)) uLogGen((lev), DXT_LOG_SOURCE, __LINE__, __VA_ARGS__); \
  } while (0)
// The same line logged at lev and printed on the debug command line.
void dxtLogPrint(uint32_t lev, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#define DXT_LOG_PRINT(lev, ...) dxtLogPrint((lev), __LINE__, __VA_ARGS__)
// An assertion report of the driver on the debug command line.
#define DXT_ASSERT_PRINT(text) cliPrint("sli_card_api_4sli:%d: Assertion %s failed!", __LINE__, text)

constexpr uint8_t DXT_CARD_TYPE = 0xF8;
constexpr int DXT_SLOT_MAX = 1;
constexpr int DXT_CHIP_MAX = 2;
constexpr int DXT_CHAN_MAX = 2;
constexpr int DXT_PORT_MAX = 4;

// Registers.
constexpr uint8_t DXT_CFG = 0x06, DXT_IEN1 = 0x08, DXT_IEN2 = 0x0A, DXT_INT = 0x10, DXT_MBX_ERR = 0x12,
                  DXT_CMD_BOX = 0x14, DXT_EVT_BOX = 0x16, DXT_CMD_BOX_STAT = 0x18, DXT_EVT_BOX_STAT = 0x1A,
                  DXT_MBX_CTRL = 0x1C, DXT_BOOT = 0x20, DXT_BOOT_CSUM = 0x22, DXT_BOOT_STATE = 0x24,
                  DXT_BOOT_END = 0x2A;

// Error codes.
constexpr int DXT_ERR_INBOX = 2, DXT_ERR_CMD_WRITE = 3, DXT_ERR_OUTBOX = 4, DXT_ERR_CMD_READ = 5,
              DXT_ERR_NO_EVENT = 6, DXT_ERR_REVISION = 7, DXT_ERR_FW_XFER_WAIT = 10, DXT_ERR_FW_XFER = 11,
              DXT_ERR_FW_START = 12, DXT_ERR_FW = 13, DXT_ERR_TABLE_CSUM = 14, DXT_ERR_BBD_INVALID = 17,
              DXT_ERR_BBD_BLOCK = 18, DXT_ERR_BBD = 19, DXT_ERR_CHIP_CFG = 20, DXT_ERR_STATE = 21,
              DXT_ERR_RX_GAIN = 22, DXT_ERR_TX_GAIN = 23, DXT_ERR_MODE_NOW = 24, DXT_ERR_MODE_REQ = 25,
              DXT_ERR_LINE_TYPE = 26, DXT_ERR_LINE_TYPE_REQ = 27, DXT_ERR_PCM_IF = 28, DXT_ERR_PCM_OFF = 29,
              DXT_ERR_CRAM_EMPTY = 30, DXT_ERR_CID_COEF = 31, DXT_ERR_EVT_OVER = 0x21;
// A request the driver refuses before touching the chip: a slot, chip,
// channel or port outside the card, a command payload longer than the
// command buffer, a block shorter than its handler reads.
constexpr int DXT_ERR_ARG = 0x22;
// The bring-up of a chip ran past its deadline.
constexpr int DXT_ERR_DEADLINE = 0x23;

// Header fields.
constexpr uint16_t DXT_CMD1_RW = 0x8000, DXT_CMD1_BC = 0x2000;
constexpr uint16_t dxtCmd1(uint16_t cmd, uint16_t chan) { return uint16_t((cmd & 0x1F) << 8 | (chan & 0xF)); }
constexpr uint16_t dxtCmd2(uint16_t mod, uint16_t ecmd, uint16_t len) {
  return uint16_t((mod & 7) << 13 | (ecmd & 0x1F) << 8 | (len & 0xFF));
}
inline uint16_t dxtHdrCmd(uint16_t cmd1) { return cmd1 >> 8 & 0x1F; }
inline uint16_t dxtHdrChan(uint16_t cmd1) { return cmd1 & 0xF; }
inline uint16_t dxtHdrClass(uint16_t cmd2) { return cmd2 >> 8 & 0xFF; }
inline uint16_t dxtHdrLen(uint16_t cmd2) { return cmd2 & 0xFF; }
inline void dxtHdrSetLen(uint16_t* cmd2, uint16_t len) { *cmd2 = uint16_t((*cmd2 & 0xFF00) | (len & 0xFF)); }

constexpr size_t DXT_PAYLOAD_MAX = 64;  // payload bytes of a command the driver builds or reads
constexpr size_t DXT_CMD_WORDS = 2 + DXT_PAYLOAD_MAX / 2;
constexpr size_t DXT_FRAME_DATA = 64;   // data bytes of one SPI frame

// A command: w[0] CMD1, w[1] CMD2, w[2..] the payload words W1, W2 ...
struct DxtCmd {
  uint16_t w[DXT_CMD_WORDS];
};

constexpr int DXT_DIGIT_RING = 10;
constexpr size_t DXT_CID_BUF = 268;

struct DxtChan {
  DxtCmd opMode, gain, ringTemplate, pcmChan, genData, genCoef, genCtrl, dtmfrCtrl, dtmfrCoef, cisCtrl, cisData,
      cisCoef;
  uint8_t cidMsg[DXT_CID_BUF];
  uint8_t cidLen, cidPos;
  uint16_t cidState;
  uint8_t cidActive;
  uint32_t loopClosed;
  uint8_t thermal;
  uint32_t digits[DXT_DIGIT_RING];
  uint8_t digitWr, digitRd;
};

constexpr uint32_t DXT_FLAG_FW = 0x01, DXT_FLAG_SLEEP_SEEN = 0x02, DXT_FLAG_INIT = 0x10, DXT_FLAG_PCM_IF = 0x40;

struct DxtChip {
  uint8_t revision;
  uint32_t flags;
  uint16_t cfgShadow, ien1Shadow, ien2Shadow;
  uint8_t capability;
  DxtChan ch[DXT_CHAN_MAX];
  uint8_t slip;
};

extern DxtChip dxtChips[DXT_CHIP_MAX];

// How the driver sleeps (tests make the waits instant).
using DxtSleepFn = void (*)(uint32_t us);
extern DxtSleepFn dxtSleepUs;

// Geometry.
uint16_t dxtPortCount();
// Chip and channel of a port of slot 0; 0 for a slot or port outside the card.
int dxtPortMap(uint8_t slot, uint8_t port, int* chip, int* chan);
bool dxtChipOk(uint8_t slot, int chip);
bool dxtChanOk(uint8_t slot, int chip, int chan);

// Register and mailbox access.
int dxtRegRead(uint8_t slot, int chip, uint8_t reg, uint16_t* buf, size_t len);
int dxtRegWrite(uint8_t slot, int chip, uint8_t reg, const uint16_t* words, size_t len);
int dxtRegRead16(uint8_t slot, int chip, uint8_t reg, uint16_t* out);
int dxtRegWrite16(uint8_t slot, int chip, uint8_t reg, uint16_t value);
int dxtWaitInbox(uint8_t slot, int chip, size_t bytes);
int dxtWaitOutbox(uint8_t slot, int chip, size_t* expected);
int dxtCmdWrite(uint8_t slot, int chip, DxtCmd* cmd, size_t len);
int dxtCmdRead(uint8_t slot, int chip, DxtCmd* cmd, DxtCmd* answer, size_t answerLen);
inline int dxtCmdReadSimple(uint8_t slot, int chip, DxtCmd* cmd, DxtCmd* answer, size_t answerLen) {
  return dxtCmdRead(slot, chip, cmd, answer, answerLen);
}
int dxtInboxWriteNow(uint8_t slot, int chip, DxtCmd* cmd, size_t len);
// Writes 0x0001 to MBX_CTRL and waits (bounded) for the chip to clear it.
void dxtMbxCtrlReset(uint8_t slot, int chip);
// The wait alone, for a caller that wrote the bit itself.
void dxtMbxCtrlWait(uint8_t slot, int chip);

// Byte order of data images: host words from big-endian bytes (n even);
// the two words of every pair exchanged; host words from bytes in message
// order, an odd last byte in the high half of the last word.
void dxtSwap16Copy(uint16_t* dst, const uint8_t* src, size_t n);
void dxtSwapWordPairs(uint16_t* words, size_t count);
void dxtCopySwap16(uint16_t* dst, const uint8_t* src, size_t n);
