/*
 * Makes the DSP play call-progress tones and DTMF digits on a channel, and sends its NTE command.
 * Tones from the parameter set and digits from a fixed frequency table both end up as segments of
 * the same generate record, written by writeSegment and sized by generationLength. Digits are
 * checked by digitsValid before sendDigits uses them as table indexes. mm_tone_generation starts
 * from a tone-stop record and turns it into a generate record when a tone is switched on.
 */
#include "mm_tone.h"

#include "config/cfg_para.h"
#include "dsp_build.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

constexpr uint16_t FC_GENERATE = 0x8009;
constexpr uint16_t FC_TONE_STOP = 0x8014;
constexpr uint8_t STAGE_GENERATE = 9;
// The header words ahead of the segments, and the words of one segment.
constexpr int GEN_HEADER_WORDS = 8;
constexpr int GEN_SEGMENT_WORDS = 8;
constexpr uint16_t DTMF_LEVEL = 182;
constexpr uint16_t DTMF_ON_MS = 100;
constexpr uint16_t DTMF_OFF_MS = 100;

// Frequencies in Hz of the two tones that make up a DTMF digit.
struct DtmfRow {
  uint16_t high, low;
};
// By digit code: 0-9, *, #, A-D.
constexpr DtmfRow DTMF_ROWS[MM_DTMF_CODE_MAX + 1] = {
    {1336, 941}, {1209, 697}, {1336, 697}, {1477, 697}, {1209, 770}, {1336, 770}, {1477, 770}, {1209, 852},
    {1336, 852}, {1477, 852}, {1209, 941}, {1477, 941}, {1633, 697}, {1633, 770}, {1633, 852}, {1633, 941},
};

// 24 bytes without segments and 16 more for each one, so 4 segments take 88. The result must fit
// in 8 bits: 14 segments give 248, but 15 would give 264 and wrap.
uint8_t generationLength(int segments) { return uint8_t(8 + 2 * GEN_HEADER_WORDS + 2 * GEN_SEGMENT_WORDS * segments); }

// Segment k of the record: f1, level 1, f2, level 2, on, off, 0, 0.
void writeSegment(DspCmdMsg* rec, int k, const QevToneSegment& s) {
  // Segment 0 starts at parameter word 9 and segment 1 at word 17, past the unused word 0 and the
  // eight header words.
  uint16_t* w = &rec->ausParam[1 + GEN_HEADER_WORDS + GEN_SEGMENT_WORDS * k];
  w[0] = s.freq1;
  w[1] = s.level1;
  w[2] = s.freq2;
  w[3] = s.level2;
  w[4] = s.onMs;
  w[5] = s.offMs;
}

uint16_t toneTypeWord(uint8_t toneType) {
  if (toneType == 0) return 0xFF01;
  if (toneType == 1) return 0xFF00;
  return 0;
}

bool thcMode(uint32_t ch) {
  uint32_t no = dspChanNo(ch);
  // The bound is tested first, so a channel number beyond the table never indexes qevThcMode and
  // counts as not in THC mode.
  return no < uint32_t(QEV_CHANNEL_MAX) && qevThcMode[no] == 1;
}

// Tone on: the segments of the table entry, at most three.
void composeToneOn(DspCmdMsg* rec, uint32_t ch, uint8_t toneNo, uint8_t toneType) {
  // Works on its own copy of the parameter set, so the count and the segments come from the same
  // snapshot.
  QevParaSet set;
  qevParaGet(&set);
  // toneNo is not checked here; the caller has already refused numbers from QEV_TONE_COUNT on.
  const QevTone& tone = set.tone.tone[toneNo];
  // The count comes from configuration and is capped so that the loop stays inside tone.seg.
  int n = tone.cadenceCount < QEV_TONE_SEGMENTS ? tone.cadenceCount : QEV_TONE_SEGMENTS;
  // Replaces the length and function code that the caller's dspChanInit set for a tone stop.
  rec->length = generationLength(n);
  rec->usFCode = FC_GENERATE;
  rec->ausParam[1] = toneTypeWord(toneType);
  for (int k = 0; k < n; ++k) {
    const QevToneSegment& s = tone.seg[k];
    writeSegment(rec, k, s);
    ULOG(ULOG_DEB2, ULOG_CAT_APP,
         " [DSP_API](%2d) mm_tone_generation() : cnt(%d), Freq(%d %d), cad(%d, %d), Level(%d %d)",
         int(dspChanNo(ch)), k, s.freq1, s.freq2, s.onMs, s.offMs, s.level1, s.level2);
  }
}

// A code outside the digit table or more digits than a record holds are
// refused before anything is built.
bool digitsValid(const char* name, uint32_t ch, const uint8_t* digits, uint8_t count) {
  // A null pointer is accepted with a count of 0; the record then goes out with its header words
  // and no segment.
  if (count > MM_TONE_SEGMENTS_MAX || (count > 0 && digits == nullptr)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) %s() : Wrong digit count(%d)", int(dspChanNo(ch)), name,
         int(count));
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (digits[i] > MM_DTMF_CODE_MAX) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) %s() : Wrong digit code(%d)", int(dspChanNo(ch)), name,
           int(digits[i]));
      return false;
    }
  }
  return true;
}

// Lets the log lines print four digits whatever the count is; a missing digit shows as 0, just
// like a real 0.
int digitAt(const uint8_t* digits, uint8_t count, int i) { return i < count ? digits[i] : 0; }

