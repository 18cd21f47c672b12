/*
 * Carries out per-port requests for line mode, PCM, tones, DTMF receiver, gain and the
 * message-waiting signal. A request is mapped from port to chip and channel, the channel's stored
 * command in dxtChips is edited, and that command is sent, so bits that were not asked to change
 * go out as they were. Line-mode and message-waiting requests are judged by the mode nibble stored
 * in opMode, which dxt_event.cpp also changes when the chip reports a fault or an off-hook.
 */
#include "dxt_feature.h"

#include <cmath>

#include "dxt_bbd.h"

namespace {

// Gains are in tenths of a dB: tx runs from -4.0 to 24.0 dB, rx from -24.0 to 1.0 dB.
constexpr int TX_MIN = -40, TX_MAX = 240, RX_MIN = -240, RX_MAX = 10;
constexpr uint8_t DTMFR_THRESHOLDS[13] = {228, 181, 143, 114, 90, 72, 57, 45, 36, 28, 22, 18, 14};
constexpr const char* LINE_MODE_FAIL = "[DXT] SLOT:%02X CHIP:%02X CH:%02X ALM Line Mode Setting Error.";

struct GainWords {
  uint16_t tx[TX_MAX - TX_MIN + 1];
  uint16_t rx[RX_MAX - RX_MIN + 1];
};

const GainWords& gainWords() {
  static const GainWords words = [] {
    GainWords w{};
    // The tx word falls as the gain rises, while the rx word rises with it: tx 0 gives 20224 and
    // tx 200 gives 2022, rx 0 gives 30720 and rx -200 gives 3072.
    for (int g = TX_MIN; g <= TX_MAX; ++g) w.tx[g - TX_MIN] = uint16_t(std::lround(20224.0 * std::pow(10.0, -g / 200.0)));
    for (int g = RX_MIN; g <= RX_MAX; ++g) w.rx[g - RX_MIN] = uint16_t(std::lround(30720.0 * std::pow(10.0, g / 200.0)));
    return w;
  }();
  return words;
}

DxtChan* chanOf(uint8_t slot, uint8_t port, int* chip, int* chan) {
  if (!dxtPortMap(slot, port, chip, chan)) return nullptr;
  return &dxtChips[*chip].ch[*chan];
}

DxtChan* chanAt(uint8_t slot, int chip, int chan) {
  return dxtChanOk(slot, chip, chan) ? &dxtChips[chip].ch[chan] : nullptr;
}

void setMode(uint16_t* w1, uint16_t mode) { *w1 = uint16_t((*w1 & ~0x000Fu) | (mode & 0xF)); }

// len counts the payload bytes from w[2] on, without the two header words: 2 sends w[2], 4 adds
// w[3].
int send(uint8_t slot, int chip, DxtCmd& c, size_t len) { return dxtCmdWrite(slot, chip, &c, len); }

int portLineMode(uint8_t slot, uint8_t port, int request) {
  int chip = 0, chan = 0;
  if (!dxtPortMap(slot, port, &chip, &chan)) return DXT_ERR_ARG;
  int r = dxtLineModeSet(slot, chip, chan, request);
  if (r != 0) DXT_LOG(ULOG_DEB2, LINE_MODE_FAIL, slot, chip, chan);
  return r;
}

int pcmMode(uint8_t slot, uint8_t port, int on) {
  int chip = 0, chan = 0;
  if (!dxtPortMap(slot, port, &chip, &chan)) return DXT_ERR_ARG;
  int r = dxtPcmChanCtrl(slot, chip, chan, on);
  if (r != 0) DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%02X, CHIP:%02X, CH:%02X PCM MODE Setting Error", slot, chip, chan);
  return r;
}

int receiverSwitch(uint8_t slot, uint8_t port, int on) {
  int chip = 0, chan = 0;
  if (!dxtPortMap(slot, port, &chip, &chan)) return DXT_ERR_ARG;
  int r = dxtDtmfReceiverCtrl(slot, chip, chan, on);
  if (r != 0)
    DXT_LOG_PRINT(ULOG_DEB2, "[DXT] SLOT:%02X CHIP:%02X CH:%02X DTMF RECEIVER CONTROL ERROR..", slot, chip, chan);
  return r;
}

}  // namespace

