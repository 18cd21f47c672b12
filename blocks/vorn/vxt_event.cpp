/*
 * Moves chip events from the mailbox into per-port state that callers poll. On a timer tick
 * vxtPollChips picks the chips that signal an interrupt, vxtEventMailboxRead appends their bytes
 * to evtBuf, and vxtEventBufferServe cuts out whole messages for vxtEventServe, which branches by
 * module. The handlers update flags, digits and cached commands in vxtChips, and some send a
 * command back at once. The accessors at the end read the same records, and those that take an
 * event also clear it. Signal and line events are ignored until VXT_FLAG_CONFIGURED is set.
 */
#include "vxt_event.h"

#include <cstdio>
#include <cstring>

#include "cli.h"
#include "cm/CmBlock.h"
#include "init.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "va_mem.h"
#include "vxt.h"
#include "vxt_feature.h"

namespace {

constexpr uint32_t EVENT_CMD = 9;
constexpr uint32_t MOD_LINE = 1, MOD_SIG = 2, MOD_SYS = 7;
constexpr size_t OUTBOX_MAX = 64;
constexpr size_t PIECE = 64;
constexpr uint32_t HOST_ACK_VALUE = 0x0010;
constexpr uint32_t ERR_ACK_HDR = vxtHdr(6, 7, 1, 0, 4);

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The outputs may be used only after a true return, so each accessor tests the result before it
// touches c.
bool portOf(uint8_t port, VxtChip** c, int* chip, int* chan) {
  if (!vxtPortMap(port, chip, chan)) return false;
  *c = &vxtChips[*chip];
  return true;
}

// A full ring refuses the new digit: the pending ones stay readable.
void digitPush(int chip, int chan, uint32_t digit) {
  VxtPortRec& p = vxtChips[chip].port[chan];
  // One slot stays free so that rd == wr can mean empty, which leaves room for VXT_DIGIT_RING - 1
  // digits. Adding the ring size before subtracting rd keeps the value from going negative once wr
  // has wrapped below rd.
  if ((p.wr + VXT_DIGIT_RING - p.rd) % VXT_DIGIT_RING == VXT_DIGIT_RING - 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "VXT CHIP %d Ch %d digit ring full: digit 0x%X dropped", chip, chan, digit);
    return;
  }
  p.digits[p.wr] = digit;
  p.wr = uint8_t((p.wr + 1) % VXT_DIGIT_RING);
}

void offHookAction(int chip, int chan) {
  VxtChip& c = vxtChips[chip];
  c.port[chan].offHook = 1;
  // Changes the cached line mode command without sending it: bits 16 to 19 become 3, the other
  // bits keep their values.
  uint32_t& w1 = c.ch[chan].lineMode.w[1];
  w1 = (w1 & ~0x000F0000u) | 3u << 16;
}

// Both commands go out even if the first fails, and cidBusy is cleared either way, so a failing
// chip cannot leave the port busy. Bit 29 is cleared for this send and then put back in the cached
// word, while bit 31 stays clear in both words. If both fail, the second error is returned.
int cidAbort(int chip, int chan) {
  VxtChanCmds& k = vxtChips[chip].ch[chan];
  k.cidsCtrl.w[0] |= VXT_RW;
  k.cidsCtrl.w[1] &= ~(1u << 31 | 1u << 29);
  int r = vxtCmdExec(chip, &k.cidsCtrl, 4, nullptr, 0);
  if (r != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "SLOT:0x%02X Ch:0x%02X CIDS CTRL Set Error.", chip, chan);
  k.cidsCtrl.w[1] |= 1u << 29;
  k.cidsmCtrl.w[1] &= ~(1u << 31);
  int r2 = vxtCmdExec(chip, &k.cidsmCtrl, 4, nullptr, 0);
  if (r2 != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "SLOT:0x%02X Ch:0x%02X CIDSM CTRL Error.", chip, chan);
  vxtChips[chip].cidBusy[chan] = 0;
  return r2 != 0 ? r2 : r;
}

