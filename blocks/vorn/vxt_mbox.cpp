// VXT register and mailbox access over the slot's line SPI channel.
#include <unistd.h>

#include <cstring>

#include "cli.h"
#include "spi.h"
#include "ulog/ULog.h"
#include "vxt.h"

// Indexed by chip number. The routines below share two of its fields: slst says which channels
// exist, and xferError latches a failed transfer. Nothing in these routines sets xferError back,
// so once it holds VXT_ERR_XFER, those that test it go on reporting failure.
VxtChip vxtChips[VXT_CHIP_MAX];

namespace {

void vxtSleepReal(uint32_t us) { usleep(us); }

constexpr uint8_t VXT_SLOT = 0;
constexpr uint8_t FRAME_READ = 0xBE, FRAME_WRITE = 0x7E;
constexpr size_t READ_PIECE = SPI_READ_MAX;
constexpr size_t WRITE_PIECE = SPI_FRAME_MAX - 2;  // the frame header travels in every transfer
constexpr int REG16_TRIES = 101;
constexpr int OUTBOX_POLLS = 101;
// With POLL_US between polls, the sleeps add up to about 100 ms here (10001 times 10 us) but only
// about 1 ms for the outbox. The SPI transfers come on top.
constexpr int INBOX_POLLS = 10001;
constexpr uint32_t POLL_US = 10;

// Channels on chips 0, 1, 2 of each card type.
constexpr int CHANS_40[VXT_CHIP_MAX] = {16, 8, 16};
constexpr int CHANS_20[VXT_CHIP_MAX] = {16, 8, 0};

bool chipOk(int chip) { return chip >= 0 && chip < VXT_CHIP_MAX; }

void putBe32(uint8_t* p, uint32_t w) {
  p[0] = uint8_t(w >> 24);
  p[1] = uint8_t(w >> 16);
  p[2] = uint8_t(w >> 8);
  p[3] = uint8_t(w);
}

uint32_t getBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

VxtSleepFn vxtSleepUs = vxtSleepReal;

int vxtChipCount(uint8_t cardType) { return cardType == VXT_CARD_40 ? 3 : cardType == VXT_CARD_20 ? 2 : 0; }

int vxtChanCount(uint8_t cardType, int chip) {
  if (!chipOk(chip)) return 0;
  if (cardType == VXT_CARD_40) return CHANS_40[chip];
  if (cardType == VXT_CARD_20) return CHANS_20[chip];
  return 0;
}

uint16_t vxtPortCount40() { return 40; }
uint16_t vxtPortCount20() { return 20; }

// Ports are laid out as in CHANS_40, whatever the card type: port 20 gives chip 1, channel 4, and
// port 24 gives chip 2, channel 0. For a port out of range the result is 0 and the outputs keep
// their old values.
int vxtPortMap(uint8_t port, int* chip, int* chan) {
  if (port < 16) {
    *chip = 0;
    *chan = port;
  } else if (port < 24) {
    *chip = 1;
    *chan = port - 16;
  } else if (port < VXT_PORT_MAX) {
    *chip = 2;
    *chan = port - 24;
  } else {
    return 0;
  }
  return 1;
}

// Each bit of slst stands for two neighbouring channels: channels 4 and 5 both test bit 2, so they
// are present or absent together.
bool vxtChanPresent(int chip, int chan) {
  return chipOk(chip) && chan >= 0 && chan < VXT_CHAN_MAX && (vxtChips[chip].slst >> (chan / 2) & 1) != 0;
}

// A frame of exactly 2 bytes is a read header and a longer one is a write, so one call never does
// both. A malformed request gives 0 and a failed transfer -1; the register functions test for -1
// alone. The length is narrowed to 8 bits for the driver, so callers must cut long data into
// pieces first.
int vxtSpiXfer(int chip, const uint8_t* tx, size_t txLen, uint8_t* rx, size_t rxLen) {
  if (txLen < 2) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "SPI Error. write_len is %d.", int(txLen));
    return 0;
  }
  if (txLen > 2 && rxLen > 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "SPI Error. write/read can not be done simultaneously.");
    return 0;
  }
  if (!chipOk(chip)) return -1;
  if (txLen > 2) return SLI_SPI_WRITE(VXT_SLOT, uint8_t(chip), tx, uint8_t(txLen)) ? int(txLen) : -1;
  if (rxLen == 0 || rxLen > READ_PIECE) return -1;
  return SLI_SPI_READ(VXT_SLOT, uint8_t(chip), tx, 2, rx, uint8_t(rxLen)) ? int(rxLen) : -1;
}

