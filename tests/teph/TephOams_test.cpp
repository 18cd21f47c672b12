// What the media-gateway program answers its supervisor, and what the
// supervisor's start-up notification starts: the connections to the relay
// and DSP blocks below it and the service LED's start-up blink, once.
#include "TephFixture.h"

using namespace tephtest;

namespace {

class TephOamsTest : public TephUnitTest {
 protected:
  std::string led(const char* file) const { return testReadFile(sb_.path(std::string("/sys/class/leds/svc/") + file)); }
  void setLed(const std::string& value) const {
    testWriteFile(sb_.path("/sys/class/leds/svc/delay_on"), value);
    testWriteFile(sb_.path("/sys/class/leds/svc/delay_off"), value);
  }
  bool connectedTo(CeEntity* peer) const { return peer->findConnected(entId("ETEPH")) != nullptr; }
  // Passes of the loop for a while: long enough for a connection TEPH
  // requested at once to come up.
  void linger() { runUntil([] { return false; }, 300); }
};

}  // namespace

TEST_F(TephOamsTest, HeartbeatAndSoftwareVersion) {
  writeUnit();
  startTeph();
  connectSupervisor();
  toTeph(OAMS_rqHeartbeat, words({1}));
  const Received* hb = awaitRx(OAMS_rqHeartbeat);
  ASSERT_NE(nullptr, hb);
  EXPECT_EQ(words({0}), hb->body);

  toTeph(OAMS_rqSwVer, words({5, 6}));
  const Received* ver = awaitRx(OAMS_rsSwVer);
  ASSERT_NE(nullptr, ver);
  ASSERT_EQ(520u, ver->head.bodyLen);
  EXPECT_EQ(words({5, 6}), ver->body.substr(0, 8));
  std::string version = ver->body.substr(8, 256);
  std::string build = ver->body.substr(264, 256);
  EXPECT_EQ(std::string("@(#) 2.2.0.3") + std::string(256 - 12, '\0'), version);
  EXPECT_EQ(std::string("Aug 11 201709:20:14") + std::string(256 - 19, '\0'), build);
  EXPECT_EQ(0u, ver->head.param1);
  EXPECT_EQ(0u, ver->head.src);
  EXPECT_TRUE(runUntil([&] {
    return tephLogCount("INF [procSwVer] Send (@(#) 2.2.0.3)(Aug 11 201709:20:14) Sucess Dest 3050000") == 1;
  }));

  // A message no row claims: one line under the block's module name, no answer.
  size_t before = ezuvRx.size();
  toTeph(0x06990001, words({1}));
  EXPECT_TRUE(runUntil([&] {
    return tephLogCount("<GtephMain::ceEntityHandleUnknownMsg()> Unknown Msg received [msgID = 0x6990001]") == 1;
  }));
  EXPECT_EQ(before, ezuvRx.size());
}

TEST_F(TephOamsTest, StartupConnectsLowerPeersAndBlinksTheLedOnce) {
  writeUnit();
  CeEntity* relay = listenAs("EHEDU");
  CeEntity* dsp = listenAs("EYOSK");
  startTeph();
  connectSupervisor();
  sync();
  linger();
  // Nothing before the notification.
  EXPECT_FALSE(connectedTo(relay));
  EXPECT_FALSE(connectedTo(dsp));
  EXPECT_EQ("500\n", led("delay_on"));

  toTeph(OAMS_nfStartup, "");
  EXPECT_TRUE(runUntil([&] { return connectedTo(relay) && connectedTo(dsp); }));
  EXPECT_EQ("50\n", led("delay_on"));
  EXPECT_EQ("50\n", led("delay_off"));

  // A reconnecting supervisor notifies again: nothing is opened, requested
  // or written a second time.
  setLed("7\n");
  toTeph(OAMS_nfStartup, "");
  sync();
  linger();
  EXPECT_EQ("7\n", led("delay_on"));
  EXPECT_EQ("7\n", led("delay_off"));
  EXPECT_EQ(1, tephLogCount("[initTimer] skPTmOpen() SUCCESS"));
  EXPECT_EQ(1, tephLogCount("[ceEntityStateChanged] EHEDU(0) Connected"));
  EXPECT_EQ(1, tephLogCount("[ceEntityStateChanged] EYOSK(0) Connected"));
  EXPECT_EQ(0, tephLogCount("Request Connection Error"));
  // No loop-back connection to itself either.
  EXPECT_EQ(0, tephLogCount("[ceEntityStateChanged] ETEPH("));
}

TEST_F(TephOamsTest, PeerWithHigherIdIsNotRequested) {
  unit_.block("EYOSK")->blkId = 0x0800;  // above ETEPH's 0x0701
  writeUnit();
  CeEntity* relay = listenAs("EHEDU");
  CeEntity* dsp = listenAs("EYOSK");
  startTeph();
  connectSupervisor();
  toTeph(OAMS_nfStartup, "");
  EXPECT_TRUE(runUntil([&] { return connectedTo(relay); }));
  linger();
  EXPECT_FALSE(connectedTo(dsp));
  // Nor is the supervisor, whose id is lower still: it connects in.
  EXPECT_EQ(0, tephLogCount("[ceEntityStateChanged] Retry Request Connection"));
}
