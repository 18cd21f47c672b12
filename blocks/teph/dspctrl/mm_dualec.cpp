/*
 * Drives the dual-filter echo canceller, the gain control and the switch between voice and
 * pass-through. The settings come from a QevDspPara and a DualEcProfile copied by
 * qevDspParaSnapshot; controlWord and composeTuning turn them into command words. The public calls
 * take the snapshot, and sendDualEc works only on what it is given, so that
 * mm_set_passthru_autoswitch can use one set for both of its commands. That function sends the
 * jitter command first and then, through echoStep, the command of whichever canceller the set
 * selects.
 */
#include "mm_dualec.h"

#include "cli/debug.h"
#include "config/dual_ec_profile.h"
#include "dsp_build.h"
#include "mm_echo.h"
#include "mm_options.h"
#include "ulog/ULog.h"


namespace {

constexpr uint8_t STAGE_EC = 4;

// Steps of 8 ms: 16 gives 1, 64 gives 7 and 128 gives 15. Lengths up to 15 give 1 by the first
// test; without it, 8 to 15 would give 0 and anything shorter could go negative and wrap.
uint16_t tailCode(uint8_t tailMs) {
  if (tailMs <= 15) return 1;
  if (tailMs > 128) return 15;
  return uint16_t((tailMs - 8) / 8);
}

// Any echoCancel other than 1 gives the fixed word 0x1007 and ignores the profile. The tail code
// is at most 15, so adding it cannot carry into the 0x10 bit. Two conditions work in reverse: w[3]
// and nlp set their bits when they are 0. With a 64 ms tail and w[2], w[3], w[22] and nlp all 0
// the word is 0x9000 + 7 + 0x10, then 0x40 and 0x400, that is 0x9457.
uint16_t controlWord(const QevDspPara& para, const DualEcProfile& p, uint8_t nlp) {
  if (para.echoCancel != 1) return 0x1007;
  uint16_t word = uint16_t(0x9000 + tailCode(para.ecTailLen) + 0x10);
  if (p.w[2] != 0) word |= 0x200;
  if (p.w[3] == 0) word |= 0x40;
  if (p.w[22] == 1) word |= 0x100;
  if (nlp == 0) word |= 0x400;
  return word;
}

int8_t sendDualEc(uint32_t ch, uint8_t nlp, const QevDspPara& para, const DualEcProfile& profile) {
  int no = int(dspChanNo(ch));
  bool trace = dbgEcTraceGet() == 1;
  if (trace) ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API] (%d) mm_enable_dual_echo_cancelor() function Start :", no);
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x80E3) != 0) return -1;
  rec.ausParam[1] = controlWord(para, profile, nlp);
  dspTraceName("mm_enable_dual_echo_cancelor");
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d", no);
  int result = dspChanSend(&rec, ch, STAGE_EC);
  if (result == 0) {
    if (trace)
      ULOG(ULOG_DEB1, ULOG_CAT_APP,
           " [DSP_API](%2d) mm_enable_dual_echo_cancelor()  Function :  SUCCESS(  KeepGoing=%x)", no,
           dspOutcome(result));
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_enable_dual_echo_cancelor()  Function : Fail to control Dual-Filter EC control (  "
       "KeepGoing=%x)",
       no, dspOutcome(result));
  return -1;
}

// (parameter id, profile word) pairs of the full tuning form, in the order
// the DSP takes them; a word of -1 stands for the fixed value in fixedValue.
struct TunePair {
  // A negative word keeps composeTuning from indexing the profile, so a new fixed entry needs -1
  // there and its value in fixedValue.
  uint16_t id;
  int word;
  uint16_t fixedValue;
};
constexpr TunePair TUNE_PAIRS[] = {
    {0, 6, 0},    {1, -1, 1},   {4, 7, 0},    {5, -1, 0},   {6, 4, 0},    {7, -1, 1},   {10, 5, 0},  {11, -1, 0},
    {12, 8, 0},   {14, 9, 0},   {15, 12, 0},  {17, 13, 0},  {16, 10, 0},  {18, 11, 0},  {19, 14, 0}, {20, 15, 0},
    {21, 16, 0},  {22, 17, 0},  {26, 18, 0},  {28, 19, 0},  {30, 20, 0},  {13, 21, 0},
};
constexpr int TUNE_PAIR_COUNT = sizeof TUNE_PAIRS / sizeof TUNE_PAIRS[0];