// Requests fall into four target modes: active, standby, disabled and ring. Each except disabled
// is allowed only from certain current modes. Mode and polarity share one word, so a single
// command changes both.
int dxtLineModeSet(uint8_t slot, int chip, int chan, int request) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  uint16_t& w1 = k->opMode.w[2];
  uint16_t mode = w1 & 0xF;
  // A range test, so it depends on the numeric order of the DXT_LM_ values.
  bool ringStandbyActive = mode >= DXT_LM_RING && mode <= DXT_LM_ACTIVE;
  uint16_t next = 0;
  // Standby and disabled leave this at 0, so both also clear the reversed bit; ring and request 11
  // keep the line's polarity.
  int reversed = 0;  // 1 set, 0 clear, -1 unchanged
  switch (request) {
    case 0: case 6: case 11: case 13: case 14:
      if (!ringStandbyActive) return DXT_ERR_MODE_NOW;
      next = DXT_LM_ACTIVE;
      reversed = request == 11 ? -1 : 0;
      break;
    case 1: case 7:
      if (!ringStandbyActive) return DXT_ERR_MODE_NOW;
      next = DXT_LM_ACTIVE;
      reversed = 1;
      break;
    case 2: case 17:
      // Wider than the test for active and ring: nibble 0, which lineEvent stores after a fault,
      // passes.
      if (mode > DXT_LM_ACTIVE) return DXT_ERR_MODE_NOW;
      next = DXT_LM_STANDBY;
      break;
    case 4:
      next = DXT_LM_DISABLED;
      break;
    case 10:
      if (!ringStandbyActive) return DXT_ERR_MODE_NOW;
      next = DXT_LM_RING;
      reversed = -1;
      break;
    default:
      return DXT_ERR_MODE_REQ;
  }
  setMode(&w1, next);
  if (reversed == 1) w1 |= DXT_OPMODE_REVERSED;
  if (reversed == 0) w1 &= uint16_t(~DXT_OPMODE_REVERSED);
  return send(slot, chip, k->opMode, 2);
}

// Request 7 is active with the reversed bit set, while request 0 below is active with it cleared.
int dxtLineModePrs(uint8_t slot, uint8_t port) { return portLineMode(slot, port, 7); }
int dxtLineModeRingBurst(uint8_t slot, uint8_t port) { return portLineMode(slot, port, 10); }
void dxtLineModeRingBurst2(uint8_t slot, uint8_t port) { portLineMode(slot, port, 10); }
int dxtLineModeActive(uint8_t slot, uint8_t port) { return portLineMode(slot, port, 0); }
int dxtLineModeStandby(uint8_t slot, uint8_t port) { return portLineMode(slot, port, 2); }
int dxtLineModeDisabled(uint8_t slot, uint8_t port) { return portLineMode(slot, port, 4); }

int dxtLineTypeSet(uint8_t slot, int chip, int chan, int type) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  if (type != 0 && type != 3) return DXT_ERR_LINE_TYPE_REQ;
  // Type 3 is reached through disabled, as two commands; type 0 stops after the first. If the
  // first fails, the change ends with DXT_ERR_LINE_TYPE and the second is not sent.
  setMode(&k->opMode.w[2], DXT_LM_DISABLED);
  int r = send(slot, chip, k->opMode, 2);
  if (type == 0) return r;
  if (r != 0) return DXT_ERR_LINE_TYPE;
  setMode(&k->opMode.w[2], DXT_LM_FXO);
  return send(slot, chip, k->opMode, 2);
}

// Every failure is -1, whatever the cause, as this operation's callers
// expect.
int dxtPcmChanCtrl(uint8_t slot, int chip, int chan, int on) {
  DxtChan* k = chanAt(slot, chip, chan);
  int r = DXT_ERR_ARG;
  // The chip's PCM interface has to be up before a channel may be switched; without the flag
  // nothing is sent and r keeps its starting error.
  if (k != nullptr && (dxtChips[chip].flags & DXT_FLAG_PCM_IF)) {
    k->pcmChan.w[2] = uint16_t(on ? k->pcmChan.w[2] | 0x8000 : k->pcmChan.w[2] & ~0x8000u);
    r = send(slot, chip, k->pcmChan, 4);
  } else if (k != nullptr) {
    DXT_LOG(ULOG_DEB2, "DRV_ERROR: PCM Module not enabled!");
  }
  if (r == 0) return 0;
  DXT_LOG(ULOG_DEB2, "DRV_ERROR: Error in (de)activating PCM Module!");
  return -1;
}

