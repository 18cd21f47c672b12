// Tone, DTMF and named-event generation as the fake API server receives it.
#include "TephBuilderGolden.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_tone.h"

namespace {

using namespace dsptest;

// The eight zero header words, then each segment's six words and two zeros.
std::vector<uint16_t> generation(uint16_t first, const std::vector<std::vector<uint16_t>>& segments) {
  // The caller's word is the first of the eight header words, so segment k starts at word 8 + 8k.
  std::vector<uint16_t> w{first, 0, 0, 0, 0, 0, 0, 0};
  for (const auto& s : segments) {
    w.insert(w.end(), s.begin(), s.end());
    w.push_back(0);
    w.push_back(0);
  }
  return w;
}

// Gives the tests a tone table of their own, so that expected records do not depend on loaded
// settings. Entry 4 has more cadences than segments, entry 5 has none, and the rest stay cleared.
class BuildersTone : public GoldenBuilders {
 protected:
  void SetUp() override {
    GoldenBuilders::SetUp();
    dsptest::toneEdit([](QevToneTable& t) {
      t = QevToneTable{};
      // Entry 4 claims five cadences; only three segments exist.
      t.tone[4].cadenceCount = 5;
      // Each field differs from its neighbours and from the same field in other segments, so a
      // swapped or shifted word shows: segment 1 is 351, 181, 441, 171, 1001, 251.
      for (int k = 0; k < QEV_TONE_SEGMENTS; ++k)
        t.tone[4].seg[k] = {uint16_t(350 + k), uint16_t(180 + k), uint16_t(440 + k), uint16_t(170 + k),
                            uint16_t(1000 + k), uint16_t(250 + k)};
      t.tone[5].cadenceCount = 0;
    });
  }
};

TEST_F(BuildersTone, Goldens) {
  // Entry 4 asks for five cadences, but the record stops at the three segments that exist. The
  // tone type picks the first word: 0 gives 0xFF01, 1 gives 0xFF00 and 2 gives 0. Tone off uses
  // another function code and ignores the tone number, so 99 is accepted there.
  const std::vector<std::vector<uint16_t>> tone4 = {
      {350, 180, 440, 170, 1000, 250}, {351, 181, 441, 171, 1001, 251}, {352, 182, 442, 172, 1002, 252}};
  // Each digit is a high and a low frequency, each followed by its level; the test variant
  // replaces the usual 182 with the caller's level.
  const std::vector<std::vector<uint16_t>> dtmf = {
      {1209, 182, 697, 182, 100, 100}, {1336, 182, 697, 182, 100, 100}, {1477, 182, 941, 182, 100, 100}};
  // Static, so the lambdas can use it without a capture.
  static const uint8_t digits[] = {1, 2, 11};
  expectGoldens({
      {"tone on, five cadences, type 0", [] { return mm_tone_generation(CH, MM_TONE_ON, 4, 0); },
       goldenHex(3, 9, 2, 0, 0x8009, generation(0xFF01, tone4)), 0, 9},
      {"tone on, no cadence, type 1", [] { return mm_tone_generation(CH, MM_TONE_ON, 5, 1); },
       goldenHex(3, 9, 2, 0, 0x8009, generation(0xFF00, {})), 0, 9},
      {"tone on, type 2", [] { return mm_tone_generation(CH, MM_TONE_ON, 5, 2); },
       goldenHex(3, 9, 2, 0, 0x8009, generation(0, {})), 0, 9},
      {"tone off", [] { return mm_tone_generation(CH, MM_TONE_OFF, 99, 0); },
       goldenHex(3, 9, 2, 0, 0x8014, {0x000A, 0}), 0, 9},
      {"dtmf 1 2 #", [] { return mm_dtmf_generation(CH, digits, 3); },
       goldenHex(3, 9, 2, 0, 0x8009, generation(0, dtmf)), 0, 9},
      {"dtmf none", [] { return mm_dtmf_generation(CH, nullptr, 0); }, goldenHex(3, 9, 2, 0, 0x8009, generation(0, {})),
       0, 9},
      {"test dtmf level 100", [] { return mm_test_dtmf_generation(CH, digits, 1, 100); },
       goldenHex(3, 9, 2, 0, 0x8009, generation(0, {{1209, 100, 697, 100, 100, 100}})), 0, 9},
      {"named event", [] { return mm_voip_sendnte(CH); }, goldenHex(3, 20, 2, 0, 0x801E, {0x0024, 0, 0, 0, 0, 0, 0}),
       0, 20},
  });
  // Three digits make 8 + 3 * 8 = 32 words, or 64 bytes, and the length adds 8 more.
  EXPECT_EQ(72, 8 + 2 * generation(0, dtmf).size());
}

TEST_F(BuildersTone, EveryDigitCodeHasItsRow) {
  // Both tables are indexed by digit code: 0 is 1336 with 941, 11 (#) is 1477 with 941, and codes
  // 12 to 15 use the 1633 column.
  const uint16_t high[] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                           1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
  const uint16_t low[] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 697, 770, 852, 941};
  uint8_t all[16];
  for (uint8_t c = 0; c < 16; ++c) all[c] = c;
  // Sixteen codes need two calls, since a record takes at most fourteen. Fourteen give a length of
  // 248; a fifteenth would make 264, more than the one length byte can hold.
  ASSERT_EQ(0, mm_dtmf_generation(CH, all, 14));
  ASSERT_EQ(0, mm_dtmf_generation(CH, all + 14, 2));
  auto recs = taken();
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ(8 + 16 + 16 * 14, recs[0].length);
  for (int c = 0; c < 16; ++c) {
    // The parameter words start at ausParam[1], so the first segment is at 9. Code 15 is the
    // second segment of the second record, at ausParam[17].
    const uint16_t* seg = &recs[c / 14].ausParam[9 + 8 * (c % 14)];
    EXPECT_EQ(high[c], seg[0]) << c;
    EXPECT_EQ(low[c], seg[2]) << c;
  }
}

