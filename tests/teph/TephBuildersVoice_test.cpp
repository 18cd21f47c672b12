// The stream commands of function code 0x8000 and THC mode: records at the
// fake API server, and the stage a disable leaves whatever the answer.
#include "TephBuilderFixture.h"
#include "teph/dspctrl/mm_voice.h"

namespace {

using namespace dsptest;

// Checks the commands that start and stop a channel's streams, and the stage each leaves behind.
// An enable leaves the stage it was sent at, even when refused. The disable is sent at stage 17
// and then moves the channel to a stage chosen from what the channel entry says still exists. The
// tests therefore prepare call_info first, then read the record and the stage separately.
class BuilderVoice : public Builders {};

struct Golden {
  const char* what;
  std::function<int()> build;
  const char* hex;  // the covered bytes
  int stage;
};

TEST_F(BuilderVoice, RecordsAsTheDspTakesThem) {
  // These two words close the RTP and voice records, low byte first: 34 12 ef be. Channel 4 has
  // none set and sends zeros.
  call_info[3].voice_random[0] = 0x1234;
  call_info[3].voice_random[1] = 0xBEEF;
  // Only the low seven bits of the codec are sent, as the high byte over 0x80: 0x88 gives 0x0880
  // (80 08) and 0xFF7F gives 0x7F80 (80 7f).
  const Golden goldens[] = {
      {"rtp codec 0x88", [] { return mm_enable_rtp(3, 0x88); },
       "03 00 16 0f 02 00 00 80 01 00 00 00 00 00 01 00 80 08 00 00 00 00 00 00 34 12 ef be", 15},
      {"rtp codec 0x7f", [] { return mm_enable_rtp(3, 0xFF7F); },
       "03 00 16 0f 02 00 00 80 01 00 00 00 00 00 01 00 80 7f 00 00 00 00 00 00 34 12 ef be", 15},
      {"voice codec 4", [] { return mm_enable_voice(3, 4); },
       "03 00 16 09 02 00 00 80 01 00 00 00 00 00 01 00 80 04 00 00 00 00 00 00 34 12 ef be", 9},
      {"foip", [] { return mm_enable_foip(3); }, "03 00 0a 10 02 00 00 80 01 00 00 00 00 00 02 00", 16},
      {"thc mode", [] { return mm_enable_thc_mode(3); }, "03 00 0a 0a 02 00 01 92 01 00 00 00 00 00 00 00", 10},
      {"rtp, no voice random", [] { return mm_enable_rtp(4, 0x88); },
       "04 00 16 0f 02 00 00 80 01 00 00 00 00 00 01 00 80 08 00 00 00 00 00 00 00 00 00 00", 15},
  };
  for (const Golden& g : goldens) {
    EXPECT_EQ(0, g.build()) << g.what;
    DspCmdMsg r = one();
    EXPECT_EQ(g.hex, coveredHex(r)) << g.what;
    EXPECT_EQ(g.stage, dspStageGet(r.chnId)) << g.what;
  }
  // The disable is told by its stage afterwards, below; its record:
  call_info[3].create_channel_exist = 2;
  EXPECT_EQ(0, mm_disable_rtp(3));
  DspCmdMsg r = one();
  EXPECT_EQ("03 00 0a 11 02 00 00 80 01 00 00 00 00 00 00 00", coveredHex(r));
  EXPECT_TRUE(log_.mentions(" ########   mm_disable_rtp() ( 3)"));
  EXPECT_TRUE(log_.mentions("ch_no = 3, codec = 136"));
}

TEST_F(BuilderVoice, DisableLeavesTheStageOfWhatIsLeftWhateverTheAnswer) {
  // Only exist 2 leads away from stage 12: with params 2 the channel goes to 7, with params 0 to
  // 1. Any other pair here, such as 2 with 3, ends at 12.
  struct Case {
    int32_t exist, params;
    int stage;
  } cases[] = {{2, 2, 7}, {2, 0, 1}, {7, 2, 12}, {7, 0, 12}, {0, 0, 12}, {2, 3, 12}};
  for (int fail : {0, 1}) {
    fake_.clearRules();
    if (fail) fake_.failFCodeOn(5, 0x8000, 2);
    for (const Case& c : cases) {
      call_info[5].create_channel_exist = c.exist;
      call_info[5].set_parameter_exist = c.params;
      // Start each case from the stage an RTP enable leaves, so the result of the case before
      // cannot pass for this one.
      dspStageSet(5, 15);
      EXPECT_EQ(fail ? -1 : 0, mm_disable_rtp(5)) << c.exist << "/" << c.params;
      // The record still shows 17, so the final stage is set after the send.
      EXPECT_EQ(17, one().index);  // sent at stage 17
      EXPECT_EQ(c.stage, dspStageGet(5)) << c.exist << "/" << c.params << " fail " << fail;
    }
  }
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 5) mm_disable_rtp()  Function : Fail to Disable RTP(KeepGoing=0)"));
}

TEST_F(BuilderVoice, FailuresKeepTheStageSentWith) {
  // The RTP, voice and FoIP enables share function code 0x8000, so one rule refuses all three; THC
  // mode needs its own.
  fake_.failFCodeOn(6, 0x8000, 1);
  fake_.failFCodeOn(6, 0x9201, 1);
  EXPECT_EQ(-1, mm_enable_rtp(6, 0x88));
  EXPECT_EQ(15, dspStageGet(6));
  EXPECT_EQ(-1, mm_enable_voice(6, 0x12));
  EXPECT_EQ(9, dspStageGet(6));
  EXPECT_EQ(-1, mm_enable_foip(6));
  EXPECT_EQ(16, dspStageGet(6));
  EXPECT_EQ(-1, mm_enable_thc_mode(6));
  EXPECT_EQ(10, dspStageGet(6));
  EXPECT_EQ(4u, taken().size());
  // The codec values are printed in hex: 880 is the packed word for 0x88, and 12 is the argument
  // 0x12.
  const char* lines[] = {
      " [DSP_API]( 6) mm_enable_rtp()  Function : Fail to Enable RTP(codecfifo=880, KeepGoing=0)",
      " [DSP_API]( 6) mm_enable_voice()  Function : Fail to Enable voice(codec=12, KeepGoing=0)",
      " [DSP_API]( 6) mm_enable_foip()  Function : Fail to Enable RTP(KeepGoing=0)",
      " [DSP_API]( 6) mm_enable_thc_mode()  Function : Fail to Set the mm_set_ts_mode (KeepGoing=0)",
  };
  for (const char* l : lines) EXPECT_TRUE(log_.hasLineEndingWith(l)) << l;
}

TEST_F(BuilderVoice, ChannelOutsideTheTableSendsNothingAndChangesNothing) {
  uint16_t max = uint16_t(qev_max_ch.load());
  EXPECT_EQ(-1, mm_enable_rtp(max, 0x88));
  EXPECT_EQ(-1, mm_enable_voice(max, 0x88));
  EXPECT_EQ(-1, mm_disable_rtp(max));
  EXPECT_EQ(-1, mm_enable_foip(max));
  EXPECT_EQ(-1, mm_enable_thc_mode(max));
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(log_.mentions(" [DSP_API]-- mm_enable_thc_mode(): Channel number is error!(ch_id=0x40)"));
  // Four, not five, because mm_enable_thc_mode reports the bad channel with its own line.
  EXPECT_EQ(4, log_.countContaining("ast_init(): Error Channel number!"));
  EXPECT_FALSE(log_.mentions("Fail"));
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) EXPECT_EQ(0, dspStageGet(uint32_t(ch)));
}

}  // namespace
