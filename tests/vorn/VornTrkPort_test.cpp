// The trunk port service on a stepped clock against the SLAC model and its
// exchange lines: ringing, answer, flash, seizure, loop test, release,
// polarity, dial pulses, detection switching and the refused messages.
#include <functional>

#include "VornChip.h"
#include "hw/HwSimTrk.h"
#include "unit/FwKit.h"
#include "vorn/VornIpc.h"
#include "vorn/cardmsg.h"
#include "vorn/dsp_service.h"
#include "vorn/ipc.h"
#include "vorn/led.h"
#include "vorn/slot_service.h"
#include "vorn/slot.h"
#include "vorn/trk.h"
#include "vorn/trk_core.h"
#include "vorn/tsw.h"
#include "vorn/vornsvc.h"

using namespace vorntest;

namespace {

struct Sent {
  int at;  // ms of the stepped clock
  std::string name;
  uint16_t port;
  std::string text;  // an alarm's text
};

// A relay change of a line as the SLAC saw it.
struct Edge {
  int at;
  bool open;
};

class VornTrkPort : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    std::string why;
    testRemoveTree(sb_.path("/GW/firmware"));
    ASSERT_EQ(1, fwKitInstallTrk(sb_.path("/GW/firmware"), &why)) << why;
    trkCoefInUse = TRK_COEF_NONE;
    trkSleepMs = [](uint32_t) {};
    tulqParam.countryCode = 82;
    trkParamInit();
    msgTxQueue.mClear();
    alarmTxQueue.mClear();
    ipcLinkUp = 0;
    portLedReset();
    tswInit();
    dspServiceInit();
    slotRec[0].cardType = CARD_TYPE_4TRK;
    ASSERT_EQ(1, init_4trk(0, 0, 0));
    slotRec[0].slotState = SLOT_SERVICE;
    memset(trkPort, 0, sizeof trkPort);
    ASSERT_EQ(1, trkSlotPortsInit(0));
    now_ = 0;
    sent_.clear();
    edges_.clear();
    for (int p = 0; p < 4; ++p) open_[p] = true;
  }
  void TearDown() override {
    slotRec[0] = SlotRec{};
    msgTxQueue.mClear();
    trkCoefInUse = TRK_COEF_NONE;
    VornChip::TearDown();
  }
  static HwSimTrkLine& line(int p) { return hwSimTrk()->line[p]; }
  static TrkPortRec& rec(int p) { return trkPort[0][p]; }
  static bool relayOpen(int p) {
    std::vector<uint8_t> v = hwSimTrkReg(p, 0x52);
    return v.empty() || (v[0] & 0x04) != 0;
  }
  // What went out since the last look, with the clock's time.
  void collect() {
    uint16_t len = 0;
    for (const uint8_t* m = alarmTxQueue.mFront(&len); m != nullptr; m = alarmTxQueue.mFront(&len)) {
      sent_.push_back({now_, cardTxCodeName(m[CARD_OFF_CODE], m[CARD_OFF_SUB], m[12]), 0,
                       std::string(reinterpret_cast<const char*>(m + CARD_ALARM_TEXT_OFF))});
      alarmTxQueue.mPop();
    }
    for (const uint8_t* m = msgTxQueue.mFront(&len); m != nullptr; m = msgTxQueue.mFront(&len)) {
      sent_.push_back({now_, cardTxCodeName(m[CARD_OFF_CODE], m[CARD_OFF_SUB], len > 12 ? m[12] : 0),
                       uint16_t(cardMsgPort(m) & 0xFF), ""});  // the link type rides in the high byte
      msgTxQueue.mPop();
    }
  }
  // The clock in 10 ms ticks: the 10 ms steps every tick, the slot's port
  // steps every fifth, as the timers run them.
  void run(int ms) {
    for (int t = 0; t < ms; t += 10) {
      now_ += 10;
      trkDialPulseStep();
      trkPolarityStep();
      if (now_ % 50 == 0)
        for (uint8_t p = 0; p < 4; ++p) trkPortStep(0, p, trkGetStatusBit(0, p));
      collect();
      for (int p = 0; p < 4; ++p)
        if (relayOpen(p) != open_[p]) {
          open_[p] = relayOpen(p);
          edges_[p].push_back({now_, open_[p]});
        }
    }
  }
  // Runs until cond holds (at most limit ms); the time it took.
  int runUntil(const std::function<bool()>& cond, int limit = 10000) {
    int start = now_;
    while (!cond() && now_ - start < limit) run(10);
    return now_ - start;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const Sent& s : sent_) n.push_back(s.name);
    return n;
  }
  int sentAt(const std::string& name) const {
    for (const Sent& s : sent_)
      if (s.name == name) return s.at;
    return -1;
  }
  static void msg(uint8_t code, uint16_t port, uint8_t sub, std::vector<uint8_t> body = {}) {
    std::vector<uint8_t> m(CARD_HDR_LEN, 0);
    msgHdrBuild(m.data(), port, uint16_t(CARD_HDR_LEN + body.size()));
    m[CARD_OFF_CODE] = code;
    m[CARD_OFF_SUB] = sub;
    m.insert(m.end(), body.begin(), body.end());
    switch (code) {
      case CARD_RX_TRUNK:
        TrkMsgSrv(m.data(), uint16_t(m.size()));
        break;
      case CARD_RX_DIALPULSE_SEND:
        TrkDialpulseSendMsgSrv(m.data(), uint16_t(m.size()));
        break;
      case CARD_RX_TRK_DIAG:
        TrkLoopTestMsgSrv(m.data(), uint16_t(m.size()));
        break;
      case CARD_RX_TRK_PORT_PARAM:
        TrkPortParamMsgSrv(m.data(), uint16_t(m.size()));
        break;
    }
  }
  // Ringing detected and answered: the port connected.
  void connect(int p) {
    line(p).ring = true;
    run(200);
    line(p).ring = false;
    msg(CARD_RX_TRUNK, uint16_t(p), 1);
    run(50);
    ASSERT_EQ(TRK_CONNECTED, rec(p).state);
    sent_.clear();
    edges_[p].clear();
  }

  int now_ = 0;
  std::vector<Sent> sent_;
  std::map<int, std::vector<Edge>> edges_;
  bool open_[4];
};