TEST_F(BuildersTone, RefusalsAndQuietCases) {
  // The valid digit in front shows that one bad code refuses the whole call.
  static const uint8_t bad[] = {1, 16};
  static const uint8_t many[15] = {};
  // An unusable tone number or message id gives 0, not -1, so a 0 from mm_tone_generation does not
  // prove that a record was sent.
  expectQuiet("tone 12", [] { return mm_tone_generation(CH, MM_TONE_ON, 12, 0); }, 0);
  expectQuiet("wrong msg id", [] { return mm_tone_generation(CH, 5, 1, 1); }, 0);
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_tone_generation()  Wrong msg_id (5)"));
  expectQuiet("digit code 16", [] { return mm_dtmf_generation(CH, bad, 2); }, -1);
  expectQuiet("test digit code 16", [] { return mm_test_dtmf_generation(CH, bad, 2, 100); }, -1);
  expectQuiet("fifteen digits", [] { return mm_dtmf_generation(CH, many, 15); }, -1);
  expectQuiet("digits missing", [] { return mm_dtmf_generation(CH, nullptr, 1); }, -1);
  expectQuiet("channel outside", [] { return mm_voip_sendnte(uint32_t(qev_max_ch.load())); }, -1);
}

TEST_F(BuildersTone, ThcModeSkipsOnlyToneTypeZero) {
  qevThcMode[CH] = 1;
  expectQuiet("thc tone off type 0", [] { return mm_tone_generation(CH, MM_TONE_OFF, 0, 0); }, 0);
  expectQuiet("thc tone on type 0", [] { return mm_tone_generation(CH, MM_TONE_ON, 4, 0); }, 0);
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_tone_generation() THC Mode msg_id (6)"));
  EXPECT_EQ(0, mm_tone_generation(CH, MM_TONE_OFF, 0, 1));
  EXPECT_EQ(0x8014, one().usFCode);
}

TEST_F(BuildersTone, NamedEventFailureIsLoggedByTheIndicationHandler) {
  fake_.failFCode(0x801E, 0x0005);
  // The handler sends the event through mm_voip_sendnte, and on failure both write a line, the
  // command's and the handler's.
  nte_ind_msg(CH);
  EXPECT_EQ(0x801E, one().usFCode);
  EXPECT_EQ(20, dspStageGet(CH));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_voip_sendnte()  Function : Fail to VOIP SENDNTE ( KeepGoing=0)"));
  EXPECT_TRUE(log_.mentions(" [DSP_CMD] (03) nte_ind_msg(): mm_voip_sendnte is FAIL!"));
  fake_.failFCode(0x8009, 0x0005);
  EXPECT_EQ(-1, mm_tone_generation(CH, MM_TONE_ON, 4, 1));
  EXPECT_TRUE(log_.mentions(
      " [DSP_API]( 3) mm_tone_generation()  Function : Fail to Set Tone Generation Option (tone_no=4, KeepGoing=0)"));
}

}  // namespace
