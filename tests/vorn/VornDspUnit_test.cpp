// The DSP service in a simulated unit: the call block's TONE and DTMF_SEND
// reach VORN through the relay, VORN borrows a channel of the fake DSP
// block, which answers, and the end of sending goes back to the call block.
#include <cstdlib>

#include "VornUnit.h"

using namespace vorntest;

namespace {

class VornDspUnitTest : public VornUnitTest {
 protected:
  void SetUp() override {
    VornUnitTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithPeers({"PELVA", "WIRL"}));
    sendToVorn(OAMS_nfStartup, words({1, 0}));
    // The DSP service runs once the configuration block acknowledged the link.
    ASSERT_TRUE(runUntil([&] { return vornLogCount("[vornServicesStart]") == 1; }, 10000));
  }

  // Function codes of the records the fake DSP block received for a channel.
  std::vector<unsigned> dspCodes(unsigned ch) const {
    std::vector<unsigned> out;
    for (const std::string& l : records("EYOSK", {"\"dsp-rx\"", "ch=" + std::to_string(ch) + " "})) {
      size_t at = l.find("fc=0x");
      if (at != std::string::npos) out.push_back(unsigned(strtoul(l.c_str() + at + 5, nullptr, 16)));
    }
    return out;
  }
  // Control files are polled every 100 ms: a setting of the DSP block is
  // in force before the next request reaches the relay.
  void settleControl() { runUntil([] { return false; }, 300); }
  bool awaitCodes(unsigned ch, size_t n, int maxMs = 5000) {
    return runUntil([&] { return dspCodes(ch).size() >= n; }, maxMs);
  }
};

}  // namespace

TEST_F(VornDspUnitTest, ToneStartConnectsAChannelThenPlaysTheTone) {
  control("EHEDU", "card PELVA 7E 80 00 05 00 0E 00 00 30 22 21 01 02 07");
  ASSERT_TRUE(awaitCodes(7, 9)) << dspCodes(7).size();
  EXPECT_EQ((std::vector<unsigned>{0x8001, 0x8006, 0x8090, 0x8005, 0x805A, 0x805B, 0x8002, 0x8000, 0x8009}),
            dspCodes(7));
  EXPECT_TRUE(awaitRecord("EYOSK", {"\"dsp-rx\"", "ch=7 cls=2 type=0 fc=0x8009 words=-256,"}));
}

TEST_F(VornDspUnitTest, DtmfDigitsGoOutInTwoBatchesThenTheCallBlockIsTold) {
  control("EHEDU", "card PELVA 7E 80 00 03 00 15 00 00 30 22 24 00 03 02 05 00 01 02 03 04 05");
  ASSERT_TRUE(awaitRecord("PELVA", {"\"event\":\"rx\"", "\"name\":\"CallMsgDtmfSendEnd\""}, 8000));
  std::vector<std::string> batches = records("EYOSK", {"\"dsp-rx\"", "ch=2 ", "fc=0x8009"});
  ASSERT_EQ(2u, batches.size());
  // 4 digits (length 88), then 1 (length 40): word 8 is the first digit's
  // high frequency.
  EXPECT_NE(std::string::npos, batches[0].find("words=0,0,0,0,0,0,0,0,1209,256,697,"));
  EXPECT_NE(std::string::npos, batches[1].find("words=0,0,0,0,0,0,0,0,1336,256,770,256,200,200,0,0\""));
}

TEST_F(VornDspUnitTest, AMuteDspGivesTheChannelBackAndALaterRequestWorks) {
  control("EYOSK", "dsp mute on");
  settleControl();
  control("EHEDU", "card PELVA 7E 80 00 06 00 0E 00 00 30 22 21 01 00 09");
  ASSERT_TRUE(awaitCodes(9, 8));
  ASSERT_TRUE(runUntil([&] { return vornLogCount("(09) connect not answered: channel back to idle") == 1; }, 5000));
  EXPECT_EQ(8u, dspCodes(9).size());  // nothing more: the request went with it
  control("EYOSK", "dsp mute off");
  settleControl();
  control("EHEDU", "card PELVA 7E 80 00 06 00 0E 00 00 30 22 21 01 00 09");
  ASSERT_TRUE(awaitCodes(9, 17));
  EXPECT_EQ(0x8009u, dspCodes(9).back());
}
