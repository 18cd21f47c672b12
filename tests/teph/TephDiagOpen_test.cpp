// The diagnostics start and stop on the fake API server: the collector's
// address, the raw Ethernet and IP/UDP headers the DSP is to put on its
// diagnostic data, the device switch, and every selected channel's traces
// off again at the stop.
#include "TephDspFixture.h"
#include "teph/cli/diag.h"
#include "teph/cli/diag_open.h"
#include "teph/cli/diag_report.h"
#include "teph/dspctrl/dsp_ether.h"
#include "teph/teph_flags.h"
#include "ulog/ULogTestFixture.h"

using namespace dsptest;

namespace {

const uint8_t COLLECTOR_MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t OWN_MAC[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
constexpr uint32_t OWN_IP = 0x0A000005;        // 10.0.0.5
constexpr uint32_t COLLECTOR_IP = 0x0A000009;  // 10.0.0.9

struct DiagOpenArp {
  int lookups = 0;
  int failFirst = 0;  // look-ups that find nothing before the entry appears
};

int diagOpenLookup(uint32_t ip, uint8_t mac[6], void* user) {
  auto* arp = static_cast<DiagOpenArp*>(user);
  if (++arp->lookups <= arp->failFirst || ip != COLLECTOR_IP) return -2;
  memcpy(mac, COLLECTOR_MAC, 6);
  return 0;
}
int diagOpenKick(uint32_t, void*) { return 0; }

// The wire bytes of a record from byte at on.
std::string wireBytes(const DspCmdMsg& r, int at, int n) {
  uint8_t w[DSP_RECORD_LEN];
  dspRecordEncode(r, w);
  return std::string(reinterpret_cast<char*>(w) + at, size_t(n));
}
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += char(v);
  return s;
}

class TephDiagOpen : public DspLive {
 protected:
  void SetUp() override {
    DspLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QevResolver r{diagOpenLookup, diagOpenKick, &arp_, 0, 0};
    qevResolverSet(&r);
    memcpy(qevOwnIf.mac, OWN_MAC, 6);
    qevOwnIf.ipAddr = OWN_IP;
    diagConfReset();
  }
  void TearDown() override {
    qevResolverSet(nullptr);
    memset(&qevOwnIf, 0, sizeof qevOwnIf);
    diagConfReset();
    DspLive::TearDown();
  }
  std::vector<DspCmdMsg> sent() {
    std::vector<DspCmdMsg> out;
    for (const FakeHolmaSeen& s : fake_.seen()) out.push_back(s.rec);
    return out;
  }
  DiagOpenArp arp_;
};

}  // namespace

TEST_F(TephDiagOpen, ServerAndTheRawHeadersTowardsIt) {
  diagServerSet("10.0.0.9", 4000);
  EXPECT_EQ(COLLECTOR_IP, qevDiagConf.diagaddr);
  EXPECT_STREQ("10.0.0.9", qevDiagConf.serverText);
  EXPECT_TRUE(log_.mentions(" Set Open Diagnostics Server at: 10.0.0.9 : 4000"));
  EXPECT_TRUE(log_.mentions(" Set diagaddr = 0x0a000009"));
  diagServerShow();
  EXPECT_TRUE(log_.mentions(" Open Diagnostics Server: 10.0.0.9 : 4000"));

  arp_.failFirst = 2;  // resolved at the third try
  ASSERT_EQ(0, diag_over_ctl("CTL_ETH"));
  ASSERT_EQ(0, diag_over_ctl("CTL_HOST"));
  ASSERT_EQ(0, diag_over_ipudp());
  std::vector<DspCmdMsg> s = sent();
  ASSERT_EQ(3u, s.size());
  for (const DspCmdMsg& r : s) {
    EXPECT_EQ(DSP_SUPVSR_CHNL, r.chnId);
    EXPECT_EQ(194, r.cmdCls);
    EXPECT_EQ(0x78, r.cmdType);
    EXPECT_EQ(4, r.ausParam[1]);
    EXPECT_EQ(13, r.index);
  }
  std::string own(reinterpret_cast<const char*>(OWN_MAC), 6), far(reinterpret_cast<const char*>(COLLECTOR_MAC), 6);
  EXPECT_EQ(0x0001, s[0].usFCode);
  EXPECT_EQ(24, s[0].length);
  EXPECT_EQ(far + own + bytes({0x88, 0x9B}), wireBytes(s[0], 16, 14));
  EXPECT_EQ(std::string(6, '\0') + own + bytes({0x88, 0x9B}), wireBytes(s[1], 16, 14));
  EXPECT_EQ(0x0004, s[2].usFCode);
  EXPECT_EQ(52, s[2].length);
  EXPECT_EQ(far + own + bytes({0x08, 0x00}), wireBytes(s[2], 16, 14));
  EXPECT_EQ(bytes({0x45, 0, 0, 0, 0, 0, 0x40, 0, 128, 17, 0, 0, 10, 0, 0, 5, 10, 0, 0, 9}), wireBytes(s[2], 30, 20));
  EXPECT_EQ(bytes({0x90, 0x88, 0x0F, 0xA0, 0, 0, 0, 0}), wireBytes(s[2], 50, 8));  // 37000 -> 4000
  EXPECT_TRUE(log_.mentions(" [DIAG] diag_over_ctl(): Start Ref Diagnostics over CTL_ETH!"));
  EXPECT_TRUE(log_.mentions(" [DIAG] diag_over_ipudp(): Start Open Diagnostics over IP/UDP!(Server = 10.0.0.9 : 4000)"));
}

