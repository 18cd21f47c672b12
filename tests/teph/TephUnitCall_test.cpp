// A call in the sample unit of the run command: the fake PELVA, a block of
// the NPU, sends connection requests for channels 3 and 7 pointing at each
// other's RTP ports, through the NPU end of the link and the unit's relay
// block HEDU; TEPH programs the fake API-server program FAKEHOLMA, whose
// media model then sends each channel's RTP over loopback UDP to the other.
// Everything is read the way a person at the run command would: FAKEPEER's
// control files in, the fake's command record (HOLMA.jsonl) and media
// status file out.
#include <netinet/in.h>
#include <sys/msg.h>
#include <sys/socket.h>

#include <map>

#include "TephRunUnitFixture.h"
#include "support/PrivateIpc.h"
#include "teph/dspctrl/dsp_api.h"

using namespace tephtest;

namespace {

constexpr int PACKET_MS = 20;
constexpr int FC_STREAM = 0x8000;
constexpr int FC_OPTIONS = 0x8001;
constexpr long GENERATION_OFF = 0x0008;  // in the voice options' first word
constexpr int FC_LOOPBACK = 0x8012;
constexpr int FC_SEQNUM = 0x80E8;

// A number field of a JSON line; -1 when missing.
long long field(const std::string& line, const std::string& key) {
  size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return strtoll(line.c_str() + at + key.size() + 3, nullptr, 10);
}

struct HolmaCmd {
  long long ms;
  int chn, fcode;
  std::vector<long> params;  // from word 1
};

std::vector<HolmaCmd> holmaCmds(const std::string& text) {
  std::vector<HolmaCmd> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    HolmaCmd c{field(line, "ms"), int(field(line, "chnId")), int(field(line, "fcode")), {}};
    size_t at = line.find("\"params\":[");
    if (at == std::string::npos) continue;
    std::istringstream list(line.substr(at + 10, line.find(']', at) - at - 10));
    for (std::string v; std::getline(list, v, ',');) c.params.push_back(strtol(v.c_str(), nullptr, 10));
    out.push_back(c);
  }
  return out;
}

class TephUnitCall : public TephRunUnitTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    TephRunUnitTest::SetUp();
    // Channel 3's RTP and RTCP ports at p, p + 1, channel 7's at p + 8,
    // p + 9: the ten from p on are claimed, so a test program alongside
    // hands none of them out.
    for (int tries = 0; tries < 50 && base_ == 0; ++tries) {
      std::vector<uint16_t> range = testFreePortRange(10);
      if (range.empty()) break;
      uint16_t p = range.front();
      if (testUdpPortFree(p) && testUdpPortFree(uint16_t(p + 1)) && testUdpPortFree(uint16_t(p + 8)) && testUdpPortFree(uint16_t(p + 9)))
        base_ = uint16_t(p - 6);
    }
    ASSERT_NE(0, base_);
  }

  // The last status line of each channel the fake's media model knows.
  std::map<int, std::string> media() const {
    std::map<int, std::string> out;
    std::istringstream in(testReadFile(sb_.path("/sim/HOLMA.status")));
    for (std::string line; std::getline(in, line);)
      if (field(line, "chn") >= 0) out[int(field(line, "chn"))] = line;
    return out;
  }
  long long stat(int ch, const std::string& key) const {
    auto m = media();
    return m.count(ch) ? field(m[ch], key) : -1;
  }
  std::vector<HolmaCmd> cmds(int ch, int fcode) const {
    std::vector<HolmaCmd> out;
    for (const HolmaCmd& c : holmaCmds(testReadFile(sb_.path("/sim/HOLMA.jsonl"))))
      if (c.chn == ch && c.fcode == fcode) out.push_back(c);
    return out;
  }
  void pelva(const std::string& line) { std::ofstream(sb_.path("/sim/PELVA.ctl"), std::ios::app) << line << "\n"; }
  std::string rtpOf(int ch) const { return std::to_string(base_ + 2 * ch); }
  // 1 once the count stays the same for ten packet times (within 5 s).
  bool steady(int ch, const std::string& key) {
    long long last = stat(ch, key);
    auto still = std::chrono::steady_clock::now();
    return runUntil(
        [&] {
          long long now = stat(ch, key);
          if (now != last) last = now, still = std::chrono::steady_clock::now();
          return std::chrono::steady_clock::now() - still > std::chrono::milliseconds(10 * PACKET_MS);
        },
        5000);
  }

