// RTCP control, status queries and statistics requests as the fake API
// server receives them.
#include "TephBuilderGolden.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_rtcp.h"

namespace {

using namespace dsptest;

// Checks the RTCP and statistics commands by the record each one sends, the value it returns and
// the stage it leaves on the channel. A golden row names the stage twice, because the record
// carries the stage the command was sent at. The other tests change what the command meets, either
// the stored report period or a server rule that refuses or drops answers by function code.
class BuildersRtcp : public GoldenBuilders {};

TEST_F(BuildersRtcp, Goldens) {
  expectGoldens({
      {"control 7", [] { return mm_control_rtcp(CH, 7); }, goldenHex(3, 12, 2, 0, 0x80A0, {0x04BF}), 0, 12},
      {"control 6", [] { return mm_control_rtcp(CH, 6); }, goldenHex(3, 14, 2, 0, 0x80A0, {0x0082}), 0, 14},
      {"ntp", [] { return mm_ntp_timestamp_rtcp(CH); }, goldenHex(3, 15, 2, 0, 0x80AB, {0, 0, 0, 0}), 0, 15},
      {"rtcp query", [] { return mm_rtcp_query(CH); }, goldenHex(3, 15, 2, 1, 0x800C, {0}), 0, 15},
      {"vocoder status", [] { return mm_vocoder_status(CH); }, goldenHex(3, 15, 2, 1, 0x80AF, {0}), 0, 15},
      {"rtcp statistics", [] { return mm_rtcp_statistics(CH); }, goldenHex(3, 15, 1, 5, 0, {}), 0, 15},
      {"voice statistics", [] { return mm_voiceinfo_statistics(CH); }, goldenHex(3, 15, 1, 14, 0, {0}), 0, 15},
  });
}

// Class-5 requests on the voice channel: their answers end the wait at once.
TEST_F(BuildersRtcp, IpAndIcmpStatisticsGoToTheVoiceChannelAndTheirAnswersEndTheWait) {
  expectGoldens({
      {"ip statistics", [] { return mm_ip_statistics(CH); }, goldenHex(3, 15, 5, 32, 0, {0}), 0, 15},
      {"icmp statistics", [] { return mm_icmp_statistics(CH); }, goldenHex(3, 16, 5, 33, 0, {0}), 0, 16},
  });
  EXPECT_FALSE(log_.mentions("Ack is not received"));
  EXPECT_FALSE(log_.mentions("Fail to IP Statistics"));
  // The statistics requests carry function code 0, so the rule that drops their answers has to
  // name 0x0000.
  fake_.dropFCode(0x0000);
  EXPECT_EQ(-1, mm_icmp_statistics(CH));
  EXPECT_TRUE(log_.mentions(" [DSP_API](23) mm_icmp_statistics()  Function : Fail to ICMP Statistics(KeepGoing=0)"));
}

TEST_F(BuildersRtcp, ReportPeriodOutsideTwoToTenIsFive) {
  struct {
    // The cases sit on both sides of each limit: 2 and 10 go out as set, while 0, 1 and 11 are
    // replaced by 5.
    uint8_t period;
    uint16_t sent;
  } cases[] = {{0, 5}, {1, 5}, {2, 2}, {10, 10}, {11, 5}};
  for (const auto& c : cases) {
    dsptest::paraEdit([&](QevDspPara& p) { p.rtcpLossPrd = c.period; });
    expectGoldens({{"period " + std::to_string(c.period), [] { return mm_granularity_rtcp(CH); },
                    goldenHex(3, 13, 2, 0, 0x80AC, {c.sent, 1}), 0, 13}});
  }
}

TEST_F(BuildersRtcp, FailureAnswerKeepsTheStageAndLogsTheFlag) {
  fake_.failFCode(0x80A0, 0x0005);
  EXPECT_EQ(-1, mm_control_rtcp(CH, 7));
  // The stage moves before the send and is not rolled back on refusal; flag 7 uses 12, flag 6
  // would leave 14.
  EXPECT_EQ(12, dspStageGet(CH));
  EXPECT_TRUE(log_.mentions(
      " [DSP_API]( 3) mm_control_rtcp()  Function : Fail to Control RTCP (rtcp_flag=7, KeepGoing=0)"));
  // A query answer carries data, not a result: only a missing one fails.
  fake_.failFCode(0x80AF, 0x0005);
  EXPECT_EQ(0, mm_vocoder_status(CH));
  // The refusing rule for this code still stands, so the -1 below shows that the drop rule
  // decides.
  fake_.dropFCode(0x80AF);
  EXPECT_EQ(-1, mm_vocoder_status(CH));
  EXPECT_TRUE(log_.mentions(" [DSP_API] mm_vocoder_status()  Function : Fail to RTCP Query(KeepGoing=0)"));
}

}  // namespace