void standbyAfterGk(int chip, int chan) {
  VxtChip& c = vxtChips[chip];
  // Runs after one of the two flags was cleared. The other may still be set, and standby has to
  // wait until both are gone.
  if (c.gkLow[chan] || c.gkHigh[chan]) return;
  if (vxtLineModeSet(chip, chan, VXT_LM_STANDBY) != 0)
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:0x%02X CH:0x%02X Line Setting Error.", chip, chan);
}

int errorStatus(int chip, uint32_t chan, uint32_t bits) {
  struct ErrBit {
    int bit;
    const char* text;
  };
  static const ErrBit ERR_BITS[] = {
      {8, "[VXT] SYNC_FAIL. SLOT:0x%02X Ch:0x%02X"},      {7, "[VXT] PCM_FRAME_FAIL_B. CHIP:0x%02X Ch:0x%02X"},
      {6, "[VXT] PCM_FRAME_FAIL_A. CHIP:0x%02X Ch:0x%02X"}, {5, "[VXT] TX_LATE. CHIP:0x%02X Ch:0x%02X"},
      {4, "[VXT] RX_LATE. CHIP:0x%02X Ch:0x%02X"},        {3, "[VXT] RX_IR_OVL. CHIP:0x%02X Ch:0x%02X"},
      {2, "[VXT] MIPS_OVL. CHIP:0x%02X Ch:0x%02X"},       {1, "[VXT] TX_CRASH_B. CHIP:0x%02X HW:0x%02X"},
      {0, "[VXT] TX_CRASH_A. CHIP:0x%02X HW:0x%02X"},
  };
  uint32_t ack = 0;
  if (bits & 1u << 9) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[VXT] SSI Comunication Error. CHIP 0x%02X line SLIC 0x%02X", chip, chan);
    vxtChips[chip].port[chan].ssiError = 1;
  }
  for (const ErrBit& e : ERR_BITS) {
    if (!(bits & 1u << e.bit)) continue;
    ULOG(ULOG_MIN, ULOG_CAT_APP, e.text, chip, chan);
    ack |= 1u << e.bit;
  }
  // The acknowledge goes to channel 1 when bit 1 is set without bit 0, and to channel 0 otherwise,
  // whatever chan is. For bits 0x202, ssiError is set, ack is 0x002 and the channel is 1; bit 9 is
  // not part of ack.
  uint32_t ackChan = (bits & 2u) && !(bits & 1u) ? 1 : 0;
  VxtCmd cmd = {};
  cmd.w[0] = ERR_ACK_HDR;
  vxtHdrSetChan(&cmd.w[0], ackChan);
  cmd.w[1] = ack;
  return vxtCmdExec(chip, &cmd, 4, nullptr, 0);
}

// Codes 0 and 1 both end the busy state, and 1 also marks the port off-hook. Codes 3 and 4 have no
// text and are ignored like those above 8, so the range test must come before the lookup in TEXTS.
void cidsmEvent(int chip, uint32_t chan, uint32_t w1) {
  static const char* const TEXTS[] = {nullptr, nullptr, "EVT_SYS_CIDSM_EVT_CID_ON", nullptr, nullptr,
                                      "EVT_SYS_CIDSM_EVT_CID_TX_SEQ_END", "EVT_SYS_CIDSM_EVT_CID_TX_INFO_END",
                                      "EVT_SYS_CIDSM_EVT_CID_NOACK_ERR", "EVT_SYS_CIDSM_EVT_CID_NOACK2_ERR"};
  uint32_t code = w1 & 0xFF;
  if (code == 0) {
    vxtChips[chip].cidBusy[chan] = 0;
  } else if (code == 1) {
    vxtChips[chip].cidBusy[chan] = 0;
    offHookAction(chip, int(chan));
  } else if (code < 9 && TEXTS[code] != nullptr) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X %s", chip, chan, TEXTS[code]);
  }
}

