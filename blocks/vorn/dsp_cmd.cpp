// The builders of the DSP command records: each fills its channel's buffer
// and hands the record to the DSP transmit path, which copies what it keeps.
#include <cstring>

#include "dsp_service.h"
#include "ipc.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

namespace {

// One buffer per channel, reused by each builder for that channel. This holds because the transmit
// path copies what it keeps, so a second command may be built as soon as the first has been handed
// over.
uint8_t cmdBuf[DSP_CMD_BUF_COUNT][DSP_CMD_MSG_LEN];
// For the record that belongs to no single channel; mm_cp_set_country_code_params clears it itself
// instead of going through ast_init.
uint8_t supervisorBuf[DSP_CMD_MSG_LEN];

// Indexed by digit code, the column frequency before the row frequency: code 5 is 1336 and 770 Hz.
// Code 0 is the digit 0, 10 is star, 11 is hash and 12 to 15 are A to D.
constexpr uint16_t DTMF_FREQ[16][2] = {{1336, 941}, {1209, 697}, {1336, 697}, {1477, 697}, {1209, 770}, {1336, 770},
                                       {1477, 770}, {1209, 852}, {1336, 852}, {1477, 852}, {1209, 941}, {1477, 941},
                                       {1633, 697}, {1633, 770}, {1633, 852}, {1633, 941}};
// One row per standard; mm_cid_detect_set_params cuts a row into groups by position, so the order
// and count of the values must stay in step with its group table.
constexpr int16_t CID_PARAMS[2][11] = {{0, 2, 0, 0, 26624, 6144, 6144, 5133, 60, 112, 0},
                                       {0, 2, 0, 0, -16384, 24576, 6144, 5133, 60, 112, 0}};

// Low byte first whatever the host's own order; le16 in the reply code reads words back the same
// way.
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// One record being built: parameter words are appended in order.
struct DspCmd {
  // Points at a zeroed record buffer owned by the caller. Word n lands at byte 14 + 2n, behind the
  // header, and the word count later gives the length field.
  uint8_t* rec;
  uint8_t words = 0;
  // Keeps the low 16 bits, so negative parameters go out in two's complement: -4927 becomes
  // 0xECC1. The end of the record is not checked here, so callers bound their counts.
  void word(int32_t v) { put16(rec + 14 + 2 * words++, uint16_t(v)); }
};

// Writes the header and hands the record over.
int dspCmdSend(DspCmd& c, uint16_t chId, uint8_t index, uint8_t cls, uint16_t fcode, uint8_t wait, uint8_t len,
               const char* name) {
  // The header is written after the parameters because the length depends on them. Bytes 9 to 13
  // are not written and stay zero from the clearing of the buffer.
  put16(c.rec, chId);
  c.rec[2] = len;
  c.rec[3] = index;
  c.rec[4] = cls;
  c.rec[5] = 0;
  put16(c.rec + 6, fcode);
  c.rec[8] = wait;
  // A refused record is not kept or retried here; the caller sees -1 and decides whether to go on.
  if (dspMsgQueuePut(c.rec)) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_API](%02d) %s(): record refused by the DSP transmit path", int(chId), name);
  return -1;
}

// The form for channel commands: class 2, index 0, and a length of 8 plus two bytes per word, so
// five words give 18.
int dspCmdSend(DspCmd& c, uint16_t ch, uint16_t fcode, uint8_t wait, const char* name) {
  return dspCmdSend(c, ch, 0, 2, fcode, wait, uint8_t(8 + 2 * c.words), name);
}

// Codes 18 to 38 map to steps 0 to 20, and codes outside are held at the nearest end. Step 14 is
// the zero point: code 32 gives 0, 38 gives 60, and 18 or less gives -140.
int16_t gainOf(uint8_t code) {
  int index = code <= 17 ? 0 : code >= 39 ? 20 : code - 18;
  return int16_t((index - 14) * 10);
}