// TRK_PORT_PARAM for slot 0 with five entries.
std::vector<uint8_t> fiveEntries() {
  std::vector<uint8_t> b(4 + 5 * 8, 1);
  b[0] = 0;
  b[1] = 5;
  return b;
}

}  // namespace

TEST_F(VornTrkPort, RingingIsTakenAfterTheDetectTimeAndEndsAfterTheSilence) {
  line(1).ring = true;
  run(100);
  EXPECT_TRUE(sent_.empty());
  line(1).ring = false;
  run(50);
  line(1).ring = true;
  run(150);
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkRingDetect"}, names());
  EXPECT_EQ(1, sent_[0].port);
  EXPECT_EQ(LED_BLINK_REQ, portLed[0][1].state);
  EXPECT_EQ(TRK_RINGING, rec(1).state);

  // Ringing pauses: 4000 ms of silence keep the port ringing, 4050 release it.
  line(1).ring = false;
  sent_.clear();
  run(4000);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(TRK_RINGING, rec(1).state);
  run(50);
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkNoRing"}, names());
  // An answer arriving with the no-ring release does not connect the line.
  msg(CARD_RX_TRUNK, 1, 1);
  run(50);
  EXPECT_EQ(TRK_IDLE, rec(1).state);
  EXPECT_TRUE(relayOpen(1));
  EXPECT_EQ(LED_OFF_REQ, portLed[0][1].state);
}

TEST_F(VornTrkPort, AnswerFlashAndLoopLoss) {
  connect(2);
  EXPECT_FALSE(relayOpen(2));
  EXPECT_EQ(LED_ON_REQ, portLed[0][2].state);
  msg(CARD_RX_TRUNK, 2, 3);
  run(1000);
  ASSERT_EQ(2u, edges_[2].size());
  EXPECT_TRUE(edges_[2][0].open);
  EXPECT_EQ(500, edges_[2][1].at - edges_[2][0].at);
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkHookFlashEnd"}, names());
  EXPECT_EQ(edges_[2][1].at, sentAt("CallMsgTrkHookFlashEnd"));

  // The exchange drops the loop: reported once it is gone above 2000 ms.
  sent_.clear();
  line(2).exchange = false;
  int took = runUntil([&] { return !sent_.empty(); });
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkLoopOpen"}, names());
  EXPECT_EQ(2050, took);
  run(50);
  EXPECT_EQ(TRK_IDLE, rec(2).state);
  EXPECT_TRUE(relayOpen(2));
}

