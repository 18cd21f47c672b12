/*
 * Sends the per-channel commands that select event reports and set up DTMF handling. Commands made
 * of constant words go through sendFixed and those with a single option word mostly through
 * sendOption; both fill the words after the function code, send with a stage number and log a
 * failure with the text the caller supplies. The functions that log more, or that do not wait for
 * an answer, build their record themselves. No channel state is written directly here, so
 * repeating a command just builds the same record again.
 */
#include "mm_detect.h"

#include <initializer_list>

#include "dsp_api.h"
#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

// Stage numbers handed to dspChanSend along with the record.
constexpr uint8_t STAGE_DETECT = 7;
constexpr uint8_t STAGE_DTMF_CONTROL = 19;

// A channel command of fixed words whose failure line takes the channel
// and the outcome.
int8_t sendFixed(uint32_t ch, uint16_t fcode, std::initializer_list<uint16_t> words, uint8_t stage,
                 const char* name, const char* failure) {
  // The failure text is used as a format string and must take exactly two values, the channel as
  // an int and the outcome in hex.
  DspCmdMsg rec;
  // Eight bytes plus two for each word: the six words of mm_config_dtmf_dettune give 20, the seven
  // of mm_config_dtmf_detpara 22. Taking the length from the list keeps the two in step when a
  // word is added.
  if (dspChanInit(&rec, ch, uint8_t(8 + 2 * words.size()), 2, 0, fcode) != 0) return -1;
  int k = 1;
  for (uint16_t w : words) rec.ausParam[k++] = w;
  dspTraceName(name);
  int result = dspChanSend(&rec, ch, stage);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, failure, int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

// The two DTMF controls name a wrong channel in their own line before the
// common check.
bool channelKnown(uint32_t ch, const char* failure) {
  // Both sides are compared as unsigned numbers, so the one test against the channel count is
  // enough. The text is given the channel number twice and needs two integer places.
  uint32_t no = dspChanNo(ch);
  if (no < uint32_t(qev_max_ch.load())) return true;
  ULOG(ULOG_MIN, ULOG_CAT_APP, failure, int(no), int(no));
  return false;
}

// A command with one option word whose failure line shows that word.
int8_t sendOption(uint32_t ch, uint16_t fcode, uint16_t word, const char* name, const char* failure) {
  // Unlike the text for sendFixed, this one must take three values: channel, option word in hex,
  // outcome in hex.
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, fcode) != 0) return -1;
  rec.ausParam[1] = word;
  dspTraceName(name);
  int result = dspChanSend(&rec, ch, STAGE_DETECT);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, failure, int(dspChanNo(ch)), unsigned(word), dspOutcome(result));
  return -1;
}

// The result replaces the whole option word; the values for types 1 and 2 are not combined.
uint16_t dtmfOptionWord(uint8_t type) {
  if (type == 1) return 0x000E;
  if (type == 2) return 0x0001;
  return 0;
}

}  // namespace

int8_t mm_tone_indication_control(uint32_t ch, uint8_t dtmf_bEnable, uint8_t fax_detect_enable,
                                  uint8_t cp_tone_enable) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x805B) != 0) return -1;
  // The three masks share no bits, so each switch acts independently. DTMF and call-progress tones
  // give 0x0041, and with fax detection as well the word is 0x8077.
  uint16_t word = 0;
  if (dtmf_bEnable) word |= 0x0001;
  if (fax_detect_enable) word |= 0x8036;
  if (cp_tone_enable) word |= 0x0040;
  rec.ausParam[1] = word;
  dspTraceName("mm_tone_indication_control");
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d, dtmf_bEnable = %d, fax_detect_enable = %d, cp_tone_enable = %d",
       int(dspChanNo(ch)), int(dtmf_bEnable), int(fax_detect_enable), int(cp_tone_enable));
  int result = dspChanSend(&rec, ch, 10);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_tone_indication_control()  Function : Fail to Set TONE Indication Option(TONE "
       "Indication=%x, KeepGoing=%x)",
       int(dspChanNo(ch)), unsigned(word), dspOutcome(result));
  return -1;
}

