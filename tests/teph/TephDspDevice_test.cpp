// The device settings nobody in the block sets at run time (country value,
// non-tone thresholds), the fax-CNG event sent from the response reader,
// and the operator's reboot command.
#include <sys/stat.h>

#include <cstdlib>

#include "TephDspFixture.h"
#include "teph/adapt/os_reboot.h"
#include "teph/dspctrl/dsp_country.h"
#include "teph/dspctrl/dsp_ntdet.h"
#include "teph/dspctrl/mm_tone.h"

namespace {

using namespace dsptest;

std::string hexOf(const std::string& bytes) {
  static const char* const HEX = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += HEX[c >> 4];
    s += HEX[c & 15];
  }
  return s;
}

TEST(DspCountry, SystemCodeGivesTheFirstRowsDspValue) {
  struct Case {
    uint32_t code;
    uint16_t want;
  } cases[] = {
      {2, 0},     {3, 1},   {8, 2},     // AUSTRALIA before NEW ZEALAND
      {0x108, 2},                       // only the low 8 bits count
      {0, 7},     {7, 7},   {10, 8},  {1, 11}, {5, 13}, {9, 5}, {4, 3}, {6, 6},
      {11, DSP_COUNTRY_NONE}, {0xff, DSP_COUNTRY_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, get_country_code(c.code)) << c.code;
}

// The thresholds are the block's: the test starts from its initial ones.
class DspNonTone : public testing::Test {
 protected:
  void SetUp() override { tephtest::resetBlockState(); }
};

TEST_F(DspNonTone, ThresholdsAreScaledOrFallBackAndFillTheCommandWords) {
  uint16_t p1 = 0, p2 = 0;
  dspNtEnergyParams(1, &p1, &p2);  // initial values
  EXPECT_EQ(0x0140, p1);
  EXPECT_EQ(0x50B4, p2);
  dspNtEnergyParams(0, &p1, &p2);
  EXPECT_EQ(0x8140, p1);
  struct Case {
    int32_t energy, period, snr;
    int32_t wantEnergy, wantPeriod, wantSnr;
    uint16_t wantP1, wantP2;
  } cases[] = {
      {30, 100, 15, 300, 100, 150, 0x012C, 0x6496},
      {22, 20, 10, 220, 20, 100, 0x00DC, 0x1464},   // lower bounds
      {42, 200, 20, 420, 200, 200, 0x01A4, 0xC8C8},  // upper bounds
      {21, 201, 9, 320, 30, 180, 0x0140, 0x1EB4},    // each outside: its fallback
      {-5, 0, 99, 320, 30, 180, 0x0140, 0x1EB4},
  };
  for (const Case& c : cases) {
    set_ntdetection(c.energy, c.period, c.snr);
    EXPECT_EQ(c.wantEnergy, energy_min_level.load());
    EXPECT_EQ(c.wantPeriod, tone_measurement_period.load());
    EXPECT_EQ(c.wantSnr, tone_detection_min_snr.load());
    dspNtEnergyParams(1, &p1, &p2);
    EXPECT_EQ(c.wantP1, p1) << c.energy;
    EXPECT_EQ(c.wantP2, p2) << c.period << " " << c.snr;
  }
  energy_min_level = 320;
  tone_measurement_period = 80;
  tone_detection_min_snr = 180;
}

class DspNte : public DspLive {
 protected:
  // Channels 2, 5 and 8 plain, 7 a UC terminal's, before the reader runs.
  void beforeThreads() override {
    for (int n : {2, 5, 7, 8}) {
      call_info[n].chn_id = n;
      call_info[n].uc_fax_dest = n == 7 ? 1 : 0;
    }
  }
  std::vector<FakeHolmaSeen> seenFCode(uint16_t fcode) {
    std::vector<FakeHolmaSeen> out;
    for (const FakeHolmaSeen& s : fake_.seen())
      if (s.rec.usFCode == fcode) out.push_back(s);
    return out;
  }
};

TEST_F(DspNte, SendNteRecordIsByteExact) {
  EXPECT_EQ(0, mm_voip_sendnte(5));
  EXPECT_EQ(20, call_info[5].current_state);
  auto seen = seenFCode(0x801E);
  ASSERT_EQ(1u, seen.size());
  // chnId 5, length 22, stage 20, class 2, type 0, FCode 0x801E, waitAck 1,
  // word 0 clear, word 1 event 0x24, everything behind it zero.
  std::string want = "05001614" "0200" "1e80" "01000000" "0000" "2400";
  want += std::string(2 * DSP_RECORD_LEN - want.size(), '0');
  EXPECT_EQ(want, hexOf(wire(seen[0].rec)));
}

TEST_F(DspNte, FailuresGiveMinusOne) {
  fake_.failFCode(0x801E, 3);
  EXPECT_EQ(-1, mm_voip_sendnte(2));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 2) mm_voip_sendnte()  Function : Fail to VOIP SENDNTE ( KeepGoing=0)"));
  nte_ind_msg(2);
  EXPECT_TRUE(log_.mentions(" [DSP_CMD] (02) nte_ind_msg(): mm_voip_sendnte is FAIL!"));
  size_t before = fake_.seen().size();
  EXPECT_EQ(-1, mm_voip_sendnte(uint16_t(qev_max_ch.load())));  // not a voice channel: nothing sent
  EXPECT_EQ(before, fake_.seen().size());
}

class RebootCmd : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    bin_ = sb_.makeDir("/stubbin");
    calls_ = sb_.path("/reboot.calls");
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
  void stub(int status) {
    std::string file = bin_ + "/reboot";
    testWriteFile(file, "#!/bin/sh\necho \"reboot $*\" >> " + calls_ + "\nexit " + std::to_string(status) + "\n");
    chmod(file.c_str(), 0755);
  }
  TestSandbox sb_;
  std::string oldPath_, bin_, calls_;
};

TEST_F(RebootCmd, RunsTheBoardsRebootOnceAndReportsItsStatus) {
  EXPECT_EQ(-1, qev_cmd_reboot());  // none in PATH
  stub(0);
  EXPECT_EQ(0, qev_cmd_reboot());
  EXPECT_EQ("reboot \n", testReadFile(calls_));
  stub(1);
  EXPECT_EQ(-1, qev_cmd_reboot());
}

}  // namespace
