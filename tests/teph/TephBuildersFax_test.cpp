// The fax relay option commands as the fake API server receives them.
#include "TephBuilderGolden.h"
#include "teph/cli/diag.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_fax.h"

namespace {

using namespace dsptest;

// Checks the fax relay commands on channel 3 against golden records, each row giving the call, the
// expected bytes, the return value and the stage left behind. The option word is built from the
// shared DSP parameters and the level from the trace settings, so a test has to set those before
// it sends the command.
class BuildersFax : public GoldenBuilders {};

// The word starts from 0x0320 and adds the retry count shifted left by 11, 0x2000 when ECM is off
// and 0x0002 when the fax flag is 0. Retry 3 without either is 0x0320 + 0x1800 + 0x2000 + 0x0002 =
// 0x3B22.
TEST_F(BuildersFax, OptionWordFromRetriesEcmAndFaxFlag) {
  struct Case {
    uint8_t retry, ecm, flag;
    uint16_t word;
  } cases[] = {
      {3, 1, 1, 0x1B20},  // what the start-up writes
      {0, 0, 1, 0x2320},  // ECM off
      {1, 1, 1, 0x0B20}, {2, 1, 1, 0x1320},
      {7, 1, 1, 0x1B20},  // above 3 counts as 3
      {3, 0, 0, 0x3B22},  // ECM off and no fax flag
  };
  for (const Case& c : cases) {
    dsptest::paraEdit([&](QevDspPara& p) { p.faxRetry = c.retry; p.faxEcm = c.ecm; p.faxFlag = c.flag; });
    expectGoldens({{"retry " + std::to_string(c.retry) + " ecm " + std::to_string(c.ecm) + " flag " +
                        std::to_string(c.flag),
                    [] { return mm_set_fax_options(CH); }, goldenHex(3, 11, 2, 0, 0x8003, {c.word, 0x01FF}), 0, 11}});
  }
}

// Removal is on for the argument 1 and sends 6; the argument 2 sends 0, so it is not read as a
// plain true value.
TEST_F(BuildersFax, OtherMembers) {
  expectGoldens({
      {"special", [] { return mm_set_fax_special_options(CH); }, goldenHex(3, 12, 2, 0, 0x8085, {0x0070}), 0, 12},
      {"level", [] { return mm_set_fax_level(CH); }, goldenHex(3, 12, 2, 0, 0x8026, {10}), 0, 12},
      {"removal on", [] { return mm_set_fax_removal_config(CH, 1); }, goldenHex(3, 20, 2, 0, 0x8730, {6}), 0, 20},
      {"removal 2", [] { return mm_set_fax_removal_config(CH, 2); }, goldenHex(3, 20, 2, 0, 0x8730, {0}), 0, 20},
  });
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_set_fax_level() : 10"));
  EXPECT_EQ(0, log_.countContaining("mm_set_fax_removal_config()"));  // no trace line
}

// The level comes from the trace settings file the device start reads.
TEST_F(BuildersFax, LevelFromTraceSettings) {
  struct Case {
    const char* text;
    uint16_t word;
  } cases[] = {{"fax_level = 7\n", 7}, {"fax_level = 0\n", 0}, {"fax_level = 20\n", 10}, {"trace = 1\n", 10}};
  // A level of 0 is kept as a real setting, while 20 gives 10, the same word as a file without the
  // key.
  sb_.makeDir("/GW");
  for (const Case& c : cases) {
    testWriteFile(sb_.path(DIAG_CONF_PATH), c.text);
    // Forgets the row before, so that the last file, which has no fax_level, cannot pass or fail
    // on an older value.
    diagConfReset();
    ASSERT_EQ(0, load_conf(DIAG_CONF_PATH));
    expectGoldens({{c.text, [] { return mm_set_fax_level(CH); }, goldenHex(3, 12, 2, 0, 0x8026, {c.word}), 0, 12}});
  }
  diagConfReset();
}

TEST_F(BuildersFax, FailureLines) {
  for (uint16_t fc : {0x8003, 0x8085, 0x8026, 0x8730}) fake_.failFCode(fc, 5);
  EXPECT_EQ(-1, mm_set_fax_options(CH));
  EXPECT_EQ(-1, mm_set_fax_special_options(CH));
  EXPECT_EQ(-1, mm_set_fax_level(CH));
  EXPECT_EQ(-1, mm_set_fax_removal_config(CH, 1));
  for (const char* line :
       {" [DSP_API]( 3) mm_set_fax_options()  Function : Fail to Set Voice Options(KeepGoing=0)",
        " [DSP_API]( 3) mm_set_fax_special_options() : Fail (KeepGoing=0)",
        " [DSP_API]( 3) mm_set_fax_level() : Fail (KeepGoing=0)",
        " [DSP_API]( 3) mm_set_fax_removal_config()  Function : ERROR! (KeepGoing=0)"})
    EXPECT_TRUE(log_.mentions(line)) << line;
  // Discards the records of the four failed commands, so that only the refused call could leave
  // one.
  taken();
  expectQuiet("outside the table", [] { return mm_set_fax_options(uint32_t(qev_max_ch.load())); }, -1);
}

}  // namespace