uint8_t codecOfOption() { return tulqParam.dspVoiceOption == 0 ? 8 : 0; }

}  // namespace

uint8_t* ast_init(uint16_t ch) {
  // The channel is the index into cmdBuf, so it is checked before the buffer is touched; builders
  // turn the null result into -1.
  if (ch >= DSP_CMD_BUF_COUNT) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_MAIN] (%02d) ast_init(): Error Channel number!", int(ch));
    return nullptr;
  }
  // Clears what the previous command left, so header bytes and parameters that a builder does not
  // write go out as zero.
  memset(cmdBuf[ch], 0, DSP_CMD_MSG_LEN);
  return cmdBuf[ch];
}

// Declares c for the builder and makes the builder itself return -1 on a bad channel. Checks of
// other arguments stand before it where a builder has them.
#define DSP_CMD_BEGIN(ch)        \
  uint8_t* rec_ = ast_init(ch);  \
  if (rec_ == nullptr) return -1; \
  DspCmd c{rec_}

int mm_set_voice_options(uint16_t ch, uint8_t option, uint8_t flag) {
  DSP_CMD_BEGIN(ch);
  // Flag 0 adds bit 0x08, so option 0 with flag 0 gives 0x3C38 and with another flag 0x3C30.
  c.word(0x3C00 + ((option | 0x30) | (flag == 0 ? 0x08 : 0)));
  c.word(0x3C00);
  c.word(1);
  c.word(0);
  c.word(1);
  return dspCmdSend(c, ch, 0x8001, 1, "mm_set_voice_options");
}

int mm_enable_echo_cancelor(uint16_t ch, uint8_t on) {
  DSP_CMD_BEGIN(ch);
  // Just the value 1 switches on; other values send the off word.
  c.word(on == 1 ? 0x9007 : 0);
  return dspCmdSend(c, ch, 0x8006, 1, "mm_enable_echo_cancelor");
}

int mm_enable_dual_echo_cancelor(uint16_t ch) {
  DSP_CMD_BEGIN(ch);
  c.word(0);
  return dspCmdSend(c, ch, 0x80E3, 1, "mm_enable_dual_echo_cancelor");
}

// The three arguments are not used: the record carries the same seven words whatever the caller
// passes.
int mm_set_rpph_params(uint16_t ch, uint16_t, uint16_t, uint16_t) {
  DSP_CMD_BEGIN(ch);
  for (int v : {0, 200, 0, 10000, 0, 500, 0}) c.word(v);
  return dspCmdSend(c, ch, 0x8090, 1, "mm_set_rpph_params");
}

int mm_set_dgain(uint16_t ch, uint8_t gainA, uint8_t gainB) {
  DSP_CMD_BEGIN(ch);
  // The second gain goes out first; swapping these lines would swap the two directions of the
  // record.
  c.word(gainOf(gainB));
  c.word(gainOf(gainA));
  return dspCmdSend(c, ch, 0x8005, 1, "mm_set_dgain");
}

int mm_set_contry_code(uint16_t ch, uint16_t code) {
  DSP_CMD_BEGIN(ch);
  for (int n = 0; n < 5; ++n) c.word(code);
  return dspCmdSend(c, ch, 0x805A, 1, "mm_set_contry_code");
}

int mm_tone_indication_control(uint16_t ch, uint8_t on) {
  DSP_CMD_BEGIN(ch);
  c.word(on == 1 ? 0x40 : 0);
  return dspCmdSend(c, ch, 0x805B, 1, "mm_tone_indication_control");
}

int mm_config_dtmf_options(uint16_t ch) {
  DSP_CMD_BEGIN(ch);
  c.word(1);
  return dspCmdSend(c, ch, 0x8002, 1, "mm_config_dtmf_options");
}

