// Payload, sequence-number, tone-play and signalling commands, read back as
// the fake API server received them.
#include <cstring>

#include "TephBuilderFixture.h"
#include "teph/dspctrl/dsp_ntdet.h"
#include "teph/dspctrl/mm_signal.h"

namespace {

using namespace dsptest;

// Checks eight channel commands through the records they send, the stage they leave and the lines
// they log. A test calls a command, takes the record back with one() or taken(), which also
// empties the queue, and compares bytes or parameter words. Channel entries, detection thresholds
// and the random source are shared state outside the commands, so tests set them before the call.
class BuilderSignal : public Builders {};

struct Golden {
  const char* what;
  std::function<int()> build;
  const char* hex;  // the covered bytes
  int stage;
};

TEST_F(BuilderSignal, RecordsAsTheDspTakesThem) {
  // Some words are derived from the arguments. In voisidet the third word is four times the time:
  // 1 gives 4 and 255 gives 1020 (fc 03), where it stops, so 256 gives 1020 too; time 0 gives 2.
  // Modes 1 and 2 both send 7. In ptset the second argument is the low byte and the low half of
  // the first is the high byte, so 0x1234 and 0x56 give 56 34.
  const Golden goldens[] = {
      {"rfc2833 tone play", [] { return mm_config_rfc2833_tone_play(6); },
       "06 00 0a 14 02 00 50 90 01 00 00 00 00 00 04 04", 20},
      {"ntenergy on", [] { return mm_voip_ntenergy(6, 1); }, "06 00 0c 12 02 00 2e 80 01 00 00 00 00 00 40 01 b4 50",
       18},
      {"ntenergy off", [] { return mm_voip_ntenergy(6, 0); }, "06 00 0c 12 02 00 2e 80 01 00 00 00 00 00 40 81 b4 50",
       18},
      {"signalling", [] { return mm_enable_signaling(6); }, "06 00 0a 10 02 00 00 80 01 00 00 00 00 00 07 00", 16},
      {"voisidet time 0", [] { return mm_voip_voisidet(6, 1, 0); },
       "06 00 12 12 02 00 37 80 01 00 00 00 00 00 07 00 19 00 02 00 26 00 26 00", 18},
      {"voisidet time 1", [] { return mm_voip_voisidet(6, 0, 1); },
       "06 00 12 12 02 00 37 80 01 00 00 00 00 00 00 00 19 00 04 00 26 00 26 00", 18},
      {"voisidet time 255", [] { return mm_voip_voisidet(6, 2, 255); },
       "06 00 12 12 02 00 37 80 01 00 00 00 00 00 07 00 19 00 fc 03 26 00 26 00", 18},
      {"voisidet time 256", [] { return mm_voip_voisidet(6, 1, 256); },
       "06 00 12 12 02 00 37 80 01 00 00 00 00 00 07 00 19 00 fc 03 26 00 26 00", 18},
      {"country code", [] { return mm_set_contry_code(6, 0x0102); },
       "06 00 12 12 02 00 5a 80 01 00 00 00 00 00 02 01 02 01 02 01 02 01 02 01", 18},
      {"ptset", [] { return mm_voip_ptset(6, 0x1234, 0x56); }, "06 00 0a 0f 02 00 2b 80 01 00 00 00 00 00 56 34",
       15},
      {"ptsetrxovr", [] { return mm_voip_ptsetrxovr(6, 0x60, 0x12); },
       "06 00 0a 0f 02 00 2d 80 01 00 00 00 00 00 12 60", 15},
  };
  // The record takes its channel from chn_id, not from the table index, so the leading 06 00 of
  // the goldens rests on this.
  call_info[6].chn_id = 6;
  for (const Golden& g : goldens) {
    EXPECT_EQ(0, g.build()) << g.what;
    EXPECT_EQ(g.hex, coveredHex(one())) << g.what;
    EXPECT_EQ(g.stage, dspStageGet(6)) << g.what;
  }
}

TEST_F(BuilderSignal, CommandsGoToTheChannelsDspId) {
  call_info[2].chn_id = 9;
  EXPECT_EQ(0, mm_voip_ptset(2, 1, 2));
  DspCmdMsg r = one();
  EXPECT_EQ(9, r.chnId);
  // The stage is kept under the table index 2, although the record went out under DSP id 9.
  EXPECT_EQ(15, dspStageGet(2));
  EXPECT_EQ(0, dspStageGet(9));
}

TEST_F(BuilderSignal, NonToneThresholdsFollowTheirSetter) {
  // The first and third values are sent times ten and the second fills a high byte: 22 gives 220,
  // and 200 with 20 gives (200 << 8) | 200, which is 0xC8C8.
  set_ntdetection(22, 200, 20);
  EXPECT_EQ(0, mm_voip_ntenergy(1, 1));
  DspCmdMsg r = one();
  EXPECT_EQ(220, r.ausParam[1]);
  EXPECT_EQ(0xC8C8, r.ausParam[2]);
  set_ntdetection(21, 19, 21);  // each out of range: its default
  EXPECT_EQ(0, mm_voip_ntenergy(1, 0));
  r = one();
  // Switching detection off sets the top bit but still sends the threshold, here the default 32
  // times ten.
  EXPECT_EQ(0x8000 + 320, r.ausParam[1]);
  EXPECT_EQ((30 << 8) | 180, r.ausParam[2]);
  // The thresholds outlive the test, so put back the values the ntenergy goldens expect: 320, and
  // 80 over 180 (b4 50).
  set_ntdetection(32, 80, 18);
}

// The source below copies as many bytes as it is asked for, so the command may draw no more than
// these two.
struct RandomBytes {
  uint8_t b[2];
};

TEST_F(BuilderSignal, SequenceNumberStaysBelow32767) {
  // The two bytes are read low byte first and reduced modulo 32767: fe 7f is 32766 and stays, ff
  // 7f is 32767 and becomes 0, and ff ff is 65535 = 2 * 32767 + 1, which becomes 1.
  struct Case {
    uint8_t b0, b1;
    uint16_t seq;
  } cases[] = {{0x00, 0x00, 0}, {0xfe, 0x7f, 32766}, {0xff, 0x7f, 0}, {0xff, 0xff, 1}, {0x34, 0x12, 0x1234}};
  for (const Case& c : cases) {
    RandomBytes src{{c.b0, c.b1}};
    // The source holds the address of src, which lives for one pass only; the next pass, or the
    // call after the loop, replaces it before another number is drawn.
    dspSetRandomSource(
        [](uint8_t* buf, int n, void* user) {
          memcpy(buf, static_cast<RandomBytes*>(user)->b, size_t(n));
          return 1;
        },
        &src);
    EXPECT_EQ(0, mm_set_rtp_tx_seqnum(4));
    DspCmdMsg r = one();
    char hex[80];
    snprintf(hex, sizeof hex, "04 00 0c 14 02 00 e8 80 01 00 00 00 00 00 %02x %02x 00 00", c.seq & 0xff, c.seq >> 8);
    EXPECT_EQ(hex, coveredHex(r)) << int(c.b0) << " " << int(c.b1);
    EXPECT_EQ(20, dspStageGet(4));
  }
  // A failing generator gives 0, logged.
  dspSetRandomSource([](uint8_t*, int, void*) { return 0; }, nullptr);
  EXPECT_EQ(0, mm_set_rtp_tx_seqnum(4));
  EXPECT_EQ(0, one().ausParam[1]);
  EXPECT_TRUE(log_.mentions("random bytes not available"));
  // The crypto library's own: any number, never above 32766.
  dspSetRandomSource(nullptr, nullptr);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(0, mm_set_rtp_tx_seqnum(4));
    EXPECT_LE(one().ausParam[1], 32766);
  }
}

