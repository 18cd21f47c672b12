// Echo canceller and gain commands: the words for each tail length, tune
// and gain setting, read back at the fake API server.
#include "TephBuilderFixture.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_echo.h"

namespace {

using namespace dsptest;

// Sends the echo canceller and gain commands on channel 7 and compares the record that reached the
// fake API server, byte for byte, with a golden hex string. Tail length and tune come from the
// shared DSP parameters, so paraEdit has to run before the command; flags and gains are plain
// arguments. The commands also store a stage number for the channel, the same number as the fourth
// byte of the record, and the tests read it back after success and after failure.
class BuilderEcho : public Builders {};

// The low four bits hold tail / 8 - 1, kept between 0 and 15: 64 gives 7, 4 gives 0 and 200 gives
// 15. At a tail of 32, tune 1 adds 0x10 (0x9013) and tune 2 adds 0x80 (0x9083). A flag of 0 or 2
// clears the whole word, so 2 does not count as on.
TEST_F(BuilderEcho, CancellerEnableWord) {
  struct Case {
    uint8_t tail, tune, flag, voiceMode;
    uint16_t word;
  } cases[] = {
      {4, 0, 1, 1, 0x9000},   {8, 0, 1, 1, 0x9000},   {64, 0, 1, 1, 0x9007}, {128, 0, 1, 1, 0x900F},
      {200, 0, 1, 1, 0x900F}, {32, 3, 1, 0, 0x9493},  {32, 1, 1, 1, 0x9013}, {32, 2, 1, 1, 0x9083},
      {64, 3, 0, 0, 0},       {64, 3, 2, 0, 0},
  };
  for (const Case& c : cases) {
    dsptest::paraEdit([&](QevDspPara& p) { p.ecTailLen = c.tail; p.ecNlpTune = c.tune; });
    EXPECT_EQ(0, mm_enable_echo_cancelor(7, c.flag, c.voiceMode));
    DspCmdMsg r = one();
    char hex[64];
    // Words travel low byte first, so 0x9493 ends the record as 93 94. The length byte 0a counts
    // from the function code onwards: 10 of the 16 bytes.
    snprintf(hex, sizeof hex, "07 00 0a 04 02 00 06 80 01 00 00 00 00 00 %02x %02x", c.word & 0xff, c.word >> 8);
    EXPECT_EQ(hex, coveredHex(r)) << int(c.tail) << " tune " << int(c.tune) << " flag " << int(c.flag);
    EXPECT_EQ(4, dspStageGet(7));
  }
  EXPECT_TRUE(log_.mentions("ch_no = 7, echo_flag = 2"));
}

// mm_set_dgain sends its second argument first: 10, 50 becomes 3c 00 (60) and then 74 ff (-140).
// For mm_ec_control a first argument of 1 sets bit 15 and 2 does not: 0x9005 against 0x1005.
TEST_F(BuilderEcho, ControlAndGainRecords) {
  struct Golden {
    const char* what;
    std::function<int()> build;
    const char* hex;
    int stage;
  } goldens[] = {
      {"ec control 1 1", [] { return mm_ec_control(7, 1, 1); }, "07 00 0a 13 02 00 91 80 01 00 00 00 00 00 05 90", 19},
      {"ec control 0 0", [] { return mm_ec_control(7, 0, 0); }, "07 00 0a 13 02 00 91 80 01 00 00 00 00 00 05 00", 19},
      {"ec control 2 1", [] { return mm_ec_control(7, 2, 1); }, "07 00 0a 13 02 00 91 80 01 00 00 00 00 00 05 10", 19},
      {"dgain 32 32", [] { return mm_set_dgain(7, 32, 32); },
       "07 00 0c 03 02 00 05 80 01 00 00 00 00 00 00 00 00 00", 3},
      {"dgain 10 50", [] { return mm_set_dgain(7, 10, 50); },
       "07 00 0c 03 02 00 05 80 01 00 00 00 00 00 3c 00 74 ff", 3},
      {"dgain 33 18", [] { return mm_set_dgain(7, 33, 18); },
       "07 00 0c 03 02 00 05 80 01 00 00 00 00 00 74 ff 0a 00", 3},
      {"ec gain 38", [] { return mm_set_EC_dgain(7, 38); }, "07 00 0a 08 02 00 08 80 01 00 00 00 00 00 3c 00", 8},
      {"ec gain 0", [] { return mm_set_EC_dgain(7, 0); }, "07 00 0a 08 02 00 08 80 01 00 00 00 00 00 74 ff", 8},
  };
  for (const Golden& g : goldens) {
    EXPECT_EQ(0, g.build()) << g.what;
    EXPECT_EQ(g.hex, coveredHex(one())) << g.what;
    EXPECT_EQ(g.stage, dspStageGet(7)) << g.what;
  }
  EXPECT_TRUE(log_.mentions("outVol = 20, inGain = 0"));
  EXPECT_TRUE(log_.mentions(" ########   mm_set_EC_dgain() ecGain(0)"));
  EXPECT_EQ(6, log_.countContaining(" ########   mm_ec_control()"));  // twice a command
}

// The value is (setting - 32) * 10 with the setting held between 18 and 38, so 19 gives -130 and
// 39 still gives 60. 0xFFFF ends at the top because the setting is unsigned.
TEST_F(BuilderEcho, GainTableEnds) {
  struct Case {
    uint16_t setting;
    int16_t value;
  } cases[] = {{0, -140}, {17, -140}, {18, -140}, {19, -130}, {32, 0}, {38, 60}, {39, 60}, {0xFFFF, 60}};
  for (const Case& c : cases) EXPECT_EQ(c.value, dspGainValue(c.setting)) << c.setting;
}

TEST_F(BuilderEcho, FailuresAndRefusals) {
  for (uint16_t fc : {0x8006, 0x8091, 0x8005, 0x8008}) fake_.failFCodeOn(7, fc, 1);
  // Cleared first, so the 4 read below must come from the failing call: the stage is stored even
  // when the DSP refuses.
  dspStageSet(7, 0);
  EXPECT_EQ(-1, mm_enable_echo_cancelor(7, 1, 1));
  EXPECT_EQ(4, dspStageGet(7));
  EXPECT_EQ(-1, mm_ec_control(7, 1, 1));
  EXPECT_EQ(19, dspStageGet(7));
  EXPECT_EQ(-1, mm_set_dgain(7, 32, 32));
  EXPECT_EQ(3, dspStageGet(7));
  EXPECT_EQ(-1, mm_set_EC_dgain(7, 32));
  EXPECT_EQ(8, dspStageGet(7));
  EXPECT_EQ(4u, taken().size());
  const char* lines[] = {
      " [DSP_API]( 7) mm_enable_echo_cancelor()  Function : Fail to Set the Echo Cancelor(KeepGoing=0)",
      " [DSP_API]( 7) mm_ec_control()  Function : Fail to Set the EC_CONTROL (KeepGoing=0)",
      " [DSP_API]( 7) mm_set_dgain()  Function : Fail to Set the Digital Gain(KeepGoing=0)",
      " [DSP_API]( 7) mm_set_EC_dgain()  Function : Fail to Set the Digital Gain(KeepGoing=0)",
  };
  for (const char* l : lines) EXPECT_TRUE(log_.hasLineEndingWith(l)) << l;
  uint16_t max = uint16_t(qev_max_ch.load());
  EXPECT_EQ(-1, mm_enable_echo_cancelor(max, 1, 1));
  EXPECT_EQ(-1, mm_ec_control(max, 1, 1));
  EXPECT_EQ(-1, mm_set_dgain(max, 32, 32));
  EXPECT_EQ(-1, mm_set_EC_dgain(max, 32));
  EXPECT_TRUE(taken().empty());
  EXPECT_TRUE(log_.mentions(" [DSP_API](64) mm_ec_control(): Error Channel ID input (ch = 64)"));
  // Three for four refused calls, since mm_ec_control reports the bad channel with its own line,
  // checked above.
  EXPECT_EQ(3, log_.countContaining("ast_init(): Error Channel number!"));
}

}  // namespace
