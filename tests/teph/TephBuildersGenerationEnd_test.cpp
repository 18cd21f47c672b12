// The fake API server's generation-complete indication (0x8010): after a
// digit sequence has played out (time scaled), or at once when a repeating
// tone is stopped; the block's reader logs it.
#include "TephBuilderGolden.h"
#include "teph/dspctrl/mm_tone.h"

namespace {

using namespace dsptest;

class BuildersGenerationEnd : public GoldenBuilders {};

TEST_F(BuildersGenerationEnd, DigitsEndAfterTheirTimeAndATonesStopEndsIt) {
  fake_.setTimeScale(100);  // 100 + 100 ms a digit: 20 ms
  const uint8_t digits[4] = {1, 2, 3, 4};
  long ms = timed([&] {
    ASSERT_EQ(0, mm_dtmf_generation(CH, digits, 4));
    ASSERT_TRUE(waitFor([&] { return log_.mentions(" [CLIE](03) ReadData(): Tone Generation Complete (Cause:0, Surce:0)"); }));
  });
  EXPECT_GE(ms, 70);
  dsptest::toneEdit([&](QevToneTable& p) { p.tone[1].cadenceCount = 1; p.tone[1].seg[0].onMs = 100; });
  ASSERT_EQ(0, mm_tone_generation(CH, MM_TONE_ON, 1, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(1, log_.countContaining("Tone Generation Complete"));  // a cadence plays until stopped
  ASSERT_EQ(0, mm_tone_generation(CH, MM_TONE_OFF, 1, 1));
  EXPECT_TRUE(waitFor([&] { return log_.mentions(" [CLIE](03) ReadData(): Tone Generation Complete (Cause:1, Surce:0)"); }));
  ASSERT_EQ(0, mm_tone_generation(CH, MM_TONE_OFF, 1, 1));  // nothing running: no indication
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(2, log_.countContaining("Tone Generation Complete"));
}

}  // namespace
