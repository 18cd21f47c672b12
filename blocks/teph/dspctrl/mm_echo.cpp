/*
 * Sends the single-filter echo canceller commands and the digital gains. Each command turns its
 * arguments into one or two option words, sends them on the channel and logs a failure with the
 * outcome. Gain settings pass through gainIndex, which limits them, and gainOfIndex, which gives
 * the value sent; dspGainValue offers the same conversion to other code. The echo canceller word
 * is composed by echoWord from the caller's flags and a parameter set, either the current one or
 * one the caller holds.
 */
#include "mm_echo.h"

#include "config/cfg_para.h"
#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

constexpr int GAIN_LOWEST = 18;
constexpr int GAIN_STEPS = 21;  // settings 18 to 38

constexpr uint16_t EC_ON = 0x9000;
constexpr uint16_t EC_NLP_EC = 0x0010;
constexpr uint16_t EC_NLP_DOUBLE_TALK = 0x0080;
constexpr uint16_t EC_NO_AUTOSWITCH = 0x0400;

// The index of a gain setting in the gain table, 0..20.
int gainIndex(uint16_t setting) {
  // Settings out of range are limited, not refused: 0 gives index 0 and 50 gives index 20.
  int i = int(setting) - GAIN_LOWEST;
  if (i < 0) return 0;
  if (i >= GAIN_STEPS) return GAIN_STEPS - 1;
  return i;
}

// Setting 32 is the zero point and each step is worth 10: setting 18 gives -140, 32 gives 0 and 38
// gives 60.
int16_t gainOfIndex(int index) { return int16_t((index + GAIN_LOWEST - 32) * 10); }

// The tail code of a tail length in ms: 8 ms steps from 8, 0..15.
uint16_t tailCode(int tailMs) {
  // Without this test a length below 8 would make the subtraction negative. From 8 on, 15 still
  // gives 0, 16 gives 1 and 128 gives 15.
  if (tailMs < 8) return 0;
  if (tailMs > 128) return 15;
  return uint16_t((tailMs - 8) / 8);
}

// A flag other than 1 clears the whole word, tail and options included. A 64 ms tail with
// ecNlpTune 3 gives 0x9097 in voice mode 1 and 0x9497 in mode 0.
uint16_t echoWord(uint8_t echoFlag, uint8_t voiceMode, const QevDspPara& para) {
  if (echoFlag != 1) return 0;
  uint16_t w = EC_ON | tailCode(para.ecTailLen);
  uint8_t tune = para.ecNlpTune;
  if (tune & 1) w |= EC_NLP_EC;
  if (tune & 2) w |= EC_NLP_DOUBLE_TALK;
  if (voiceMode == 0) w |= EC_NO_AUTOSWITCH;
  return w;
}

}  // namespace

int16_t dspGainValue(uint16_t setting) { return gainOfIndex(gainIndex(setting)); }

// Uses the parameter set current at the time of the call. A caller that sends several commands
// from one set uses mmEnableEchoCancelorFrom with its own copy.
int8_t mm_enable_echo_cancelor(uint16_t ch, uint8_t echo_flag, uint8_t voice_mode) {
  return mmEnableEchoCancelorFrom(ch, echo_flag, voice_mode, qevDspParaNow());
}

int8_t mmEnableEchoCancelorFrom(uint32_t ch, uint8_t echo_flag, uint8_t voice_mode, const QevDspPara& para) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x8006) != 0) return -1;
  rec.ausParam[1] = echoWord(echo_flag, voice_mode, para);
  dspTraceName("mm_enable_echo_cancelor");
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d, echo_flag = %d", int(dspChanNo(ch)), int(echo_flag));
  int result = dspChanSend(&rec, ch, 4);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_enable_echo_cancelor()  Function : Fail to Set the Echo Cancelor(KeepGoing=%x)", int(dspChanNo(ch)),
       dspOutcome(result));
  return -1;
}

int8_t mm_ec_control(uint16_t ch, uint8_t sdf_epcd_en, uint8_t fast_convergence) {
  // Tested ahead of dspChanInit so that a wrong channel is logged under this function's name.
  if (!dspChanValid(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_ec_control(): Error Channel ID input (ch = %d)", int(ch), int(ch));
    return -1;
  }
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x8091) != 0) return -1;
  // Bits 0x0005 are sent in every case and each switch adds its own bit only for the value 1; both
  // on gives 0x9005.
  rec.ausParam[1] = uint16_t(0x0005 | (sdf_epcd_en == 1 ? 0x8000 : 0) | (fast_convergence == 1 ? 0x1000 : 0));
  dspTraceName("mm_ec_control");
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d, sdf_epcd_en = %d, fast_convergence = %d", int(ch), int(sdf_epcd_en),
       int(fast_convergence));
  dspTraceName("mm_ec_control");
  int result = dspChanSend(&rec, ch, 19);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_ec_control()  Function : Fail to Set the EC_CONTROL (KeepGoing=%x)",
       int(ch), dspOutcome(result));
  return -1;
}

int8_t mm_set_dgain(uint16_t ch, uint16_t inGain, uint16_t outVol) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 2, 0, 0x8005) != 0) return -1;
  int outIndex = gainIndex(outVol), inIndex = gainIndex(inGain);
  // The output gain goes first, the reverse of the argument order. Negative gains travel as 16-bit
  // two's complement, so -140 is sent as 0xFF74.
  rec.ausParam[1] = uint16_t(gainOfIndex(outIndex));
  rec.ausParam[2] = uint16_t(gainOfIndex(inIndex));
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "outVol = %d, inGain = %d", outIndex, inIndex);
  dspTraceName("mm_set_dgain");
  int result = dspChanSend(&rec, ch, 3);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_dgain()  Function : Fail to Set the Digital Gain(KeepGoing=%x)",
       int(ch), dspOutcome(result));
  return -1;
}

int8_t mm_set_EC_dgain(uint16_t ch, uint16_t gain) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x8008) != 0) return -1;
  int index = gainIndex(gain);
  rec.ausParam[1] = uint16_t(gainOfIndex(index));
  // The value logged is the index from 0 to 20, not the caller's setting.
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s() ecGain(%d)", "mm_set_EC_dgain", index);
  int result = dspChanSend(&rec, ch, 8);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_set_EC_dgain()  Function : Fail to Set the Digital Gain(KeepGoing=%x)", int(ch),
       dspOutcome(result));
  return -1;
}