int lineStatusEvent(int chip, int chan, uint32_t w1) {
  VxtChip& c = vxtChips[chip];
  uint32_t& lm = c.ch[chan].lineMode.w[1];
  switch (w1 & 0xF) {
    case 0:
      ULOG(ULOG_MIN, ULOG_CAT_APP, "VXT CHIP 0x%02X PORT 0x%02X OVERTEMP!", chip, chan);
      // Stays set until vxtTakeEventFlag takes it. The OVERTEMP_END event leaves it alone, so an
      // overheating that has already ended is still reported.
      c.port[chan].overTemp = 1;
      break;
    case 3:
      ULOG(ULOG_MIN, ULOG_CAT_APP, "VXT CHIP 0x%02X PORT 0x%02X GK_HIGH!", chip, chan);
      c.gkHigh[chan] = 1;
      break;
    case 4:
      ULOG(ULOG_MIN, ULOG_CAT_APP, "VXT CHIP 0x%02X PORT 0x%02X GK_LOW!", chip, chan);
      c.gkLow[chan] = 1;
      break;
    case 5: {
      // Mode 6 is remembered, and the next other mode is copied into both nibbles of bits 16 to 23
      // of the cached command. For example, w1 0x0605 sets the latch, then 0x0105 gives m = 1 and
      // writes 0x00110000. A mode change without a latched 6 before it is ignored.
      uint32_t m = w1 >> 8 & 0xF;
      if (m == 6) {
        c.modeLatch[chan] = 1;
      } else if (c.modeLatch[chan]) {
        c.modeLatch[chan] = 0;
        lm = (lm & ~0x00FF0000u) | m << 16 | m << 20;
      }
      break;
    }
    case 8:
      lm &= ~(1u << 29);
      break;
    case 12:
      ULOG(ULOG_MIN, ULOG_CAT_APP, "VXT CHIP 0x%02X PORT 0x%02X GK_HIGH_END!", chip, chan);
      // Cleared before the call because standbyAfterGk tests this flag; in the other order the
      // line would not be set to standby.
      c.gkHigh[chan] = 0;
      standbyAfterGk(chip, chan);
      break;
    case 13:
      ULOG(ULOG_MIN, ULOG_CAT_APP, "VXT CHIP 0x%02X PORT 0x%02X GK_LOW_END!", chip, chan);
      c.gkLow[chan] = 0;
      standbyAfterGk(chip, chan);
      break;
    case 14:
      ULOG(ULOG_MIN, ULOG_CAT_APP, "VXT CHIP 0x%02X PORT 0x%02X OVERTEMP_END!", chip, chan);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

void vxtTimerStart() {
  // Without vornTimer no poll is started and nothing is logged, so this must be called once that
  // timer exists.
  if (vornTimer == nullptr) return;
  uint32_t id = skPTmSet(vornTimer, VORN_TICKS_10MS, 0, nullptr, nullptr, 0, vxt_10ms_timer, nullptr);
  if (id == 0)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTmSet() FAIL. vxt_10ms_timer Attach Fail.");
  else
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "vxt_10ms_timer Attach OK. tmID(%d)", int(id));
}

int32_t vxt_10ms_timer(SkPTmCbInfo* info) {
  if (!cmBlockTimerInfoOk(info)) return 0;
  // The card's bring-up serves its chips' events itself while it runs.
  if (!slotBringUpRuns(0)) vxtPollChips();
  return 1;
}

void vxtPollChips() {
  uint8_t irq = vaMemRead(VXT_IRQ_REG);
  // The lines are active low: a clear bit is a chip asking for service, and 0x07 means none of the
  // three does. With 0x05 in these bits, chip 1 is read.
  if ((irq & 0x07) == 0x07) return;
  for (int chip = 0; chip < VXT_CHIP_MAX; ++chip)
    if (!(irq & 1u << chip)) vxtEventMailboxRead(chip);
}

int vxtHostIntService(int chip, int* noInterrupt) {
  *noInterrupt = 0;
  uint16_t int1 = 0, int2 = 0;
  int r = vxtRegRead16(chip, VXT_HOST_INT1, &int1);
  if (r != 0) return r;
  if (int1 == 0) {
    *noInterrupt = 1;
    return 0;
  }
  if (int1 & 1) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "HOST_INT1 -> 0x%04X", int1);
    if ((r = vxtRegRead16(chip, VXT_HOST_INT2, &int2)) != 0) return r;
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "HOST_INT2 -> 0x%04X", int2);
    if ((int2 & 1) && (r = vxtRegWrite16(chip, VXT_HOST_ACK, HOST_ACK_VALUE)) != 0) return r;
    if (int2 & 2) {
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP 0x%02X Event Mailbox Out Overflow", chip);
      return VXT_ERR_EVT_MBX_OVERFLOW;
    }
    if ((r = vxtRegWrite16(chip, VXT_HOST_INT2, int2)) != 0) return r;
  }
  if (int1 & 8) {
    // Assigned, not ORed, so flags held before the reset, such as VXT_FLAG_CONFIGURED, are
    // dropped, and vxtSigEvent and vxtLineEvent ignore events until that one is set again.
    vxtChips[chip].flags = VXT_FLAG_RESET;
    cliPrint("VXT_DS_DEV_RESET RCVD");
  }
  return 0;
}

