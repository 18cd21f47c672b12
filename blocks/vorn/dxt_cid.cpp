/*
 * Sends a caller-ID message over a chip channel. dxtCidSend builds the message in the channel's
 * buffer, loads the sender's coefficients and dispatches the start event, which switches the
 * sender on. From then on the chip sets the pace: a request event takes the next chunk out of the
 * buffer, and the buffer-empty event after the last chunk ends the transfer. State, position and
 * busy flag live in dxtChips, next to the stored command words that are edited and sent again.
 */
#include "dxt_cid.h"

#include <cmath>
#include <cstring>

#include "dxt.h"

namespace {

constexpr uint16_t CIS_ON = 0x8000, CIS_DONE_MARK = 0x2000, CIS_FLAG = 0x0800, CIS_MODE_BITS = 0x00C0,
                   CIS_MODE_ON = 0x0080;
constexpr size_t CHUNK_MAX = 14;
constexpr int LEVEL_MAX_DB = 96;

// A one-byte number or name is taken as a code for its absence, not as text: 0xF1 gives 'O', 0xF0
// gives 'P', any other byte 'C'.
uint8_t absenceReason(uint8_t c) { return c == 0xF1 ? 'O' : c == 0xF0 ? 'P' : 'C'; }

// Bytes a parameter of k input bytes takes in the message.
size_t paramSize(size_t k) { return k == 0 ? 0 : k == 1 ? 3 : 2 + k; }

size_t putParam(uint8_t* out, size_t at, uint8_t typeMany, uint8_t typeOne, size_t k, const uint8_t* bytes) {
  if (k == 0) return at;
  if (k == 1) {
    out[at] = typeOne;
    out[at + 1] = 1;
    out[at + 2] = absenceReason(bytes[0]);
    return at + 3;
  }
  out[at] = typeMany;
  out[at + 1] = uint8_t(k);
  memcpy(out + at + 2, bytes, k);
  return at + 2 + k;
}

// Cuts a part to fit room bytes: a parameter shorter than 2 input bytes
// would change its meaning, so it is then left out.
size_t cutTo(size_t k, size_t room) {
  if (paramSize(k) <= room) return k;
  // Type and length take 2 bytes, so 4 is the least room that leaves 2 input bytes: k = 20 with
  // room 10 becomes 8, which fills the 10 exactly.
  if (room >= 4) return room - 2;
  return 0;
}

DxtChan* chanAt(uint8_t slot, int chip, int chan) {
  return dxtChanOk(slot, chip, chan) ? &dxtChips[chip].ch[chan] : nullptr;
}

// A stop (off-hook, loop closed, buffer empty too early): completion mark
// cleared, sender off, idle.  The active flag stays, so the port reports
// caller-ID busy until the next send or dxtCidSmStop.
int stopSender(uint8_t slot, int chip, int chan) {
  DxtChan& k = dxtChips[chip].ch[chan];
  k.cisCtrl.w[2] &= uint16_t(~CIS_DONE_MARK);
  int r = dxtCidSenderCtrl(slot, chip, chan, 0);
  k.cidState = DXT_CID_IDLE;
  return r;
}

// The whole message sent and the chip's buffer empty: completion mark,
// sender off, idle, no longer busy.
int finishSender(uint8_t slot, int chip, int chan) {
  DxtChan& k = dxtChips[chip].ch[chan];
  k.cisCtrl.w[2] |= CIS_DONE_MARK;
  int r = dxtCidSenderCtrl(slot, chip, chan, 0);
  k.cidState = DXT_CID_IDLE;
  k.cidActive = 0;
  return r;
}

// The data length is rounded up to even, and w[2] is 1 when the last byte is padding. A 31-byte
// message goes as 14, 14 and 3 bytes; the third command has w[2] = 1 and a length of 3 + 1 + 2 =
// 6.
int nextChunk(uint8_t slot, int chip, int chan) {
  DxtChan& k = dxtChips[chip].ch[chan];
  size_t count = k.cidLen > k.cidPos ? size_t(k.cidLen - k.cidPos) : 0;
  if (count > CHUNK_MAX) count = CHUNK_MAX;
  DxtCmd& d = k.cisData;
  d.w[2] = uint16_t(count & 1);
  memset(&d.w[3], 0, sizeof d.w - 3 * sizeof d.w[0]);
  dxtCopySwap16(&d.w[3], k.cidMsg + k.cidPos, count);
  int r = dxtCmdWrite(slot, chip, &d, count + (count & 1) + 2);
  if (r != 0) return r;
  // The position moves only after a successful write, so a failed chunk is offered again at the
  // next request. DONE means handed over to the chip, not yet sent.
  k.cidPos = uint8_t(k.cidPos + count);
  if (k.cidPos >= k.cidLen) k.cidState = DXT_CID_DONE;
  return 0;
}

// START is accepted in this state only. If the sender cannot be switched on, the channel returns
// to idle with an empty message.
int stateIdle(uint8_t slot, int chip, int chan, int event) {
  DxtChan& k = dxtChips[chip].ch[chan];
  if (event == DXT_CID_EV_OFFHOOK) return 0;
  if (event != DXT_CID_EV_START) return DXT_ERR_STATE;
  k.cidPos = 0;
  k.cidState = DXT_CID_SENDING;
  k.cisCtrl.w[2] &= uint16_t(~CIS_DONE_MARK);
  int r = dxtCidSenderCtrl(slot, chip, chan, 1);
  if (r != 0) {
    k.cidState = DXT_CID_IDLE;
    k.cidLen = 0;
  }
  return r;
}

// Buffer-empty here means the chip ran dry while message bytes were still waiting, so the transfer
// is given up.
int stateSending(uint8_t slot, int chip, int chan, int event) {
  DxtChan& k = dxtChips[chip].ch[chan];
  switch (event) {
    case DXT_CID_EV_REQ:
      return k.loopClosed ? stopSender(slot, chip, chan) : nextChunk(slot, chip, chan);
    case DXT_CID_EV_BUF:
    case DXT_CID_EV_OFFHOOK:
      return stopSender(slot, chip, chan);
    default:
      return DXT_ERR_STATE;
  }
}

int stateDone(uint8_t slot, int chip, int chan, int event) {
  switch (event) {
    case DXT_CID_EV_REQ:
      return 0;
    case DXT_CID_EV_BUF:
      return finishSender(slot, chip, chan);
    case DXT_CID_EV_OFFHOOK: {
      // Off-hook before the chip's buffer ran empty: the active flag stays.
      int r = dxtCidSenderCtrl(slot, chip, chan, 0);
      dxtChips[chip].ch[chan].cidState = DXT_CID_IDLE;
      return r;
    }
    default:
      return DXT_ERR_STATE;
  }
}

}  // namespace

