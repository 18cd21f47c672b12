// The trace settings file and the diagnostics commands.
#include <sys/stat.h>
#include <unistd.h>

#include "TephDspFixture.h"
#include "teph/cli/diag.h"

using namespace dsptest;

namespace {

// Tests put a settings file under /GW in the sandbox, load it, then read the result from the
// global qevDiagConf. That global outlives a load, so it is reset here and again before each new
// file.
class DiagConf : public DspTable {
 protected:
  void SetUp() override {
    DspTable::SetUp();
    sb_.makeDir("/GW");
    diagConfReset();
  }
  // The old file is unlinked first, so the text goes into a new file and not through a link left
  // at that name. The reset keeps one case's selections from adding to the next one's. The result
  // is load_conf's own: 0 or -1.
  int load(const std::string& text, mode_t mode = 0644) {
    std::string path = sb_.path(DIAG_CONF_PATH);
    unlink(path.c_str());
    testWriteFile(path, text);
    // Setting the mode after the write makes it exact. A mode given at creation would be cut by
    // the umask, and 0666 could end up as 0644.
    chmod(path.c_str(), mode);
    diagConfReset();
    return load_conf(DIAG_CONF_PATH);
  }
  // Adds up the entries, which equals the number of selected channels as long as a set entry is 1.
  // The table must hold QEV_CHANNEL_MAX entries.
  static int count(const uint8_t* table) {
    int n = 0;
    for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) n += table[ch];
    return n;
  }
};

class DiagCmd : public DspLive {
 protected:
  // Copies the records in the order the fake received them, counted from the start of the test.
  // Indexes therefore run on across several commands.
  std::vector<DspCmdMsg> sent() {
    std::vector<DspCmdMsg> out;
    for (const FakeHolmaSeen& s : fake_.seen()) out.push_back(s.rec);
    return out;
  }
};

}  // namespace