TEST_F(VornTrkPort, SeizureAndLoopTest) {
  // Without loop current the seizure is refused after 1500 ms.
  line(0).exchange = false;
  msg(CARD_RX_TRUNK, 0, 0);
  run(50);
  EXPECT_FALSE(relayOpen(0));
  int took = runUntil([&] { return !sent_.empty(); });
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkLoopRespNack"}, names());
  EXPECT_EQ(1550, took);
  run(50);
  EXPECT_TRUE(relayOpen(0));
  EXPECT_EQ(TRK_IDLE, rec(0).state);

  // With loop current it is taken at the next step.
  sent_.clear();
  line(0).exchange = true;
  msg(CARD_RX_TRUNK, 0, 0);
  run(100);
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkLoopRespAck"}, names());
  EXPECT_EQ(TRK_CONNECTED, rec(0).state);
  msg(CARD_RX_TRUNK, 0, 2);
  run(50);
  EXPECT_EQ(TRK_IDLE, rec(0).state);

  // A seizure that meets ringing collides and leaves the line open.
  sent_.clear();
  line(3).ring = true;
  msg(CARD_RX_TRUNK, 3, 0);
  run(50);
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkLoopRespCollision"}, names());
  EXPECT_TRUE(relayOpen(3));

  // Loop test: collision while ringing, answer with and without current.
  run(150);
  ASSERT_EQ(TRK_RINGING, rec(3).state);
  sent_.clear();
  msg(CARD_RX_TRK_DIAG, 3, 0);
  collect();
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkDiagRespCollision"}, names());
  EXPECT_EQ(TRK_RINGING, rec(3).state);
  sent_.clear();
  msg(CARD_RX_TRK_DIAG, 1, 0);
  run(100);
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkDiagRespAck"}, names());
  run(50);
  EXPECT_TRUE(relayOpen(1));
  sent_.clear();
  line(1).exchange = false;
  msg(CARD_RX_TRK_DIAG, 1, 0);
  run(1650);
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkDiagRespNack"}, names());
}

TEST_F(VornTrkPort, DialPulsesKeepTheirTimingPerPort) {
  connect(0);
  connect(1);
  msg(CARD_RX_DIALPULSE_SEND, 1, 1, {3});
  run(50);
  msg(CARD_RX_DIALPULSE_SEND, 0, 2, {1, 0});
  run(4000);
  // Port 1, digit 3: breaks at 0, 100, 200, makes at 60, 160, 260.
  ASSERT_EQ(6u, edges_[1].size());
  int b = edges_[1][0].at;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(edges_[1][2 * i].open);
    EXPECT_EQ(100 * i, edges_[1][2 * i].at - b);
    EXPECT_EQ(100 * i + 60, edges_[1][2 * i + 1].at - b);
  }
  // Port 0: digit 1, then 0 (ten pulses) once the first ended.
  ASSERT_EQ(22u, edges_[0].size());
  int b0 = edges_[0][0].at, b1 = edges_[0][2].at;
  EXPECT_EQ(60, edges_[0][1].at - b0);
  EXPECT_LE(1100, b1 - b0);
  EXPECT_EQ(960, edges_[0][21].at - b1);
  std::vector<int> ends[2];
  for (const Sent& s : sent_)
    if (s.name == "CallMsgTrkDialPulseEnd") {
      ASSERT_LT(s.port, 2u) << "a dial pulse end on a port no digit was sent to";
      ends[s.port].push_back(s.at);
    }
  ASSERT_EQ(2u, ends[0].size());
  ASSERT_EQ(1u, ends[1].size());
  // Port 0's first digit ends while port 1 still waits out its pause;
  // port 1 is not held back by it.
  EXPECT_EQ(1100, ends[0][0] - b0);
  EXPECT_LT(ends[0][0], ends[1][0]);
  EXPECT_EQ(1300, ends[1][0] - b);
  EXPECT_EQ(2000, ends[0][1] - b1);
}