TEST_F(TephDiagOpen, UnresolvedOrRefusedHeadersFail) {
  diagServerSet("10.0.0.9", 4000);
  arp_.failFirst = 100;
  EXPECT_EQ(-1, diag_over_ctl("CTL_ETH"));
  EXPECT_EQ(10, arp_.lookups);  // five tries (a look-up, a nudge, a second look-up), then given up
  EXPECT_EQ(-1, diag_over_ipudp());
  EXPECT_TRUE(log_.mentions(" [DIAG] diag_over_ctl(): Fail ARPResolve(IP = 10.0.0.9, ret=fffffffe)"));
  EXPECT_TRUE(log_.mentions(" [DIAG] diag_over_ipudp(): Fail ARPResolve(IP = 10.0.0.9, ret=fffffffe)"));
  EXPECT_TRUE(sent().empty());
  arp_.failFirst = 0;
  fake_.failFCode(0x0004, 1);
  EXPECT_EQ(-1, diag_over_ipudp());
  EXPECT_TRUE(log_.mentions("ERROR! Start Open Diagnostics over IP/UDP!(Server = 10.0.0.9 : 4000)"));
  EXPECT_EQ(-1, diag_over_ctl("ETH"));  // no such path
}

// Start and stop run only with a server from the trace file; the stop
// switches the traces of every selected channel off and forgets the file.
TEST_F(TephDiagOpen, StartAndStopFollowTheTraceSettings) {
  EXPECT_EQ(-1, diagStart());
  EXPECT_EQ(-1, diagStop());
  EXPECT_TRUE(sent().empty());

  qevDiagConf.diag = 1;
  snprintf(qevDiagConf.diagip, sizeof qevDiagConf.diagip, "10.0.0.9");
  qevDiagConf.channel[2] = qevDiagConf.channel[6] = 1;
  qevDiagConf.tdm_trace[2] = 1;
  qevDiagConf.srtp_trace[6] = 1;
  call_info[2].chn_id = 2;
  call_info[6].chn_id = 6;
  ASSERT_EQ(0, diagStart());
  std::vector<DspCmdMsg> s = sent();
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ(0x0001, s[0].usFCode);  // the reference header first
  EXPECT_EQ(0x00EC, s[1].usFCode);  // then the device switch
  EXPECT_EQ(1, s[1].ausParam[1]);
  EXPECT_EQ(0, qevDiagConf.serverPort);
  EXPECT_TRUE(log_.mentions(" [DIAG] Starting the Diagnostic... (Server IP = 10.0.0.9)"));

  ASSERT_EQ(0, diagMarkOn(2, "CTL_ETH"));
  EXPECT_EQ(1, call_info[2].diag_on);
  EXPECT_STREQ("CTL_ETH", call_info[2].diag_path);
  EXPECT_EQ(-1, diagMarkOn(QEV_CHANNEL_MAX, "CTL_ETH"));

  ASSERT_EQ(0, diagStop());
  s = sent();
  std::vector<std::pair<int, int>> stop;  // channel, function code
  for (size_t i = 2; i < s.size(); ++i) {
    stop.push_back({s[i].chnId == DSP_SUPVSR_CHNL ? -1 : s[i].chnId, s[i].usFCode});
    EXPECT_EQ(0, s[i].ausParam[1]) << i;  // every one off
  }
  std::vector<std::pair<int, int>> want = {
      {-1, 0x00FB},                                                             // the device's command trace
      {2, 0x1010}, {2, 0x1011}, {2, 0x1012}, {2, 0x0E00}, {2, 0x0E01},          // TDM: SPU and TDM traces
      {2, 0x00FB}, {2, 0x1030}, {2, 0x1031},                                    // command and SRTP traces
      {6, 0x00FB}, {6, 0x1030}, {6, 0x1031},
  };
  EXPECT_EQ(want, stop);
  EXPECT_EQ(0, call_info[2].diag_on);
  EXPECT_TRUE(log_.mentions(" [DIAG] Channel 02 Diagnostics with TDM_TX/RX Trace Disabled!."));
  EXPECT_TRUE(log_.mentions(" [DIAG] Channel 06 Diagnostics with  Disabled!."));
  EXPECT_EQ(0, qevDiagConf.diag);
  EXPECT_EQ(0, qevDiagConf.channel[2]);
  EXPECT_EQ(0, qevDiagConf.tdm_trace[2]);
  EXPECT_STREQ("", qevDiagConf.diagip);
}

