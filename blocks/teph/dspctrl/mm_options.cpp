/*
 * Translates the DSP parameter set and the channel's call record into the words of the voice
 * option and jitter buffer commands. mm_set_voice_options first has the channel accepted by
 * dspChanInit, then takes one copy of the parameter set and lets either fixedProfile or
 * voiceProfile fill the record before the common send. The jitter buffer command has its work in
 * mmSetRpphParamsFrom, and mm_set_rpph_params only supplies it with a fresh copy of the
 * parameters.
 */
#include "mm_options.h"

#include "config/cfg_convert.h"
#include "config/cfg_para.h"
#include "dsp_build.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t VOIP_FAX_PROFILE = 1;
constexpr uint8_t VOIP_FIXED_PROFILE = 3;

// Frame duration in ms of codecs 1 to 11.
constexpr int FRAME_MS[12] = {0, 10, 30, 20, 20, 30, 20, 10, 20, 30, 10, 10};

// Voice options word 1 flag bits.
constexpr uint16_t OPT_MU_LAW = 0x0001;
constexpr uint16_t OPT_NO_VOICE_FLAG = 0x0002;
constexpr uint16_t OPT_NO_PKT_GEN = 0x0008;
constexpr uint16_t OPT_NOT_G723 = 0x0010;
constexpr uint16_t OPT_ALWAYS = 0x0020;
constexpr uint16_t OPT_SILENCE = 0x0040;

// The codec whose frames make the packet time: G.711 by its law, unknown
// codes as G.729A.
uint8_t packetCodec(uint8_t codec, bool muLaw) {
  // The result is always between 2 and 11, so it can index FRAME_MS without meeting the 0 at its
  // start.
  if (codec == 1) return muLaw ? 10 : 11;
  if (codec == 0 || codec == 5 || codec > 11) return 3;
  return codec;
}

uint16_t optionFlags(uint16_t ch, uint8_t pktGen, uint8_t voipType, const QevDspPara& para) {
  uint16_t flags = (para.pcmType != 0 ? OPT_MU_LAW : 0) | OPT_ALWAYS;
  if (para.voiceFlag != 1) flags |= OPT_NO_VOICE_FLAG;
  if (pktGen == 0) flags |= OPT_NO_PKT_GEN;
  // Looks at the codec as the call record holds it, not at the one packetCodec returns.
  if (call_info[ch].codec != 2) flags |= OPT_NOT_G723;
  if (voipType != VOIP_FAX_PROFILE && para.silenceSupp == 1) flags |= OPT_SILENCE;
  return flags;
}

void fixedProfile(DspCmdMsg* rec, uint16_t law) {
  // 0x0028 is OPT_ALWAYS with OPT_NO_PKT_GEN, and 0x3C in the high byte is the packet time of 60
  // ms. With mu-law the word is 0x3C29. The caller's packet switches play no part in this profile.
  rec->ausParam[1] = uint16_t(law | 0x0028 | 0x3C00);
  rec->ausParam[2] = 0x3C00;
  rec->ausParam[3] = 1;
  rec->ausParam[4] = 0;
  rec->ausParam[5] = 1;
}

void voiceProfile(DspCmdMsg* rec, uint16_t ch, uint8_t pktGen, uint8_t pktRcv, uint8_t voipType,
                  const QevDspPara& para) {
  uint8_t codec = packetCodec(call_info[ch].codec, para.pcmType != 0);
  int frames = 1, ptime = 20;
  // The fax profile keeps one frame and 20 ms whatever the codec is.
  if (voipType != VOIP_FAX_PROFILE) {
    frames = codecFramesLimit(codec, call_info[ch].multi_frame);
    // The packet time has one byte in the option word, so the product must stay within 255.
    ptime = uint8_t(frames * FRAME_MS[codec]);
  }
  // Flags fill the low byte and the packet time the high one: flags 0x0071 with 20 ms (0x14) give
  // 0x1471.
  rec->ausParam[1] = uint16_t(optionFlags(ch, pktGen, voipType, para) | (ptime << 8));
  // Bit 0x8000 is added when packet reception is off; the rest of the word is the same.
  rec->ausParam[2] = pktRcv ? 0x3C00 : 0xBC00;
  rec->ausParam[3] = 4;
  rec->ausParam[4] = 0x0404;
  rec->ausParam[5] = 1;
  dspTraceName("mm_set_voice_options");
  ULOG(ULOG_DEB1, ULOG_CAT_APP,
       "ch_no = %d, bEnablePktGen = %d, bEnablePktRcv = %d, voip_type = %d, multi_frame = %d, multiframe = %d, "
       "codec = %d, packet_interval = %d",
       int(ch), int(pktGen), int(pktRcv), int(voipType), int(call_info[ch].multi_frame), frames, int(codec), ptime);
}

}  // namespace

int8_t mm_set_voice_options(uint16_t ch, uint8_t bEnablePktGen, uint8_t bEnablePktRcv, uint8_t voip_type) {
  DspCmdMsg rec;
  // This has to come before the profiles, since voiceProfile uses ch as an index into call_info.
  if (dspChanInit(&rec, ch, 18, 2, 0, 0x8001) != 0) return -1;
  QevDspPara para = qevDspParaNow();
  if (voip_type == VOIP_FIXED_PROFILE) {
    fixedProfile(&rec, para.pcmType != 0 ? OPT_MU_LAW : 0);
    dspTraceName("mm_set_voice_options");
  } else {
    voiceProfile(&rec, ch, bEnablePktGen, bEnablePktRcv, voip_type, para);
  }
  int result = dspChanSend(&rec, ch, 6);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_voice_option()  Function : Fail to Set Voice Options(KeepGoing=%x)",
       int(ch), dspOutcome(result));
  return -1;
}

int8_t mm_set_rpph_params(uint16_t ch, uint8_t ucLpwInit, uint8_t ucLpwMin, uint8_t ucLpwMax) {
  return mmSetRpphParamsFrom(ch, ucLpwInit, ucLpwMin, ucLpwMax, qevDspParaNow());
}

int8_t mmSetRpphParamsFrom(uint32_t ch, uint8_t ucLpwInit, uint8_t ucLpwMin, uint8_t ucLpwMax,
                           const QevDspPara& para) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 20, 2, 0, 0x8090) != 0) return -1;
  // The DSP's order is minimum, maximum, initial, unlike the argument order.
  rec.ausParam[1] = ucLpwMin;
  rec.ausParam[2] = ucLpwMax;
  rec.ausParam[3] = ucLpwInit;
  // The period is scaled by 1000 into 16 bits, so 65 (65000) is the largest that fits.
  rec.ausParam[4] = uint16_t(para.jitterAdpPrd * 1000);
  rec.ausParam[6] = para.jitterDelLen;
  ULOG(ULOG_DEB1, ULOG_CAT_APP,
       " ########   %s() ucLpwInit(%d), ucLpwMin(%d), ucLpwMax(%d), jitterPeriod(%d), jitterDelete(%d)",
       "mm_set_rpph_params", int(ucLpwInit), int(ucLpwMin), int(ucLpwMax), int(rec.ausParam[4]),
       int(rec.ausParam[6]));
  int result = dspChanSend(&rec, ch, 5);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_set_rpph_params()  Function : Fail to Set RPPH paras(KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}
