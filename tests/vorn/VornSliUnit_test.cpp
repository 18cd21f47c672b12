// The road of one line event through the sample unit: the configuration
// block starts the slot, VORN brings the VXT chip models up, a hook change
// written to the board's control file comes back to the call block as card
// messages, and the port's LED follows.
#include "VornUnit.h"
#include "hw/HwMem.h"

using namespace vorntest;

namespace {

constexpr uint32_t LED_REG_PORT17 = 0x11C00865;

class VornSliUnitTest : public VornUnitTest {
 protected:
  void SetUp() override {
    VornUnitTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithPeers({"PELVA", "WIRL"}));
    sendToVorn(OAMS_nfStartup, words({1, 0}));
    ASSERT_TRUE(runUntil([&] { return vornLogCount("[vornServicesStart]") == 1; }, 15000));
  }
  void boardControl(const std::string& line) const {
    std::ofstream out(sb_.path("/sim/board.ctl"), std::ios::app);
    out << line << "\n";
  }
  uint8_t boardByte(uint32_t reg) const {
    std::string mem = testReadFile(sb_.path("/sim/board.mem"));
    return uint8_t(mem.at(reg - HW_SIM_MEM_BASE));
  }
  // The call-block messages PELVA received for port 17 (on ECU 1, local
  // port p is 0x0A40 + p), by name and sub code.
  std::vector<std::string> port17() const {
    std::vector<std::string> out;
    for (const std::string& l : records("PELVA", {"\"event\":\"rx\"", "\"port\":\"0x0A51\""})) {
      size_t n = l.find("\"name\":\"");
      size_t s = l.find("\"sub\":");
      if (n == std::string::npos || s == std::string::npos) continue;
      out.push_back(l.substr(n + 8, l.find('"', n + 8) - n - 8) + " " +
                    l.substr(s + 6, l.find(',', s) - s - 6));
    }
    return out;
  }
  bool awaitPort17(size_t n, int maxMs = 8000) {
    return runUntil([&] { return port17().size() >= n; }, maxMs);
  }
};

}  // namespace

TEST_F(VornSliUnitTest, HookChangeTravelsToTheCallBlock) {
  control("EHEDU", "card WIRL 7E 80 00 00 00 0C 00 00 30 20 62 00");  // CARD_START, slot 0
  ASSERT_TRUE(awaitRecord("WIRL", {"\"event\":\"rx\"", "\"name\":\"CfgMsgInitSuccess\""}, 20000))
      << testReadFile(sb_.path("/GW/log/DEREZ.log"));
  EXPECT_EQ(1, vornLogCount("SLOT:0x00 INITIAL SUCCESS"));

  boardControl("hook 17 off");
  ASSERT_TRUE(awaitPort17(1)) << testReadFile(sb_.path("/sim/PELVA.jsonl"));
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOff 0"}), port17());
  ASSERT_TRUE(runUntil([&] { return (boardByte(LED_REG_PORT17) & 0x02) == 0; }, 20000));

  boardControl("digit 17 4 0 10 11");
  ASSERT_TRUE(awaitPort17(5));
  boardControl("hook 17 flash");
  ASSERT_TRUE(awaitPort17(6));
  boardControl("hook 17 on");
  ASSERT_TRUE(awaitPort17(7));
  EXPECT_EQ((std::vector<std::string>{"CallMsgSliHookOff 0", "CallMsgSliDigit 4", "CallMsgSliDigit 0",
                                      "CallMsgSliDigit 10", "CallMsgSliDigit 11", "CallMsgSliHookFlash 0",
                                      "CallMsgSliHookOn 0"}),
            port17());
  EXPECT_TRUE(runUntil([&] { return (boardByte(LED_REG_PORT17) & 0x02) != 0; }, 20000));
  // Nothing for any other port.
  EXPECT_EQ(7u, records("PELVA", {"\"event\":\"rx\"", "CallMsgSli"}).size());
}
