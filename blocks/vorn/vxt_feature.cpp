/*
 * Turns port requests into commands for the VXT chips. Functions that take a port first map it to
 * a chip and channel and return quietly when there is no mapping, while those that take a chip and
 * channel check the range and return an error code. Both then edit the channel's entry in
 * vxtChips, whose headers vxtBuildCommandSets must have filled before. Two flags beside the
 * commands carry state between calls: mwSetup says the line coefficients were fetched for message
 * waiting, and cidBusy says a caller-ID message was started and not yet stopped.
 */
#include "vxt_feature.h"

#include <cstring>

#include "cli.h"
#include "ulog/ULog.h"
#include "vxt.h"
#include "vxt_bbd.h"

namespace {

constexpr uint32_t BIT31 = 1u << 31, BIT30 = 1u << 30, BIT29 = 1u << 29, BIT28 = 1u << 28, BIT27 = 1u << 27;
constexpr uint32_t MODE_MASK = 0x000F0000u;

// The line mode is a 4-bit number in bits 16 to 19 of the first payload word.
uint32_t modeOf(const VxtCmd& lm) { return lm.w[1] >> 16 & 0xF; }
void setMode(VxtCmd& lm, uint32_t m) { lm.w[1] = (lm.w[1] & ~MODE_MASK) | m << 16; }

int send(int chip, VxtCmd& cmd) { return vxtCmdExec(chip, &cmd, vxtHdrLen(cmd.w[0]), nullptr, 0); }

bool portCmds(uint8_t port, int* chip, int* chan) { return vxtPortMap(port, chip, chan) != 0; }

void lineModeOp(uint8_t slot, uint8_t port, int request, const char* word) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  if (vxtLineModeSet(chip, chan, request) == 0) return;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "S:%d P:%d Line Mode(%s) Setting Error.", slot, port, word);
  cliPrint("S:%d P:%d Line Mode(%s) Setting Error.", slot, port, word);
}

// Copies the bytes into the message, cutting them to what is left.
size_t cidParam(uint8_t* out, size_t at, uint8_t type, uint8_t len, const uint8_t* bytes) {
  out[at++] = type;
  out[at++] = len;
  if (len > 0) memcpy(out + at, bytes, len);
  return at + len;
}

// A one-byte number or name is a marker, not text: 0xF0 becomes 'P', 0xF1 'O' and any other value
// 'C'.
uint8_t reasonCode(uint8_t b) { return b == 0xF0 ? 'P' : b == 0xF1 ? 'O' : 'C'; }

// Bytes a number or name takes in the message: none when empty, otherwise type, length and data,
// so a reason code takes 3.
size_t cidPartSize(uint8_t len) { return len == 0 ? 0 : len == 1 ? 3 : size_t(2) + len; }

// Shortens a field by one step: a field of 2 bytes would become a reason
// code, so it goes away at once.
void cutField(uint8_t* len) { *len = *len <= 2 ? 0 : uint8_t(*len - 1); }

// The int16_t result is wide enough because the callers pass bounds of 3 and 1000.
int16_t clampMs(uint32_t v, uint32_t lo, uint32_t hi) { return int16_t(v < lo ? lo : v > hi ? hi : v); }

}  // namespace