int dxtPcmModeOn(uint8_t slot, uint8_t port) { return pcmMode(slot, port, 1); }
int dxtPcmModeOff(uint8_t slot, uint8_t port) { return pcmMode(slot, port, 0); }

// Scales 4000 Hz to 32768 and drops the fraction: 697 Hz gives 5709, 1209 Hz gives 9904. The
// 64-bit product cannot overflow, and the result fits 16 bits below 8000 Hz.
uint16_t dxtToneWord(uint32_t hz) { return uint16_t(uint64_t(hz) * 32768 / 4000); }

int dxtDtmfGenData(uint8_t slot, uint8_t port, uint32_t hz1, uint32_t hz2) {
  int chip = 0, chan = 0;
  DxtChan* k = chanOf(slot, port, &chip, &chan);
  if (k == nullptr) return DXT_ERR_ARG;
  uint16_t w1 = dxtToneWord(hz1), w2 = dxtToneWord(hz2);
  // Frequencies are sent only when they differ from the stored ones, and ahead of the control
  // command that switches the generator on.
  if (w1 != k->genData.w[2] || w2 != k->genData.w[3]) {
    k->genData.w[2] = w1;
    k->genData.w[3] = w2;
    int r = send(slot, chip, k->genData, 4);
    if (r != 0) {
      DXT_LOG(ULOG_DEB2, "DXT Tone DtmfAtGenData Setting Error");
      return r;
    }
  }
  // Bit 15 switches on and the 0x00C0 field becomes 0x0080; dxtDtmfGenCtrl clears both again.
  k->genCtrl.w[2] = uint16_t((k->genCtrl.w[2] & ~0x00C0u) | 0x8000u | 0x0080u);
  int r = send(slot, chip, k->genCtrl, 2);
  if (r != 0) DXT_LOG(ULOG_DEB2, "DXT Tone DtmfAtGenCtrl Setting Error");
  return r;
}

int dxtDtmfGenCtrl(uint8_t slot, uint8_t port) {
  int chip = 0, chan = 0;
  DxtChan* k = chanOf(slot, port, &chip, &chan);
  if (k == nullptr) return DXT_ERR_ARG;
  k->genCtrl.w[2] &= uint16_t(~0x80C0u);
  int r = send(slot, chip, k->genCtrl, 2);
  if (r != 0) DXT_LOG(ULOG_DEB2, "DXT Tone DtmfAtGenCtrl Setting Error");
  return r;
}

// Sends the stored generator commands again without changing them, control last, so frequencies
// and coefficients are in place before the on/off state. The first failure ends the sequence.
int dxtDtmfGenResend(uint8_t slot, int chip, int chan) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  struct Step {
    DxtCmd DxtChan::*cmd;
    size_t len;
    const char* fail;
  };
  static const Step STEPS[] = {
      {&DxtChan::genData, 4, "[DXT] SLOT:%02X, CHIP:%02X, CH:%02X pDtmfAtGenData SETTING ERROR."},
      {&DxtChan::genCoef, 2, "[DXT] SLOT:%02X, CHIP:%02X, CH:%02X pDtmfAtGenCoef SETTING ERROR."},
      {&DxtChan::genCtrl, 2, "[DXT] SLOT:%02X, CHIP:%02X, CH:%02X pDtmfAtGenCtrl SETTING ERROR."},
  };
  for (const Step& s : STEPS) {
    int r = send(slot, chip, k->*s.cmd, s.len);
    if (r != 0) {
      DXT_LOG(ULOG_DEB2, s.fail, slot, chip, chan);
      return r;
    }
  }
  return 0;
}

int dxtDtmfReceiverCtrl(uint8_t slot, int chip, int chan, int on) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  k->dtmfrCtrl.w[2] = uint16_t(on ? k->dtmfrCtrl.w[2] | 0x8000 : k->dtmfrCtrl.w[2] & ~0x8000u);
  return send(slot, chip, k->dtmfrCtrl, 2);
}

int dxtDtmfReceiverOn(uint8_t slot, uint8_t port) { return receiverSwitch(slot, port, 1); }
int dxtDtmfReceiverOff(uint8_t slot, uint8_t port) { return receiverSwitch(slot, port, 0); }