int vxtEventMailboxRead(int chip) {
  if (chip < 0 || chip >= VXT_CHIP_MAX) return VXT_ERR_XFER;
  VxtChip& c = vxtChips[chip];
  int noInt = 0;
  int r = vxtHostIntService(chip, &noInt);
  if (r != 0 || noInt) return r;
  uint16_t st = 0;
  if ((r = vxtRegRead16(chip, VXT_EVT_BOX_STAT, &st)) != 0) return r;
  // The high byte counts 16-bit words, so a status of 0x0600 means 12 bytes.
  size_t n = size_t(st >> 8) * 2;
  if (n == 0) return VXT_ERR_NO_EVENT;
  if (n > OUTBOX_MAX) {
    // Read out and dropped, so the events behind it are served.
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP %02d Event Out Box Overflow.", chip);
    // The rest of a message begun in evtBuf may be among the dropped bytes. Keeping its start
    // would join it to bytes of a different message.
    c.evtFill = 0;
    uint8_t scrap[PIECE];
    for (size_t off = 0; off < n; off += PIECE) vxtRegRead(chip, VXT_EVT_BOX, scrap, n - off < PIECE ? n - off : PIECE);
    return VXT_ERR_EVT_OVERFLOW;
  }
  if (c.evtFill + n > VXT_EVT_BUF_USED - 1) {
    // Only what fits is read; the rest waits in the outbox, so a message
    // begun in the buffer can still be completed.
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP %02d Event Data Buffer Overflow.", chip);
    // Rounded down to even because the mailbox is read in 16-bit words. If no room is left, the
    // buffer is emptied, since otherwise no later poll could add to it.
    n = (VXT_EVT_BUF_USED - 1 - c.evtFill) & ~size_t(1);
    if (n == 0) {
      c.evtFill = 0;
      return VXT_ERR_EVT_OVERFLOW;
    }
  }
  if ((r = vxtRegRead(chip, VXT_EVT_BOX, c.evtBuf + c.evtFill, n)) != 0) return r;
  c.evtFill += uint32_t(n);
  return vxtEventBufferServe(chip);
}

int vxtEventBufferServe(int chip) {
  VxtChip& c = vxtChips[chip];
  if (c.evtFill > VXT_EVT_BUF_USED) c.evtFill = 0;
  int r = 0;
  while (c.evtFill >= 4) {
    uint32_t size = vxtHdrLen(be32(c.evtBuf)) + 4;
    // Such a message could not be completed in the buffer, and with a wrong length the start of
    // the next one is unknown, so everything is dropped.
    if (size > VXT_EVT_BUF_USED - 1) {
      ULOG(ULOG_DEB2, ULOG_CAT_APP,
           "CHIP %02d Event Message Incorrect. Event Buffer Cleared. pMsg->cmd.LENGTH:0x%02X", chip, size - 4);
      c.evtFill = 0;
      break;
    }
    // An incomplete message waits for the next mailbox read. With a header length of 8 the size is
    // 12, so 10 buffered bytes stay where they are until at least two more arrive.
    if (c.evtFill < size) break;
    // Zeroed so that a handler reading msg[1] or msg[2] of a shorter message gets 0. The extra
    // element makes room for a last partial word.
    uint32_t msg[VXT_EVT_BUF_USED / 4 + 1] = {};
    for (uint32_t i = 0; i * 4 < size; ++i) {
      uint8_t w[4] = {};
      for (uint32_t b = 0; b < 4 && i * 4 + b < size; ++b) w[b] = c.evtBuf[i * 4 + b];
      msg[i] = be32(w);
    }
    vxtCheckFwReboot(chip, msg);
    r = vxtEventServe(chip, msg);
    // This error discards the messages still waiting too. After any other result the message is
    // removed and the loop goes on, so the return value is that of the last message served.
    if (r == VXT_ERR_XFER) {
      c.evtFill = 0;
      break;
    }
    memmove(c.evtBuf, c.evtBuf + size, c.evtFill - size);
    c.evtFill -= size;
  }
  return r;
}

