// Calls set up per second by the TEPH program, on the test kit's rig of the
// block (tests/teph TephUnitTest: the sample unit's files in a sandbox, this
// process as its supervisor and its relay EHEDU) with the fake API-server
// block answering at once in this process (its media model off):
//
// (a) CRCX latency: from the card message leaving the relay to the RTP
//     enable (0x8000) reaching the fake DSP, p50 and p99 over the samples;
//     the channel's DLCX in between, outside the time.
// (b) CRCX+DLCX cycles per second on 1 and on 64 channels (all 64 requests
//     sent at once, then all 64 releases).
// (c) The floor beside them, in the same run: 20 and 129 round trips of
//     the framed TCP transport (sktcp_bench's ping-pong: type 2, 24-byte
//     header, 64-byte body, both ends in this loop).  A CRCX makes 20 DSP
//     command round trips; a device initialisation run 129 (teph_start_bench).
//
// TEPH logs at INFO and above (KVR_TEPH_BENCH_DEBUG=1: every debug level,
// as the sample unit has it).  Runs in a private IPC namespace of its own
// (as root; left out without it).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>

#include "BenchPrivateIpc.h"
#include "BenchSmoke.h"
#include "TephFixture.h"
#include "apiserver/FakeHolma.h"
#include "sk/SkTCP.h"
#include "teph/config/cfg_para.h"
#include "teph/dspctrl/dsp_api.h"

using namespace tephtest;

namespace {

constexpr uint8_t TEPH_TASK = 0x31;
constexpr uint8_t CODE_START = 0x20;
constexpr uint8_t SUB_CRCX = 1;
constexpr uint8_t SUB_DLCX = 2;
constexpr uint16_t FC_STREAM = 0x8000;
constexpr int CHANNELS = 64;

// The 0x8000 commands the fake DSP has seen, enables and disables apart.
// The fake's thread wakes the bench's through an event descriptor.
struct StreamWatch {
  std::atomic<uint64_t> enabled{0}, disabled{0};
  std::atomic<int64_t> lastEnableNs{0};
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  static void seen(void* user, const DspCmdMsg& cmd) {
    if (cmd.usFCode != FC_STREAM || cmd.cmdCls != 2) return;
    auto* w = static_cast<StreamWatch*>(user);
    if (cmd.ausParam[1] == 1) {
      w->lastEnableNs = std::chrono::steady_clock::now().time_since_epoch().count();
      ++w->enabled;
    } else {
      ++w->disabled;
    }
    uint64_t one = 1;
    if (write(w->wake, &one, sizeof one) < 0) return;
  }
};

// TEPH up on the rig, voice part ready.
class Rig : public TephUnitTest {
 public:
  void TestBody() override {}

  bool up() {
    setenv("KVR_TEPH_START_TICKS", "2", 1);
    setenv("KVR_TEPH_PASS_TICKS", "1", 1);
    setenv("KVR_TEPH_IFNAME", "lo", 1);
    setenv("KVR_HOSTNAME", SampleUnit::SYS_NAME, 1);
    fake_.keepSeen(0);
    fake_.keepMedia(0);
    fake_.setWatch(StreamWatch::seen, &watch);
    if (!fake_.open()) return fprintf(stderr, "teph_call_bench: %s\n", fake_.error().c_str()), false;
    server_ = std::thread([this] { fake_.run(); });
    writeUnit();
    if (getenv("KVR_TEPH_BENCH_DEBUG") == nullptr) infoLogs();
    relay = listenAs("EHEDU");
    relay->unknownMsgFn = recordRelay;
    startTeph();
    connectSupervisor();
    toTeph(OAMS_nfStartup, "");
    if (!runUntil([&] { return relay->findConnected(entId("ETEPH")) != nullptr; })) return false;
    sendFrom(relay, entId("ETEPH"), IPCS_nfIpcStatus, words({1}));
    if (!runUntil([] { return startCards() >= 1; }, 8000)) return false;
    fromBlock("WIRL", CARD_TASK_WIRL, QEV_DSP_PARA, 0, 0, dspParaBody());
    fromBlock("WIRL", CARD_TASK_WIRL, QEV_TONE_PARA, 0, 0, toneParaBody());
    return runUntil([&] { return tephLogCount("VoIP Service is Ready") > 0; }, 20000);
  }
  // TEPH's log at INFO and above, as a board runs it (the sample unit
  // writes every debug level: KVR_TEPH_BENCH_DEBUG keeps that).
  void infoLogs() {
    std::string path = sb_.path("/GW/config/QK_LOG_LEVEL.ini");
    std::string text = testReadFile(path), section = "[ETEPH_0]\n";
    size_t at = text.find(section);
    if (at == std::string::npos) return;
    size_t from = text.find("loglevel:", at), to = text.find('\n', from);
    text.replace(from, to - from, "loglevel: LOG_CRIT LOG_MAJ LOG_MIN LOG_WARN LOG_INFO");
    testWriteFile(path, text);
  }
  void down() {
    TearDown();
    fake_.stop();
    if (server_.joinable()) server_.join();
  }