// The receiver is switched off while its coefficients change and put back on only if it was on
// before. Out-of-range arguments are clamped, not refused: level to -40..0, index to 0..12, the
// bounds of DTMFR_THRESHOLDS.
int dxtDtmfReceiverCoef(uint8_t slot, int chip, int chan, int levelDb, int thresholdIndex) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  int level = levelDb < -40 ? -40 : levelDb > 0 ? 0 : levelDb;
  int index = thresholdIndex < 0 ? 0 : thresholdIndex > 12 ? 12 : thresholdIndex;
  bool wasOn = (k->dtmfrCtrl.w[2] & 0x8000) != 0;
  if (wasOn) {
    int r = dxtDtmfReceiverCtrl(slot, chip, chan, 0);
    if (r != 0) {
      DXT_LOG(ULOG_DEB2, "[DXT COEF CONTROL] SLOT:%02X, CHIP:%02X, CH:%02X REC CTRL Phase 1 ERROR.", slot, chip, chan);
      return r;
    }
  }
  // Level as a signed byte on top, threshold below: -20 with index 3 gives 0xEC72.
  k->dtmfrCoef.w[2] = uint16_t(uint8_t(int8_t(level)) << 8 | DTMFR_THRESHOLDS[index]);
  int r = send(slot, chip, k->dtmfrCoef, 2);
  if (r != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT COEF CONTROL] SLOT:%02X, CHIP:%02X, CH:%02X COEF SETTING ERROR.", slot, chip, chan);
    return r;
  }
  if (wasOn) {
    r = dxtDtmfReceiverCtrl(slot, chip, chan, 1);
    if (r != 0)
      DXT_LOG(ULOG_DEB2, "[DXT COEF CONTROL] SLOT:%02X, CHIP:%02X, CH:%02X REC CTRL Phase 2 ERROR.", slot, chip, chan);
  }
  return r;
}

// 0 marks a gain out of range; no gain in range yields it, the smallest word being 1276 at tx 240.
uint16_t dxtTxGainWord(int gain) { return gain < TX_MIN || gain > TX_MAX ? 0 : gainWords().tx[gain - TX_MIN]; }
uint16_t dxtRxGainWord(int gain) { return gain < RX_MIN || gain > RX_MAX ? 0 : gainWords().rx[gain - RX_MIN]; }

int dxtGainApply(uint8_t slot, int chip, int chan, int rxGain, int txGain) {
  DxtChan* k = chanAt(slot, chip, chan);
  if (k == nullptr) return DXT_ERR_ARG;
  // Both gains are checked before either is stored, so a refused request leaves the stored pair as
  // it was. The parameters come rx first, the words go out tx first.
  if (rxGain < RX_MIN || rxGain > RX_MAX) return DXT_ERR_RX_GAIN;
  if (txGain < TX_MIN || txGain > TX_MAX) return DXT_ERR_TX_GAIN;
  k->gain.w[2] = dxtTxGainWord(txGain);
  k->gain.w[3] = dxtRxGainWord(rxGain);
  return send(slot, chip, k->gain, 4);
}

// Before any coefficient set is selected there are no level tables: the
// request gets the defaults, as an out-of-range level does.
int dxtSetGainLevel(uint8_t slot, uint8_t port, int txLevel, int rxLevel) {
  int chip = 0, chan = 0;
  if (!dxtPortMap(slot, port, &chip, &chan)) return DXT_ERR_ARG;
  int tx = DXT_DEFAULT_TX_GAIN, rx = DXT_DEFAULT_RX_GAIN;
  // One level out of range replaces both by the defaults, and the return value then is that of
  // sending the defaults, not an argument error.
  bool inRange = txLevel >= 0 && txLevel <= 8 && rxLevel >= 0 && rxLevel <= 8;
  if (!inRange || dxtGainLevelTx == nullptr || dxtGainLevelRx == nullptr) {
    DXT_LOG(ULOG_DEB2, "[SP] Gain Level Parameter Error. Default Gain Level Set.");
  } else {
    tx = dxtGainLevelTx[txLevel];
    rx = dxtGainLevelRx[rxLevel];
  }
  int r = dxtGainApply(slot, chip, chan, rx, tx);
  if (r != 0) DXT_LOG(ULOG_MIN, "SLOT:%d CHIP:%d CH:%d DXT Vol Set Err", slot, chip, chan);
  return r;
}