// The table query goes out as the diagnostics class's query and waits for
// its acknowledgement; one that never comes is a failure.
TEST_F(TephDiagOpen, IrmSpuConvTableQuery) {
  ASSERT_EQ(0, diagQueryIrmSpuConvTable());
  std::vector<DspCmdMsg> s = sent();
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(DSP_SUPVSR_CHNL, s[0].chnId);
  EXPECT_EQ(193, s[0].cmdCls);
  EXPECT_EQ(0x72, s[0].cmdType);
  EXPECT_EQ(0x0002, s[0].usFCode);
  EXPECT_EQ(10, s[0].length);
  EXPECT_EQ(0, s[0].ausParam[1]);
  EXPECT_EQ(13, s[0].index);
  EXPECT_NE(0u, s[0].waitAck);
  EXPECT_FALSE(log_.mentions("query_irm_spuconvtable(): ERROR!"));

  fake_.dropFCode(0x0002);
  EXPECT_EQ(-1, diagQueryIrmSpuConvTable());
  EXPECT_TRUE(log_.mentions(" [DIAG] query_irm_spuconvtable(): ERROR! Query the IRM_SPUCONVTABLE !"));
}

// The report on the console: the time stamp's halves put together high
// first, the named codec columns, and numbered ones past the twelfth.
TEST_F(TephDiagOpen, ReportHeaderAndCountersOnStandardOutput) {
  DiagReportHeader h{0x21, 0x03, 513, 0x1234, 0xABCD, 2};
  std::vector<uint32_t> counters;
  for (uint32_t i = 0; i < 14; ++i) counters.push_back(100 + i);
  std::string out;
  {
    StdoutCapture capture(sb_.root() + "/stdout.txt");
    EXPECT_EQ(0, diagReportPrint(&h, counters.data(), 14));
    EXPECT_EQ(0, diagReportPrint(&h, counters.data(), 2));
    EXPECT_EQ(-1, diagReportPrint(nullptr, counters.data(), 2));
    EXPECT_EQ(-1, diagReportPrint(&h, nullptr, 2));
    out = capture.finish();
  }
  const std::string head =
      " [DIAG] Data type = 0x21;\n"
      " [DIAG] Diagnostics revision = 0x03;\n"
      " [DIAG] Diagnostics sequence number = 513;\n"
      " [DIAG] Diagnostics timestamp = 0x1234abcd;\n"
      " [DIAG] Format Revision = 2;\n";
  std::string names, values;
  const char* cols[] = {"G723", "G726", "G729", "AMR", "EVRC", "SMV", "QCELP",
                        "G728", "T.38", "G729eg", "GSM-FR", "iLBC", "CDC12", "CDC13"};
  char cell[16];
  for (int i = 0; i < 14; ++i) {
    snprintf(cell, sizeof cell, " %10s", cols[i]);
    names += cell;
    snprintf(cell, sizeof cell, " %10u", unsigned(100 + i));
    values += cell;
  }
  std::string two = names.substr(0, 22) + "\n" + values.substr(0, 22) + "\n";
  EXPECT_EQ(head + names + "\n" + values + "\n" + head + two, out);
}