TEST_F(VornTrkPort, PolarityReversalOnlyWhereEnabled) {
  // Entry: byte 0 the country-44 flag, byte 1 the enable, bytes 3..5 gain.
  std::vector<uint8_t> body = {0, 2, 0, 0,               // slot 0, two entries
                               1, 0, 0, 0, 1, 1, 0, 0,  // the country-44 flag only
                               1, 1, 0, 2, 3, 4, 0, 0};
  msg(CARD_RX_TRK_PORT_PARAM, 0, 0, body);
  EXPECT_EQ(0, rec(0).prsEnable);
  EXPECT_EQ(1, rec(1).prsEnable);
  run(50);
  EXPECT_TRUE(log_.mentions("Slot 0 TRK Port Param Msg Rcv"));
  line(0).reversed = true;
  line(1).reversed = true;
  run(20);
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("CallMsgTrkPrs", sent_[0].name);
  EXPECT_EQ(1, sent_[0].port);
  // No report while the line rings.
  line(1).reversed = false;
  line(1).ring = true;
  run(20);
  EXPECT_EQ(1u, sent_.size());

  tulqParam.countryCode = 44;
  msg(CARD_RX_TRK_PORT_PARAM, 0, 0, body);
  EXPECT_EQ(1, rec(0).prsEnable);
  run(20);
  EXPECT_EQ("CallMsgTrkPrs", sent_.back().name);
  EXPECT_EQ(0, sent_.back().port);
}

TEST_F(VornTrkPort, GainFromThePortParameterIsLoadedWhenIdle) {
  std::vector<uint8_t> body = {0, 1, 0, 0, 0, 0, 0, 3, 10, 9, 0, 0};
  msg(CARD_RX_TRK_PORT_PARAM, 0, 0, body);
  run(50);
  std::vector<uint8_t> t = fwKitTrkCoefTable(FW_KIT_TRK_SEED);
  const uint8_t* set9 = t.data() + 9 * TRK_COEF_SET_SIZE;
  EXPECT_EQ(std::vector<uint8_t>(set9 + 3 * 18 + 3, set9 + 3 * 18 + 5), hwSimTrkReg(0, 0x80));
  EXPECT_EQ(0, rec(0).gainPending);
}

TEST_F(VornTrkPort, DetectionSwitchesTheTrunkTimeSlot) {
  msg(CARD_RX_TRUNK, 1, 4, {1, 5});
  EXPECT_EQ(2, vaMemRead(0x11800000 + dspChanTs[5]));
  EXPECT_EQ(1, dspCh[5].toneDetReq);
  EXPECT_EQ(1, dspCh[5].port);
  msg(CARD_RX_TRUNK, 3, 5, {1, 6});
  EXPECT_EQ(6, vaMemRead(0x11800000 + dspChanTs[6]));
  EXPECT_EQ(1, dspCh[6].cidDetReq);
  msg(CARD_RX_TRUNK, 1, 4, {0, 5});
  EXPECT_EQ(0x7F, vaMemRead(0x11800000 + dspChanTs[5]));
  EXPECT_EQ(1, dspCh[5].toneDetStopReq);
  EXPECT_TRUE(log_.mentions("[TrkMsgSrv] Slot 0 Port 1 TRK Tone Detect Stop Msg Rcv."));
}