int dxtSetGain(uint8_t slot, uint8_t port, int txGain, int rxGain) {
  int chip = 0, chan = 0;
  if (!dxtPortMap(slot, port, &chip, &chan)) return DXT_ERR_ARG;
  int r = dxtGainApply(slot, chip, chan, rxGain, txGain);
  if (r == 0)
    cliPrint("SLOT:%d PORT:%d Gain Set Success", slot, port);
  else if (r == DXT_ERR_RX_GAIN || r == DXT_ERR_TX_GAIN)
    cliPrint("Gain Input Error. -40 <= txGain <= 240, -240 <= rxGain <= 10");
  else
    DXT_LOG_PRINT(ULOG_MIN, "SLOT:%d PORT:%d DXT Vol Set Err", slot, port);
  return r;
}

void SliNormalMwStart4sli(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs) {
  int chip = 0, chan = 0;
  DxtChan* k = chanOf(slot, port, &chip, &chan);
  if (k == nullptr) return;
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d %s called.", slot, chip, chan, "SliNormalMwStart4sli");
  // A copy, because the template must stay intact for dxtMwStop to send it back.
  DxtCmd ring = k->ringTemplate;
  uint16_t mode = k->opMode.w[2] & 0xF;
  // Also refuses a second start, since a running signal holds the mode at ring.
  if (mode == DXT_LM_ACTIVE || mode == DXT_LM_RING) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Target Port is BUSY or ringing.", slot, chip, chan);
    return;
  }
  DxtCmd mwi = {};
  mwi.w[0] = dxtCmd1(1, uint16_t(chan));
  mwi.w[1] = dxtCmd2(0, 6, 8);
  mwi.w[2] = 0x6FFF;
  mwi.w[3] = 0x3333;
  mwi.w[4] = 0x001B;
  // Times are in 25 ms units, one byte each: 500 on and 1000 off give 0x1428. Times from 6400 ms
  // no longer fit the byte.
  mwi.w[5] = uint16_t((onMs / 25 & 0xFF) << 8 | (offMs / 25 & 0xFF));
  if (send(slot, chip, mwi, 8) != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Cannot Set MWI Configuration", slot, chip, chan);
    return;
  }
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d MWI Configuration Complete.", slot, chip, chan);
  ring.w[2] &= uint16_t(~DXT_OPMODE_MWI);
  ring.w[6] &= 0xFF00;
  if (send(slot, chip, ring, 18) != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Cannot Set Ring Config", slot, chip, chan);
    return;
  }
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Ring Configuration Complete.", slot, chip, chan);
  // Ring mode is entered last, when both configurations are loaded. The MWI bit tells this ring
  // mode from a real ring, which dxtMwStop leaves alone.
  k->opMode.w[2] |= DXT_OPMODE_MWI;
  setMode(&k->opMode.w[2], DXT_LM_RING);
  if (send(slot, chip, k->opMode, 2) != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Cannot Set OPMODE", slot, chip, chan);
    return;
  }
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Line Mode Set to Ring Burst with MWI.", slot, chip, chan);
}

void dxtMwStop(uint8_t slot, uint8_t port) {
  int chip = 0, chan = 0;
  DxtChan* k = chanOf(slot, port, &chip, &chan);
  if (k == nullptr) return;
  uint16_t& w1 = k->opMode.w[2];
  uint16_t mode = w1 & 0xF;
  if (mode == DXT_LM_RING && !(w1 & DXT_OPMODE_MWI)) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d HIP:%d CH:%d Target Port is Ringing.", slot, chip, chan);
    return;
  }
  // An active line keeps its mode; every other mode that gets here, including ring with the MWI
  // bit, ends in standby.
  uint16_t next = mode == DXT_LM_ACTIVE ? DXT_LM_ACTIVE : DXT_LM_STANDBY;
  setMode(&w1, next);
  w1 &= uint16_t(~DXT_OPMODE_MWI);
  if (send(slot, chip, k->opMode, 2) != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d HIP:%d CH:%d Cannot Set OPMODE", slot, chip, chan);
    return;
  }
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Line Mode set to %d", slot, chip, chan, next);
  // Puts back the unmodified ring configuration, after the line has been told to leave ring mode.
  // It is not reached when the mode command fails.
  if (send(slot, chip, k->ringTemplate, 18) != 0) {
    DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Cannot Set Ring Config", slot, chip, chan);
    return;
  }
  DXT_LOG(ULOG_DEB2, "[DXT] SLOT:%d CHIP:%d CH:%d Ring Configuration Complete.", slot, chip, chan);
}