// Mode 0 is disabled, 1 ring burst, 2 standby and 3 active or PRS. A disabled channel has to pass
// through standby: from 0 an active request returns VXT_ERR_MODE, while standby sets 2 and a
// following active request sets 3. Disabling is accepted from any mode.
int vxtLineModeSet(int chip, int chan, int request) {
  if (chip < 0 || chip >= VXT_CHIP_MAX || chan < 0 || chan >= VXT_CHAN_MAX) return VXT_ERR_MODE;
  VxtChip& c = vxtChips[chip];
  // With either gk flag set the request is dropped but counts as success, so lineModeOp prints no
  // error.
  if (c.gkLow[chan] || c.gkHigh[chan]) return 0;
  VxtChanCmds& k = c.ch[chan];
  k.lineMode.w[0] &= ~VXT_RW;
  k.lineMode.w[1] &= ~BIT29;
  uint32_t m = modeOf(k.lineMode);
  bool live = m >= 1 && m <= 3;
  switch (request) {
    case VXT_LM_ACTIVE:
    case VXT_LM_PRS:
      if (!live) return VXT_ERR_MODE;
      setMode(k.lineMode, 3);
      // Active and PRS share mode 3 and differ only in bit 31.
      if (request == VXT_LM_PRS)
        k.lineMode.w[1] |= BIT31;
      else
        k.lineMode.w[1] &= ~BIT31;
      break;
    case VXT_LM_STANDBY:
      if (m > 3) return VXT_ERR_MODE;
      setMode(k.lineMode, 2);
      k.lineMode.w[1] &= ~BIT31;
      break;
    case VXT_LM_RING_BURST:
      if (!live) return VXT_ERR_MODE;
      setMode(k.lineMode, 1);
      break;
    case VXT_LM_DISABLED:
      setMode(k.lineMode, 0);
      k.lineMode.w[1] &= ~BIT31;
      // Returns here so that disabling does not switch on the hook discriminator below.
      return send(chip, k.lineMode);
    default:
      return VXT_ERR_MODE;
  }
  // The hook discriminator is enabled before the new mode goes out; if that fails, the mode is not
  // sent.
  if (!(k.hookDisc.w[1] & BIT31)) {
    k.hookDisc.w[1] |= BIT31;
    int r = send(chip, k.hookDisc);
    if (r != 0) return r;
  }
  return send(chip, k.lineMode);
}

void vxtLineModeDisabled(uint8_t slot, uint8_t port) { lineModeOp(slot, port, VXT_LM_DISABLED, "Disabled"); }
void vxtLineModeStandby(uint8_t slot, uint8_t port) { lineModeOp(slot, port, VXT_LM_STANDBY, "Standby"); }
void vxtLineModeActive(uint8_t slot, uint8_t port) { lineModeOp(slot, port, VXT_LM_ACTIVE, "Active"); }
void vxtLineModePrs(uint8_t slot, uint8_t port) { lineModeOp(slot, port, VXT_LM_PRS, "PRS"); }
void vxtLineModeRingBurst(uint8_t slot, uint8_t port) { lineModeOp(slot, port, VXT_LM_RING_BURST, "Ring Burst"); }

// Works only from standby. Coefficients, cadence and line mode go out in that order and the first
// failure ends the sequence, so mode 1 is not entered with the old settings.
void vxtMwStart(uint8_t, uint8_t port, uint32_t onMs, uint32_t offMs) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  VxtChip& c = vxtChips[chip];
  VxtChanCmds& k = c.ch[chan];
  if (modeOf(k.lineMode) != 2) return;
  if (!c.mwSetup[chan]) {
    // The first start fetches the channel's coefficients into the cache. mwSetup is set only after
    // both calls succeed, so a failed fetch is repeated at the next start.
    if (vxtCmdExec(chip, &k.lineCoefB, 0, &k.lineCoefB, vxtHdrLen(k.lineCoefB.w[0])) != 0) return;
    if (vxtCmdExec(chip, &k.lineCoefA, 0, &k.lineCoefA, vxtHdrLen(k.lineCoefA.w[0])) != 0) return;
    c.mwSetup[chan] = 1;
  }
  // The changes are made on copies, because vxtMwStop sends the cached originals to put the line
  // back.
  VxtCmd b = k.lineCoefB;
  b.w[0] &= ~VXT_RW;
  b.w[1] &= ~(1u << 7);
  if (send(chip, b) != 0) return;
  VxtCmd a = k.lineCoefA;
  a.w[0] &= ~VXT_RW;
  a.w[1] &= ~(BIT31 | BIT30 | BIT27 | 1u << 25 | 1u << 24);
  a.w[1] |= 1u << 26;
  if (send(chip, a) != 0) return;
  k.ringCadence.w[0] &= ~VXT_RW;
  // Times become 25 ms units, rounded down, in 8 bits each: 500 ms on and 1500 ms off give 20 and
  // 60, stored as 0x143C. The longest time that fits is 255 units; 6400 ms wraps to 0.
  uint32_t on = onMs / vxtRingUnitMs & 0xFF, off = offMs / vxtRingUnitMs & 0xFF;
  k.ringCadence.w[2] = (k.ringCadence.w[2] & ~0xFFFFu) | on << 8 | off;
  if (send(chip, k.ringCadence) != 0) return;
  setMode(k.lineMode, 1);
  // Bit 27 marks message waiting in the cache; vxtMwStop does nothing without it.
  k.lineMode.w[1] |= BIT27;
  k.lineMode.w[0] &= ~VXT_RW;
  send(chip, k.lineMode);
}