TEST_F(VornTrkPort, RefusedMessagesTouchNothing) {
  struct Case {
    const char* what;
    std::function<void()> send;
    const char* line;
  } cases[] = {
      {"detection on DSP channel 64", [] { msg(CARD_RX_TRUNK, 1, 4, {1, 64}); }, "DSP channel 64 out of range"},
      {"detection without its channel byte", [] { msg(CARD_RX_TRUNK, 1, 5, {1}); }, "DSP channel -1 out of range"},
      {"port parameters for slot 1", [] { msg(CARD_RX_TRK_PORT_PARAM, 0, 0, {1, 1, 0, 0, 0, 1, 0, 0, 0, 1}); },
       "Slot 1: the board has slot 0 only"},
      {"five entries for four ports", [] { msg(CARD_RX_TRK_PORT_PARAM, 0, 0, fiveEntries()); },
       "5 entries for 4 trunk ports"},
      {"entries past the message", [] { msg(CARD_RX_TRK_PORT_PARAM, 0, 0, {0, 2, 0, 0, 0, 1, 0, 0, 0, 1}); },
       "2 entries in a message of 22 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = hwSimSpi()->log.size();
    c.send();
    EXPECT_TRUE(log_.mentions(c.line));
    EXPECT_EQ(before, hwSimSpi()->log.size());
    for (int ch = 0; ch < 64; ++ch) EXPECT_EQ(0x7F, vaMemRead(0x11800000 + dspChanTs[ch]));
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(0, rec(p).prsEnable);
      EXPECT_EQ(0, rec(p).gainA);
    }
  }
  // A full dial ring keeps what it holds.
  connect(0);
  msg(CARD_RX_DIALPULSE_SEND, 0, 15, std::vector<uint8_t>(15, 1));
  msg(CARD_RX_DIALPULSE_SEND, 0, 15, std::vector<uint8_t>(15, 2));
  msg(CARD_RX_DIALPULSE_SEND, 0, 4, {3, 4, 5, 6});
  EXPECT_TRUE(log_.mentions("[TrkDialpulseSendMsgSrv] Slot 0 Port 0 dial ring full: 3 digits dropped"));
  EXPECT_EQ(31, (rec(0).dialWrite + TRK_DIAL_RING - rec(0).dialRead) % TRK_DIAL_RING);
  // More digits announced than the message carries.
  msg(CARD_RX_DIALPULSE_SEND, 1, 5, {7});
  EXPECT_TRUE(log_.mentions("5 digits in a message of 13 bytes: 1 taken"));
  EXPECT_EQ(1, rec(1).dialWrite);
}

TEST_F(VornTrkPort, SlotMachineBringsTheCardUpAndRecoversItFromAFault) {
  SkPTmCbInfo info = {};
  slotRec[0].slotState = SLOT_INIT_TRIGGER;
  rec(2).state = TRK_CONNECTED;
  hwSimTrk()->scripted[0x55] = {0x05};  // the first attempt fails its check
  for (int i = 0; i < 4; ++i) Trk50msTimer(&info);
  collect();
  EXPECT_EQ((std::vector<std::string>{"CfgMsgInitFail", "CfgMsgInitSuccess"}), names());
  EXPECT_EQ(SLOT_SERVICE, slotRec[0].slotState);
  EXPECT_EQ(TRK_IDLE, rec(2).state);
  EXPECT_TRUE(cliHas("SLOT:0 TRK INIT SUCCESS."));

  // In service the ports see the card's ring bits.
  sent_.clear();
  line(3).ring = true;
  for (int i = 0; i < 3; ++i) Trk50msTimer(&info);
  collect();
  EXPECT_EQ(std::vector<std::string>{"CallMsgTrkRingDetect"}, names());

  // CF on port 1 and CI on port 2: port 1 is reported, then recovered.
  sent_.clear();
  hwSimTrk()->chan[1].cf = true;
  hwSimTrk()->chan[2].ci = true;
  Trk1000msTimer(&info);
  collect();
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ("CfgMsgCardErrDetect", sent_[0].name);
  EXPECT_EQ("Slot:0 Port:1 CF", sent_[0].text);
  EXPECT_EQ(SLOT_RECOVERY_REQ, slotRec[0].slotState);
  hwSimTrk()->chan[1].cf = false;
  hwSimTrk()->chan[2].ci = false;
  int power = hwSimTrk()->powerWrites;
  Trk50msTimer(&info);
  Trk50msTimer(&info);
  collect();
  EXPECT_EQ("CfgMsgCardRecovered", sent_.back().name);
  EXPECT_EQ(SLOT_SERVICE, slotRec[0].slotState);
  EXPECT_EQ(power, hwSimTrk()->powerWrites);
  EXPECT_EQ(1, rec(0).gainPending);
  EXPECT_EQ(0, slotRec[0].slotRetryCount);
}
