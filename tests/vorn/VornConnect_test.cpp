// The connect rule on OAMS_nfStartup, and a repeated OAMS_nfStartup.
#include "VornUnit.h"

using namespace vorntest;

namespace {

class VornConnectTest : public VornUnitTest {
 protected:
  void startUnit() {
    writeUnit();
    startVorn();
    ASSERT_TRUE(runUntil([&] { return listening(portOf("DEREZ")); }));
    startFake("EYOSK");
    startFake("EHEDU");
    ASSERT_TRUE(runUntil([&] { return listening(portOf("EYOSK")) && listening(portOf("EHEDU")); }));
    connectSupervisor();
  }
  std::string id(const std::string& name) const {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", entId(name));
    return buf;
  }
};

}  // namespace

TEST_F(VornConnectTest, ConnectsOnlyToLowerIdsAndOnlyOnce) {
  // The DSP block below the line-card block, the relay above it.
  unit_.block("EYOSK")->blkId = 0x0300;
  unit_.block("EHEDU")->blkId = 0x0700;
  testMakeDirs(sb_.path("/sim"));
  startUnit();
  // The relay connected in by itself and reported its link before any
  // OAMS_nfStartup.
  ASSERT_TRUE(awaitRecord("EHEDU", {"\"event\":\"tx\"", "\"msgId\":\"0x03020012\""}));

  sendToVorn(OAMS_nfStartup, words({1, 0}));
  ASSERT_TRUE(awaitRecord("EYOSK", {"\"event\":\"connected\"", "\"peer\":\"DEREZ\""}));
  EXPECT_EQ(1u, records("EYOSK", {"\"peer\":\"DEREZ\"", "\"choice\":\"GServer\""}).size());
  EXPECT_EQ(1u, records("EHEDU", {"\"event\":\"connected\"", "\"peer\":\"DEREZ\"", "\"choice\":\"Client\""}).size());
  // With the DSP block, the relay and the supervisor connected, the
  // transmit services start.
  ASSERT_TRUE(runUntil([&] { return vornLogCount("cbMsgTxSrv Attach OK") == 1; }, 20000));

  // Again, as after a reconnect of the supervisor: nothing is opened twice.
  sendToVorn(OAMS_nfStartup, words({1, 0}));
  runUntil([] { return false; }, 1500);
  EXPECT_EQ(1u, records("EYOSK", {"\"event\":\"connected\"", "\"peer\":\"DEREZ\""}).size());
  EXPECT_EQ(1u, records("EHEDU", {"\"event\":\"connected\"", "\"peer\":\"DEREZ\""}).size());
  EXPECT_EQ(1, vornLogCount("cbWaitBlkConnected Attach OK"));
  EXPECT_EQ(1, vornLogCount("cbMsgTxSrv Attach OK"));
  EXPECT_EQ(0, vornLogCount("Request Connection Error"));

  // The link the relay reported stays up: a slot status request is answered
  // at once through the relay.
  control("EHEDU", "card WIRL 7E 80 00 00 00 0C 00 00 30 20 60 00");
  EXPECT_TRUE(awaitRecord("EHEDU", {"\"event\":\"rx\"", "\"name\":\"CfgMsgSlotStatusResp\""}, 3000));
  EXPECT_EQ(0, vornLogCount("Connection between HEDUs lost."));
}

TEST_F(VornConnectTest, PeersOfAnotherSystemAreNotConnectedTo) {
  // The DSP block is loaded by another system: the block waits for it to
  // connect in.
  unit_.block("EYOSK")->blkId = 0x0300;
  unit_.block("EYOSK")->command = "";
  testMakeDirs(sb_.path("/sim"));
  startUnit();
  sendToVorn(OAMS_nfStartup, words({1, 0}));
  ASSERT_TRUE(awaitRecord("EHEDU", {"\"event\":\"connected\"", "\"peer\":\"DEREZ\""}));
  runUntil([] { return false; }, 1500);
  EXPECT_TRUE(records("EYOSK", {"\"event\":\"connected\"", "\"peer\":\"DEREZ\""}).empty());
  EXPECT_EQ(0, vornLogCount("cbMsgTxSrv Attach OK"));
  EXPECT_GE(vornLogCount("Wait for connecting with ohter blocks."), 1);
}

TEST_F(VornConnectTest, LostClientConnectionIsRequestedAgain) {
  testMakeDirs(sb_.path("/sim"));
  startUnit();
  sendToVorn(OAMS_nfStartup, words({1, 0}));
  ASSERT_TRUE(awaitRecord("EYOSK", {"\"event\":\"connected\"", "\"peer\":\"DEREZ\""}));
  // The DSP block goes away: the connection is asked for again at once and
  // comes up when the block is back.
  pid_t dsp = 0;
  for (const Proc& p : procs_)
    if (p.name == "EYOSK") dsp = p.pid;
  ASSERT_NE(0, dsp);
  kill(dsp, SIGKILL);
  reap(dsp);
  ASSERT_TRUE(runUntil([&] { return vornLogCount("[ceEntityStateChanged] Retry Request Connection") == 1; }));
  EXPECT_TRUE(runUntil([&] { return vornLogCount("[ceEntityStateChanged] EYOSK(0) Conn DESTROYED ") == 1; }));
  startFake("EYOSK");
  EXPECT_TRUE(awaitRecord("EYOSK", {"\"event\":\"connected\"", "\"peer\":\"DEREZ\""}, 8000));
}