#ifdef KVR_DOWKE_BIN
  // The run command's unit with the relay block and the fake API-server
  // program, up to TEPH ready and its link up.
  void startUnit() {
    std::vector<std::string> args = {sb_.root(), KVR_DOWKE_BIN, KVR_VORN_BIN, KVR_TEPH_BIN, KVR_FAKEPEER_BIN};
    for (uint16_t p : ports_) args.push_back(std::to_string(p));
    args.insert(args.end(), {"--hedu", KVR_HEDU_BIN, std::to_string(pairedPort()), "--holma", KVR_FAKEHOLMA_BIN});
    std::string out;
    ASSERT_EQ(0, testRunStdout(KVR_SAMPLE_UNIT_BIN, args, sb_.root(), &out)) << out;
    // The configuration block hands TEPH the RTP base of this test (its
    // script, which runs at its start: the control file takes lines appended
    // after it).
    std::ofstream(sb_.path("/sim/WIRL.script")) << "wirl rtpbase " << base_ << "\n";

    // The fake API-server program, as the run command starts it.
    pid_t holma = fork();
    if (holma == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(sb_.path("/bin/FAKEHOLMA").c_str(), "FAKEHOLMA", "--record", sb_.path("/sim/HOLMA.jsonl").c_str(),
            "--status", sb_.path("/sim/HOLMA.status").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(runUntil([] { return msgget(DSP_ACOM_RX_KEY, 0) >= 0; }));

    startNpu();
    ASSERT_EQ(1, startDowke({{"KVR_TEPH_IFNAME", "lo"}, {"KVR_TEPH_START_TICKS", "2"}, {"KVR_TEPH_PASS_TICKS", "1"}}));
    ASSERT_TRUE(ready(1));
  }
#endif
  // TEPH's n-th start is ready and knows its link is up (PELVA's requests
  // go over the link only then).
  bool ready(int n) {
    return runUntil([&] { return logCount("ETEPH", "VoIP Service is Ready") == n; }, 40000) &&
           runUntil([&] { return logCount("ETEPH", "HEDUs are connected btween NPU and GWU/ECU") >= n; }, 10000);
  }
  // Channels 3 and 7 call each other; up once both hear the other.
  void callUp() {
    pelva("pelva mgcp 1 3 0 " + rtpOf(7));
    pelva("pelva mgcp 1 7 0 " + rtpOf(3));
    // The loopback towards the peer channel is the last command of a request.
    ASSERT_TRUE(runUntil([&] { return !cmds(3, FC_LOOPBACK).empty() && !cmds(7, FC_LOOPBACK).empty(); }, 10000));
  }
  // The TEPH the supervisor runs now (0: none).
  pid_t tephPid() {
    for (pid_t p : testChildPidsOf(dowke_))
      if (testCommOf(p) == "TEPH") return p;
    return 0;
  }

  uint16_t base_ = 0;
};

}  // namespace

TEST_F(TephUnitCall, TwoChannelsOfTheUnitCallEachOther) {
#ifndef KVR_DOWKE_BIN
  GTEST_SKIP() << "DOWKE is not part of this build";
#else
  ASSERT_NO_FATAL_FAILURE(startUnit());
  ASSERT_NO_FATAL_FAILURE(callUp());
  for (int ch : {3, 7}) {
    int peer = 10 - ch;
    auto loop = cmds(ch, FC_LOOPBACK);
    ASSERT_EQ(1u, loop.size()) << ch;
    EXPECT_EQ((std::vector<long>{5, peer}), loop[0].params) << ch;
  }

  ASSERT_TRUE(runUntil([&] { return stat(3, "arrived") >= 5 && stat(7, "arrived") >= 5; }, 5000));
  int exact = 0;
  for (int ch : {3, 7}) {
    int peer = 10 - ch;
    auto stream = cmds(peer, FC_STREAM), seq = cmds(peer, FC_SEQNUM);
    ASSERT_EQ(2u, stream.size());  // the initialisation's disable, the call's enable
    ASSERT_EQ(1u, seq.size());
    EXPECT_EQ(0, stream[0].params.at(0));
    EXPECT_EQ(1, stream[1].params.at(0));
    EXPECT_EQ((stream[1].params.at(1) >> 8) & 0x7F, stat(ch, "lastPt")) << ch;
    EXPECT_EQ(seq[0].params.at(0), stat(peer, "firstSeqSent")) << peer;
    // The channel enabled later may have sent before its peer listened.
    long long behind = (stat(ch, "firstSeqArrived") - seq[0].params.at(0) + 65536) % 65536;
    EXPECT_LT(behind, 50) << ch;
    exact += behind == 0;
  }
  EXPECT_GE(exact, 1);  // the first one enabled heard the other from its first packet

  // Channel 3 to receive only: the voice options switch its generation off,
  // so its sending stops (7 hears nothing more while 3 hears 7 go on).
  pelva("pelva mgcp 3 3 0 " + rtpOf(7) + " 2");
  ASSERT_TRUE(runUntil([&] { return cmds(3, FC_OPTIONS).size() == 2; }, 10000));
  auto options = cmds(3, FC_OPTIONS);
  EXPECT_EQ(0, options[0].params.at(0) & GENERATION_OFF);
  EXPECT_NE(0, options[1].params.at(0) & GENERATION_OFF);
  EXPECT_EQ(2u, cmds(3, FC_STREAM).size());  // the stream itself is not restarted
  ASSERT_TRUE(steady(7, "arrived"));
  const long long heardBy7 = stat(7, "arrived");
  long long heard = stat(3, "arrived");
  EXPECT_TRUE(runUntil([&] { return stat(3, "arrived") >= heard + 10; }));
  EXPECT_EQ(heardBy7, stat(7, "arrived")) << "channel 3 still sends";

  pelva("pelva mgcp 2 3");
  pelva("pelva mgcp 2 7");
  ASSERT_TRUE(runUntil([&] { return stat(3, "running") == 0 && stat(7, "running") == 0; }, 10000));
  for (int ch : {3, 7}) EXPECT_EQ(0, cmds(ch, FC_STREAM).back().params.at(0)) << ch;
  EXPECT_EQ(0, logCount("ETEPH", "MGCPmgr_control_fail(): Start."));
  // Every command of the start and the call went to a channel the device
  // has, and the record shows the fake's one start.
  std::string record = testReadFile(sb_.path("/sim/HOLMA.jsonl"));
  EXPECT_EQ(std::string::npos, record.find("\"uncreated\"")) << record.substr(0, 2000);
  EXPECT_EQ(0u, record.find("{\"ms\":"));
  EXPECT_EQ(record.find("\"event\":\"new-start\""), record.rfind("\"event\":\"new-start\""));
  EXPECT_NE(std::string::npos, record.find("\"event\":\"new-start\""));
  // The unit's fake answers by block message, which TEPH's handler puts on
  // the response queue for its reader: TEPH, not the fake, wrote there last.
  struct msqid_ds rsp;
  ASSERT_EQ(0, msgctl(msgget(DSP_ACOM_RX_KEY, 0), IPC_STAT, &rsp));
  EXPECT_EQ(tephPid(), rsp.msg_lspid);
#endif
}

