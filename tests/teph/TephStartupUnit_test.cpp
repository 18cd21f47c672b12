// The start-up of the TEPH program with the test as its supervisor and
// relay and the fake API-server block in the test process: start
// announcements until both parameter sets came, the unit's address and
// every channel's parameters to the device, the service LED at 200/200 ms,
// the active announcement once the relay reports its links up, and
// heartbeats answered while the device is being initialised.
#include <sys/msg.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "TephFixture.h"
#include "apiserver/FakeHolma.h"
#include "support/PrivateIpc.h"
#include "teph/config/cfg_para.h"
#include "teph/dspctrl/dsp_api.h"

using namespace tephtest;

namespace {

constexpr uint8_t CODE_START = 0x20;
constexpr uint8_t CODE_ACTIVE = 0x25;

class TephStartupUnit : public TephUnitTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    TephUnitTest::SetUp();
    relayRx.clear();
    setenv("KVR_TEPH_START_TICKS", "2", 1);
    setenv("KVR_TEPH_PASS_TICKS", "1", 1);
    setenv("KVR_TEPH_IFNAME", "lo", 1);
    fake_.keepSeen(1);
    fake_.setWatch(gateWatch, &gate_);
    ASSERT_EQ(1, fake_.open()) << fake_.error();
    server_ = std::thread([this] { fake_.run(); });
  }
  void TearDown() override {
    openGate();
    TephUnitTest::TearDown();
    if (server_.joinable()) {
      fake_.stop();
      server_.join();
    }
    for (const char* v : {"KVR_TEPH_START_TICKS", "KVR_TEPH_PASS_TICKS", "KVR_TEPH_IFNAME"}) unsetenv(v);
  }

  // Card messages the relay got from TEPH with this code.
  static int cards(uint8_t code) {
    int n = 0;
    for (const Received& r : relayRx)
      n += r.body.size() > CM_RELAY_HEAD_LEN + CARD_OFF_CODE && uint8_t(r.body[CM_RELAY_HEAD_LEN + CARD_OFF_CODE]) == code;
    return n;
  }
  void fromWirl(CeEntity* relay, uint8_t code, const std::string& body) {
    std::string card = cardMsg(CARD_TASK_WIRL, code, 0, uint16_t(CARD_HDR_LEN + body.size()));
    card.replace(CARD_HDR_LEN, body.size(), body);
    std::string relayed(CM_RELAY_HEAD_LEN, '\0');
    cmRelayHeadWrite(&relayed[0], entId("WIRL"), entId("ETEPH"), uint32_t(card.size()), 0);
    sendFrom(relay, entId("ETEPH"), IPCS_rqMsgRelay, relayed + card);
  }
  // The fake stops at channel 0's echo canceller command until the gate
  // opens: the device initialisation, which has more commands to send than
  // the command queue holds, then waits on the full queue.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cond;
    bool reached = false;
    bool open = false;
  };
  static void gateWatch(void* user, const DspCmdMsg& cmd) {
    if (cmd.usFCode != 0x8006 || cmd.chnId != 0) return;
    Gate* gate = static_cast<Gate*>(user);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->reached = true;
    gate->cond.wait(lock, [gate] { return gate->open; });
  }
  bool gateReached() {
    std::lock_guard<std::mutex> lock(gate_.mutex);
    return gate_.reached;
  }
  void openGate() {
    std::lock_guard<std::mutex> lock(gate_.mutex);
    gate_.open = true;
    gate_.cond.notify_all();
  }

  Gate gate_;
  FakeHolma fake_{DSP_ACOM_TX_KEY, DSP_ACOM_RX_KEY};
  std::thread server_;
};

}  // namespace