TEST_F(BuilderSignal, SuccessAndFailureLines) {
  EXPECT_EQ(0, mm_set_rtp_tx_seqnum(3));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_set_rtp_tx_seqnum : chId=0x3"));
  EXPECT_TRUE(log_.mentions(" ########   mm_set_rtp_tx_seqnum()"));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_set_rtp_tx_seqnum()  Function : SUCCESS(KeepGoing=1)"));
  // Drop the successful command's record and log lines, or the count of eight and the check for no
  // SUCCESS line below would fail.
  taken();
  log_.clear();
  // One rule for each command called below, in the same order, and bound to channel 3 so that
  // channel 4 still succeeds at the end.
  fake_.failFCodeOn(3, 0x80E8, 1);
  fake_.failFCodeOn(3, 0x9050, 1);
  fake_.failFCodeOn(3, 0x802E, 1);
  fake_.failFCodeOn(3, 0x8000, 1);
  fake_.failFCodeOn(3, 0x8037, 1);
  fake_.failFCodeOn(3, 0x805A, 1);
  fake_.failFCodeOn(3, 0x802B, 1);
  fake_.failFCodeOn(3, 0x802D, 1);
  EXPECT_EQ(-1, mm_set_rtp_tx_seqnum(3));
  EXPECT_EQ(-1, mm_config_rfc2833_tone_play(3));
  EXPECT_EQ(-1, mm_voip_ntenergy(3, 0));
  EXPECT_EQ(-1, mm_enable_signaling(3));
  EXPECT_EQ(-1, mm_voip_voisidet(3, 1, 5));
  EXPECT_EQ(-1, mm_set_contry_code(3, 11));
  EXPECT_EQ(-1, mm_voip_ptset(3, 1, 1));
  EXPECT_EQ(-1, mm_voip_ptsetrxovr(3, 1, 1));
  // Eight commands leave eight records, so a refused command is not sent again.
  EXPECT_EQ(8u, taken().size());
  const char* lines[] = {
      " [DSP_API]( 3) mm_set_rtp_tx_seqnum() Function : Error( KeepGoing=0)",
      " [DSP_API]( 3) mm_config_rfc2833_tone_play()  Function : Error( KeepGoing=0)",
      " [DSP_API]( 3) mm_voip_ntenergy()  Function : Fail to Disable Non Tone Voice Detection(KeepGoing=0)",
      " [DSP_API]( 3) mm_enable_signaling()  Function : Fail to Enable SIGNALING(KeepGoing=0)",
      " [DSP_API]( 3) mm_voip_voisidet()  Function : Fail to Enable Voice/Silence Detection(KeepGoing=0)",
      " [DSP_API]( 3) mm_set_contry_code()  Function : Fail to Set Contry Code(Code = 11, KeepGoing=0)",
      " [DSP_API]( 3) mm_voip_ptset()  Function : Fail to VOIP PTSET ( KeepGoing=0)",
      " [DSP_API]( 3) mm_voip_ptsetrxovr()  Function : Fail to VOIP PTSETRXOVR ( KeepGoing=0)",
  };
  for (const char* l : lines) EXPECT_TRUE(log_.hasLineEndingWith(l)) << l;
  EXPECT_FALSE(log_.mentions("SUCCESS"));
  // Another channel's commands are untouched by channel 3's rule.
  EXPECT_EQ(0, mm_enable_signaling(4));
}