void vxtMwStop(uint8_t, uint8_t port) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  VxtChip& c = vxtChips[chip];
  VxtChanCmds& k = c.ch[chan];
  if (!(k.lineMode.w[1] & BIT27)) return;
  // A line that went active in the meantime stays in mode 3; any other mode goes back to standby.
  if (modeOf(k.lineMode) != 3) setMode(k.lineMode, 2);
  k.lineMode.w[1] &= ~BIT27;
  k.lineMode.w[0] &= ~VXT_RW;
  if (send(chip, k.lineMode) != 0) return;
  if (!c.mwSetup[chan]) return;
  // The original coefficients follow only after the mode command succeeded, so they do not change
  // under a running pattern.
  k.lineCoefB.w[0] &= ~VXT_RW;
  if (send(chip, k.lineCoefB) != 0) return;
  k.lineCoefA.w[0] &= ~VXT_RW;
  send(chip, k.lineCoefA);
}

size_t vxtCidBuild(uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num, uint8_t nameLen,
                   const uint8_t* name, uint8_t* out) {
  uint8_t d = dateLen, n = numLen, m = nameLen;
  // Type and length of the message, type and length of the date, the three fields, and the
  // checksum.
  auto total = [&] { return size_t(2) + 2 + d + cidPartSize(n) + cidPartSize(m) + 1; };
  if (total() > VXT_CID_MAX) {
    size_t asked = total();
    // With a date of 8, a number of 10 and a name of 50 bytes the message needs 77, so the name
    // shrinks to 37 and the total is exactly 64. The loop must end, since a message with all
    // fields empty takes only 5 bytes.
    while (total() > VXT_CID_MAX) {
      if (m > 0)
        cutField(&m);
      else if (n > 0)
        cutField(&n);
      else
        --d;
    }
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[VXT] caller ID of %d bytes cut to %d (date %d, number %d, name %d)", int(asked),
         int(total()), d, n, m);
  }
  size_t at = 2;
  // The date parameter is written even when empty, which is why total() counts its two leading
  // bytes without cidPartSize.
  at = cidParam(out, at, 0x01, d, date);
  // A single byte goes out as a reason for absence under type 0x04 instead of 0x02: the number
  // byte 0xF0 becomes 04 01 50.
  if (n == 1) {
    uint8_t r = reasonCode(num[0]);
    at = cidParam(out, at, 0x04, 1, &r);
  } else if (n >= 2) {
    at = cidParam(out, at, 0x02, n, num);
  }
  if (m == 1) {
    uint8_t r = reasonCode(name[0]);
    at = cidParam(out, at, 0x08, 1, &r);
  } else if (m >= 2) {
    at = cidParam(out, at, 0x07, m, name);
  }
  out[0] = 0x80;
  // Counts the parameters only, without the two leading bytes and the checksum.
  out[1] = uint8_t(at - 2);
  uint8_t sum = 0;
  for (size_t i = 0; i < at; ++i) sum = uint8_t(sum + out[i]);
  // The two's complement makes all bytes add up to 0 modulo 256: a sum of 0xF3 gives the checksum
  // 0x0D.
  out[at++] = uint8_t(-sum);
  return at;
}

