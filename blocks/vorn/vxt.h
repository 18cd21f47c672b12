// The VXT line chips of the 20- and 40-port line cards: geometry, the
// per-chip driver record, registers, command messages and error codes, and
// the mailbox access every other VXT module is built on.  A command is a
// row of 32-bit host-order words (header, then payload); on the wire every
// word goes most significant byte first.  Operations take the chip first
// and return 0 or an error code.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int VXT_CHIP_MAX = 3;
constexpr int VXT_CHAN_MAX = 16;
constexpr int VXT_PORT_MAX = 40;
constexpr uint8_t VXT_CARD_20 = 4;
constexpr uint8_t VXT_CARD_40 = 5;

// Registers.
constexpr uint8_t VXT_HOST_CFG = 0x06, VXT_IEN1 = 0x08, VXT_IEN2 = 0x0A, VXT_HOST_INT1 = 0x10, VXT_HOST_INT2 = 0x12,
                  VXT_CMD_BOX = 0x14, VXT_EVT_BOX = 0x16, VXT_CMD_BOX_STAT = 0x18, VXT_EVT_BOX_STAT = 0x1A,
                  VXT_HOST_ACK = 0x1C;

// Error codes.
constexpr int VXT_ERR_MODE = 0x7012, VXT_ERR_CRAM_EMPTY = 0x7013, VXT_ERR_RAW_MOD = 0x7016, VXT_ERR_CRAM = 0x703D,
              VXT_ERR_OUTBOX_WAIT = 0x7049, VXT_ERR_OUTBOX_MORE = 0x704A, VXT_ERR_INBOX_WAIT = 0x704B,
              VXT_ERR_CMD_WRITE = 0x704C, VXT_ERR_CMD_READ = 0x704D, VXT_ERR_NO_EVENT = 0x704E,
              VXT_ERR_FW = 0x7058, VXT_ERR_EVT_OVERFLOW = 0x705C, VXT_ERR_SPI_READ = 0x7061,
              VXT_ERR_EVT_MBX_OVERFLOW = 0x7062, VXT_ERR_DTMF_CNTL = 0x706C, VXT_ERR_DTMF_COEF = 0x706D,
              VXT_ERR_GAIN_DIV = 0x7085, VXT_ERR_GAIN_RANGE = 0x7086, VXT_ERR_XFER = 0x8007;
// A BBD block that does not hold what its handler reads.
constexpr int VXT_ERR_BBD_BOUNDS = VXT_ERR_CRAM_EMPTY;

// Header fields.
constexpr uint32_t VXT_RW = 0x80000000u;
constexpr uint32_t vxtHdr(uint32_t cmd, uint32_t mod, uint32_t ecmd, uint32_t chan, uint32_t len) {
  return cmd << 24 | (chan & 0xFF) << 16 | mod << 13 | ecmd << 8 | (len & 0xFF);
}
inline uint32_t vxtHdrCmd(uint32_t h) { return h >> 24 & 0x1F; }
inline uint32_t vxtHdrChan(uint32_t h) { return h >> 16 & 0xFF; }
inline uint32_t vxtHdrMod(uint32_t h) { return h >> 13 & 7; }
inline uint32_t vxtHdrEcmd(uint32_t h) { return h >> 8 & 0x1F; }
inline uint32_t vxtHdrLen(uint32_t h) { return h & 0xFF; }
inline void vxtHdrSetLen(uint32_t* h, uint32_t len) { *h = (*h & ~0xFFu) | (len & 0xFF); }
inline void vxtHdrSetChan(uint32_t* h, uint32_t chan) { *h = (*h & ~0x00FF0000u) | (chan & 0xFF) << 16; }

constexpr size_t VXT_CMD_BYTES = 128;     // inbox work buffer, header included
constexpr size_t VXT_PAYLOAD_MAX = 64;    // payload of a cached command
constexpr size_t VXT_CMD_WORDS = 1 + VXT_PAYLOAD_MAX / 4;

// A command: w[0] the header, w[1..] the payload words W1, W2 ...
struct VxtCmd {
  uint32_t w[VXT_CMD_WORDS];
};

// The cached commands of one channel.
struct VxtChanCmds {
  VxtCmd lineMode, hookDisc, gain, evtNotif, lineCoefA, lineCoefB, ringCadence;
  VxtCmd dtmfGen, dtmfAtgData, dtmfAtgCoef, dtmfCntl, dtmfrCoeff, cidsCtrl, cidsCoef, cidsmCtrl, cidsmCfg, cidsmBuf;
  VxtCmd pcmChan;
};

constexpr int VXT_DIGIT_RING = 10;
struct VxtPortRec {
  uint8_t offHook, flash, loop, overTemp, ssiError;
  uint32_t digits[VXT_DIGIT_RING];
  uint8_t wr, rd;
};

constexpr uint32_t VXT_FLAG_FW_STARTED = 0x01, VXT_FLAG_CONFIGURED = 0x04, VXT_FLAG_RESET = 0x20;
constexpr size_t VXT_EVT_BUF_USED = 128;

struct VxtChip {
  uint32_t flags;
  uint32_t xferError;
  uint8_t fwVer[5];
  VxtChanCmds ch[VXT_CHAN_MAX];
  VxtPortRec port[VXT_CHAN_MAX];
  uint8_t slst;  // line SLIC presence: bit i for channels 2i, 2i+1
  uint8_t evtBuf[256];
  uint32_t evtFill;
  uint8_t gkLow[VXT_CHAN_MAX], gkHigh[VXT_CHAN_MAX], cidBusy[VXT_CHAN_MAX], mwSetup[VXT_CHAN_MAX],
      modeLatch[VXT_CHAN_MAX];
};

extern VxtChip vxtChips[VXT_CHIP_MAX];

// How the driver sleeps (tests make the waits instant).
using VxtSleepFn = void (*)(uint32_t us);
extern VxtSleepFn vxtSleepUs;

// Geometry.
int vxtChipCount(uint8_t cardType);
int vxtChanCount(uint8_t cardType, int chip);
uint16_t vxtPortCount40();
uint16_t vxtPortCount20();
// Chip and channel of a port (0..39); 0 for a port outside the table.
int vxtPortMap(uint8_t port, int* chip, int* chan);
bool vxtChanPresent(int chip, int chan);

// Mailbox access.
int vxtSpiXfer(int chip, const uint8_t* tx, size_t txLen, uint8_t* rx, size_t rxLen);
int vxtRegRead(int chip, uint8_t reg, uint8_t* buf, size_t len);
int vxtRegWrite(int chip, uint8_t reg, const uint8_t* bytes, size_t len);
int vxtRegRead16(int chip, uint8_t reg, uint16_t* out);
int vxtRegWrite16(int chip, uint8_t reg, uint16_t value);
int vxtWaitOutbox(int chip, size_t* expected);
int vxtWaitInbox(int chip, size_t bytes);
int vxtInboxWrite(int chip, const uint8_t* bytes, size_t len);
int VXT_CRL_CmdWrite(int chip, uint32_t* msg, size_t len);
int vxtCmdRead(int chip, uint32_t* buf, size_t len);
int vxtCmdExec(int chip, VxtCmd* msg, size_t len, VxtCmd* answer, size_t answerLen);