// Every piece is sent with the same header, so a long read takes its bytes from one register
// number again and again instead of stepping to the next. vxtCmdRead uses this to empty the
// command box. When a piece fails, the earlier ones are already in buf.
int vxtRegRead(int chip, uint8_t reg, uint8_t* buf, size_t len) {
  if (!chipOk(chip)) return VXT_ERR_XFER;
  const uint8_t hdr[2] = {FRAME_READ, reg};
  for (size_t off = 0; off < len; off += READ_PIECE) {
    size_t piece = len - off < READ_PIECE ? len - off : READ_PIECE;
    if (vxtSpiXfer(chip, hdr, 2, buf + off, piece) == -1) {
      vxtChips[chip].xferError = VXT_ERR_XFER;
      return VXT_ERR_XFER;
    }
  }
  return 0;
}

// Like the read, each piece repeats the header for the same register. A failure midway leaves the
// earlier pieces written; nothing is taken back.
int vxtRegWrite(int chip, uint8_t reg, const uint8_t* bytes, size_t len) {
  if (!chipOk(chip)) return VXT_ERR_XFER;
  uint8_t frame[SPI_FRAME_MAX] = {FRAME_WRITE, reg};
  for (size_t off = 0; off < len; off += WRITE_PIECE) {
    size_t piece = len - off < WRITE_PIECE ? len - off : WRITE_PIECE;
    memcpy(frame + 2, bytes + off, piece);
    if (vxtSpiXfer(chip, frame, piece + 2, nullptr, 0) == -1) {
      vxtChips[chip].xferError = VXT_ERR_XFER;
      return VXT_ERR_XFER;
    }
  }
  return 0;
}

int vxtRegRead16(int chip, uint8_t reg, uint16_t* out) {
  for (int i = 0; i < REG16_TRIES; ++i) {
    uint8_t b[2];
    int r = vxtRegRead(chip, reg, b, 2);
    if (r != 0) return r;
    uint16_t v = uint16_t(b[0] << 8 | b[1]);
    // All ones counts as no valid reading and is tried again at once, without a sleep. A register
    // that really holds 0xFFFF therefore ends in VXT_ERR_SPI_READ, with *out untouched.
    if (v != 0xFFFF) {
      *out = v;
      return 0;
    }
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "VXT CHIP %d ERROR: SPI Read problem", chip);
  return VXT_ERR_SPI_READ;
}

int vxtRegWrite16(int chip, uint8_t reg, uint16_t value) {
  if (!chipOk(chip)) return VXT_ERR_XFER;
  const uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  vxtRegWrite(chip, reg, b, 2);
  // The result comes from the latched xferError, not from this write alone, so an earlier failure
  // on the chip is reported here too.
  return vxtChips[chip].xferError == VXT_ERR_XFER ? VXT_ERR_XFER : 0;
}

// *expected goes in as the fewest bytes wanted and comes back as the bytes actually waiting, which
// may be more. It changes only on success.
int vxtWaitOutbox(int chip, size_t* expected) {
  for (int i = 0; i < OUTBOX_POLLS; ++i) {
    uint16_t st = 0;
    int r = vxtRegRead16(chip, VXT_CMD_BOX_STAT, &st);
    if (r != 0) return r;
    // The high byte counts 16-bit words: a status of 0x0600 means 12 bytes are waiting.
    size_t waiting = size_t(st >> 8) * 2;
    if (waiting >= *expected) {
      *expected = waiting;
      return 0;
    }
    vxtSleepUs(POLL_US);
  }
  return VXT_ERR_OUTBOX_WAIT;
}

int vxtWaitInbox(int chip, size_t bytes) {
  for (int i = 0; i < INBOX_POLLS; ++i) {
    uint16_t st = 0;
    int r = vxtRegRead16(chip, VXT_CMD_BOX_STAT, &st);
    if (r != 0) return r;
    // The low byte is the free space in 16-bit words, so 0x10 has room for 32 bytes. It can report
    // 510 bytes at most; a longer request would use up every poll and time out.
    if (bytes <= size_t(st & 0xFF) * 2) return 0;
    vxtSleepUs(POLL_US);
  }
  return VXT_ERR_INBOX_WAIT;
}

