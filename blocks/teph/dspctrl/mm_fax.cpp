/*
 * Builds one or two parameter words for each fax command and sends them through the channel record
 * helpers. The option word is put together from a fresh copy of the DSP parameter set, the level
 * comes from the trace settings, and the other words are fixed. A channel that dspChanInit refuses
 * ends the call with -1 before anything is sent, while a failed send is also logged with its
 * outcome.
 */
#include "mm_fax.h"

#include "cli/diag.h"
#include "config/cfg_para.h"
#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

constexpr uint16_t RETRY_BASE = 0x0300;
constexpr int RETRY_SHIFT = 11;
constexpr uint8_t RETRY_MAX = 3;
constexpr uint16_t FAX_ALWAYS = 0x0020;
constexpr uint16_t FAX_ECM_OFF = 0x2000;
constexpr uint16_t FAX_FLAG_OFF = 0x0002;

uint16_t faxOptionWord() {
  QevDspPara para = qevDspParaNow();
  // The cap protects the neighbouring bits: a count of 4 shifted by 11 would be 0x2000, the
  // error-correction-off flag. A count of 3 with faxEcm and faxFlag both nonzero gives 0x1B20.
  uint8_t retry = para.faxRetry > RETRY_MAX ? RETRY_MAX : para.faxRetry;
  uint16_t word = uint16_t(RETRY_BASE | (retry << RETRY_SHIFT) | FAX_ALWAYS);
  if (para.faxEcm == 0) word |= FAX_ECM_OFF;
  if (para.faxFlag == 0) word |= FAX_FLAG_OFF;
  return word;
}

// A null traceName skips the trace. failure is a format string that takes the channel number first
// and the outcome second.
int8_t sendOneWord(uint32_t ch, uint16_t fcode, uint16_t word, uint8_t stage, const char* traceName,
                   const char* failure) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, fcode) != 0) return -1;
  rec.ausParam[1] = word;
  if (traceName != nullptr) dspTraceName(traceName);
  int result = dspChanSend(&rec, ch, stage);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, failure, int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

}  // namespace

int8_t mm_set_fax_options(uint32_t ch) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 2, 0, 0x8003) != 0) return -1;
  rec.ausParam[1] = faxOptionWord();
  rec.ausParam[2] = 0x01FF;
  dspTraceName("mm_set_fax_options");
  int result = dspChanSend(&rec, ch, 11);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_fax_options()  Function : Fail to Set Voice Options(KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_set_fax_special_options(uint32_t ch) {
  return sendOneWord(ch, 0x8085, 0x0070, 12, "mm_set_fax_special_options",
                     " [DSP_API](%2d) mm_set_fax_special_options() : Fail (KeepGoing=%x)");
}

int8_t mm_set_fax_level(uint32_t ch) {
  // The trace settings are read once before the media threads start.
  int32_t level = qevDiagConf.fax_level;
  // A level outside the range becomes the default, not the nearest end.
  uint16_t word = level >= 0 && level <= DIAG_FAX_LEVEL_MAX ? uint16_t(level) : uint16_t(DIAG_FAX_LEVEL_DEFAULT);
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_fax_level() : %d", int(dspChanNo(ch)), int(word));
  return sendOneWord(ch, 0x8026, word, 12, "mm_set_fax_level", " [DSP_API](%2d) mm_set_fax_level() : Fail (KeepGoing=%x)");
}

int8_t mm_set_fax_removal_config(uint32_t ch, uint8_t enable) {
  // Any enable value other than 1 sends 0, so 2 switches the removal off too.
  return sendOneWord(ch, 0x8730, enable == 1 ? 6 : 0, 20, nullptr,
                     " [DSP_API](%2d) mm_set_fax_removal_config()  Function : ERROR! (KeepGoing=%x)");
}
