// The dual-filter echo canceller, AGC and the pass-through switch as the
// fake API server receives them.
#include <thread>

#include "TephBuilderGolden.h"
#include "teph/config/dual_ec_profile.h"
#include "teph/cli/debug.h"
#include "teph/dspctrl/mm_dualec.h"

namespace {

using namespace dsptest;

// Checks the echo canceller, gain and pass-through commands, whose words depend on the DSP
// parameter set in force and not only on the arguments. A test builds a set with paraWith, makes
// it current with qevDspParaTakeOver and then calls the builder, so the take-over has to come
// first. The echo profile follows the dual-filter setting but can be replaced afterwards. The
// pass-through switch sends two commands in a row, jitter first and echo second, both from the set
// that was current when it started.
QevDspPara paraWith(uint8_t echo, uint8_t dual, uint8_t tail) {
  QevDspPara p{};
  p.echoCancel = echo;
  p.dualFilterEc = dual;
  p.ecTailLen = tail;
  p.minJitter = 30;
  p.maxJitter = 150;
  p.jitterAdpPrd = 3;
  p.jitterDelLen = 40;
  return p;
}

class BuildersDualEc : public GoldenBuilders {
 protected:
  // The base comes first because it starts the queues and saves the parameters; the blank set then
  // gives the tests the same starting point.
  void SetUp() override {
    GoldenBuilders::SetUp();
    qevDspParaTakeOver(QevDspPara{});
  }
  // The trace flag is process-wide and would add log lines to later tests.
  void TearDown() override {
    dbgEcTraceSet(0);
    GoldenBuilders::TearDown();
  }
  // Builds one table row whose call makes its own parameter set current before it sends.
  GoldenCase control(const std::string& what, QevDspPara p, uint8_t nlp, uint16_t word) {
    // Captured by value, because the row runs long after this method has returned.
    return {what,
            [p, nlp] {
              // Done inside the call and not while the table is built, or all rows would run with
              // the last set.
              qevDspParaTakeOver(p);
              return int(mm_enable_dual_echo_cancelor(CH, nlp));
            },
            goldenHex(3, 4, 2, 0, 0x80E3, {word}), 0, 4};
  }
};

// With row 1 and tail 64, nlp 0 adds 0x0400: 0x9017 becomes 0x9417. A tail of 128 or 200 gives
// 0x901F, and in row 0 the tails 4 to 16 all give 0x9051. With the canceller off the word is
// 0x1007 whatever the nlp value, and an echo setting of 2 counts as off.
TEST_F(BuildersDualEc, ControlWordGoldens) {
  expectGoldens({
      control("row 1, tail 64, nlp 0", paraWith(1, 1, 64), 0, 0x9417),
      control("row 1, tail 64, nlp 1", paraWith(1, 1, 64), 1, 0x9017),
      control("row 0, tail 8, nlp 1", paraWith(1, 0, 8), 1, 0x9051),
      control("row 0, tail 15", paraWith(1, 0, 15), 1, 0x9051),
      control("row 0, tail 4", paraWith(1, 0, 4), 1, 0x9051),
      control("row 0, tail 16", paraWith(1, 0, 16), 1, 0x9051),
      control("row 1, tail 128", paraWith(1, 1, 128), 1, 0x901F),
      control("row 1, tail 200", paraWith(1, 1, 200), 1, 0x901F),
      control("EC off", paraWith(0, 1, 64), 0, 0x1007),
      control("EC 2 counts as off", paraWith(2, 3, 64), 1, 0x1007),
  });
}

TEST_F(BuildersDualEc, ProfileBitsOfTheControlWord) {
  qevDspParaTakeOver(paraWith(1, 1, 64));
  DualEcProfile p = DUAL_EC_PROFILE_TABLE[1];
  p.w[2] = 5;    // 0x200
  p.w[22] = 1;   // 0x100
  // Replaces the profile after the take-over, so the edited copy is the one used. The row 1 word
  // 0x9017 gains 0x200 and 0x100 and becomes 0x9317.
  qevDualEcProfileSet(p);
  expectGoldens({{"w2 and w22", [] { return int(mm_enable_dual_echo_cancelor(CH, 1)); },
                  goldenHex(3, 4, 2, 0, 0x80E3, {0x9317}), 0, 4}});
}

TEST_F(BuildersDualEc, TuningAndAgcGoldens) {
  DualEcProfile shortForm{};
  shortForm.w[0] = 11;
  shortForm.w[1] = 22;
  shortForm.w[2] = 1;
  // The tuning record starts with a 1, followed by pairs of id and value whose order is part of
  // the golden and is not ascending: 17 comes before 16, and 13 is last. With w2 = 1 only two
  // pairs follow, id 48 with w0 and id 54 with w1. For the gain command the argument changes only
  // the first word, 23 for 1 and 20 for 0.
  expectGoldens({
      {"tuning, row 3",
       [] {
         qevDspParaTakeOver(paraWith(1, 3, 64));
         return int(mm_dual_echo_tuning(CH));
       },
       goldenHex(3, 19, 2, 0, 0x80E4,
                 {1,                                                            // then (id, value)
                  0, 0,     1, 1,      4, 32767,  5, 0,     6, 8500,  7, 1,     10, 26028, 11, 0,
                  12, 11626, 14, 0x9A54, 15, 1600, 17, 320, 16, 400,  18, 80,   19, 184,   20, 16384,
                  21, 1463, 22, 1463,  26, 1843,  28, 0x8001, 30, 819, 13, 400}),
       0, 19},
      {"tuning, w2 = 1",
       [shortForm] {
         qevDualEcProfileSet(shortForm);
         return int(mm_dual_echo_tuning(CH));
       },
       goldenHex(3, 19, 2, 0, 0x80E4, {1, 48, 11, 54, 22}), 0, 19},
      {"agc 1", [] { return int(mm_set_agc(CH, 1)); },
       goldenHex(3, 16, 2, 0, 0x80D1, {23, 176, 176, 120, 0xFFB0, 120, 0xFFB0}), 0, 16},
      {"agc 0", [] { return int(mm_set_agc(CH, 0)); },
       goldenHex(3, 16, 2, 0, 0x80D1, {20, 176, 176, 120, 0xFFB0, 120, 0xFFB0}), 0, 16},
  });
}

TEST_F(BuildersDualEc, TraceFlagAddsStartAndSuccessLines) {
  qevDspParaTakeOver(paraWith(1, 1, 64));
  EXPECT_EQ(0, mm_enable_dual_echo_cancelor(CH, 1));
  // Checked before the flag is set, because the search covers the whole log and the traced call
  // below writes this line.
  EXPECT_FALSE(log_.mentions("mm_enable_dual_echo_cancelor()  Function :  SUCCESS"));
  dbgEcTraceSet(1);
  EXPECT_EQ(0, mm_enable_dual_echo_cancelor(CH, 1));
  EXPECT_TRUE(log_.mentions(" [DSP_API] (3) mm_enable_dual_echo_cancelor() function Start :"));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_enable_dual_echo_cancelor()  Function :  SUCCESS(  KeepGoing=1)"));
  taken();
}

TEST_F(BuildersDualEc, UnknownDualFilterSettingTakesTheDisabledProfile) {
  QevDspPara p = paraWith(1, 7, 8);
  qevDspParaTakeOver(p);
  EXPECT_EQ(0, mm_enable_dual_echo_cancelor(CH, 1));
  // Setting 7 has no profile. The call still succeeds and sends the same word as row 0 with tail
  // 8.
  EXPECT_EQ(0x9051, one().ausParam[1]);
  EXPECT_TRUE(log_.mentions(" [CFG] Dual Filter EC(7) unknown, profile disabled"));
}

class PassthruSwitch : public BuildersDualEc {
 protected:
  // The function code and the first three words of each record sent.
  std::vector<std::vector<unsigned>> sent() {
    // Kept as plain numbers in sending order, so one comparison covers the count, the order and
    // the content of the commands.
    std::vector<std::vector<unsigned>> out;
    for (const DspCmdMsg& r : taken())
      out.push_back({r.usFCode, r.ausParam[1], r.ausParam[2], r.ausParam[3]});
    return out;
  }
};

TEST_F(PassthruSwitch, ToPassThroughWithDualEc) {
  qevDspParaTakeOver(paraWith(1, 2, 64));
  EXPECT_EQ(0, mm_set_passthru_autoswitch(CH, 1, 4));
  // Pass-through sends zeros for all three jitter words. The echo word is 0x9417, which has the
  // 0x0400 bit that nlp 0 gives in the control goldens.
  std::vector<std::vector<unsigned>> want = {{0x8090, 0, 0, 0}, {0x80E3, 0x9417, 0, 0}};
  EXPECT_EQ(want, sent());
  EXPECT_EQ(4, dspStageGet(CH));
}

TEST_F(PassthruSwitch, BackToVoiceWithThePlainEchoCanceller) {
  qevDspParaTakeOver(paraWith(1, 0, 64));
  EXPECT_EQ(0, mm_set_passthru_autoswitch(CH, 0, 1));
  // The first two jitter words are now minJitter and maxJitter of the set. With the dual filter at
  // 0 the second command is 0x8006 and not 0x80E3.
  std::vector<std::vector<unsigned>> want = {{0x8090, 30, 150, 30}, {0x8006, 0x9007, 0, 0}};
  EXPECT_EQ(want, sent());
  EXPECT_TRUE(log_.mentions("[DSP_API]( 3) mm_set_passthru_autoswitch(): Set NLP Option(Enable =1)"));
}

TEST_F(PassthruSwitch, StopsAtTheFirstFailingCommand) {
  qevDspParaTakeOver(paraWith(1, 2, 64));
  fake_.failFCode(0x8090, 0x0005);
  EXPECT_EQ(-1, mm_set_passthru_autoswitch(CH, 1, 5));
  // The echo command is missing, so a failed jitter command ends the switch at once.
  std::vector<std::vector<unsigned>> want = {{0x8090, 0, 0, 0}};
  EXPECT_EQ(want, sent());
  EXPECT_TRUE(log_.mentions("[DSP_API]( 3) mm_set_passthru_autoswitch() Set Jitter Option: Error"));

  // Without this the jitter command would fail again and the second step would not be reached.
  fake_.clearRules();
  fake_.failFCode(0x80E3, 0x0005);
  EXPECT_EQ(-1, mm_set_passthru_autoswitch(CH, 1, 5));
  EXPECT_EQ(2u, sent().size());
  EXPECT_TRUE(log_.mentions("[DSP_API]( 3) mm_set_passthru_autoswitch() Set NLP Option: Error"));
}

TEST_F(PassthruSwitch, ASetTakenOverBetweenTheStepsDoesNotReachTheSecond) {
  qevDspParaTakeOver(paraWith(1, 1, 64));
  dspAckWaitMs = 20000;
  fake_.holdFCodeOn(CH, 0x8090);
  int result = -2;
  std::thread sw([&] { result = mm_set_passthru_autoswitch(CH, 0, 1); });
  // The switch has now read its set and waits for the jitter answer, which is the moment between
  // the two steps.
  ASSERT_TRUE(waitFor([this] { return fake_.heldCount() == 1; }));
  // If the second step read the set anew, it would find the canceller off and the dual filter at
  // 0. The expected 0x80E3 with 0x9017 belongs to the first set, row 1 with tail 64.
  qevDspParaTakeOver(paraWith(0, 0, 128));
  EXPECT_EQ(1, fake_.releaseHeld());
  sw.join();
  EXPECT_EQ(0, result);
  std::vector<std::vector<unsigned>> want = {{0x8090, 30, 150, 30}, {0x80E3, 0x9017, 0, 0}};
  EXPECT_EQ(want, sent());
}

}  // namespace