int8_t mm_config_dtmf_options(uint32_t ch, uint8_t dtmf_type) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x8002) != 0) return -1;
  uint16_t word = dtmfOptionWord(dtmf_type);
  rec.ausParam[1] = word;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s() Opt(%d)", "mm_config_dtmf_options", int(dtmf_type));
  int result = dspChanSend(&rec, ch, STAGE_DETECT);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_config_dtmf_detection()  Function : Fail to Set DTMF Detect Option(DTMF_detection=%x, "
       "KeepGoing=%x)",
       int(dspChanNo(ch)), unsigned(word), dspOutcome(result));
  return -1;
}

int8_t mm_control_indication(uint32_t ch, uint8_t flag) {
  // The two words differ only in bit 0x0002, which is set when flag is not 1. A flag of 2
  // therefore counts as 0 here, while mm_tone_indication_control takes any nonzero value as on.
  return sendOption(ch, 0x8084, flag == 1 ? 0x0401 : 0x0403, "mm_control_indication",
                    " [DSP_API](%2d) mm_control_indication()  Function : Fail to Set DTMF Detect "
                    "Option(DTMF_detection=%x, KeepGoing=%x)");
}

int8_t mm_config_dtmf_dettune(uint32_t ch) {
  return sendFixed(ch, 0x8034, {0x000F, 0x0050, 0x0050, 0x0140, 0x003C, 0x0006}, STAGE_DETECT,
                   "mm_config_dtmf_dettune",
                   " [DSP_API](%2d) mm_config_dtmf_tune()  Function : Fail to Set DTMF Detector Tune(KeepGoing=%x)");
}

int8_t mm_config_dtmf_detpara(uint32_t ch) {
  return sendFixed(
      ch, 0x8021, {0x001E, 0x0023, 0x0014, 0x0000, 0x001E, 0x0023, 0x0014}, STAGE_DETECT, "mm_config_dtmf_detpara",
      " [DSP_API](%2d) mm_config_dtmf_detpara()  Function : Fail to Set DTMF Detector Parameter(KeepGoing=%x)");
}

int8_t mm_ip_dtmf_control(uint32_t ch) {
  // Comes before sendFixed so that a wrong channel is logged under this function's own name.
  if (!channelKnown(ch, " [DSP_API](%2d) mm_ip_dtmf_control(): Error Channel ID input (ch = %d)")) return -1;
  return sendFixed(ch, 0x9040, {0x0008, 0}, STAGE_DTMF_CONTROL, "mm_ip_dtmf_control",
                   " [DSP_API](%2d) mm_ip_dtmf_control()  Function : Fail to Set the EC_DTMF_CONTROL (KeepGoing=%x)");
}

int8_t mm_ec_dtmf_control(uint32_t ch) {
  if (!channelKnown(ch, " [DSP_API](%2d) mm_ec_dtmf_control(): Error Channel ID input (ch = %d)")) return -1;
  return sendFixed(ch, 0x9045, {0x0001}, STAGE_DTMF_CONTROL, "mm_ec_dtmf_control",
                   " [DSP_API](%2d) mm_ec_dtmf_control()  Function : Fail to Set the EC_DTMF_CONTROL (KeepGoing=%x)");
}

int8_t mm_tone_relay_option(uint32_t ch) {
  return sendOption(ch, 0x8092, 0x0011, "mm_tone_relay_option",
                    " [DSP_API](%2d) mm_tone_relay_option()  Function : Fail to Set DTMF Detect Option(Relay "
                    "Option=%x, KeepGoing=%x)");
}

int8_t mm_ptchng_indication_response(uint32_t ch) {
  DspCmdMsg rec;
  // The fifth argument is 5 here, where the other commands of this group pass 0.
  if (dspChanInit(&rec, ch, 10, 2, 5, 0x800F) != 0) return -1;
  dspTraceName("mm_ptchng_indication_response");
  // An answer is not itself answered: the result is only the send's.
  int result = dspChanSend(&rec, ch, STAGE_DETECT, 0);
  // Called before the result is tested, so it runs for a successful send as well as for a failed
  // one.
  dspLogUnanswered("mm_ptchng_indication_response", ch, result);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_ptchng_indication_response()  Function : Fail to respond to ptchng indication, "
       "KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}