// Shares its function code with mm_disable_rtp and differs by the first word. The answer therefore
// does not tell which one it belongs to, and the pending flags of the channel record decide.
int mm_enable_rtp(uint16_t ch, uint8_t codec) {
  DSP_CMD_BEGIN(ch);
  c.word(1);
  // The codec sits in the high byte over a fixed 0x80: codec 8 gives 0x0880, codec 0 gives 0x0080.
  c.word(0x80 + (codec & 0x7F) * 256);
  for (int n = 0; n < 5; ++n) c.word(0);
  return dspCmdSend(c, ch, 0x8000, 1, "mm_enable_rtp");
}

int mm_disable_rtp(uint16_t ch) {
  DSP_CMD_BEGIN(ch);
  c.word(0);
  return dspCmdSend(c, ch, 0x8000, 1, "mm_disable_rtp");
}

int mm_destroy_channel(uint16_t ch) {
  DSP_CMD_BEGIN(ch);
  c.word(ch);
  // Addressed to the supervisor channel, so the channel meant travels as the index and as the
  // parameter. Length 10 is 8 plus the one word.
  return dspCmdSend(c, DSP_SUPERVISOR_CH, uint8_t(ch), 6, 0x0011, 1, 10, "mm_destroy_channel");
}

int r2_tone_send(uint16_t ch, const uint8_t* digits, uint8_t count) {
  // Checked before the record is begun, since eight words are appended per digit and word() has no
  // limit of its own. A null pointer is accepted with a count of 0.
  if (count > DSP_BATCH_MAX || (digits == nullptr && count != 0)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_API](%02d) r2_tone_send(): %d digits do not fit one record", int(ch), count);
    return -1;
  }
  DSP_CMD_BEGIN(ch);
  // One leading block of eight words, then one block of eight per digit: two digits make 24 words
  // and a length of 56.
  for (int n = 0; n < 8; ++n) c.word(0);
  for (uint8_t d = 0; d < count; ++d) {
    // The mask keeps the index inside the 16 entries and also accepts ASCII digits: 0x35 selects
    // entry 5.
    const uint16_t* f = DTMF_FREQ[digits[d] & 0x0F];
    for (int v : {int(f[0]), 256, int(f[1]), 256, 200, 200, 0, 0}) c.word(v);
  }
  return dspCmdSend(c, ch, 0x8009, 0, "r2_tone_send");
}

// Also used by the channel service to end a tone started by mm_cptone_generation, which shares
// function code 0x8009 with the digits.
int r2_tone_stop(uint16_t ch) {
  DSP_CMD_BEGIN(ch);
  c.word(0);
  c.word(0);
  return dspCmdSend(c, ch, 0x8014, 0, "r2_tone_stop");
}

int mm_cptone_generation(uint16_t ch, uint8_t toneIdx) {
  if (toneIdx >= DSP_TONE_COUNT) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_API](%02d) mm_cptone_generation(): no tone %d", int(ch), toneIdx);
    return -1;
  }
  DSP_CMD_BEGIN(ch);
  // The cadence is read when the command is built, so a table replaced later changes a tone when
  // it is next generated.
  const ToneCadenceEntry& t = toneTable[toneIdx];
  c.word(t.kind * 256);
  for (int n = 0; n < 7; ++n) c.word(0);
  // Stops at three segments even if the count says more; a count of 0 sends the leading block
  // alone.
  for (uint8_t s = 0; s < t.count && s < 3; ++s) {
    const ToneSegment& g = t.seg[s];
    for (int v : {g.freq1, g.level1, g.freq2, g.level2, g.onTime, g.offTime}) c.word(v);
    c.word(0);
    c.word(0);
  }
  return dspCmdSend(c, ch, 0x8009, 0, "mm_cptone_generation");
}

int mm_cid_detect_control(uint16_t ch, uint8_t mode, uint8_t on) {
  DSP_CMD_BEGIN(ch);
  // Bit 0 is on or off and bit 1 is set for mode 1: mode 0 switched on gives 1, mode 1 switched
  // off gives 2.
  c.word((mode == 1 ? 2 : 0) | (on == 1 ? 1 : 0));
  return dspCmdSend(c, ch, 0x80B1, 1, "mm_cid_detect_control");
}

