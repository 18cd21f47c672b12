// DXT register and mailbox access over the slot's line SPI channel.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "chip_deadline.h"
#include "cli.h"
#include "dxt.h"
#include "spi.h"

DxtChip dxtChips[DXT_CHIP_MAX];

namespace {

void dxtSleepReal(uint32_t us) { usleep(us); }

constexpr uint8_t FRAME_READ = 0xBE, FRAME_WRITE = 0x7E;
constexpr int INBOX_POLLS = 10000;
constexpr int OUTBOX_POLLS = 1000;
constexpr int MBX_RESET_READS = 100000;
constexpr int64_t MBX_RESET_MS = 1000;
constexpr uint32_t POLL_US = 5;

bool faultStatus(uint16_t st) { return st == 0xFFFF || st == 0x0000; }

// The frame's register byte: bit 0 marks a multi-word transfer outside the
// two mailbox data registers.
uint8_t frameReg(uint8_t reg, size_t len) {
  bool box = reg == DXT_CMD_BOX || reg == DXT_EVT_BOX;
  return len > 2 && !box ? uint8_t(reg | 1) : reg;
}

// Zero and odd register lengths are wrong use, reported; the transfer goes
// on: a zero length moves nothing, an odd one moves its last byte as the
// high byte of a whole word of the caller's word buffer.
void lengthReport(size_t len, bool read) {
  if (len != 0 && len % 2 == 0) return;
  const char* text = read ? (len == 0 ? "DXT spi read length is 0. this is now allowed."
                                      : "DXT spi read length is odd. this is now allowed.")
                          : (len == 0 ? "DXT spi write length is 0. this is now allowed."
                                      : "DXT spi write length is odd. this is now allowed.");
  if (read)
    DXT_LOG_PRINT(ULOG_WARN, "%s", text);
  else
    DXT_LOG(ULOG_DEB2, "%s", text);
}

// The broadcast bit is never the driver's own: reported, and the command
// goes out as it is.
void broadcastReport(const DxtCmd* cmd) {
  if (cmd->w[0] & DXT_CMD1_BC) DXT_ASSERT_PRINT("!(pCmd[0] & DXT_CMD1_BC)");
}

}  // namespace

DxtSleepFn dxtSleepUs = dxtSleepReal;

void dxtLogPrint(uint32_t lev, int line, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (ULOG_ON(lev, ULOG_CAT_APP)) uLogGen(lev, DXT_LOG_SOURCE, line, "%s", text);
  cliPrint("%s", text);
}

uint16_t dxtPortCount() { return DXT_PORT_MAX; }

int dxtPortMap(uint8_t slot, uint8_t port, int* chip, int* chan) {
  if (slot >= DXT_SLOT_MAX || port >= DXT_PORT_MAX) return 0;
  *chip = port / 2;
  *chan = (port + 1) % 2;
  return 1;
}

bool dxtChipOk(uint8_t slot, int chip) { return slot < DXT_SLOT_MAX && chip >= 0 && chip < DXT_CHIP_MAX; }

bool dxtChanOk(uint8_t slot, int chip, int chan) { return dxtChipOk(slot, chip) && chan >= 0 && chan < DXT_CHAN_MAX; }