int vxtInboxWrite(int chip, const uint8_t* bytes, size_t len) {
  // Room for the whole command is awaited before its first byte goes out, so a full inbox never
  // receives part of a command.
  int r = vxtWaitInbox(chip, len);
  if (r != 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "VXT CHIP %d: not enough space in command inbox for following data:", chip);
    for (size_t i = 0; i + 4 <= len; i += 4)
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "%d : 0x%08X", int(i / 4), getBe32(bytes + i));
    return r;
  }
  vxtRegWrite(chip, VXT_CMD_BOX, bytes, len);
  return vxtChips[chip].xferError == VXT_ERR_XFER ? VXT_ERR_CMD_WRITE : 0;
}

// A command longer than the work buffer is refused before anything is
// copied: no command of the catalogue is that long, and a BBD block could
// otherwise write past the buffer.
int VXT_CRL_CmdWrite(int chip, uint32_t* msg, size_t len) {
  // len is the payload only; the 4 bytes added are the header word. A payload of 6 gives 10,
  // rounded up to 12, and the header is then rewritten to a length of 8 so that it matches what is
  // sent. The padding is taken from msg itself, which must therefore extend to the full word.
  size_t count = len + 4;
  if (count % 4 != 0) {
    count = (count + 3) & ~size_t(3);
    vxtHdrSetLen(&msg[0], uint32_t(count - 4));
  }
  if (count > VXT_CMD_BYTES) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] ERROR. VXT_CRL_CmdWrite nCount is %d", int(count));
    return VXT_ERR_CMD_WRITE;
  }
  uint8_t buf[VXT_CMD_BYTES];
  for (size_t i = 0; i < count / 4; ++i) putBe32(buf + 4 * i, msg[i]);
  return vxtInboxWrite(chip, buf, count) != 0 ? VXT_ERR_CMD_WRITE : 0;
}

int vxtCmdRead(int chip, uint32_t* buf, size_t len) {
  if (!chipOk(chip) || len > VXT_PAYLOAD_MAX) return VXT_ERR_CMD_READ;
  size_t expected = len + 4;
  size_t waiting = expected;
  if (vxtWaitOutbox(chip, &waiting) != 0) {
    cliPrint("VXT CHIP %d: expected read command data not available", chip);
    return VXT_ERR_CMD_READ;
  }
  // Surplus data is refused before the box is read, so all of it stays in the outbox.
  if (waiting > expected) {
    cliPrint("VXT CHIP %d: more data in command outbox(%d) than expected(%d)", chip, int(waiting), int(expected));
    return VXT_ERR_OUTBOX_MORE;
  }
  uint8_t bytes[VXT_PAYLOAD_MAX + 4];
  vxtRegRead(chip, VXT_CMD_BOX, bytes, expected);
  // buf[0] receives the answer's header word and the payload follows, so buf needs room for len +
  // 4 bytes.
  for (size_t i = 0; i < expected / 4; ++i) buf[i] = getBe32(bytes + 4 * i);
  return vxtChips[chip].xferError == VXT_ERR_XFER ? VXT_ERR_CMD_READ : 0;
}

// A null answer makes this a write of len payload bytes. Otherwise it is a read: only the header
// goes out, len plays no part, and the call waits for answerLen bytes to come back. Either way the
// caller's header word is changed.
int vxtCmdExec(int chip, VxtCmd* msg, size_t len, VxtCmd* answer, size_t answerLen) {
  if (answer == nullptr) {
    msg->w[0] &= ~VXT_RW;
    vxtHdrSetLen(&msg->w[0], uint32_t(len));
    if (len > VXT_PAYLOAD_MAX) return VXT_ERR_CMD_WRITE;
    return VXT_CRL_CmdWrite(chip, msg->w, len);
  }
  msg->w[0] |= VXT_RW;
  int r = VXT_CRL_CmdWrite(chip, msg->w, 0);
  if (r != 0) return r;
  return vxtCmdRead(chip, answer->w, answerLen);
}
