/*
 * Builds a command record for one channel, sends it to the DSP and reduces the outcome to 0 or -1.
 * Each command takes the same path: dspChanInit prepares the record or refuses the channel, the
 * parameter words are filled in, dspChanSend sends the record with a stage number, and a failed
 * send is logged through dspOutcome. RTP and voice enabling share streamEnable and differ in
 * stage, trace and log text. RTP off also sets the stage itself, from what call_info says of the
 * channel.
 */
#include "mm_voice.h"

#include "dsp_build.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

// One function code serves enabling, disabling and T.38; the word in ausParam[1] picks between
// them.
constexpr uint16_t STREAM_FCODE = 0x8000;
constexpr uint16_t STREAM_OFF = 0;
constexpr uint16_t STREAM_ON = 1;
constexpr uint16_t STREAM_T38 = 2;

// Bit 7 set, the codec number in bits 8 to 14.
uint16_t codecWord(uint16_t codec) { return uint16_t(0x0080 | ((codec & 0x7F) << 8)); }

// The enable form shared by RTP and voice: the send's 0 or -1, or -2 when
// the channel was refused and nothing went out.
int streamEnable(uint16_t ch, uint16_t codec, uint8_t stage, const char* name, bool codecLine) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 22, 2, 0, STREAM_FCODE) != 0) return -2;
  rec.ausParam[1] = STREAM_ON;
  // Codec 8 gives 0x0880. Codec 0x88 gives the same word, since bits above the low seven are
  // masked off.
  rec.ausParam[2] = codecWord(codec);
  rec.ausParam[6] = call_info[ch].voice_random[0];
  rec.ausParam[7] = call_info[ch].voice_random[1];
  dspTraceName(name);
  if (codecLine) ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d, codec = %d", int(ch), int(codec));
  return dspChanSend(&rec, ch, stage);
}

// The stage a channel is left at once RTP is off.
uint8_t stageAfterDisable(uint16_t ch) {
  // Tested first, so the parameter flag counts only for a channel that exists. A flag holding
  // neither of the two known values also ends at 12.
  if (call_info[ch].create_channel_exist != QEV_CH_PRESENT) return 12;
  if (call_info[ch].set_parameter_exist == QEV_CH_PRESENT) return 7;
  if (call_info[ch].set_parameter_exist == QEV_CH_NONE) return 1;
  return 12;
}

}  // namespace

int8_t mm_enable_rtp(uint16_t ch, uint16_t codec) {
  int result = streamEnable(ch, codec, 15, "mm_enable_rtp", true);
  if (result == 0) return 0;
  // A refused channel leaves without the failure line, because dspOutcome describes the result of
  // a send and none took place.
  if (result == -2) return -1;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_enable_rtp()  Function : Fail to Enable RTP(codecfifo=%x, KeepGoing=%x)", int(ch),
       unsigned(codecWord(codec)), dspOutcome(result));
  return -1;
}

int8_t mm_enable_voice(uint16_t ch, uint16_t codec) {
  int result = streamEnable(ch, codec, 9, "mm_enable_voice", false);
  if (result == 0) return 0;
  if (result == -2) return -1;
  // Prints the caller's codec number, where mm_enable_rtp prints the packed word: codec 8 shows as
  // 8 here and as 880 there.
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_enable_voice()  Function : Fail to Enable voice(codec=%x, KeepGoing=%x)",
       int(ch), unsigned(codec), dspOutcome(result));
  return -1;
}

int8_t mm_disable_rtp(uint16_t ch) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, STREAM_FCODE) != 0) return -1;
  rec.ausParam[1] = STREAM_OFF;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s() (%2d)", "mm_disable_rtp", int(ch));
  int result = dspChanSend(&rec, ch, 17);
  // Set before the result is looked at, so a failed send ends in the same stage as a good one.
  dspStageSet(ch, stageAfterDisable(ch));
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_disable_rtp()  Function : Fail to Disable RTP(KeepGoing=%x)",
       int(ch), dspOutcome(result));
  return -1;
}

int8_t mm_enable_foip(uint16_t ch) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, STREAM_FCODE) != 0) return -1;
  rec.ausParam[1] = STREAM_T38;
  dspTraceName("mm_enable_foip");
  int result = dspChanSend(&rec, ch, 16);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_enable_foip()  Function : Fail to Enable RTP(KeepGoing=%x)",
       int(ch), dspOutcome(result));
  return -1;
}

int8_t mm_enable_thc_mode(uint16_t ch) {
  // Checked ahead of dspChanInit so that a bad number is logged under this command's name.
  if (!dspChanValid(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API]-- mm_enable_thc_mode(): Channel number is error!(ch_id=0x%x)",
         unsigned(ch));
    return -1;
  }
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x9201) != 0) return -1;
  dspTraceName("mm_enable_thc_mode");
  int result = dspChanSend(&rec, ch, 10);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_enable_thc_mode()  Function : Fail to Set the mm_set_ts_mode (KeepGoing=%x)", int(ch),
       dspOutcome(result));
  return -1;
}