TEST_F(DiagConf, FileSelectsTracesAndChannels) {
  // Traces need both a server and a selected channel. In the first row 70 lies past the last
  // channel, 63, so two channels remain, and without diag_ip tdm stays 0. A valid address without
  // a channel list selects all 64. Fax level 20 leaves 10, the value seen without the key, while
  // "1x2" gives 12 because the x is skipped.
  struct Case {
    const char* what;
    const char* text;
    int diag, selected, tdm, spu, srtp, faxLevel;
  } cases[] = {
      {"channels and trace without a server", "diag_channel = 1, 2 70\ntdm_trace = yes\n", 0, 2, 0, 0, 0, 10},
      {"server, no channels: all of them", "diag_ip = 10.1.2.3\ntdm_trace=yes\n", 1, 64, 64, 0, 0, 10},
      {"server and one channel", "diag_ip=10.0.0.9\ndiag_channel=3\nspu_trace = yes\r\nsrtp_trace=yes\n", 1, 1, 0, 1, 1,
       10},
      {"keys and yes are case-sensitive", "DIAG_IP = 10.1.2.3\ndiag_ip=10.1.2.3\ntdm_trace = Yes\n", 1, 64, 0, 0, 0, 10},
      {"comment with a key", "  # diag_ip = 10.1.2.3\n; tdm_trace=yes\ntdm_trace=yes\n", 0, 0, 0, 0, 0, 10},
      {"three parts", "diag_ip = 10.1.2\ntdm_trace=yes\n", 0, 0, 0, 0, 0, 10},
      {"part above 255", "diag_ip = 10.1.2.300\ntdm_trace=yes\n", 0, 0, 0, 0, 0, 10},
      {"fax level 20", "fax_level = 20\n", 0, 0, 0, 0, 0, 10},
      {"fax level 7", "fax_level=7\n", 0, 0, 0, 0, 0, 7},
      {"fax level with other characters", "fax_level = 1x2\n", 0, 0, 0, 0, 0, 12},
      {"empty key and value", "=yes\ntdm_trace=\n", 0, 0, 0, 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A line that cannot be used does not fail the load: a bad address also returns 0 and shows up
    // as diag 0.
    ASSERT_EQ(0, load(c.text));
    EXPECT_EQ(c.diag, qevDiagConf.diag);
    EXPECT_EQ(c.selected, count(qevDiagConf.channel));
    EXPECT_EQ(c.tdm, count(qevDiagConf.tdm_trace));
    EXPECT_EQ(c.spu, count(qevDiagConf.spu_trace));
    EXPECT_EQ(c.srtp, count(qevDiagConf.srtp_trace));
    EXPECT_EQ(c.faxLevel, qevDiagConf.fax_level);
  }
  // Looks through the log of all rows together, so one load that reports the last channel is
  // enough.
  EXPECT_TRUE(log_.mentions("[DIAG] ch(63) tdm_trace(0)"));
}

TEST_F(DiagConf, ActiveTracesAreWarned) {
  ASSERT_EQ(0, load("diag_ip=10.0.0.9\ndiag_channel=3 4\npkt_trace=yes\n"));
  bool warned = false;
  // Level and text must stand on the same line, which two separate searches of the whole log would
  // not prove.
  for (const std::string& line : log_.lines())
    warned |= line.find("WAR") != std::string::npos &&
              line.find("[DIAG] DSP traces active on 2 channels towards 10.0.0.9") != std::string::npos;
  EXPECT_TRUE(warned);
  EXPECT_STREQ("10.0.0.9", qevDiagConf.diagip);
}

// A file others may write, or a symlink, or none: nothing is traced.
TEST_F(DiagConf, UnsafeOrMissingFilesAreIgnored) {
  EXPECT_EQ(-1, load("diag_ip=10.0.0.9\ntdm_trace=yes\n", 0666));
  EXPECT_EQ(0, qevDiagConf.diag);
  EXPECT_TRUE(log_.mentions("/GW/yarl.conf ignored: not a regular file, or writable by others"));
  std::string path = sb_.path(DIAG_CONF_PATH);
  // The target holds the same kind of settings that load elsewhere, so the refusal comes from the
  // link itself.
  testWriteFile(sb_.path("/GW/elsewhere.conf"), "diag_ip=10.0.0.9\ntdm_trace=yes\n");
  // symlink() fails if the name already exists.
  unlink(path.c_str());
  ASSERT_EQ(0, symlink(sb_.path("/GW/elsewhere.conf").c_str(), path.c_str()));
  // load() is bypassed here because it would replace the link with a regular file, so the reset is
  // done by hand.
  diagConfReset();
  EXPECT_EQ(-1, load_conf(DIAG_CONF_PATH));
  EXPECT_EQ(0, qevDiagConf.diag);
  unlink(path.c_str());
  EXPECT_EQ(-1, load_conf(DIAG_CONF_PATH));
  EXPECT_TRUE(log_.mentions("[DIAG] No file to load configuration"));
  EXPECT_EQ(-1, load_conf(nullptr));
}

// Four parts of one to three digits, each up to 255, with nothing around them. "1.2.3.0004" fails
// on its digit count although its value is 4.
TEST_F(DiagConf, AddressCheck) {
  for (const char* good : {"0.0.0.0", "255.255.255.255", "10.1.2.3"}) EXPECT_EQ(1, diagAddrCheck(good)) << good;
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "1..2.3", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1.2.3.0004"})
    EXPECT_EQ(0, diagAddrCheck(bad)) << bad;
  EXPECT_EQ(0, diagAddrCheck(nullptr));
}

TEST_F(DiagCmd, CommandsByPathAndCode) {
  EXPECT_EQ(-1, send_diag_command(3, DIAG_SPU_0, 1, "ETH", 0));
  EXPECT_TRUE(log_.mentions("send_diag_command(1010): ERROR! Wrong output path! (ETH)"));
  // The path is valid this time, so the refusal comes from channel 70. Neither refused call may
  // reach the fake.
  EXPECT_EQ(-1, send_diag_command(70, DIAG_SPU_0, 1, "CTL_ETH", 0));
  EXPECT_TRUE(sent().empty());

  ASSERT_EQ(0, diagSrtpTrace(3, 1, "CTL_ETH"));
  ASSERT_EQ(0, diagTaskTrace(4, 1, "IPUDP"));
  ASSERT_EQ(0, send_diag_command(DIAG_DEVICE, 0x00EC, 1, "CTL_HOST", 0));
  std::vector<DspCmdMsg> s = sent();
  // One SRTP trace takes two commands, DIAG_SRTP_0 and the code after it. With one for the task
  // trace and one for the device, that makes 2 + 1 + 1 = 4.
  ASSERT_EQ(4u, s.size());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(DIAG_SRTP_0 + i, s[i].usFCode);
    EXPECT_EQ(12, s[i].length);
    EXPECT_EQ(194, s[i].cmdCls);
    EXPECT_EQ(116, s[i].cmdType);
    EXPECT_EQ(1, s[i].ausParam[1]);
    EXPECT_EQ(0x00FF, s[i].ausParam[2]);
    EXPECT_EQ(17, s[i].index);
  }
  EXPECT_EQ(193, s[2].cmdCls);  // task trace on a channel: the host path's class
  EXPECT_EQ(0xffff, s[3].chnId);
  EXPECT_EQ(13, s[3].index);
  EXPECT_EQ(1, call_info[3].diag_on);
  EXPECT_STREQ("CTL_ETH", call_info[3].diag_path);

  // Switching off clears diag_on and sends records two bytes shorter than switching on, 10 instead
  // of 12.
  ASSERT_EQ(0, diagSrtpTrace(3, 0, "CTL_ETH"));
  EXPECT_EQ(0, call_info[3].diag_on);
  EXPECT_EQ(10, sent().back().length);
}

