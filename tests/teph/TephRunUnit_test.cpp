// TEPH in the sample unit of the run command: the supervisor DOWKE starts
// it from its load entry, it answers the supervisor, connects to the fake
// relay once notified, learns the relay's link state (also when it
// connects after the report) and receives WIRL's card messages through the
// relay.  DOWKE runs detached, as on a board; the test process adopts it as
// a child subreaper.
#include "TephRunUnitFixture.h"
#include "apiserver/FakeHolma.h"
#include "support/PrivateIpc.h"
#include "teph/dspctrl/dsp_api.h"

using namespace tephtest;

TEST_F(TephRunUnitTest, SupervisorStartsTephAndTheRelayServesIt) {
#ifndef KVR_DOWKE_BIN
  GTEST_SKIP() << "DOWKE is not part of this build";
#else
  // The fake API-server block serves TEPH's DSP queues from this process,
  // in an IPC namespace of the test's own, which the unit inherits.
  std::string why;
  bool holmaUp = testEnterPrivateIpc(&why);
  FakeHolma holma(DSP_ACOM_TX_KEY, DSP_ACOM_RX_KEY);
  std::thread holmaThread;
  if (holmaUp) holmaUp = holma.open() == 1;
  if (holmaUp) holmaThread = std::thread([&] { holma.run(); });
  struct HolmaStop {
    FakeHolma* fake;
    std::thread* thread;
    ~HolmaStop() {
      if (thread->joinable()) fake->stop(), thread->join();
    }
  } holmaStop{&holma, &holmaThread};
  // With the debug levels: the checks below read TEPH's debug lines.
  std::vector<std::string> args = {"--debug", sb_.root(), KVR_DOWKE_BIN, KVR_VORN_BIN, KVR_TEPH_BIN, KVR_FAKEPEER_BIN};
  for (uint16_t p : ports_) args.push_back(std::to_string(p));
  std::string out;
  ASSERT_EQ(0, testRunStdout(KVR_SAMPLE_UNIT_BIN, args, sb_.root(), &out)) << out;

  ASSERT_EQ(1, startDowke({{"KVR_TEPH_IFNAME", "lo"}}));

  EXPECT_TRUE(runUntil([&] { return logCount("EZUV", "BLOCK[TEPH 0 ] BlockStatus[4]") == 1; }, 30000));
  EXPECT_TRUE(runUntil([&] { return logCount("ETEPH", "[ceEntityStateChanged] EHEDU(0) Connected") == 1; }, 10000));
  EXPECT_TRUE(runUntil(
      [&] { return logCount("ETEPH", "qevRcvIpcStatusCheck() >> HEDUs are connected btween NPU and GWU/ECU") == 1; },
      10000));
  // The LED is TEPH's own write, not ordered after those lines: waited for.
  const std::string led = sb_.path("/sys/class/leds/svc/delay_on");
  EXPECT_TRUE(runUntil([&] { return testReadFile(led) == "50\n"; }, 10000)) << testReadFile(led);

  // WIRL's keep-alive request through the relay.
  std::ofstream(sb_.path("/sim/EHEDU.ctl"), std::ios::app) << "card WIRL>ETEPH 7E 80 00 00 00 0C 00 00 31 20 11 00\n";
  EXPECT_TRUE(runUntil(
      [&] { return logCount("ETEPH", " [IPCR] qevRcvIpcMsgHandle(): QEV_ALIVE_REQ Recieved & Proccess!") == 1; },
      10000));

  // The fake WIRL answers a start message with both parameter sets, and
  // the fake PELVA's tone finds the voice part not ready.
  std::ofstream(sb_.path("/sim/EHEDU.ctl"), std::ios::app)
      << "card ETEPH>WIRL 7E 80 00 00 00 2C 00 00 20 31 20 00" << std::string(64, '0') << "\n";
  EXPECT_TRUE(runUntil(
      [&] {
        return logCount("ETEPH", "QEV_DSP_PARA Recieved & Proccess!") == 1 &&
               logCount("ETEPH", "QEV_TONE_PARA Recieved & Proccess!") == 1;
      },
      10000));
  std::ofstream(sb_.path("/sim/PELVA.ctl"), std::ios::app) << "pelva tone 1 3 5\n";
  EXPECT_TRUE(runUntil(
      [&] { return logCount("ETEPH", " [IPCR] qevRcvIpcMsgHandle(): Not yet ready to service!") == 1; }, 10000));

  // The start-up sequencer's own announcement, about 10 s after the
  // supervisor's notification, brings the device up on the fake API server
  // and, with the links between the units up, the active announcement.
  if (holmaUp) {
    EXPECT_TRUE(runUntil([&] { return logCount("ETEPH", "VoIP Service is Ready") == 1; }, 40000));
    EXPECT_TRUE(runUntil([&] { return logCount("ETEPH", "[cfgSendQevActiveMsg] ip_addr(127.0.0.1)") == 1; }, 10000));
    EXPECT_TRUE(runUntil([&] { return testReadFile(led) == "200\n"; }, 10000)) << testReadFile(led);
  } else {
    printf("device start-up not checked: %s\n", why.c_str());
  }

  kill(dowke_, SIGINT);
  EXPECT_TRUE(runUntil([&] { return children().empty(); }, 15000));
  // The block's clean-up line may come after the supervisor and its
  // children have left this process's view.
  EXPECT_TRUE(runUntil([&] { return logCount("ETEPH", "SkWorld::sDoCleanUp Caught Signal INT=2") == 1; }, 15000));
  dowke_ = 0;
#endif
}