int mm_cid_detect_set_params(uint16_t ch, uint8_t standard) {
  if (standard > 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_API](%02d) mm_cid_detect_set_params(): Invalid contry_code (%d)!", int(ch),
         standard);
    return -1;
  }
  DSP_CMD_BEGIN(ch);
  const int16_t* p = CID_PARAMS[standard];
  // Groups: id in the low byte, byte count in the high byte, then values.
  const uint8_t groups[6][3] = {{1, 0, 1}, {2, 1, 3}, {3, 4, 2}, {4, 6, 1}, {5, 7, 3}, {6, 10, 1}};
  for (const auto& g : groups) {
    // Group 2 takes three values from position 1: its head is 0x0602, followed by 2, 0, 0 for
    // either standard.
    c.word(g[0] | (g[2] * 2) << 8);
    for (int n = 0; n < g[2]; ++n) c.word(p[g[1] + n]);
  }
  return dspCmdSend(c, ch, 0x80AE, 1, "mm_cid_detect_set_params");
}

int mm_cp_set_country_code_params(uint16_t busyOn, uint16_t busyOff, uint16_t nuOn, uint16_t nuOff, uint8_t busyMarg,
                                  uint8_t nuMarg) {
  memset(supervisorBuf, 0, sizeof supervisorBuf);
  DspCmd c{supervisorBuf};
  for (int v : {0, 4000, 4000, 0, 0, 4000, 4000, 0, 0}) c.word(v);
  // Appends the lower and upper bound of a duration, with the margin in percent: 500 and 10 give
  // 450 and 550. The division drops fractions, and margins up to 100 keep the lower bound from
  // passing zero.
  auto window = [&c](uint32_t x, uint32_t m) {
    c.word(int32_t(x - x * m / 100));
    c.word(int32_t(x + x * m / 100));
  };
  window(busyOn, busyMarg);
  window(busyOff, busyMarg);
  window(nuOn, nuMarg);
  window(nuOff, nuMarg);
  for (int v : {2464, -4927, 2464, 0, -14476, 30111, 1846, 3692, 1846, 0, -12977, 26387}) c.word(v);
  for (int n = 0; n < 6; ++n) c.word(0);
  for (int v : {250, 300, 512, 0, 16384}) c.word(v);
  for (int n = 0; n < 6; ++n) c.word(0);
  // The fixed length 100 is 8 plus two bytes for each of the 46 words above, so adding or removing
  // a word means changing it too.
  return dspCmdSend(c, DSP_SUPERVISOR_CH, 1, 6, 0x041C, 1, 100, "mm_cp_set_country_code_params");
}

int EnableCIDDetection(uint16_t ch, uint8_t mode, uint8_t standard, uint8_t on) {
  // The parameters follow the control command, also when switching off, and are not sent if the
  // control command was refused.
  if (mm_cid_detect_control(ch, mode, on) < 0 || mm_cid_detect_set_params(ch, standard) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[API_LIB](%02d) EnableCIDDetection(): mm_cid_detect_control ERROR!", int(ch));
    return -1;
  }
  return 0;
}

namespace {

int setupEchoCanceller(uint16_t ch, bool onlyWhenOn) {
  // The tone test leaves the canceller alone when it is switched off, while the normal setup goes
  // on and sends the off command for kind 0. Kinds other than 0 and 1 send nothing and count as
  // success.
  if (onlyWhenOn && !tulqParam.dspEcSwitch) return 0;
  int ret = 0;
  if (tulqParam.dspEcKind == 0) {
    ret = mm_enable_echo_cancelor(ch, tulqParam.dspEcSwitch ? 1 : 0);
    if (ret != 0) ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_MAIN](%02d) PARAM : Set EC is fail(ret=0x%x) ", int(ch), ret);
  } else if (tulqParam.dspEcKind == 1) {
    ret = mm_enable_dual_echo_cancelor(ch);
    if (ret != 0)
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_MAIN](%02d) PARAM : Set Dual_EC is fail(ret=0x%x) ", int(ch), ret);
  }
  return ret;
}