// 32767 * 10^(-n/20), from a table filled on the first call: n = 0 gives 32767, 20 gives 3277 and
// 96 gives 1. Bit 15 stays clear, which dxtCidCoefSet relies on when it merges the word.
uint16_t dxtCidLevelWord(int n) {
  if (n < 0) n = 0;
  if (n > LEVEL_MAX_DB) n = LEVEL_MAX_DB;
  static const auto words = [] {
    struct Table {
      uint16_t w[LEVEL_MAX_DB + 1];
    } t{};
    for (int i = 0; i <= LEVEL_MAX_DB; ++i) t.w[i] = uint16_t(std::lround(32767.0 * std::pow(10.0, -i / 20.0)));
    return t;
  }();
  return words.w[n];
}

size_t dxtCidBuild(uint8_t* out, uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num,
                   uint8_t nameLen, const uint8_t* name) {
  size_t d = date != nullptr ? dateLen : 0, k = num != nullptr ? numLen : 0, m = name != nullptr ? nameLen : 0;
  size_t fixed = 2 + 2 + 1;  // type, length, date header; checksum
  size_t want = fixed + d + paramSize(k) + paramSize(m);
  if (want > DXT_CID_MSG_MAX) {
    // The date takes room first, then the number, then the name. With 8, 100 and 200 bytes the
    // want is 317: room 250 - 8 - 102 leaves 140, the name is cut to 138 and the total is 255.
    size_t room = DXT_CID_MSG_MAX - fixed;
    if (d > room) d = room;
    room -= d;
    k = cutTo(k, room);
    room -= paramSize(k);
    m = cutTo(m, room);
    DXT_LOG(ULOG_MIN, "[DXT] caller ID of %d bytes cut to %d", int(want),
            int(fixed + d + paramSize(k) + paramSize(m)));
  }
  size_t at = 0;
  out[at++] = 0x80;
  out[at++] = 0;  // set below
  out[at++] = 0x01;
  out[at++] = uint8_t(d);
  if (d > 0) memcpy(out + at, date, d);
  at += d;
  at = putParam(out, at, 0x02, 0x04, k, num);
  at = putParam(out, at, 0x07, 0x08, m, name);
  out[1] = uint8_t(at - 2);
  uint8_t sum = 0;
  for (size_t i = 0; i < at; ++i) sum = uint8_t(sum + out[i]);
  // Makes all bytes of the message add up to 0 modulo 256: a sum of 0xF5 gives 0x0B.
  out[at++] = uint8_t(-sum);
  return at;
}