void vxtCheckFwReboot(int chip, const uint32_t* msg) {
  uint32_t h = msg[0];
  if (vxtHdrCmd(h) == EVENT_CMD && vxtHdrMod(h) == MOD_SYS && vxtHdrEcmd(h) == 8 &&
      (vxtChips[chip].flags & VXT_FLAG_CONFIGURED))
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP 0x%02X Unexpected FW reboot accrued.", chip);
}

int vxtEventServe(int chip, const uint32_t* msg) {
  uint32_t h = msg[0];
  // Tested first because the handlers index the channel records with this number unchecked.
  // Returning 0 drops just this message, whereas VXT_ERR_XFER below makes vxtEventBufferServe
  // empty the buffer.
  if (vxtHdrChan(h) >= VXT_CHAN_MAX) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "VXT CHIP %d ERROR: Received event for incorrect channel", chip);
    return 0;  // dropped: there are 16 channel records
  }
  if (vxtHdrCmd(h) != EVENT_CMD) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "VXT CHIP %d: Incorrect message passed for serving [msg: 0x%08X]", chip, h);
    if (vxtHdrLen(h) > 3)
      for (uint32_t i = 1; i <= vxtHdrLen(h) / 4; ++i) ULOG(ULOG_DEB2, ULOG_CAT_APP, " %08X", msg[i]);
    return VXT_ERR_XFER;
  }
  switch (vxtHdrMod(h)) {
    case MOD_SIG:
      return vxtSigEvent(chip, msg);
    case MOD_SYS:
      return vxtSysEvent(chip, msg);
    case MOD_LINE:
      return vxtLineEvent(chip, msg);
    default:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "VXT CHIP %d: Unsupported module used for event [msg: 0x%08X]", chip, h);
      return VXT_ERR_XFER;
  }
}

int vxtSigEvent(int chip, const uint32_t* msg) {
  if (!(vxtChips[chip].flags & VXT_FLAG_CONFIGURED)) return 0;
  int chan = int(vxtHdrChan(msg[0]));
  switch (vxtHdrEcmd(msg[0])) {
    case 0:
      // Bit 4 marks a valid digit in the low four bits: 0x15 stores 5, 0x05 stores nothing.
      if (msg[1] & 0x10) digitPush(chip, chan, msg[1] & 0xF);
      break;
    case 3:
      break;
    default:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP 0x%02X Ch0x%02X Not defined SIG Event", chip, chan);
  }
  return 0;
}

// Unlike the signal and line handlers, this one does not wait for VXT_FLAG_CONFIGURED, so the
// firmware start event is recorded before the chip is configured.
int vxtSysEvent(int chip, const uint32_t* msg) {
  uint32_t chan = vxtHdrChan(msg[0]);
  switch (vxtHdrEcmd(msg[0])) {
    case 2:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X CMD Error! CMDERR:0x%08X, CMDHDR:0x%08X", chip, msg[1], msg[2]);
      return 0;
    case 8:
      vxtChips[chip].flags |= VXT_FLAG_FW_STARTED;
      return 0;
    case 10:
      cidsmEvent(chip, chan, msg[1]);
      return 0;
    case 11:
      return errorStatus(chip, chan, msg[1]);
    case 12:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X CIDSM_CMD_ERR event. CMDERR:0x%08X CMDHDR:0x%08X", chip, msg[1],
           msg[2]);
      return 0;
    default:
      return 0;
  }
}