bool stepOk(int ret, uint16_t ch, const char* line) {
  if (ret >= 0) return true;
  // The line is used as the format itself, so it must hold exactly one integer conversion.
  ULOG(ULOG_MIN, ULOG_CAT_APP, line, int(ch));
  return false;
}

}  // namespace

int mm_setup_ch_for_VORN(uint16_t ch) {
  const uint8_t option = uint8_t(tulqParam.dspVoiceOption);
  if (!stepOk(mm_set_voice_options(ch, option, 0), ch,
              " [API_LIB](%02d) mm_setup_ch_for_VORN(): mm_set_voice_options    ERROR!"))
    return -1;
  if (setupEchoCanceller(ch, false) != 0) return -1;
  // The chain stops at the first refused command, so later settings are not sent after a failure.
  if (!stepOk(mm_set_rpph_params(ch, 0, 0, 200), ch,
              " [API_LIB](%02d) mm_setup_ch_for_VORN(): mm_set_rpph_params      ERROR!") ||
      !stepOk(mm_set_dgain(ch, 32, 32), ch,
              " [API_LIB](%02d) mm_setup_ch_for_VORN(): mm_set_dgain            ERROR!") ||
      !stepOk(mm_set_contry_code(ch, 0), ch,
              " [API_LIB](%02d) mm_setup_ch_for_VORN(): mm_set_contry_code  ERROR!") ||
      !stepOk(mm_tone_indication_control(ch, 0), ch,
              " [API_LIB](%02d) mm_setup_ch_for_VORN(): mm_tone_indication_control  ERROR!") ||
      !stepOk(mm_config_dtmf_options(ch), ch,
              " [API_LIB](%02d) mm_setup_ch_for_VORN(): mm_config_dtmf_options  ERROR!"))
    return -1;
  return 0;
}

int mm_cptone_test(uint16_t ch, uint8_t toneIdx) {
  const uint8_t option = uint8_t(tulqParam.dspVoiceOption);
  if (!stepOk(mm_set_voice_options(ch, option, 0), ch,
              " [API_LIB](%02d) mm_cptone_test(): mm_set_voice_options    ERROR!"))
    return -1;
  if (setupEchoCanceller(ch, true) != 0) return -1;
  if (!stepOk(mm_set_rpph_params(ch, 0, 0, 200), ch,
              " [API_LIB](%02d) mm_cptone_test(): mm_set_rpph_params      ERROR!") ||
      !stepOk(mm_set_dgain(ch, 32, 32), ch, " [API_LIB](%02d) mm_cptone_test(): mm_set_dgain            ERROR!") ||
      !stepOk(mm_set_contry_code(ch, 7), ch, " [API_LIB](%02d) mm_cptone_test(): mm_set_contry_code  ERROR!") ||
      !stepOk(mm_config_dtmf_options(ch), ch,
              " [API_LIB](%02d) mm_cptone_test(): mm_config_dtmf_options  ERROR!") ||
      !stepOk(mm_enable_rtp(ch, codecOfOption()), ch,
              " [API_LIB](%02d) mm_cptone_test(): mm_enable_rtp     ERROR!"))
    return -1;
  return mm_cptone_generation(ch, toneIdx);
}

int CreateConnection(uint16_t ch) {
  int ret = mm_setup_ch_for_VORN(ch);
  // Sent even if the setup failed, because the answer to this command is what ends the connect
  // handshake. The setup's result is still returned.
  if (mm_enable_rtp(ch, codecOfOption()) < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [API_LIB](%02d) CreateConnection(): mm_enable_rtp     ERROR!", int(ch));
    return -1;
  }
  return ret;
}
