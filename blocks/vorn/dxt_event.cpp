/*
 * Turns what the chips report into per-channel state. A 10 ms timer, idle during bring-up, looks
 * for chips with a pending interrupt, reads a chip's outbox into a local buffer, cuts it into
 * messages and hands each to a handler by class. The handlers update dxtChips: loop state, thermal
 * flag, digit ring, slip flag and the stored line mode; caller-ID events go on to dxtCidDispatch.
 * The port accessors read that state later, and the thermal flag, slip flag and digits are
 * consumed by reading.
 */
#include "dxt_event.h"

#include <cstdio>
#include <cstring>

#include "cm/CmBlock.h"
#include "dxt.h"
#include "dxt_cid.h"
#include "init.h"
#include "slot.h"
#include "va_mem.h"

namespace {

constexpr uint16_t EVENT_CMD = 7;
constexpr uint16_t CLASS_LINE = 1, CLASS_SYS = 2, CLASS_IGNORE = 3, CLASS_CIS = 4, CLASS_DIGIT = 5;
constexpr size_t PAYLOAD_USED = 10;  // W1 .. W5
// The box reports its fill as an 8-bit word count, so 510 bytes is the most a drain has to take.
constexpr size_t DRAIN_MAX = 0xFF * 2;

// One event message of the walk: header fields and the payload words W1 ..
// W5 (bytes past LENGTH read as 0).
struct Event {
  uint16_t cmd, chan, cls, len;
  uint16_t w[1 + PAYLOAD_USED / 2];  // w[1] = W1
};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Only the stored word changes; no command goes out. dxtLineModeSet checks this nibble before it
// allows a new mode.
void setNibble(DxtChan& k, uint16_t mode) { k.opMode.w[2] = uint16_t((k.opMode.w[2] & ~0x000Fu) | mode); }

uint16_t eventChan(const Event& e, bool lengthFour) {
  if (lengthFour && e.len != 4) DXT_ASSERT_PRINT("pEvent->LENGTH == 0x04");
  if (e.chan > 1) DXT_ASSERT_PRINT("pEvent->CHAN <= 1");
  // The mask keeps the array index at 0 or 1 whatever the message holds: channel 3 is served as 1.
  return e.chan & 1;
}

void lineEvent(uint8_t slot, int chip, const Event& e) {
  uint16_t chan = eventChan(e, true);
  DxtChan& k = dxtChips[chip].ch[chan];
  // One message can carry several bits, and they are handled in this fixed order, so the last one
  // to write a field decides it: with off-hook and on-hook both set, loopClosed ends as 0.
  uint16_t bits = e.w[2];
  if (bits & 0x0080) {
    setNibble(k, 0);
    k.thermal = 1;
    DXT_LOG_PRINT(ULOG_MIN, "[DXT EVENT] SLOT:%02X, CHIP:%02X Thermal Fault.", slot, chip);
  }
  if (bits & 0x0040) DXT_LOG_PRINT(ULOG_MIN, "[DXT EVENT] SLOT:%02X, CHIP:%02X Overcurrent.", slot, chip);
  if (bits & 0x0020) {
    setNibble(k, 0);
    DXT_LOG_PRINT(ULOG_MIN, "[DXT EVENT] SLOT:%02X, CHIP:%02X Ground Fault.", slot, chip);
  }
  if (bits & 0x8000) DXT_LOG_PRINT(ULOG_MIN, "[DXT EVENT] SLOT:%02X, CHIP:%02X Ground Key.", slot, chip);
  if (bits & 0x0002) {
    k.loopClosed = 1;
    // The active flag survives this stop, so another off-hook comes here again; the idle state
    // answers it with 0.
    if (k.cidActive) dxtCidDispatch(slot, chip, chan, DXT_CID_EV_OFFHOOK);
    setNibble(k, 3);
    DXT_LOG(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X Offhook Detected. Ch:%02X", slot, chip, chan);
  }
  if (bits & 0x0001) {
    k.loopClosed = 0;
    DXT_LOG(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X Onhook Detected. Ch:%02X", slot, chip, chan);
  }
  if (bits & 0x0100) {
    setNibble(k, 0);
    DXT_LOG(ULOG_MIN, "[DXT EVENT] SLOT:%02X, CHIP:%02X GR909 Indication.", slot, chip);
  }
}

void sysEvent(uint8_t slot, int chip, const Event& e) {
  // LENGTH 10 is the only one of the three that carries W3 to W5, the words logged for a command
  // error; in a shorter message they print as 0.
  if (e.len != 4 && e.len != 6 && e.len != 10)
    DXT_ASSERT_PRINT(
        "(pEvent->LENGTH == Sys_Event_LENGTH_READ_UP_0) || (pEvent->LENGTH == Sys_Event_LENGTH_READ_UP_1) || "
        "(pEvent->LENGTH == Sys_Event_LENGTH_READ_CERR)");
  DxtChip& c = dxtChips[chip];
  uint16_t bits = e.w[2];
  if (bits & 0x0002) {
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT CERR] %04X %04X %04X", e.w[3], e.w[4], e.w[5]);
    dxtRegWrite16(slot, chip, DXT_MBX_CTRL, 0x0001);
    DXT_LOG_PRINT(ULOG_MIN, "[DXT EVENT] SLOT:%02X, CHIP:%02X Command Error.", slot, chip);
    dxtMbxCtrlWait(slot, chip);
  }
  if (bits & 0x0001) DXT_LOG_PRINT(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X Clock Fail.", slot, chip);
  if (bits & 0x0004) {
    // The first sleep report of a chip only sets the seen flag; a later one raises slip, which
    // dxtReadEvents hands out once.
    if (c.flags & DXT_FLAG_SLEEP_SEEN) {
      DXT_LOG(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X SLEEP!!", slot, chip);
      cliPrint("[DXT EVENT] SLOT:%02X, CHIP:%02X Chip SLEEP!!", slot, chip);
      c.slip = 1;
    } else {
      c.flags |= DXT_FLAG_SLEEP_SEEN;
    }
  }
}

void cisEvent(uint8_t slot, int chip, const Event& e) {
  uint16_t chan = eventChan(e, true);
  // The request goes first. When both bits come together and this chunk is the last, the state is
  // DONE before buffer-empty arrives and the transfer finishes; the other way round it would count
  // as run dry and stop.
  if (e.w[2] & 0x0002) {
    dxtCidDispatch(slot, chip, chan, DXT_CID_EV_REQ);
    DXT_LOG(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X, CH:%02X  CIS_REQ.", slot, chip, chan);
  }
  if (e.w[2] & 0x0001) {
    dxtCidDispatch(slot, chip, chan, DXT_CID_EV_BUF);
    DXT_LOG(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X, CH:%02X  CIS_BUF.", slot, chip, chan);
  }
}

// A full ring refuses the new digit: the digits waiting stay readable
// instead of the ring reading as empty.
void digitEvent(uint8_t slot, int chip, const Event& e) {
  uint16_t chan = eventChan(e, true);
  DxtChan& k = dxtChips[chip].ch[chan];
  uint32_t digit = e.w[2] & 0xFF;
  // One slot always stays free, because equal indexes mean empty: the ring holds DXT_DIGIT_RING -
  // 1 digits.
  if ((k.digitWr + 1) % DXT_DIGIT_RING == k.digitRd % DXT_DIGIT_RING) {
    DXT_LOG(ULOG_MIN, "[DXT] SLOT:%02X CHIP:%02X CH:%02X digit ring full: digit 0x%02X dropped", slot, chip, chan,
            digit);
    return;
  }
  k.digits[k.digitWr % DXT_DIGIT_RING] = digit;
  k.digitWr = uint8_t((k.digitWr + 1) % DXT_DIGIT_RING);
  DXT_LOG(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X, PORT:%04X, DGT:%02X", slot, chip, (slot * 20 + chip) * 2 + chan,
          digit);
}

void serveEvent(uint8_t slot, int chip, const Event& e) {
  if (e.cmd != EVENT_CMD) DXT_LOG(ULOG_DEB2, "DXT slot:%02X chip:%02X this is not an event message.", slot, chip);
  switch (e.cls) {
    case CLASS_LINE:
      lineEvent(slot, chip, e);
      break;
    case CLASS_SYS:
      sysEvent(slot, chip, e);
      break;
    case CLASS_IGNORE:
      break;
    case CLASS_CIS:
      cisEvent(slot, chip, e);
      break;
    case CLASS_DIGIT:
      digitEvent(slot, chip, e);
      break;
    default:
      DXT_ASSERT_PRINT("FALSE");
  }
}

DxtChan* portChan(uint8_t slot, uint8_t port) {
  int chip = 0, chan = 0;
  return dxtPortMap(slot, port, &chip, &chan) ? &dxtChips[chip].ch[chan] : nullptr;
}

void mbxErrors(uint8_t slot, int chip) {
  uint16_t err = 0;
  if (dxtRegRead16(slot, chip, DXT_MBX_ERR, &err) != 0) return;
  if (err & 0x0800) cliPrint("[DXT EVENT] SLOT:%02X, CHIP:%02X  Event Mailbox Out Underflow.", slot, chip);
  if (err & 0x0002) cliPrint("[DXT EVENT] SLOT:%02X, CHIP:%02X  Event Mailbox Out Overflow.", slot, chip);
  if (err & 0x0200)
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X  Command Mailbox Out Underflow.", slot, chip);
  if (err & 0x0001)
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X  Command Mailbox Out Overflow.", slot, chip);
  if (err & 0x0100)
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X  Command Mailbox In Overflow.", slot, chip);
  dxtRegWrite16(slot, chip, DXT_MBX_ERR, err);
}

}  // namespace

void dxtTimerStart() {
  if (vornTimer == nullptr) return;
  uint32_t id = skPTmSet(vornTimer, VORN_TICKS_10MS, 0, nullptr, nullptr, 0, dxt_10ms_timer, nullptr);
  if (id == 0)
    DXT_LOG(ULOG_CRIT, "skPTmSet() FAIL. dxt_10ms_timer Attach Fail.");
  else
    DXT_LOG(ULOG_DEB2, "dxt_10ms_timer Attach OK. tmID(%d)", int(id));
}

// The nesting count is kept by the guard on every return.
int32_t dxt_10ms_timer(SkPTmCbInfo* info) {
  CmHandlerNest nest;
  if (info == nullptr) {
    DXT_LOG(ULOG_CRIT, "skPTm is NULL");
    return 0;
  }
  // The card's bring-up serves its chips alone: events wait in the chips
  // until it ends.
  if (!slotBringUpRuns(0)) dxtPollSlots();
  return 1;
}

void dxtPollSlots() {
  uint8_t summary = vaMemRead(DXT_IRQ_SUMMARY_REG);
  if (summary == 0xFF) return;
  if (vaMemRead(DXT_CARD_TYPE_REG) != DXT_CARD_TYPE || (summary & 1) != 0) return;
  uint8_t chips = vaMemRead(DXT_CHIP_IRQ_REG);
  // Interrupt lines are active low: 0xFD has bit 1 clear, so chip 1 is polled and chip 0 is passed
  // over. Bit 0 of the summary above works the same way.
  for (int chip = 0; chip < DXT_CHIP_MAX; ++chip)
    if (!(chips & 1u << chip)) dxtPollChip(0, chip);
}

void dxtPollChip(uint8_t slot, int chip) {
  // Starts at 0, so a read that fails without storing a value falls into the fault case.
  uint16_t st = 0;
  dxtRegRead16(slot, chip, DXT_CMD_BOX_STAT, &st);
  if (st == 0xFFFF || st == 0x0000) {
    DXT_LOG_PRINT(ULOG_DEB2, "DXT slot:%02X chip:%02X chip is in fault state. value:0x%04X", slot, chip, st);
    return;
  }
  uint16_t irq = 0;
  if (dxtRegRead16(slot, chip, DXT_INT, &irq) != 0) return;
  if (irq & 0x0001) mbxErrors(slot, chip);
  if (irq & 0xC000) dxtServeEvents(slot, chip);
}

// More bytes than the buffer holds are read out and dropped, so the outbox
// does not stay full and later events are served.
int dxtEvtBoxRead(uint8_t slot, int chip, uint16_t* buf, size_t* size) {
  // A size other than 64 is only logged here; the real limit is the smaller of the two, tested
  // below.
  if (*size != DXT_EVT_BUF) DXT_LOG(ULOG_DEB2, "Event Read buffer is not sufficient.");
  uint16_t st = 0;
  if (dxtRegRead16(slot, chip, DXT_EVT_BOX_STAT, &st) != 0) return DXT_ERR_NO_EVENT;
  // The high byte counts 16-bit words: 0x0300 means 6 bytes.
  size_t n = size_t(st >> 8) * 2;
  if (n == 0) return DXT_ERR_NO_EVENT;
  if (n > DXT_EVT_BUF || n > *size) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%02X CHIP:0x%02X Out Data Exdeed 64 Bytes!", slot, chip);
    uint16_t drop[DRAIN_MAX / 2];
    dxtRegRead(slot, chip, DXT_EVT_BOX, drop, n);
    return DXT_ERR_EVT_OVER;
  }
  int r = dxtRegRead(slot, chip, DXT_EVT_BOX, buf, n);
  if (r != 0) return r;
  *size = n;
  return 0;
}

int dxtServeEvents(uint8_t slot, int chip) {
  uint16_t buf[DXT_EVT_BUF / 2];
  size_t n = sizeof buf;
  int r = dxtEvtBoxRead(slot, chip, buf, &n);
  if (r != 0) return r;
  dxtEventWalk(slot, chip, buf, n);
  return 0;
}

void dxtEventWalk(uint8_t slot, int chip, const uint16_t* buf, size_t n) {
  if (!dxtChipOk(slot, chip) || buf == nullptr) return;
  uint8_t bytes[DXT_EVT_BUF];
  if (n > sizeof bytes) n = sizeof bytes;
  // Unpacked to bytes, high byte first, so that after a message with an odd LENGTH the next header
  // can start in the middle of a word.
  for (size_t i = 0; i < n / 2; ++i) {
    bytes[2 * i] = uint8_t(buf[i] >> 8);
    bytes[2 * i + 1] = uint8_t(buf[i]);
  }
  // off cannot pass n, since a LENGTH beyond the rest ends the walk; the unsigned n - off
  // therefore never wraps. Of 16 bytes, a first message with LENGTH 4 takes 8, and a second may
  // then have LENGTH 4 at most.
  for (size_t off = 0; n - off > 3;) {
    uint16_t cmd1 = be16(bytes + off), cmd2 = be16(bytes + off + 2);
    Event e = {dxtHdrCmd(cmd1), dxtHdrChan(cmd1), dxtHdrClass(cmd2), dxtHdrLen(cmd2), {}};
    if (e.len > n - off - 4) {
      DXT_LOG(ULOG_DEB2, "DXT slot:%02X chip:%02X event of %d bytes past the %d read: rest dropped", slot, chip,
              int(e.len), int(n - off));
      return;
    }
    uint8_t payload[PAYLOAD_USED] = {};
    memcpy(payload, bytes + off + 4, e.len < PAYLOAD_USED ? e.len : PAYLOAD_USED);
    for (size_t i = 0; i < PAYLOAD_USED / 2; ++i) e.w[1 + i] = be16(payload + 2 * i);
    serveEvent(slot, chip, e);
    off += 4 + e.len;
  }
}

int dxtIsLoopClosed(uint8_t slot, uint8_t port) {
  DxtChan* k = portChan(slot, port);
  return k != nullptr && k->loopClosed == 1 ? 1 : 0;
}

int dxtPopDtmfDigit(uint8_t slot, uint8_t port, uint32_t* digit) {
  DxtChan* k = portChan(slot, port);
  // On 0 the caller's *digit is untouched.
  if (k == nullptr || digit == nullptr || k->digitRd == k->digitWr) return 0;
  *digit = k->digits[k->digitRd % DXT_DIGIT_RING];
  k->digitRd = uint8_t((k->digitRd + 1) % DXT_DIGIT_RING);
  return 1;
}

// Reading clears the flag: a thermal fault is reported once, however many events set it before.
int dxtTakeEventFlag(uint8_t slot, uint8_t port) {
  DxtChan* k = portChan(slot, port);
  if (k == nullptr) return 0;
  int flag = k->thermal ? 1 : 0;
  k->thermal = 0;
  return flag;
}

int dxtReadEvents(uint8_t slot, char* text, size_t cap) {
  if (slot >= DXT_SLOT_MAX) return 0;
  char line[64];
  int found = 0;
  // One finding per call. A slip is cleared as it is taken and goes ahead of faults, so slips of
  // further chips wait for the next call. A fault is not stored: it is read afresh from DXT_BOOT
  // and can be reported again and again.
  for (int chip = 0; chip < DXT_CHIP_MAX && !found; ++chip) {
    if (!dxtChips[chip].slip) continue;
    dxtChips[chip].slip = 0;
    snprintf(line, sizeof line, "Chip %d Slip Detected", chip);
    found = 1;
  }
  for (int chip = 0; chip < DXT_CHIP_MAX && !found; ++chip) {
    uint16_t v = 0;
    if (dxtRegRead16(slot, uint8_t(chip), DXT_BOOT, &v) != 0 || v != 0xFFFF) continue;
    DXT_LOG(ULOG_DEB2, "[DXT EVENT] SLOT:%02X, CHIP:%02X Chip is in Fault State.", slot, chip);
    cliPrint("[DXT EVENT] SLOT:%02X, CHIP:%02X Chip in in Fault State.", slot, chip);
    snprintf(line, sizeof line, "Chip %d is in faulty state", chip);
    found = 1;
  }
  if (found && text != nullptr && cap > 0) snprintf(text, cap, "%s", line);
  return found;
}

int dxtDigitCode(uint32_t chipDigit) {
  if (chipDigit >= 1 && chipDigit <= 9) return int(chipDigit);
  switch (chipDigit) {
    case 0x0A:
      return 10;
    case 0x0B:
      return 0;
    case 0x0C:
      return 11;
    case 0x1C: case 0x1D: case 0x1E: case 0x1F:
      // 0x1C to 0x1F become 12 to 15: 0x1E - 0x1C + 12 = 14.
      return int(chipDigit - 0x1C + 12);
    default:
      return -1;
  }
}

int dxtPopDigitCode(uint8_t slot, uint8_t port, uint32_t* code) {
  uint32_t raw = 0;
  // Keeps popping past bytes without a code, so one of them in front does not hide a good digit
  // behind it.
  while (dxtPopDtmfDigit(slot, port, &raw)) {
    int c = dxtDigitCode(raw);
    if (c >= 0) {
      *code = uint32_t(c);
      return 1;
    }
    DXT_LOG(ULOG_MIN, "[DXT] SLOT:%02X PORT:%02X digit 0x%02X has no digit code: dropped", slot, port, raw);
  }
  return 0;
}