void vxtCidSend(uint8_t slot, uint8_t port, uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num,
                uint8_t nameLen, const uint8_t* name) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  uint8_t msg[VXT_CID_MAX];
  size_t len = vxtCidBuild(dateLen, date, numLen, num, nameLen, name, msg);
  VxtChip& c = vxtChips[chip];
  if (c.port[chan].offHook) return;
  // A message still marked as running is stopped first, so its control bit drops before the buffer
  // is rewritten.
  if (c.cidBusy[chan]) vxtCidSmStop(slot, port);
  c.cidBusy[chan] = 1;
  VxtChanCmds& k = c.ch[chan];
  k.cidsmBuf.w[0] &= ~VXT_RW;
  // The bytes are OR-ed in below, so leftovers of the previous message must be cleared.
  memset(&k.cidsmBuf.w[1], 0, VXT_PAYLOAD_MAX);
  // The first byte lands in the top bits of a word: 80 04 01 02 becomes 0x80040102.
  for (size_t i = 0; i < len; ++i) k.cidsmBuf.w[1 + i / 4] |= uint32_t(msg[i]) << (24 - 8 * (i % 4));
  // The cached header is built with length 0, so send() would pass no data; the real length is
  // given here.
  if (vxtCmdExec(chip, &k.cidsmBuf, len, nullptr, 0) != 0)
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X CIDSM BUF Set Error.", chip, chan);
  k.cidsmCtrl.w[1] = (k.cidsmCtrl.w[1] | BIT31) & ~BIT30;
  if (send(chip, k.cidsmCtrl) != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X CIDSM CTRL Error.", chip, chan);
}

// Sends nothing unless cidBusy is set, so repeated calls are harmless.
void vxtCidSmStop(uint8_t, uint8_t port) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  VxtChip& c = vxtChips[chip];
  if (!c.cidBusy[chan]) return;
  c.cidBusy[chan] = 0;
  c.ch[chan].cidsmCtrl.w[1] &= ~BIT31;
  if (send(chip, c.ch[chan].cidsmCtrl) != 0)
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "SHIP:0x%02X Ch:0x%02X CIDSM CTRL Error.", chip, chan);
}

static void cidSendBit(uint8_t port, bool on) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  VxtCmd& k = vxtChips[chip].ch[chan].cidsCtrl;
  k.w[1] = on ? k.w[1] | BIT27 : k.w[1] & ~BIT27;
  if (send(chip, k) != 0) ULOG(ULOG_MIN, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X CIDS CTRL Set Error.", chip, chan);
}
void vxtCidSendOff(uint8_t, uint8_t port) { cidSendBit(port, false); }
void vxtCidSendOn(uint8_t, uint8_t port) { cidSendBit(port, true); }

void vxtDtmfGenData(uint8_t, uint8_t port, uint32_t freq1, uint32_t freq2) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  VxtChanCmds& k = vxtChips[chip].ch[chan];
  // Scales a frequency so that 4000 Hz would be 32768, rounded down: 697 and 1209 Hz give 5709 and
  // 9904, packed as 0x164D26B0. From 131072 Hz the 32-bit product overflows.
  uint32_t a = freq1 * 32768u / 4000u & 0xFFFF, b = freq2 * 32768u / 4000u & 0xFFFF;
  // An unchanged tone pair is not sent again; the start bit below is sent every time.
  if (a != k.dtmfAtgData.w[1] >> 16 || b != (k.dtmfAtgData.w[1] & 0xFFFF)) {
    k.dtmfAtgData.w[1] = a << 16 | b;
    if (send(chip, k.dtmfAtgData) != 0)
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X fw_sig_dtmfatg_data Set Error.", chip, chan);
  }
  k.dtmfGen.w[1] |= BIT31;
  if (send(chip, k.dtmfGen) != 0)
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X fw_sig_dtmfgen Set Error.", chip, chan);
}

void vxtDtmfGenCtrl(uint8_t, uint8_t port) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  VxtCmd& k = vxtChips[chip].ch[chan].dtmfGen;
  k.w[1] &= ~BIT31;
  if (send(chip, k) != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X fw_sig_dtmfgen Set Error.", chip, chan);
}

