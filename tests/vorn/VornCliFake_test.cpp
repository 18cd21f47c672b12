// FAKEMSG and the SLI request commands of the debug command line, in the
// test's own process: the messages they build reach the line port service
// with their fields where the service reads them.
#include <cstring>
#include <string>

#include "VornChip.h"
#include "vorn/cli_srv.h"
#include "vorn/sli_port.h"
#include "vorn/slot.h"

using namespace vorntest;

namespace {

class VornCliFake : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    memset(sliPort, 0, sizeof sliPort);
    slotRec[0].cardType = CARD_TYPE_40SLI;
  }
  void TearDown() override {
    memset(sliPort, 0, sizeof sliPort);
    slotRec[0].cardType = CARD_TYPE_NONE;
    VornChip::TearDown();
  }
  static std::vector<std::string> command(const char* line) {
    cliLines.clear();
    std::string buf = line;
    cliCmdProc(&buf[0]);
    return cliLines;
  }
};

}  // namespace

TEST_F(VornCliFake, FakeRequestsReachTheLinePortWithTheirFields) {
  EXPECT_EQ(std::vector<std::string>{"Slot 0 Port 3 Fake SLI Ring On Msg Generated."},
            command("fakemsg sliring on 0 3"));
  const SliPortRec& ring = sliPort[0][3];
  EXPECT_EQ(SLI_RINGING, ring.state);
  EXPECT_EQ("12141230", std::string(reinterpret_cast<const char*>(ring.date), ring.dateLen));
  EXPECT_EQ("01098765432", std::string(reinterpret_cast<const char*>(ring.number), ring.numberLen));
  EXPECT_EQ("FAKE CALLER1", std::string(reinterpret_cast<const char*>(ring.name), ring.nameLen));
  EXPECT_EQ(std::vector<std::string>{"Slot 0 Port 3 Fake SLI Ring Off Msg Generated."},
            command("FAKEMSG SLIRING OFF 0 3"));
  EXPECT_EQ(SLI_RING_STOP, ring.state);

  EXPECT_EQ(std::vector<std::string>{"Slot 0 Port 4 Fake SLI MW On Msg Generated."}, command("FAKEMSG SLIMW ON 0 4"));
  EXPECT_EQ(1, sliPort[0][4].mwRequested);

  sliPort[0][5].state = SLI_OFF_HOOK;
  command("FAKEMSG SLILOOPOPEN 0 5");
  EXPECT_EQ(2000u, sliPort[0][5].loopOpenMs);
  EXPECT_EQ(SLI_LOOP_OPEN_START, sliPort[0][5].state);

  // Call waiting whatever the port's state; a tone beyond the table is refused.
  EXPECT_EQ(std::vector<std::string>{"SLI Call Waiting Tone Generated."}, command("SLI CALLWAIT 0 6 11"));
  EXPECT_EQ(1, sliPort[0][6].cwActive);
  EXPECT_EQ(11, sliPort[0][6].cwPort);
  EXPECT_EQ(std::vector<std::string>{"Slot 0 Port 7 Input error."}, command("SLI CALLWAIT 0 7 12"));
  EXPECT_EQ(0, sliPort[0][7].cwActive);

  // Ring to every port of the card, and nothing on a 4-port card's port 4.
  EXPECT_EQ(40u, command("FAKEMSG SLIRING ON ALL").size());
  slotRec[0].cardType = CARD_TYPE_4SLI;
  EXPECT_EQ(std::vector<std::string>{"Slot 0 Port 4 Input error."}, command("FAKEMSG SLIMW ON 0 4"));
  EXPECT_EQ(std::vector<std::string>{}, command("SLI MWTEST ON 0 4"));
  EXPECT_EQ(std::vector<std::string>{"SLI MW Start."}, command("SLI MWTEST ON 0 2"));
  EXPECT_EQ(1, sliPort[0][2].mwRequested);
}