int dxtRegRead(uint8_t slot, int chip, uint8_t reg, uint16_t* buf, size_t len) {
  if (!dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  lengthReport(len, true);
  const uint8_t hdr[2] = {FRAME_READ, frameReg(reg, len)};
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buf);
  int r = 0;
  for (size_t off = 0; off < len; off += DXT_FRAME_DATA) {
    size_t piece = len - off < DXT_FRAME_DATA ? len - off : DXT_FRAME_DATA;
    if (!SLI_SPI_READ(slot, uint8_t(chip), hdr, 2, bytes + off, uint8_t(piece))) {
      memset(bytes + off, 0xFF, piece);  // as the floating bus reads
      r = DXT_ERR_CMD_READ;
    }
  }
  for (size_t i = 0; i < len / 2; ++i) buf[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  if (len % 2 != 0) buf[len / 2] = uint16_t(bytes[len - 1] << 8);
  return r;
}

int dxtRegWrite(uint8_t slot, int chip, uint8_t reg, const uint16_t* words, size_t len) {
  if (!dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  lengthReport(len, false);
  uint8_t frame[2 + DXT_FRAME_DATA] = {FRAME_WRITE, frameReg(reg, len)};
  for (size_t off = 0; off < len; off += DXT_FRAME_DATA) {
    size_t piece = len - off < DXT_FRAME_DATA ? len - off : DXT_FRAME_DATA;
    // Whole words, an odd last byte included (the frame holds one more).
    for (size_t i = 0; i < (piece + 1) / 2; ++i) {
      uint16_t w = words[off / 2 + i];
      frame[2 + 2 * i] = uint8_t(w >> 8);
      frame[3 + 2 * i] = uint8_t(w);
    }
    if (!SLI_SPI_WRITE(slot, uint8_t(chip), frame, uint8_t(piece + 2))) return DXT_ERR_CMD_WRITE;
  }
  return 0;
}

int dxtRegRead16(uint8_t slot, int chip, uint8_t reg, uint16_t* out) { return dxtRegRead(slot, chip, reg, out, 2); }

int dxtRegWrite16(uint8_t slot, int chip, uint8_t reg, uint16_t value) {
  return dxtRegWrite(slot, chip, reg, &value, 2);
}

// A floating bus reads 0xFFFF: no chip is there to clear the bit, and one
// read tells.  A chip that holds the bit is waited for no longer than its
// bring-up's deadline, and outside a bring-up no longer than MBX_RESET_MS,
// so the loop is never held for the whole count of reads.
void dxtMbxCtrlWait(uint8_t slot, int chip) {
  int64_t end = vornChipNowMs() + MBX_RESET_MS;
  for (int i = 0; i < MBX_RESET_READS; ++i) {
    uint16_t v = 0xFFFF;
    if (dxtRegRead16(slot, chip, DXT_MBX_CTRL, &v) != 0 || (v & 1) == 0) return;
    if (v == 0xFFFF || vornChipPastDeadline() || vornChipNowMs() > end) break;
  }
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:0x%02X CHIP:0x%02X command-inbox reset not finished", slot, chip);
}

void dxtMbxCtrlReset(uint8_t slot, int chip) {
  dxtRegWrite16(slot, chip, DXT_MBX_CTRL, 0x0001);
  dxtMbxCtrlWait(slot, chip);
}

// A status of 0xFFFF or 0x0000 (or none read) is a device error, not free
// room: it ends the wait as a wait that ran out does, with the inbox reset
// and its report, without polling a chip that cannot answer.
int dxtWaitInbox(uint8_t slot, int chip, size_t bytes) {
  if (!dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  for (int i = 0; i < INBOX_POLLS; ++i) {
    uint16_t st = 0;
    if (dxtRegRead16(slot, chip, DXT_CMD_BOX_STAT, &st) != 0 || faultStatus(st)) break;
    if (bytes <= size_t(st & 0xFF) * 2) return 0;
    dxtSleepUs(POLL_US);
  }
  DXT_LOG_PRINT(ULOG_DEB2,
                "[DXT] SLOT:0x%02X CHIP:0x%02X exceeded maximum wait time or device error, reset the command-inbox",
                slot, chip);
  dxtMbxCtrlReset(slot, chip);
  return DXT_ERR_INBOX;
}

int dxtWaitOutbox(uint8_t slot, int chip, size_t* expected) {
  if (!dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  for (int i = 0; i < OUTBOX_POLLS; ++i) {
    uint16_t st = 0;
    if (dxtRegRead16(slot, chip, DXT_CMD_BOX_STAT, &st) != 0 || faultStatus(st)) return DXT_ERR_OUTBOX;
    size_t waiting = size_t(st >> 8) * 2;
    if (waiting >= *expected) {
      *expected = waiting;
      return 0;
    }
    dxtSleepUs(POLL_US);
  }
  return DXT_ERR_OUTBOX;
}

// A payload past the command buffer would be read from outside it: the
// one length the driver refuses.
int dxtCmdWrite(uint8_t slot, int chip, DxtCmd* cmd, size_t len) {
  if (cmd == nullptr || !dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  broadcastReport(cmd);
  if (len > DXT_PAYLOAD_MAX) {
    DXT_LOG(ULOG_DEB2, "DXT slot:%02X chip:%02X command of %d payload bytes refused", slot, chip, int(len));
    return DXT_ERR_ARG;
  }
  if (!(cmd->w[0] & DXT_CMD1_RW)) dxtHdrSetLen(&cmd->w[1], uint16_t(len));
  if (dxtWaitInbox(slot, chip, len + 4) != 0) {
    DXT_LOG_PRINT(ULOG_DEB2, "DXT slot:%02X chip:%02X not enough space in command ", slot, chip);
    return DXT_ERR_CMD_WRITE;
  }
  return dxtRegWrite(slot, chip, DXT_CMD_BOX, cmd->w, len + 4);
}

int dxtCmdRead(uint8_t slot, int chip, DxtCmd* cmd, DxtCmd* answer, size_t answerLen) {
  if (cmd == nullptr || answer == nullptr || !dxtChipOk(slot, chip)) return DXT_ERR_ARG;
  broadcastReport(cmd);
  if (answerLen > DXT_PAYLOAD_MAX) return DXT_ERR_ARG;
  cmd->w[0] |= DXT_CMD1_RW;
  dxtHdrSetLen(&cmd->w[1], uint16_t(answerLen));
  if (dxtCmdWrite(slot, chip, cmd, 0) != 0) {
    DXT_LOG_PRINT(ULOG_DEB2, "DXT slot:%02X chip:%02X writing read request fails", slot, chip);
    return DXT_ERR_CMD_READ;
  }
  size_t expected = answerLen + 4;
  size_t waiting = expected;
  if (dxtWaitOutbox(slot, chip, &waiting) != 0) {
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT] SLOT:%02X CHIP:%02X expected read command data not available", slot, chip);
    return DXT_ERR_CMD_READ;
  }
  if (waiting > expected) {
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT] SLOT:%02X CHIP:%02X more data in command outbox(%d) than expected(%d)", slot,
                  chip, int(waiting), int(expected));
    return DXT_ERR_CMD_READ;
  }
  return dxtRegRead(slot, chip, DXT_CMD_BOX, answer->w, expected) != 0 ? DXT_ERR_CMD_READ : 0;
}

int dxtInboxWriteNow(uint8_t slot, int chip, DxtCmd* cmd, size_t len) {
  if (cmd == nullptr || !dxtChipOk(slot, chip) || len > DXT_PAYLOAD_MAX) return DXT_ERR_ARG;
  broadcastReport(cmd);
  uint16_t st = 0;
  if (dxtRegRead16(slot, chip, DXT_CMD_BOX_STAT, &st) != 0 || faultStatus(st)) return DXT_ERR_INBOX;
  if (size_t(st & 0xFF) * 2 < len + 4) return DXT_ERR_INBOX;
  if (!(cmd->w[0] & DXT_CMD1_RW)) dxtHdrSetLen(&cmd->w[1], uint16_t(len));
  return dxtRegWrite(slot, chip, DXT_CMD_BOX, cmd->w, len + 4);
}

void dxtSwap16Copy(uint16_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) dst[i / 2] = uint16_t(src[i] << 8 | src[i + 1]);
}

void dxtSwapWordPairs(uint16_t* words, size_t count) {
  for (size_t i = 0; i + 1 < count; i += 2) {
    uint16_t t = words[i];
    words[i] = words[i + 1];
    words[i + 1] = t;
  }
}

void dxtCopySwap16(uint16_t* dst, const uint8_t* src, size_t n) {
  dxtSwap16Copy(dst, src, n);
  if (n % 2 != 0) dst[n / 2] = uint16_t(src[n - 1] << 8);
}