// Sends only on a change of state: asking for the state the cache already holds, or passing
// anything but 0 and 1, returns 0 at once.
int vxtDtmfRecvCtrl(int chip, int chan, int on) {
  if (chip < 0 || chip >= VXT_CHIP_MAX || chan < 0 || chan >= VXT_CHAN_MAX) return VXT_ERR_DTMF_CNTL;
  VxtChanCmds& k = vxtChips[chip].ch[chan];
  k.dtmfCntl.w[0] &= ~VXT_RW;
  bool enabled = (k.dtmfCntl.w[1] & BIT31) != 0;
  if (on == 1 && !enabled) {
    k.dtmfrCoeff.w[0] &= ~VXT_RW;
    // The coefficients go out before the receiver is enabled. If they fail, bit 31 is still clear,
    // so the next call tries again.
    if (send(chip, k.dtmfrCoeff) != 0) {
      cliPrint(" CHIP0x%02X Ch0x%02X DTMFR COEFF SET ERR.", chip, chan);
      ULOG(ULOG_MIN, ULOG_CAT_APP, "CHIP0x%02X Ch0x%02X DTMFR COEFF SET ERR.", chip, chan);
      return VXT_ERR_DTMF_COEF;
    }
    k.dtmfCntl.w[1] |= BIT31;
  } else if (on == 0 && enabled) {
    k.dtmfCntl.w[1] &= ~BIT31;
  } else {
    return 0;
  }
  if (send(chip, k.dtmfCntl) != 0) {
    cliPrint("CHIP 0x%02X Ch0x%02X DTMF CNTL ERR.", chip, chan);
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CHIP 0x%02X Ch0x%02X DTMF CNTL ERR.", chip, chan);
    return VXT_ERR_DTMF_CNTL;
  }
  return 0;
}

static void pcmActive(uint8_t port, bool on) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  VxtCmd& k = vxtChips[chip].ch[chan].pcmChan;
  k.w[3] = on ? k.w[3] | BIT28 : k.w[3] & ~BIT28;
  // The cached bit is changed even for an absent channel; only the send is skipped.
  if (!vxtChanPresent(chip, chan)) return;
  if (send(chip, k) != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP 0x%02X ch 0x%02X PCM CHAN Set Error.", chip, chan);
}
void vxtPcmChanOn(uint8_t, uint8_t port) { pcmActive(port, true); }
void vxtPcmChanOff(uint8_t, uint8_t port) { pcmActive(port, false); }