int dxtCidSend(uint8_t slot, uint8_t port, uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num,
               uint8_t nameLen, const uint8_t* name) {
  int chip = 0, chan = 0;
  if (!dxtPortMap(slot, port, &chip, &chan)) return DXT_ERR_ARG;
  DxtChan& k = dxtChips[chip].ch[chan];
  // Chunks are read straight from cidMsg, so a running transfer is stopped before the buffer is
  // rebuilt.
  if (k.cidActive) dxtCidSmStop(slot, port);
  k.cidLen = uint8_t(dxtCidBuild(k.cidMsg, dateLen, date, numLen, num, nameLen, name));
  int r = dxtCidCoefSet(slot, chip, chan, 0, -15, 300, 150);
  if (r != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d CID SEND - CID COEF Setting Error. err:0x%02X", slot, chip, chan, r);
    return r;
  }
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d CID TX - CID Coff Setting Complete.", slot, chip, chan);
  k.cidState = DXT_CID_IDLE;
  if ((r = dxtCidDispatch(slot, chip, chan, DXT_CID_EV_START)) != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d CID SEND - Trigger Fail. err:0x%02X", slot, chip, chan, r);
    return r;
  }
  // Set only after the start succeeded; lineEvent passes an off-hook to the state machine only
  // while this flag is set.
  k.cidActive = 1;
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d CID TX - Send Trigger Success.", slot, chip, chan);
  return 0;
}

int dxtCidSmStop(uint8_t slot, uint8_t port) {
  int chip = 0, chan = 0;
  if (!dxtPortMap(slot, port, &chip, &chan)) return DXT_ERR_ARG;
  DxtChan& k = dxtChips[chip].ch[chan];
  k.cidState = DXT_CID_IDLE;
  k.cidActive = 0;
  return dxtCidSenderCtrl(slot, chip, chan, 0);
}

// Changes the stored word only. It reaches the chip with the next dxtCidSenderCtrl, which clears
// the flag when it switches the sender from off to on.
void dxtCidFlagSet(uint8_t slot, uint8_t port) {
  int chip = 0, chan = 0;
  if (dxtPortMap(slot, port, &chip, &chan)) dxtChips[chip].ch[chan].cisCtrl.w[2] |= CIS_FLAG;
}

void dxtCidFlagClear(uint8_t slot, uint8_t port) {
  int chip = 0, chan = 0;
  if (dxtPortMap(slot, port, &chip, &chan)) dxtChips[chip].ch[chan].cisCtrl.w[2] &= uint16_t(~CIS_FLAG);
}

int dxtGetPortStatus(uint8_t slot, uint8_t port) {
  int chip = 0, chan = 0;
  if (!dxtPortMap(slot, port, &chip, &chan)) return 0;
  return dxtChips[chip].ch[chan].cidActive ? 1 : 0;
}

int dxtCidDispatch(uint8_t slot, int chip, int chan, int event) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  switch (k->cidState) {
    case DXT_CID_IDLE:
      return stateIdle(slot, chip, chan, event);
    case DXT_CID_SENDING:
      return stateSending(slot, chip, chan, event);
    case DXT_CID_DONE:
      return stateDone(slot, chip, chan, event);
    default:
      return DXT_ERR_STATE;
  }
}

// The bits change only on a real switch, so a repeated on keeps mode and flag, but the word is
// sent every time.
int dxtCidSenderCtrl(uint8_t slot, int chip, int chan, int on) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  uint16_t& w1 = k->cisCtrl.w[2];
  if (on && !(w1 & CIS_ON)) w1 = uint16_t(((w1 | CIS_ON) & ~(CIS_MODE_BITS | CIS_FLAG)) | CIS_MODE_ON);
  if (!on && (w1 & CIS_ON)) w1 = uint16_t(w1 & ~(CIS_ON | CIS_MODE_BITS));
  return dxtInboxWriteNow(slot, chip, &k->cisCtrl, 2);
}

// Leaves the sender off: it is switched off before the coefficients change, and the start event
// turns it on. Bit 15 of each word is kept. Mode 0 sets seizure and mark, mode 1 zeroes seizure,
// any other mode leaves both. A level of -15 gives the word 5827.
int dxtCidCoefSet(uint8_t slot, int chip, int chan, int mode, int levelDb, uint16_t seizure, uint16_t mark) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  int r = dxtCidSenderCtrl(slot, chip, chan, 0);
  if (r == 0) {
    int level = levelDb < -LEVEL_MAX_DB ? -LEVEL_MAX_DB : levelDb > 0 ? 0 : levelDb;
    uint16_t* w = &k->cisCoef.w[2];
    w[0] = uint16_t((w[0] & 0x8000) | dxtCidLevelWord(-level));
    if (mode == 0) {
      w[1] = uint16_t((w[1] & 0x8000) | (seizure & 0x7FFF));
      w[2] = uint16_t((w[2] & 0x8000) | (mark & 0x7FFF));
    } else if (mode == 1) {
      w[1] = uint16_t(w[1] & 0x8000);
      w[2] = uint16_t((w[2] & 0x8000) | (mark & 0x7FFF));
    }
    r = dxtCmdWrite(slot, chip, &k->cisCoef, 6);
  }
  if (r != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d CID COEF Setting Fail.", slot, chip, chan);
    return DXT_ERR_CID_COEF;
  }
  return 0;
}
