// Voice options and jitter buffer: the words the DSP gets for each codec,
// law and profile, read back at the fake API server.
#include "TephBuilderFixture.h"
#include "teph/config/cfg_convert.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_options.h"

namespace {

using namespace dsptest;

// Checks the words that the voice option and jitter buffer commands build. Codec and frame count
// are read from the channel's call_info entry, law, silence and jitter settings from the shared
// DSP parameters, and the rest from the arguments, so the first two have to be set before the
// call. codecFramesLimit, which caps the frame count per codec, is also tested by itself.
class BuilderOptions : public Builders {};

// The high byte of the first word is the packet interval in ms: G.729 asked for 5 frames is capped
// at 3, and 3 * 20 = 60 gives 0x3C. Silence suppression adds 0x40, except in the fax profile,
// where the row with it on still reads 0x1432. With receive and generation both off, 0x08 is added
// and the second word gains bit 15. The fixed profile, type 3, gives 60 ms whatever the codec and
// frame count of its rows, and the law changes just its lowest bit.
TEST_F(BuilderOptions, VoiceOptionWords) {
  struct Case {
    const char* what;
    uint8_t pcm, voiceFlag, silence, codec, multi, gen, rcv, type;
    uint16_t w[5];
  } cases[] = {
      {"fax profile, codec 4", 0, 0, 1, 4, 3, 1, 1, 1, {0x1432, 0x3C00, 4, 0x0404, 1}},
      {"G.711 A-law, 2 frames", 0, 0, 1, 1, 2, 1, 1, 0, {0x1472, 0x3C00, 4, 0x0404, 1}},
      {"G.723.1, 1 frame", 0, 0, 1, 2, 1, 1, 1, 0, {0x1E62, 0x3C00, 4, 0x0404, 1}},
      {"codec 0 as G.729A", 0, 0, 1, 0, 1, 1, 1, 0, {0x1472, 0x3C00, 4, 0x0404, 1}},
      {"codec 12 as G.729A", 0, 0, 1, 12, 1, 1, 1, 0, {0x1472, 0x3C00, 4, 0x0404, 1}},
      {"no receive, no generation", 0, 0, 1, 4, 2, 0, 0, 0, {0x287A, 0xBC00, 4, 0x0404, 1}},
      {"G.711 mu-law, voice flag, no silence", 1, 1, 0, 1, 3, 1, 1, 0, {0x1E31, 0x3C00, 4, 0x0404, 1}},
      {"G.729 with 0 frames: 2", 0, 0, 0, 4, 0, 1, 1, 0, {0x2832, 0x3C00, 4, 0x0404, 1}},
      {"G.729 capped at 3", 0, 0, 0, 3, 5, 1, 1, 0, {0x3C32, 0x3C00, 4, 0x0404, 1}},
      {"codec 8 always 1 frame", 0, 0, 0, 8, 4, 1, 1, 0, {0x1432, 0x3C00, 4, 0x0404, 1}},
      {"fixed profile A-law", 0, 0, 1, 2, 1, 0, 0, 3, {0x3C28, 0x3C00, 1, 0, 1}},
      {"fixed profile mu-law", 1, 0, 1, 4, 2, 1, 1, 3, {0x3C29, 0x3C00, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    dsptest::paraEdit([&](QevDspPara& p) { p.pcmType = c.pcm; p.voiceFlag = c.voiceFlag; p.silenceSupp = c.silence; });
    call_info[2].codec = c.codec;
    call_info[2].multi_frame = c.multi;
    // Cleared for each row, so the 6 checked below must come from this row's call.
    dspStageSet(2, 0);
    EXPECT_EQ(0, mm_set_voice_options(2, c.gen, c.rcv, c.type)) << c.what;
    DspCmdMsg r = one();
    EXPECT_EQ(2, r.chnId);
    EXPECT_EQ(18, r.length);
    EXPECT_EQ(0x8001, r.usFCode) << c.what;
    EXPECT_EQ(6, r.index) << c.what;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(c.w[k], r.ausParam[1 + k]) << c.what << " word " << k + 1;
    EXPECT_EQ(6, dspStageGet(2));
  }
  // One whole record.
  dsptest::paraEdit([&](QevDspPara& p) { p.pcmType = 0; p.voiceFlag = 0; p.silenceSupp = 1; });
  call_info[2].codec = 1;
  call_info[2].multi_frame = 2;
  EXPECT_EQ(0, mm_set_voice_options(2, 1, 1, 0));
  EXPECT_EQ("02 00 12 06 02 00 01 80 01 00 00 00 00 00 72 14 00 3c 04 00 04 04 01 00", coveredHex(one()));
  EXPECT_TRUE(log_.mentions("ch_no = 2, bEnablePktGen = 1, bEnablePktRcv = 1, voip_type = 0, multi_frame = 2, "
                            "multiframe = 2, codec = 11, packet_interval = 20"));
}

// Zero frames has no common meaning: code 1 keeps 0, codes 0, 2 and 4 turn it into 2, and code 9
// into 1.
TEST_F(BuilderOptions, FrameCountCapsPerCodec) {
  struct Case {
    uint8_t code;
    int frames, allowed;
  } cases[] = {{1, 0, 0}, {10, 7, 6}, {11, 6, 6}, {2, 0, 2}, {5, 3, 2}, {3, 4, 3}, {4, 0, 2},
               {8, 5, 1}, {9, 0, 1}, {6, 4, 4}, {7, 5, 2}, {0, 0, 2}};
  for (const Case& c : cases) EXPECT_EQ(c.allowed, codecFramesLimit(c.code, uint8_t(c.frames))) << int(c.code) << "/" << c.frames;
}

// The minimum and maximum go out before the init flag, unlike the argument order: 1e 00, 50 00, 01
// 00. The period is multiplied by 1000, so 3 becomes 3000, sent as b8 0b.
TEST_F(BuilderOptions, JitterBufferRecord) {
  dsptest::paraEdit([&](QevDspPara& p) { p.jitterAdpPrd = 3; p.jitterDelLen = 40; });
  EXPECT_EQ(0, mm_set_rpph_params(1, 1, 30, 80));
  EXPECT_EQ("01 00 14 05 02 00 90 80 01 00 00 00 00 00 1e 00 50 00 01 00 b8 0b 00 00 28 00", coveredHex(one()));
  EXPECT_EQ(5, dspStageGet(1));
  EXPECT_TRUE(log_.mentions(
      " ########   mm_set_rpph_params() ucLpwInit(1), ucLpwMin(30), ucLpwMax(80), jitterPeriod(3000), jitterDelete(40)"));
}

TEST_F(BuilderOptions, FailuresAndRefusals) {
  fake_.failFCodeOn(1, 0x8001, 1);
  fake_.failFCodeOn(1, 0x8090, 1);
  EXPECT_EQ(-1, mm_set_voice_options(1, 1, 1, 0));
  EXPECT_EQ(6, dspStageGet(1));
  EXPECT_EQ(-1, mm_set_rpph_params(1, 1, 2, 3));
  EXPECT_EQ(5, dspStageGet(1));
  EXPECT_EQ(2u, taken().size());
  EXPECT_TRUE(log_.hasLineEndingWith(
      " [DSP_API]( 1) mm_set_voice_option()  Function : Fail to Set Voice Options(KeepGoing=0)"));
  EXPECT_TRUE(
      log_.hasLineEndingWith(" [DSP_API]( 1) mm_set_rpph_params()  Function : Fail to Set RPPH paras(KeepGoing=0)"));
  uint16_t max = uint16_t(qev_max_ch.load());
  EXPECT_EQ(-1, mm_set_voice_options(max, 1, 1, 0));
  EXPECT_EQ(-1, mm_set_rpph_params(max, 1, 2, 3));
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(2, log_.countContaining("ast_init(): Error Channel number!"));
}

}  // namespace