void vxtSetHookDiscriminator(uint8_t, uint8_t port, uint32_t onMs, uint32_t offMs, uint32_t flashMin,
                             uint32_t flashMax) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan) || !vxtChanPresent(chip, chan)) return;
  VxtCmd& k = vxtChips[chip].ch[chan].hookDisc;
  // The discriminator is switched off while its times change and enabled again with the new
  // values.
  k.w[1] &= ~BIT31;
  if (send(chip, k) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X Hook Discriminator Set Error.", chip, chan);
  uint32_t fmin = flashMin, fmax = flashMax;
  // The flash limits must lie above the thresholds in the upper halves of the same words. With the
  // 30 and 80 set by vxtLineChanInit, a request of 20 and 50 becomes 31 and 81; 500 and 300
  // becomes 299 and 300.
  if (fmin <= k.w[2] >> 16) fmin = (k.w[2] >> 16) + 1;
  fmin = uint32_t(clampMs(fmin, 3, 1000));
  if (fmax <= k.w[3] >> 16) fmax = (k.w[3] >> 16) + 1;
  if (fmin >= fmax) fmin = fmax - 1;
  fmax = uint32_t(clampMs(fmax, 3, 1000));
  fmin = uint32_t(clampMs(fmin, 3, 1000));
  uint32_t on = onMs > 10000 ? 10000 : onMs, off = offMs > 10000 ? 10000 : offMs;
  k.w[2] = (k.w[2] & 0xFFFF0000u) | fmin;
  k.w[3] = (k.w[3] & 0xFFFF0000u) | fmax;
  k.w[5] = off << 16 | on;
  k.w[1] |= BIT31;
  if (send(chip, k) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X Hook Discriminator Set Error.", chip, chan);
}

// Computes 2 to the power e in fixed point, where 0x8000 stands for 1.0. For x = -30 and div = 10
// without offsetB, e is -9922039; one step up leaves 6855177 with s = 0x4000, and the result is
// 21748, about 0.664.
int64_t vxtDbToGainWord(int32_t x, uint16_t div, bool offsetB) {
  // Product of two numbers with 15 fraction bits, rounded to nearest.
  auto q = [](int64_t a, int64_t b) { return (a * b + 0x4000) >> 15; };
  // 2786640 is about log2(10) / 20 with 24 fraction bits, so e counts powers of two rather than
  // dB.
  int64_t e = int64_t(x) * 2786640;
  if (div > 1) e /= div;
  e -= offsetB ? 11680641 : 1562119;
  int64_t s = 0x8000;
  // Whole powers of two move into s until e lies between -0.5 and 0.5, where the short series
  // below is accurate.
  while (e > 0x7FFFFF) {
    e -= 0x1000000;
    s *= 2;
  }
  while (e < -0x800000) {
    e += 0x1000000;
    s >>= 1;
  }
  // 22713 is ln 2 with 15 fraction bits. g, h, l and k are the first four terms of the exponential
  // series after 1; 10923 stands for one third.
  int64_t g = q(e >> 9, 22713);
  int64_t h = q(g, g >> 1);
  int64_t l = q(h, q(g, 10923));
  int64_t k = q(l, g >> 2);
  return q(s, 0x8000 + g + h + l + k);
}

// rx and tx are in 1/div dB; div 0 counts as 1, and from 2 up only multiples of ten are accepted.
int vxtGainApply(int chip, int chan, int16_t rx, int16_t tx, uint16_t div) {
  if (chip < 0 || chip >= VXT_CHIP_MAX || chan < 0 || chan >= VXT_CHAN_MAX) return VXT_ERR_GAIN_RANGE;
  if (div >= 2 && div % 10 != 0) return VXT_ERR_GAIN_DIV;
  int32_t d = div == 0 ? 1 : div;
  // The division truncates, so with div 10 a tx of -49 counts as -4 and passes. The check of the
  // finished words then refuses it, because each must fit below 0x8000.
  if (rx / d > 0 || tx / d < -4) return VXT_ERR_GAIN_RANGE;
  int64_t rxw = vxtDbToGainWord(rx, uint16_t(d), false);
  int64_t txw = vxtDbToGainWord(-int32_t(tx), uint16_t(d), true);
  if (rxw < 0 || rxw >= 0x8000 || txw < 0 || txw >= 0x8000) return VXT_ERR_GAIN_RANGE;
  VxtCmd copy = vxtChips[chip].ch[chan].gain;
  copy.w[1] = uint32_t(txw) << 16 | uint32_t(rxw);
  int r = send(chip, copy);
  // The cache takes the new gain only after the chip accepted it.
  if (r == 0) vxtChips[chip].ch[chan].gain = copy;
  return r;
}

void vxtSetGainLevel(uint8_t, uint8_t port, uint32_t txLevel, uint32_t rxLevel) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  int16_t rx = -30, tx = 2;
  // One level above 8 discards both, leaving rx at -3.0 dB and tx at 0.2 dB.
  if (txLevel <= 8 && rxLevel <= 8) {
    rx = vxtGainTableRx[rxLevel];
    tx = vxtGainTableTx[txLevel];
  } else {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SP] Gain Level Parameter Error. Default Gain Level Set.");
  }
  if (vxtGainApply(chip, chan, rx, tx, 10) != 0)
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:%02X CH:%02X Gain Setting Error.", chip, chan);
}

void vxtSetGain(uint8_t slot, uint8_t port, int16_t txGain, int16_t rxGain) {
  int chip, chan;
  if (!portCmds(port, &chip, &chan)) return;
  // Gains are in tenths of a dB, so -35 means -3.5; note that rx comes before tx here.
  int r = vxtGainApply(chip, chan, rxGain, txGain, 10);
  if (r == VXT_ERR_GAIN_RANGE) {
    cliPrint("Gain Input Error. -40 <= txGain, rxGain <= 0");
  } else if (r == 0) {
    cliPrint("SLOT:%d PORT:%d Gain Set Success", slot, port);
  } else {
    cliPrint("[VXT] CHIP:%02X CH:%02X Gain Setting Error.", chip, chan);
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:%02X CH:%02X Gain Setting Error.", chip, chan);
  }
}