TEST_F(DiagCmd, FailureStopsTheSequence) {
  // The first command of the pair fails, so the second must not go out, and diag_on stays 0
  // because the trace never came on as a whole.
  fake_.failFCode(DIAG_SRTP_0, 1);
  EXPECT_EQ(-1, diagSrtpTrace(5, 1, "CTL_ETH"));
  std::vector<DspCmdMsg> s = sent();
  ASSERT_EQ(1u, s.size());
  EXPECT_EQ(0, call_info[5].diag_on);
  EXPECT_TRUE(log_.mentions("[DIAG](05) send_diag_command(): ERROR! Set CTL_ETH (command - 1030) : ON !"));
}

// A recreated channel gets its selected traces again over CTL_ETH, in order.
TEST_F(DiagCmd, ReactivationInOrder) {
  diagConfReset();
  // The tables are set directly, without a file, so just these two traces are selected on channel
  // 4.
  qevDiagConf.pkt_trace[4] = 1;
  qevDiagConf.tdm_trace[4] = 1;
  call_info[4].chn_id = 4;
  ASSERT_EQ(0, diagChannelReactivate(4));
  // Channel 5 has nothing selected. That counts as success and adds no record to the four expected
  // below.
  ASSERT_EQ(0, diagChannelReactivate(5));
  std::vector<DspCmdMsg> s = sent();
  ASSERT_EQ(4u, s.size());
  // Packet traces come before TDM, and receive before transmit. Two selected traces with two
  // directions give the four records.
  const uint16_t order[] = {DIAG_PKT_RX, DIAG_PKT_TX, DIAG_TDM_RX, DIAG_TDM_TX};
  const uint8_t stages[] = {17, 17, 18, 19};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(order[i], s[i].usFCode);
    EXPECT_EQ(4, s[i].chnId);
    EXPECT_EQ(194, s[i].cmdCls);
    EXPECT_EQ(stages[i], s[i].index);
  }
}