int8_t sendDigits(uint32_t ch, const uint8_t* digits, uint8_t count, uint16_t level) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, generationLength(count), 2, 0, FC_GENERATE) != 0) return -1;
  for (int k = 0; k < count; ++k) {
    // Relies on digitsValid having run, as a code above MM_DTMF_CODE_MAX would read past the
    // table.
    const DtmfRow& row = DTMF_ROWS[digits[k]];
    // The high tone goes first and both tones share one level: digit 1 becomes 1209, level, 697,
    // level, 100, 100.
    writeSegment(&rec, k, {row.high, level, row.low, level, DTMF_ON_MS, DTMF_OFF_MS});
  }
  int result = dspChanSend(&rec, ch, STAGE_GENERATE);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_dtmf_generation()  Function : Fail to Set DTMF Generation Option (tone_no=%d, KeepGoing=%x)",
       int(dspChanNo(ch)), 0, dspOutcome(result));
  return -1;
}

}  // namespace

int8_t mm_tone_generation(uint32_t ch, uint8_t msg_id, uint8_t tone_no, uint8_t tone_type) {
  // In THC mode a type 0 request, on or off, is reported as done without sending anything; other
  // tone types still go to the DSP.
  if (thcMode(ch) && tone_type == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_tone_generation() THC Mode msg_id (%d)", int(dspChanNo(ch)),
         int(msg_id));
    return 0;
  }
  DspCmdMsg rec;
  // Prepared as a tone stop, which fits the off case as it stands; composeToneOn rewrites it for
  // the on case.
  if (dspChanInit(&rec, ch, 12, 2, 0, FC_TONE_STOP) != 0) return -1;
  if (msg_id == MM_TONE_OFF) {
    rec.ausParam[1] = 0x000A;
  } else if (msg_id == MM_TONE_ON) {
    // A tone number outside the table returns 0 with nothing sent, as does a wrong msg_id below,
    // so 0 does not prove that a tone is playing.
    if (tone_no >= QEV_TONE_COUNT) return 0;
    composeToneOn(&rec, ch, tone_no, tone_type);
  } else {
    ULOG(ULOG_WARN, ULOG_CAT_APP, " [DSP_API](%2d) mm_tone_generation()  Wrong msg_id (%d)", int(dspChanNo(ch)),
         int(msg_id));
    return 0;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s() ch(%02x), msg_id(%d), tone_no(%d), tone_type(%d)",
       "mm_tone_generation", unsigned(dspChanNo(ch)), int(msg_id), int(tone_no), int(tone_type));
  int result = dspChanSend(&rec, ch, STAGE_GENERATE);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_tone_generation()  Function : Fail to Set Tone Generation Option (tone_no=%d, KeepGoing=%x)",
       int(dspChanNo(ch)), int(tone_no), dspOutcome(result));
  return -1;
}

int8_t mm_dtmf_generation(uint32_t ch, const uint8_t* digits, uint8_t digit_cnt) {
  if (!digitsValid("mm_dtmf_generation", ch, digits, digit_cnt)) return -1;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s() ch(%02x), digit_cnt(%d), digit(%d %d %d %d)", "mm_dtmf_generation",
       unsigned(dspChanNo(ch)), int(digit_cnt), digitAt(digits, digit_cnt, 0), digitAt(digits, digit_cnt, 1),
       digitAt(digits, digit_cnt, 2), digitAt(digits, digit_cnt, 3));
  // Normal digits use the fixed level; mm_test_dtmf_generation differs in taking the level from
  // its caller.
  return sendDigits(ch, digits, digit_cnt, DTMF_LEVEL);
}

int8_t mm_test_dtmf_generation(uint32_t ch, const uint8_t* digits, uint8_t digit_cnt, uint16_t level) {
  if (!digitsValid("mm_test_dtmf_generation", ch, digits, digit_cnt)) return -1;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s() ch(%02x), digit_cnt(%d), digit(%d %d %d %d), level(%d)",
       "mm_test_dtmf_generation", unsigned(dspChanNo(ch)), int(digit_cnt), digitAt(digits, digit_cnt, 0),
       digitAt(digits, digit_cnt, 1), digitAt(digits, digit_cnt, 2), digitAt(digits, digit_cnt, 3), int(level));
  return sendDigits(ch, digits, digit_cnt, level);
}

int8_t mm_voip_sendnte(uint32_t ch) {
  int no = int(dspChanNo(ch));
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_ntenergy() Function Start : chId=0x%x", no, unsigned(no));
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 22, 2, 0, 0x801E) != 0) return -1;
  rec.ausParam[1] = 0x0024;
  dspTraceName("mm_voip_sendnte");
  int result = dspChanSend(&rec, ch, 20);
  if (result == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_sendnte()  Function : SUCCESS( KeepGoing=%x)", no,
         dspOutcome(result));
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_voip_sendnte()  Function : Fail to VOIP SENDNTE ( KeepGoing=%x)",
       no, dspOutcome(result));
  return -1;
}

void nte_ind_msg(uint32_t ch) {
  // The return type is void, so a failed send shows up only in the log.
  if (mm_voip_sendnte(ch) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_CMD] (%02d) nte_ind_msg(): mm_voip_sendnte is FAIL!", int(dspChanNo(ch)));
}