// Fills the words after the function code and returns the record's length in bytes. With w[2]
// equal to 1 it writes two pairs, 8 + 2 * 5 = 18; otherwise the 22 pairs of the table, 8 + 2 * 45
// = 98.
uint8_t composeTuning(DspCmdMsg* rec, const DualEcProfile& p) {
  rec->ausParam[1] = 1;
  if (p.w[2] == 1) {
    rec->ausParam[2] = 48;
    rec->ausParam[3] = uint16_t(p.w[0]);
    rec->ausParam[4] = 54;
    rec->ausParam[5] = uint16_t(p.w[1]);
    return 18;
  }
  for (int k = 0; k < TUNE_PAIR_COUNT; ++k) {
    const TunePair& t = TUNE_PAIRS[k];
    // Pair k takes words 2 + 2k and 3 + 2k, so the last, k = 21, ends at word 45.
    rec->ausParam[2 + 2 * k] = t.id;
    rec->ausParam[3 + 2 * k] = t.word < 0 ? t.fixedValue : uint16_t(p.w[t.word]);
  }
  return uint8_t(8 + 2 * (1 + 2 * TUNE_PAIR_COUNT));
}

// The single-filter command receives nlp as its voice mode; there, too, 0 sets bit 0x0400. Any
// nonzero echoCancel is passed as 1, since that command accepts only 1 as on.
int8_t echoStep(uint32_t ch, uint8_t nlp, const QevDspPara& para, const DualEcProfile& profile) {
  if (para.dualFilterEc != 0) return sendDualEc(ch, nlp, para, profile);
  return mmEnableEchoCancelorFrom(ch, para.echoCancel != 0 ? 1 : 0, nlp, para);
}

}  // namespace

int8_t mm_enable_dual_echo_cancelor(uint32_t ch, uint8_t nlp) {
  QevDspPara para;
  DualEcProfile profile;
  qevDspParaSnapshot(&para, &profile);
  return sendDualEc(ch, nlp, para, profile);
}

int8_t mm_dual_echo_tuning(uint32_t ch) {
  DualEcProfile profile;
  qevDspParaSnapshot(nullptr, &profile);
  DspCmdMsg rec;
  // The length is not known until the profile has been read, so it starts at 0 and must be filled
  // in by composeTuning before the send.
  if (dspChanInit(&rec, ch, 0, 2, 0, 0x80E4) != 0) return -1;
  rec.length = composeTuning(&rec, profile);
  int no = int(dspChanNo(ch));
  dspTraceName("mm_dual_echo_tuning");
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d", no);
  int result = dspChanSend(&rec, ch, 19);
  if (result == 0) {
    if (dbgEcTraceGet() == 1)
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_dual_echo_tuning()  Function :  SUCCESS(  KeepGoing=%x)", no,
           dspOutcome(result));
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_dual_echo_tuning()  Function : Fail to Tune Dual-Filter EC control (  KeepGoing=%x)", no,
       dspOutcome(result));
  return -1;
}

int8_t mm_set_agc(uint32_t ch, uint16_t mode) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 22, 2, 0, 0x80D1) != 0) return -1;
  // Only the first of the seven words depends on mode: 23 for 1, 20 for anything else.
  const uint16_t words[] = {uint16_t(mode == 1 ? 23 : 20), 176, 176, 120, 0xFFB0, 120, 0xFFB0};
  for (int k = 0; k < 7; ++k) rec.ausParam[1 + k] = words[k];
  dspTraceName("mm_set_agc");
  int result = dspChanSend(&rec, ch, 16);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_agc()  Function : Fail to Set AGC(KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_set_passthru_autoswitch(uint32_t ch, uint8_t enable, uint8_t mode) {
  (void)mode;
  int no = int(dspChanNo(ch));
  // The configuration thread may take a new set over between the two
  // commands: both come from this one snapshot.
  QevDspPara para;
  DualEcProfile profile;
  qevDspParaSnapshot(&para, &profile);
  // Pass-through turns the processor off, so nlp is the inverse of enable. With limits of 10 and
  // 100 in the set, enable 0 sends jitter 10, 10, 100 and nlp 1; enable 1 sends 0, 0, 0 and nlp 0.
  uint8_t nlp = enable == 0 ? 1 : 0;
  uint8_t init = enable == 0 ? para.minJitter : 0;
  uint8_t max = enable == 0 ? para.maxJitter : 0;
  if (mmSetRpphParamsFrom(ch, init, init, max, para) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_API](%2d) mm_set_passthru_autoswitch() Set Jitter Option: Error", no);
    return -1;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[DSP_API](%2d) mm_set_passthru_autoswitch(): Set Jitter Option(Enable =%d)", no,
       int(enable));
  // When this step fails, the jitter command has already been accepted and is not undone.
  if (echoStep(ch, nlp, para, profile) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_API](%2d) mm_set_passthru_autoswitch() Set NLP Option: Error", no);
    return -1;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[DSP_API](%2d) mm_set_passthru_autoswitch(): Set NLP Option(Enable =%d)", no,
       int(nlp));
  return 0;
}
