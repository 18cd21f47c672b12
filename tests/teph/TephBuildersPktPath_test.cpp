// The packet-path supervisor commands and the three attach sequences, as the
// fake API server received them.
#include <functional>
#include <vector>

#include "TephBuilderFixture.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_pktpath.h"

namespace {

using namespace dsptest;

// Checks the commands that select a network interface and install packet rules, all sent as
// supervisor records on channel 0xFFFF. The three attach functions combine them: each sends
// mm_nif_select first and goes on to mm_pkt_rule_config only if that succeeded. Their rules are
// built from the device's own address, its mask and the local RTP port, which have to be set
// beforehand.
class BuildPktPath : public Builders {
 protected:
  // A supervisor command of class 6, index 0, waitAck 1 with these words.
  void expectSup(const DspCmdMsg& r, uint8_t type, uint16_t fcode, uint8_t length, std::vector<uint16_t> params) {
    EXPECT_EQ(0xFFFF, r.chnId);
    EXPECT_EQ(6, r.cmdCls);
    EXPECT_EQ(type, r.cmdType);
    EXPECT_EQ(fcode, r.usFCode);
    EXPECT_EQ(length, r.length);
    EXPECT_EQ(0, r.index);
    EXPECT_EQ(1u, r.waitAck);
    for (size_t k = 0; k < params.size(); ++k) EXPECT_EQ(params[k], r.ausParam[1 + k]) << "word " << k + 1;
  }
};

// A 32-bit argument is split into two words, high half first: 0x10000 gives 1, 0. In
// mm_nif_traffic_mgmt a nonzero first argument becomes 1, and each value is read low byte first,
// so 8, 0x80 gives 0x8008.
TEST_F(BuildPktPath, MembersGoldenTable) {
  const uint8_t traffic[17] = {0xEE, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0x80};
  struct Case {
    std::function<int()> call;
    uint8_t type;
    uint16_t fcode;
    uint8_t length;
    std::vector<uint16_t> params;
  } cases[] = {
      {[] { return mm_port_select(0x1234); }, 0, 0x0700, 10, {0x1234}},
      {[] { return mm_nif_select(5, 0x10000); }, 0, 0x0701, 14, {5, 1, 0}},
      {[] { return mm_nif_default_dest(7, 0xAABBCCDD); }, 0, 0x0702, 14, {7, 0xAABB, 0xCCDD}},
      {[] { return mm_nif_default_dest_query(7, 0x00010002); }, 1, 0x0702, 14, {7, 1, 2}},
      {[] { return mm_pkt_default_dest(1, 2, 0x00030004); }, 0, 0x0703, 16, {1, 2, 3, 4}},
      {[] { return mm_pkt_default_dest_query(9); }, 1, 0x0703, 10, {9}},
      {[] { return mm_pkt_rule_config_query(3); }, 1, 0x0706, 10, {3}},
      // Values from an odd address, read byte by byte.
      {[&] { return mm_nif_traffic_mgmt(7, traffic + 1); }, 0, 0x0708, 26, {1, 1, 2, 3, 4, 5, 6, 7, 0x8008}},
      {[&] { return mm_nif_traffic_mgmt(0, traffic + 1); }, 0, 0x0708, 26, {0}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, cases[i].call());
    expectSup(one(), cases[i].type, cases[i].fcode, cases[i].length, cases[i].params);
  }
}

// The first word holds the first argument and the rule count: 3 and 2 give 0x0302. In a rule, the
// mask and the two limits go high half first, but the first, fifth and sixth fields go low half
// first: 0x00080001 becomes 1, 8. A rule takes 24 bytes, so ten give 8 + 2 + 240 = 250, and eleven
// would exceed the one-byte length.
TEST_F(BuildPktPath, RuleConfigWordOrderAndBound) {
  PktRule rules[11] = {};
  rules[0] = {{0x00080001, 0xFF00, 17, 17, 0x00010003, 0}};
  rules[1] = {{0x00100001, 0xFFFFFFFF, 0x0A010203, 0x0A010204, 0x00050001, 0x00070006}};
  EXPECT_EQ(0, mm_pkt_rule_config(3, 2, rules));
  expectSup(one(), 0, 0x0706, 58, {0x0302, 1, 8, 0, 0xFF00, 0, 17, 0, 17, 3, 1, 0, 0,
                                   1, 0x10, 0xFFFF, 0xFFFF, 0x0A01, 0x0203, 0x0A01, 0x0204, 1, 5, 6, 7});
  EXPECT_EQ(0, mm_pkt_rule_config(1, 10, rules));
  EXPECT_EQ(250, one().length);
  // Eleven rules do not fit the record.
  EXPECT_EQ(-1, mm_pkt_rule_config(1, 11, rules));
  EXPECT_TRUE(taken().empty());
}

TEST_F(BuildPktPath, AttachSequencesInstallTheirRules) {
  // With this mask the TDM rule covers the whole subnet, 0x0A010200 to 0x0A0102FF, while the VEI1
  // rule has the own address as both limits. The third address appears in none of the rules.
  qevDspParaSetOwnAddr(0x0A010203, 0xFFFFFF00, 0x0A010201);
  dsptest::paraEdit([&](QevDspPara& p) { p.localRtpPort = 30000; });

  EXPECT_EQ(0, AttachTDMPktRule());
  auto recs = taken();
  ASSERT_EQ(2u, recs.size());
  expectSup(recs[0], 0, 0x0701, 14, {5, 1, 0});
  expectSup(recs[1], 0, 0x0706, 58,
            {0x0302, 1, 8, 0, 0xFF00, 0, 17, 0, 17, 3, 1, 0, 0,
             0, 16, 0xFFFF, 0xFFFF, 0x0A01, 0x0200, 0x0A01, 0x02FF, 1, 17, 0, 0});
  EXPECT_TRUE(log_.mentions(" [DSPctrl] AttachTDMPktRule(): mm_pkt_rule_config() OK!"));

  EXPECT_EQ(0, AttachVEI1PktRule());
  recs = taken();
  ASSERT_EQ(2u, recs.size());
  expectSup(recs[0], 0, 0x0701, 14, {0x11, 0, 0});
  expectSup(recs[1], 0, 0x0706, 58,
            {0x0302, 1, 8, 0, 0xFF00, 0, 17, 0, 17, 3, 1, 0, 0,
             1, 16, 0xFFFF, 0xFFFF, 0x0A01, 0x0203, 0x0A01, 0x0203, 1, 5, 1, 0});

  EXPECT_EQ(0, AttachUDPPktRule());
  recs = taken();
  ASSERT_EQ(2u, recs.size());
  expectSup(recs[0], 0, 0x0701, 14, {1, 0, 0});
  // The port range starts at the local RTP port and ends 100 above it: 0x7530 is 30000 and 0x7594
  // is 30100.
  expectSup(recs[1], 0, 0x0706, 34, {0x0901, 1, 2, 0, 0xFFFF, 0, 0x7530, 0, 0x7594, 1, 5, 1, 0});
}

TEST_F(BuildPktPath, FailedSelectionInstallsNoRule) {
  fake_.failFCode(0x0701, 0x0005);
  EXPECT_EQ(-1, AttachVEI1PktRule());
  EXPECT_EQ(1u, taken().size());
  EXPECT_TRUE(log_.mentions(" [DSP_API] mm_nif_select()  Function : Fail to NIF_SELECT (KeepGoing=0)"));
  EXPECT_TRUE(log_.mentions(" [DSPctrl] AttachVEI1PktRule(): mm_nif_select() ERROR!"));
  // The failure set for 0x0701 would otherwise stop the next sequence at its first command, before
  // the rule command under test is sent.
  fake_.clearRules();
  fake_.failFCode(0x0706, 0x0005);
  EXPECT_EQ(-1, AttachUDPPktRule());
  EXPECT_EQ(2u, taken().size());
  EXPECT_TRUE(log_.mentions(" [DSPctrl] AttachUDPPktRule(): mm_pkt_rule_config() ERROR!"));
}

}  // namespace