TEST_F(BuilderSignal, ChannelOutsideTheTableSendsNothing) {
  uint32_t max = uint32_t(qev_max_ch.load());
  // A mark on entry 0 shows whether a refused call falls back to the first channel and overwrites
  // its stage.
  call_info[0].current_state = 77;
  EXPECT_EQ(-1, mm_set_rtp_tx_seqnum(max));
  EXPECT_EQ(-1, mm_config_rfc2833_tone_play(max));
  EXPECT_EQ(-1, mm_voip_ntenergy(max, 1));
  EXPECT_EQ(-1, mm_enable_signaling(max));
  EXPECT_EQ(-1, mm_voip_voisidet(max, 1, 1));
  EXPECT_EQ(-1, mm_set_contry_code(max, 1));
  EXPECT_EQ(-1, mm_voip_ptset(max, 1, 1));
  EXPECT_EQ(-1, mm_voip_ptsetrxovr(max, 1, 1));
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(8, log_.countContaining("ast_init(): Error Channel number!"));
  // The channel is refused before anything is sent, so the command's own failure line must not
  // appear.
  EXPECT_FALSE(log_.mentions("Fail"));
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) EXPECT_EQ(ch == 0 ? 77 : 0, dspStageGet(uint32_t(ch)));
}

}  // namespace