  // A card message to ETEPH through the relay, as the named block sends it.
  void fromBlock(const std::string& from, uint8_t src, uint8_t code, uint8_t sub, uint8_t ch, const std::string& body) {
    uint16_t len = uint16_t(CARD_HDR_LEN + body.size());
    const uint8_t head[CARD_HDR_LEN] = {CARD_MSG_FLAG, CARD_SYS_FLAG, 0, ch, uint8_t(len >> 8), uint8_t(len), 0, 0,
                                        TEPH_TASK, src, code, sub};
    std::string card(reinterpret_cast<const char*>(head), sizeof head);
    card += body;
    std::string relayed(CM_RELAY_HEAD_LEN, '\0');
    cmRelayHeadWrite(&relayed[0], entId(from), entId("ETEPH"), uint32_t(card.size()), 0);
    sendFrom(relay, entId("ETEPH"), IPCS_rqMsgRelay, relayed + card);
  }
  // A connection request or release of the call block for a channel: peer
  // 127.0.0.1:40000/40001 (outside the unit's RTP range), G.711, send and
  // receive, DTMF detection on.
  void mgcp(uint8_t sub, uint8_t ch) {
    std::string body(32, '\0');
    const uint8_t head[4] = {127, 0, 0, 1};
    memcpy(&body[0], head, 4);
    const uint8_t mid[16] = {0x9C, 0x40, 0x9C, 0x41, 2, 0, 3, 20, 0, 32, 32, 0, 1, 1, 0, 101};
    memcpy(&body[16], mid, sizeof mid);
    fromBlock("PELVA", CARD_TASK_PELVA, QEV_MGCP, sub, ch, body);
  }
  // Waits until the fake saw these counts; what TEPH sends the relay and
  // supervisor meanwhile is read by a pass of the loop after each wake.
  bool until(uint64_t enabled, uint64_t disabled) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (watch.enabled.load() < enabled || watch.disabled.load() < disabled) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{watch.wake, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        uint64_t n;
        if (read(watch.wake, &n, sizeof n) < 0) continue;
      }
      testLoopPass(0);
    }
    return true;
  }

  static int startCards() {
    int n = 0;
    for (const Received& r : relayRx)
      n += r.body.size() > CM_RELAY_HEAD_LEN + CARD_OFF_CODE &&
           uint8_t(r.body[CM_RELAY_HEAD_LEN + CARD_OFF_CODE]) == CODE_START;
    return n;
  }

  CeEntity* relay = nullptr;
  StreamWatch watch;

 private:
  FakeHolma fake_{DSP_ACOM_TX_KEY, DSP_ACOM_RX_KEY};
  std::thread server_;
};

Rig* rig = nullptr;

Rig* theRig() {
  if (rig == nullptr) {
    rig = new Rig;
    if (!rig->up()) {
      fprintf(stderr, "teph_call_bench: TEPH did not come up\n");
      exit(1);
    }
  }
  return rig;
}

int64_t nowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

