// Card messages between the line-card program and the configuration block,
// through the relay: the relay header, the unit's port window, the link
// check.
#include "VornUnit.h"

using namespace vorntest;

namespace {

class VornRelayTest : public VornUnitTest {
 protected:
  void SetUp() override {
    VornUnitTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithPeers({"WIRL"}));
    sendToVorn(OAMS_nfStartup, words({1, 0}));
  }
};

}  // namespace

TEST_F(VornRelayTest, SlotStatusRoundTrip) {
  // Once the board is up, SLOT_STATUS_REQ from WIRL through the relay.
  ASSERT_TRUE(runUntil([&] { return vornLogCount("ECU Type : 40SLU") == 1; }));
  control("EHEDU", "card WIRL 7E 80 00 00 00 0C 00 00 30 20 60 00");
  const std::vector<std::string> answer = {"\"event\":\"rx\"", "\"sub\":2,\"name\":\"CfgMsgSlotStatusResp\""};
  ASSERT_TRUE(awaitRecord("EHEDU", {answer[0], answer[1]}));
  std::vector<std::string> rx = records("EHEDU", {answer[0], answer[1]});
  // (The script's own request may have been answered after the bring-up too.)
  ASSERT_FALSE(rx.empty());
  const std::string& r = rx.back();
  // The framework header: from DEREZ to the relay, the relay header and the
  // 24-byte card message behind it.
  EXPECT_NE(std::string::npos, r.find("\"peer\":\"DEREZ\",\"msgId\":\"0x0102000F\",\"src\":\"0x03060100\","
                                      "\"dest\":\"0x03020000\",\"bodyLen\":48"))
      << r;
  EXPECT_NE(std::string::npos, r.find("\"relay\":{\"src\":\"0x03060100\",\"dst\":\"0x030A0100\",\"seq\":0,\"len\":24,"
                                      "\"msgId\":\"0x06010001\",\"link\":0}"))
      << r;
  // Port 0 of an ECU with ECU number 1 is 0x0A40; the sample unit's board
  // holds the 40-port card and reads both supplies present.
  EXPECT_NE(std::string::npos, r.find("\"card\":{\"port\":\"0x0A40\",\"len\":24,\"dst\":\"0x20\",\"src\":\"0x30\","
                                      "\"code\":\"0x40\",\"sub\":2,\"name\":\"CfgMsgSlotStatusResp\","
                                      "\"body\":\"050000000000000000000000\"}"))
      << r;
  // The relay hands it on to the configuration block.
  EXPECT_TRUE(awaitRecord("WIRL", {"\"event\":\"rx\"", "\"name\":\"CfgMsgSlotStatusResp\"", "\"seq\":"}));
}

TEST_F(VornRelayTest, LinkCheckUntilAcknowledged) {
  ASSERT_TRUE(awaitRecord("EHEDU", {"\"event\":\"rx\"", "\"name\":\"CfgMsgLinkCheck\""}, 8000));
  ASSERT_TRUE(awaitRecord("EHEDU", {"\"event\":\"tx\"", "\"name\":\"LINK_CHK_ACK\""}));
  ASSERT_TRUE(runUntil([&] { return vornLogCount("[vornServicesStart]") == 1; }, 20000));
  // One link check a second until then, none after.
  size_t checks = records("EHEDU", {"\"event\":\"rx\"", "\"name\":\"CfgMsgLinkCheck\""}).size();
  runUntil([] { return false; }, 1500);
  EXPECT_EQ(checks, records("EHEDU", {"\"event\":\"rx\"", "\"name\":\"CfgMsgLinkCheck\""}).size());
  // Each check the relay got was announced (a check made before the relay
  // reported its link is announced but not sent).
  EXPECT_GE(vornLogCount("Waiting for Link Check Ack Message."), int(checks));
}