int vxtLineEvent(int chip, const uint32_t* msg) {
  VxtChip& c = vxtChips[chip];
  if (!(c.flags & VXT_FLAG_CONFIGURED)) return 0;
  int chan = int(vxtHdrChan(msg[0]));
  uint32_t w1 = msg[1];
  switch (vxtHdrEcmd(msg[0])) {
    case 0:
      return lineStatusEvent(chip, chan, w1);
    case 1: {
      int r = 0;
      // A loop change during caller ID stops the transmission first. The new loop state is stored
      // even if the abort fails, and the abort's error is returned.
      if (c.cidBusy[chan]) r = cidAbort(chip, chan);
      c.port[chan].loop = uint8_t(w1 & 1);
      return r;
    }
    case 2: {
      // Codes 0 to 9 are digits, and 13 is stored as digit 1. Code 10 also clears cidBusy, without
      // the abort commands that a loop change sends. Codes 14 and 15 are ignored.
      uint32_t code = w1 & 0xF;
      if (code <= 9)
        digitPush(chip, chan, code);
      else if (code == 10) {
        c.cidBusy[chan] = 0;
        offHookAction(chip, chan);
      } else if (code == 11)
        c.port[chan].offHook = 0;
      else if (code == 12)
        c.port[chan].flash = 1;
      else if (code == 13)
        digitPush(chip, chan, 1);
      return 0;
    }
    default:
      return 0;
  }
}

int vxtPopDtmfDigit(uint8_t, uint8_t port, uint32_t* digit) {
  VxtChip* c;
  int chip, chan;
  if (!portOf(port, &c, &chip, &chan)) return 0;
  VxtPortRec& p = c->port[chan];
  // Equal indices mean an empty ring; digit is then left unwritten, so the caller must test the
  // result first.
  if (p.rd == p.wr) return 0;
  *digit = p.digits[p.rd];
  p.rd = uint8_t((p.rd + 1) % VXT_DIGIT_RING);
  return 1;
}

int vxtIsOffHook(uint8_t, uint8_t port) {
  VxtChip* c;
  int chip, chan;
  return portOf(port, &c, &chip, &chan) ? c->port[chan].offHook : 0;
}

int vxtTakeFlash(uint8_t, uint8_t port) {
  VxtChip* c;
  int chip, chan;
  if (!portOf(port, &c, &chip, &chan)) return 0;
  // Reading clears the flag, so several flashes between two calls count as one.
  int f = c->port[chan].flash;
  c->port[chan].flash = 0;
  return f;
}

int vxtIsLoopClosed(uint8_t, uint8_t port) {
  VxtChip* c;
  int chip, chan;
  return portOf(port, &c, &chip, &chan) && c->port[chan].loop == 1 ? 1 : 0;
}

int vxtGetPortStatus(uint8_t, uint8_t port) {
  VxtChip* c;
  int chip, chan;
  return portOf(port, &c, &chip, &chan) ? c->cidBusy[chan] : 0;
}

int vxtTakeEventFlag(uint8_t, uint8_t port) {
  VxtChip* c;
  int chip, chan;
  if (!portOf(port, &c, &chip, &chan) || !c->port[chan].overTemp) return 0;
  c->port[chan].overTemp = 0;
  return 1;
}

int vxtReadEvents(uint8_t, uint8_t cardType, char* text, size_t cap) {
  for (int chip = 0; chip < vxtChipCount(cardType); ++chip)
    for (int chan = 0; chan < vxtChanCount(cardType, chip); ++chan) {
      // Reports one error per call, lowest chip and channel first, and clears that one alone. A
      // caller that wants them all repeats the call until it returns 0, which leaves text
      // unwritten.
      if (!vxtChips[chip].port[chan].ssiError) continue;
      vxtChips[chip].port[chan].ssiError = 0;
      snprintf(text, cap, "Chip %d Ch %d SSI comm error detected", chip, chan);
      return 1;
    }
  return 0;
}