TEST_F(TephStartupUnit, AnnouncesInitialisesAndGoesActive) {
  writeUnit();
  CeEntity* relay = listenAs("EHEDU");
  relay->unknownMsgFn = recordRelay;
  startTeph();
  connectSupervisor();
  toTeph(OAMS_nfStartup, "");
  ASSERT_TRUE(runUntil([&] { return relay->findConnected(entId("ETEPH")) != nullptr; }));
  sendFrom(relay, entId("ETEPH"), IPCS_nfIpcStatus, words({0}));
  ASSERT_TRUE(runUntil([] { return cards(CODE_START) >= 2; }, 8000)) << "start announcements";

  fromWirl(relay, QEV_DSP_PARA, dspParaBody());
  fromWirl(relay, QEV_TONE_PARA, toneParaBody());
  // The loop answers heartbeats while the initialisation waits for the
  // device: every round trip ends before the block is ready, and the
  // middle one takes milliseconds (a bound of a few of the loop's ticks
  // holds on a loaded machine; heartbeats held up while the
  // initialisation runs break it).
  ASSERT_TRUE(runUntil([&] { return gateReached(); }, 20000)) << "the device initialisation started";
  std::vector<long> tripsMs;
  for (int i = 0; i < 9; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    sync();
    tripsMs.push_back(
        long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
  }
  EXPECT_EQ(0, tephLogCount("VoIP Service is Ready")) << "heartbeats answered during the initialisation";
  std::sort(tripsMs.begin(), tripsMs.end());
  EXPECT_LT(tripsMs[tripsMs.size() / 2], 250) << "median heartbeat round trip (ms) while the initialisation waits";
  openGate();
  ASSERT_TRUE(runUntil([&] { return tephLogCount("VoIP Service is Ready") > 0; }, 20000));

  // The run does not wait for its answers: the fake may still be serving
  // the last channels when the block says it is ready.
  auto ecEnables = [this] {
    int n = 0;
    for (const FakeHolmaSeen& s : fake_.seen()) n += s.rec.chnId < 64 && s.rec.usFCode == 0x8006;
    return n;
  };
  EXPECT_TRUE(runUntil([&] { return ecEnables() >= 64; }, 10000));
  std::vector<FakeHolmaSeen> seen = fake_.seen();
  int ip = 0, ec[64] = {}, ecEnable[64] = {};
  for (const FakeHolmaSeen& s : seen) {
    const DspCmdMsg& r = s.rec;
    if (r.usFCode == 0x0303 && r.chnId == 0xffff) {
      ++ip;
      EXPECT_EQ(0x007F, r.ausParam[1]);  // 127.0.0.1 in network order from byte 14
      EXPECT_EQ(0x0100, r.ausParam[2]);
    }
    if (r.chnId < 64 && r.usFCode == 0x8091) {
      ++ec[r.chnId];
      EXPECT_EQ(0x9005, r.ausParam[1]);
    }
    if (r.chnId < 64 && r.usFCode == 0x8006) ++ecEnable[r.chnId];
  }
  EXPECT_EQ(1, ip);
  for (int ch = 0; ch < 64; ++ch) {
    EXPECT_EQ(1, ec[ch]) << ch;
    EXPECT_EQ(1, ecEnable[ch]) << ch;
  }
  EXPECT_TRUE(runUntil([&] { return testReadFile(sb_.path("/sys/class/leds/svc/delay_on")) == "200\n"; }, 10000));
  EXPECT_TRUE(runUntil([&] { return testReadFile(sb_.path("/sys/class/leds/svc/delay_off")) == "200\n"; }));

  // Ready, but the links between the units are down: no active yet.
  ASSERT_TRUE(runUntil([&] { return tephLogCount("Waiting for connecting between IPCs !!!") >= 2; }));
  EXPECT_EQ(0, cards(CODE_ACTIVE));
  int starts = cards(CODE_START);
  sendFrom(relay, entId("ETEPH"), IPCS_nfIpcStatus, words({1}));
  ASSERT_TRUE(runUntil([] { return cards(CODE_ACTIVE) == 1; }));
  runUntil([] { return false; }, 500);
  EXPECT_EQ(1, cards(CODE_ACTIVE));
  EXPECT_EQ(starts, cards(CODE_START));  // no announcement after both sets
  EXPECT_EQ(1, tephLogCount("VoIP Service is Ready"));

  // SIGINT ends the running block through its clean-up exit, with its
  // threads still running: status 0, not an abort.
  kill(teph_, SIGINT);
  int status = -1;
  ASSERT_TRUE(runUntil([&] { return waitpid(teph_, &status, WNOHANG) == teph_; }, 10000));
  teph_ = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << "\n" << testReadFile(sb_.path("/sim/TEPH.out"));
  EXPECT_EQ(0, tephLogCount("Caught Signal ABRT"));
  // The clean stop took away the queues the block created (its own, the
  // configuration queue, every mailbox) and left the API-server block's,
  // which this test's fake made.
  for (key_t key : {780804, 780806, 780807, 780870}) EXPECT_EQ(-1, msgget(key, 0)) << key;
  EXPECT_GE(msgget(DSP_ACOM_TX_KEY, 0), 0);
  EXPECT_GE(msgget(DSP_ACOM_RX_KEY, 0), 0);
}