// TEPH killed in a call and started again by the supervisor: the DSP still
// streams the call, and the new TEPH's call records are empty.  Before it is
// ready it switches RTP off on every channel, so the streams stop within a
// second of that, and a DLCX of both ends leaves nothing running.
TEST_F(TephUnitCall, ACallUpWhenTephRestartsEndsAtTheDelete) {
#ifndef KVR_DOWKE_BIN
  GTEST_SKIP() << "DOWKE is not part of this build";
#else
  ASSERT_NO_FATAL_FAILURE(startUnit());
  ASSERT_NO_FATAL_FAILURE(callUp());
  ASSERT_TRUE(runUntil([&] { return stat(3, "arrived") >= 5 && stat(7, "arrived") >= 5; }, 5000));

  pid_t teph = tephPid();
  ASSERT_NE(0, teph);
  ASSERT_EQ(0, kill(teph, SIGKILL));
  ASSERT_TRUE(runUntil([&] { return tephPid() != 0 && tephPid() != teph; }, 10000)) << "not restarted";
  ASSERT_TRUE(ready(2));
  EXPECT_EQ(2, logCount("ETEPH", "RTP and RTCP switched off on 64 channels"));  // at each start
  for (int ch : {3, 7}) {
    // TEPH's line says it queued the disables; the fake records each as it
    // serves it, on its own time, so the record itself is waited for.
    ASSERT_TRUE(runUntil([&] { return cmds(ch, FC_STREAM).size() >= 3; }, 10000)) << ch;
    auto streams = cmds(ch, FC_STREAM);
    // Each start's disable, the call's enable between them.
    ASSERT_EQ(3u, streams.size()) << ch;
    EXPECT_EQ(1, streams[1].params.at(0)) << ch;
    EXPECT_EQ(0, streams[2].params.at(0)) << ch;
    ASSERT_TRUE(runUntil([&] { return stat(ch, "running") == 0; }, 10000)) << ch;  // stopped by that disable
  }

  pelva("pelva mgcp 2 3");
  pelva("pelva mgcp 2 7");
  for (int ch : {3, 7}) {
    ASSERT_TRUE(steady(ch, "sent")) << ch;
    EXPECT_EQ(0, stat(ch, "running")) << ch;
  }
  EXPECT_EQ(0, logCount("ETEPH", "MGCPmgr_control_fail(): Start."));
  // The second TEPH gave the device the address it already held: ready, and
  // its commands found the channels the first start's device made.
  EXPECT_EQ(0, logCount("ETEPH", "A Client is still registered"));
  EXPECT_EQ(std::string::npos, testReadFile(sb_.path("/sim/HOLMA.jsonl")).find("\"uncreated\""));
#endif
}

