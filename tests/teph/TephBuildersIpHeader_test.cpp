// The IPv4 and UDP header template command, read back at the fake API
// server: byte order of addresses and ports, the stream word, the QoS byte.
#include "TephBuilderFixture.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/mm_iphdr.h"

namespace {

using namespace dsptest;

// Checks the command that hands the DSP a ready IPv4 and UDP header, 28 bytes behind one flag
// word. The local address and the QoS byte come from the shared DSP parameters, set in SetUp and
// changed for each row, while the remote address, both ports and the flag are arguments.
class BuilderIpHeader : public Builders {
 protected:
  void SetUp() override {
    Builders::SetUp();
    // A skip in the base SetUp only leaves that function, so without this return the parameters
    // would be edited for a test that does not run.
    if (IsSkipped()) return;
    dsptest::paraEdit([&](QevDspPara& p) { p.ownIp = 0xC0A8010A; p.qos = 0xB8; });
  }
};

// The remote port is passed before the local one, but the header has the source first: 30000 (75
// 30), then 40000 (9c 40). The IP total length and both checksums stay zero. Flag 1 changes the
// first parameter byte to 01; 2 gives the same bytes as 0.
TEST_F(BuilderIpHeader, HeaderBytesInNetworkOrder) {
  struct Case {
    uint8_t flag, qos;
    const char* hex;
  } cases[] = {
      {0, 0xB8,
       "03 00 26 0c 02 00 00 90 01 00 00 00 00 00 00 01 45 b8 00 00 00 00 40 00 80 11 00 00 c0 a8 01 0a 0a 00 00 05 "
       "75 30 9c 40 00 00 00 00"},
      {2, 0xB8,
       "03 00 26 0c 02 00 00 90 01 00 00 00 00 00 00 01 45 b8 00 00 00 00 40 00 80 11 00 00 c0 a8 01 0a 0a 00 00 05 "
       "75 30 9c 40 00 00 00 00"},
      {1, 0,
       "03 00 26 0c 02 00 00 90 01 00 00 00 00 00 01 01 45 00 00 00 00 00 40 00 80 11 00 00 c0 a8 01 0a 0a 00 00 05 "
       "75 30 9c 40 00 00 00 00"},
  };
  for (const Case& c : cases) {
    dsptest::paraEdit([&](QevDspPara& p) { p.qos = c.qos; });
    EXPECT_EQ(0, mm_set_ip_header(3, 0x0A000005, 40000, 30000, c.flag));
    DspCmdMsg r = one();
    EXPECT_EQ(c.hex, coveredHex(r)) << int(c.flag);
    EXPECT_EQ(12, dspStageGet(3));
    EXPECT_EQ(0x0045 + c.qos * 256, r.ausParam[2]);
    // The same bytes read as little-endian words: 40 00 is 0x0040, and TTL 128 with protocol 17 is
    // 0x1180.
    EXPECT_EQ(0x0040, r.ausParam[5]);
    EXPECT_EQ(0x1180, r.ausParam[6]);
  }
  EXPECT_TRUE(log_.mentions("ch_no = 3, remo_ip = a000005, local_ip = c0a8010a remo_port = 40000, local_port = 30000, "
                            "flag =1, ip_tos=0X00"));
}

TEST_F(BuilderIpHeader, FailureAndRefusal) {
  fake_.failFCodeOn(3, 0x9000, 1);
  dspStageSet(3, 0);
  EXPECT_EQ(-1, mm_set_ip_header(3, 0x0A000005, 40000, 30000, 0));
  EXPECT_EQ(12, dspStageGet(3));
  EXPECT_EQ(1u, taken().size());
  EXPECT_TRUE(log_.hasLineEndingWith(" [DSP_API]( 3) mm_set_ip_header()  Function : Fail to Set the IP "
                                     "Header(nMiroIP=c0a8010a, remote_ip_addr=a000005, KeepGoing=0)"));
  EXPECT_EQ(-1, mm_set_ip_header(uint16_t(qev_max_ch.load()), 0x0A000005, 40000, 30000, 0));
  EXPECT_TRUE(taken().empty());
}

}  // namespace
