// IP redirect, THC redirect, the header-change answer and the IP mode as the
// fake API server receives them.
#include "TephBuilderGolden.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_redirect.h"

namespace {

using namespace dsptest;

// Checks the redirect commands on channel 3: their golden records, the call_info fields they
// update, and how they treat a bad channel or a missing answer. SetUp stores the own address in
// the shared DSP parameters because the layer-3 header takes its source address from there.
class BuildersRedirect : public GoldenBuilders {
 protected:
  void SetUp() override {
    GoldenBuilders::SetUp();
    dsptest::paraEdit([&](QevDspPara& p) { p.ownIp = 0x0A000001; });
  }
};

// The local port 30002 (75 32) appears twice in the layer-3 record, ahead of the IP header and
// again as the UDP source port; 5004 (13 8c) is the destination. The indication answer sends
// 0x1234 high byte first, as 12 34. The last 0 of the header-change row says that no answer is
// awaited.
TEST_F(BuildersRedirect, Goldens) {
  expectGoldens({
      {"layer-3 header", [] { return mm_ip_redirect_set_layer3_hdr(CH, 0xC0A8010A, 5004, 30002); },
       "03 00 28 03 02 00 09 03 01 00 00 00 00 00 "
       "00 00 75 32 45 00 00 00 00 00 00 00 80 11 00 00 0a 00 00 01 c0 a8 01 0a 75 32 13 8c 00 00 00 00",
       0, 3},
      {"indication answer", [] { return mm_ip_redirect_ind_resp(CH, 0x1234); },
       "03 00 0a 05 02 05 0b 03 01 00 00 00 00 00 12 34", 0, 5},
      {"redirect init", [] { return mm_ip_redirect_init(CH, 30002, 30004); },
       goldenHex(3, 2, 2, 0, 0x0308, {30002, 30004}), 0, 2},
      {"thc redirect", [] { return mm_thc_redirect_rx(CH, 7); }, goldenHex(3, 11, 2, 0, 0x9200, {7, 0}), 0, 11},
      {"header-change answer", [] { return mm_voip_srchdrchng_resp(CH); }, goldenHex(3, 17, 2, 5, 0x8700, {}, 0), 0,
       17},
      {"ip mode 6", [] { return mm_set_channel_ip_mode(CH, 1); }, goldenHex(3, 12, 2, 0, 0x9003, {1}), 0, 12},
  });
}

TEST_F(BuildersRedirect, StatusFieldsFollowTheAnswer) {
  QevCallInfo& ci = call_info[CH];
  EXPECT_EQ(0, mm_ip_redirect_set_layer3_hdr(CH, 1, 2, 3));
  EXPECT_EQ(QEV_CH_PRESENT, ci.dsp_audio_status);
  EXPECT_EQ(0, mm_ip_redirect_init(CH, 1, 2));
  EXPECT_EQ(QEV_CH_PRESENT, ci.set_parameter_exist);

  fake_.failFCode(0x0309, 0x0005);
  fake_.failFCode(0x0308, 0x0005);
  // Reset by hand, so the check below shows that a failed command does not mark the audio as
  // present.
  ci.dsp_audio_status = QEV_CH_NONE;
  EXPECT_EQ(-1, mm_ip_redirect_set_layer3_hdr(CH, 1, 2, 3));
  EXPECT_EQ(QEV_CH_NONE, ci.dsp_audio_status);
  EXPECT_EQ(-1, mm_ip_redirect_init(CH, 1, 2));
  // Nobody reset this field after the successful call above, so the failed init itself must have
  // put it back to QEV_CH_NONE.
  EXPECT_EQ(QEV_CH_NONE, ci.set_parameter_exist);
  EXPECT_TRUE(log_.mentions(
      " [DSP_API]( 3) mm_ip_redirect_set_layer3_hdr()  Function : Fail to Config Session ports(KeepGoing=0)"));
  EXPECT_TRUE(log_.mentions(" [DSP_API](23) mm_ip_redirect_init()  Function : Fail to Config Session ports(KeepGoing=0)"));
}

TEST_F(BuildersRedirect, ThcRedirectRefusesAChannelOutsideTheTable) {
  expectQuiet("thc redirect", [] { return mm_thc_redirect_rx(uint32_t(qev_max_ch.load()), 1); }, -1);
  EXPECT_TRUE(log_.mentions(" [DSP_API]-- mm_thc_redirect_rx(): Channel number is error!(ch_id=0x40)"));
}

TEST_F(BuildersRedirect, HeaderChangeAnswerDoesNotWait) {
  // With the answer dropped, a command that waited would fail by its time-out; returning 0 shows
  // that it does not wait.
  fake_.dropFCode(0x8700);
  EXPECT_EQ(0, mm_voip_srchdrchng_resp(CH));
  EXPECT_FALSE(log_.mentions("Ack is not received"));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 3) mm_voip_srchdrchng_resp(): sent, no answer awaited"));
}

}  // namespace