void BM_CrcxLatency(benchmark::State& state) {
  Rig* r = theRig();
  std::vector<double> us;
  for (auto _ : state) {
    uint64_t on = r->watch.enabled.load(), off = r->watch.disabled.load();
    int64_t t0 = nowNs();
    r->mgcp(SUB_CRCX, 0);
    if (!r->until(on + 1, off)) return state.SkipWithError("no RTP enable");
    us.push_back(double(r->watch.lastEnableNs.load() - t0) / 1000.0);
    state.PauseTiming();
    r->mgcp(SUB_DLCX, 0);
    if (!r->until(on + 1, off + 1)) return state.SkipWithError("no RTP disable");
    // The release's last commands after its disable.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.ResumeTiming();
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_CrcxLatency)->Iterations(benchCount(300, 10))->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CrcxDlcxCycles(benchmark::State& state) {
  Rig* r = theRig();
  int n = int(state.range(0));
  for (auto _ : state) {
    uint64_t on = r->watch.enabled.load(), off = r->watch.disabled.load();
    for (int ch = 0; ch < n; ++ch) r->mgcp(SUB_CRCX, uint8_t(ch));
    if (!r->until(on + uint64_t(n), off)) return state.SkipWithError("no RTP enable");
    for (int ch = 0; ch < n; ++ch) r->mgcp(SUB_DLCX, uint8_t(ch));
    if (!r->until(on + uint64_t(n), off + uint64_t(n))) return state.SkipWithError("no RTP disable");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CrcxDlcxCycles)->Arg(1)->Arg(CHANNELS)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- the floor: the framed TCP transport's round trips ----

constexpr uint32_t HEAD = 24;
SkTCPConn* floorClient = nullptr;
SkTCPConn* floorServer = nullptr;
int64_t floorReceived = 0;

int32_t bodyLenOf(const void* head) {
  uint32_t w;
  memcpy(&w, static_cast<const char*>(head) + 12, 4);
  return int32_t(ntohl(w));
}
void floorRead(SkTCPEntity*, SkTCPConn* conn, SkTCPMsg* msg) {
  ++floorReceived;
  if (conn == floorServer) conn->mSend(msg->mReadBuff, msg->mReadLen);
}
void floorEvent(SkTCPEntity*, SkTCPConn* conn, int32_t state) {
  if (state == skTCPStateCONNECTED && conn->mChoice == SK_TCP_CHOICE_GCLIENT) floorServer = conn;
}

// A connected pair in the rig's event world; 1/0.
int floorPair() {
  if (floorServer != nullptr) return 1;
  static SkTCPEntity* e = new SkTCPEntity(SK_TCP_TYPE_OWNER, floorRead, floorEvent, 0, 8, 8, 81920, 1 << 20, 10,
                                          bodyLenOf, HEAD, 0, 0, 65000, nullptr, nullptr);
  SkTCPConn* s = e->mRequestServer("127.0.0.1", 0, 0, 0, 0, 0, SK_TCP_IPV_4);
  if (s == nullptr) return 0;
  floorClient = e->mRequestConnection("127.0.0.1", s->mPort, nullptr, 0, 0, 0, 100, 1, 0, 0, SK_TCP_IPV_4);
  for (int i = 0; i < 10000 && (floorServer == nullptr || floorClient->mState != skTCPStateCONNECTED); ++i)
    SkWorld::sPass();
  return floorServer != nullptr && floorClient->mState == skTCPStateCONNECTED;
}

void BM_TransportRoundTripsFloor(benchmark::State& state) {
  theRig();  // the same event world, with the rig's connections in it
  if (!floorPair()) return state.SkipWithError("no connection");
  std::string m(HEAD + 64, 'b');
  uint32_t w[6] = {0, 0, 0, htonl(64), 0, 0};
  memcpy(&m[0], w, sizeof w);
  int trips = int(state.range(0));
  for (auto _ : state)
    for (int i = 0; i < trips; ++i) {
      int64_t want = floorReceived + 2;
      floorClient->mSend(m.data(), uint32_t(m.size()));
      while (floorReceived < want) SkWorld::sPass();
    }
  state.SetItemsProcessed(state.iterations() * trips);
}
BENCHMARK(BM_TransportRoundTripsFloor)->Arg(20)->Arg(1 + 2 * CHANNELS)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!benchPrivateIpc("teph_call_bench")) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (rig != nullptr) rig->down();
  delete rig;
  return 0;
}
