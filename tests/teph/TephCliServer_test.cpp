// The debug command line over loopback: in the test's process with a
// channel row filled as a call leaves it, and in the TEPH program, where
// it listens only when its setting enables it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TephCliClient.h"
#include "TephFixture.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/Sandbox.h"
#include "teph/cli/cli_main.h"
#include "teph/config/cfg_para.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/mgcpmgr/call_info.h"

namespace {

// The commands by number, the placeholders marked as such.
const char HELP_REPLY[] =
    "1. VERSION (placeholder: answers a test line)\n2. CHAN_INFO\n3. CALL_INFO\n4. DSP_INFO\n"
    "5. CALL_HISTORY (placeholder: answers a test line)\n6. INIT_CALL_HISTORY (placeholder: answers a test line)\n"
    "7. UD_TRACE (placeholder: answers a test line)\nType the number of a command; its name is not a command.\n \n";
const char LEGEND_END[] = "    * X== 18->0 : Distroy Channel-Idle\n\n";

// A socket listening on any address at the port (from /proc/net/tcp).
bool listeningOnAny(uint16_t port) {
  char want[32];
  snprintf(want, sizeof want, "00000000:%04X", port);
  std::ifstream in("/proc/net/tcp");
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    if (f >> slot >> local >> remote >> state && local == want && state == "0A") return true;
  }
  return false;
}

class CliServer : public testing::Test {
 protected:
  void SetUp() override {
    tephtest::resetBlockState();
    OAL_sysinfo_init(0);
    // The rows are written before the server thread starts, as its start
    // is all that orders them before its reads.
    fillCall();
    port_ = testFreePorts(1).at(0);
    ASSERT_EQ(0, cliServiceStart(port_));
    ASSERT_TRUE(client_.connectTo(port_));
  }
  void TearDown() override {
    client_.close();
    cliServiceStop();
    callInfoResetAll();
  }
  // Channel 3 as a call on it leaves its record (the media threads fill it
  // the same way), channel 7 blocked, channel 9 with audio set up but not
  // on, towards an IPv6 peer.
  void fillCall() {
    QevCallInfo& c = call_info[3];
    c.chn_id = 3;
    c.current_state = 15;
    c.create_channel_exist = QEV_CH_PRESENT;
    c.set_parameter_exist = QEV_CH_PRESENT;
    c.dsp_audio_status = QEV_CH_PRESENT;
    c.rtcp_enable_flag = QEV_CH_PRESENT;
    c.local_rtp_port = 30006;
    c.remote_ip = 0x0A000005;
    c.remote_rtp_port = 40000;
    c.codec = 4;
    c.silence = 1;
    c.multi_frame = 2;
    c.to_rtp_gain = 28;
    c.to_pcm_gain = 29;
    c.dtmf_type = 1;
    call_info[7].chn_id = 7;
    call_info[7].block_flag = 1;
    call_info[9].dsp_audio_status = 1;
    call_info[9].remote_ip6_valid = 1;
    call_info[9].remote_ip6[0] = 0x20;
    call_info[9].remote_ip6[1] = 0x01;
    call_info[9].remote_ip6[15] = 9;
  }
  TestSandbox sb_;
  TestLogCapture log_{sb_};
  uint16_t port_ = 0;
  TestCliClient client_;
};

}  // namespace

TEST_F(CliServer, HelpAndTheFixedReplies) {
  ASSERT_TRUE(client_.send("help\n"));
  EXPECT_EQ(HELP_REPLY, client_.readUntil(" \n"));
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"1\n", "VERSION for test!!!!\n"},
      {"5\r\n", "CALL_HISTORY for test!!!!\n"},
      {"6 extra tokens\n", "INIT_CALL_HISTORY for test!!!!\n"},
      {"  7\n", "UD_TRACE for test!!!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(client_.send(c.line));
    EXPECT_EQ(c.reply, client_.readUntil(c.reply));
  }
  EXPECT_TRUE(log_.mentions("CLI Server : 127.0.0.1 client connected"));
}

TEST_F(CliServer, LinesWithoutAReply) {
  // Each is followed by "1", whose reply shows what came before it.
  struct Case {
    std::string line;
    std::string before;
  } cases[] = {
      {"#\n", "Alphanumeric character available only\n"},
      {"2#\n", "Alphanumeric character available only\n"},
      {"\n", ""},
      {"   \n", ""},
      {"8\n", ""},
      {"HELPME\n", ""},
      {"call_info\n", "Alphanumeric character available only\n"},  // a name HELP shows is no command
      {std::string(600, '1') + "\n", ""},  // over the line buffer: dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(client_.send(c.line + "1\n"));
    EXPECT_EQ(c.before + "VERSION for test!!!!\n", client_.readUntil("VERSION for test!!!!\n"));
  }
}

TEST_F(CliServer, ChannelTableWithTheRowOfACall) {
  ASSERT_TRUE(client_.send("2   \n"));
  std::string table = client_.readUntil(LEGEND_END);
  EXPECT_EQ(0u, table.find("\n\t\t************ Channel infomation *************\n\n"));
  EXPECT_NE(std::string::npos,
            table.find(" |  03  |  03  |    15   |    True   |   VoIP    |   EXIST  |   EXIST   |  USE |  -  |  -  |  "
                       " -    |\n"));
  EXPECT_NE(std::string::npos,
            table.find(" |  07  |  07  |    00   |    True   |     -     |     -    |     -     |   -  |  -  |  -  | "
                       "Block  |\n"));
  EXPECT_NE(std::string::npos, table.find(" |  63  |"));
  EXPECT_EQ(std::string::npos, table.find(" |  64  |"));
  EXPECT_NE(std::string::npos, table.find("\n   [ Current State(X) ]\n    * X==  0       : Initial-Idle\n"));

  KeepGoing = 0;
  ASSERT_TRUE(client_.send("2\n"));
  table = client_.readUntil(LEGEND_END);
  EXPECT_NE(std::string::npos, table.find(" |  03  |  03  |    15   |   False   |"));
}

TEST_F(CliServer, CallTableAndParameterSets) {
  ASSERT_TRUE(client_.send("3\n"));
  // Rows in channel order: channel 9's is the last, the closing line follows.
  std::string table = client_.readUntil(
      "|   outband   |\n+------+-------+-----------------------------------------+--------+---------+---------+"
      "---------+--------+---------+---------+-------------+\n");
  EXPECT_NE(std::string::npos, table.find("\n\t\t************ Basic infomation of calling *************\n"));
  EXPECT_NE(std::string::npos,
            table.find("|  03  | 30006 | 10.0.0.5                                |  40000 |   G.729 |   ON    |   2   "
                       "|   28  |   29   |   ON      |   rfc2833   |\n"));
  EXPECT_NE(std::string::npos,
            table.find("|  09  |     0 | 2001::9                                 |      0 |  G.711A |   OFF   |   0   "
                       "|   00  |   00   |   OFF     |   outband   |\n"));
  EXPECT_EQ(std::string::npos, table.find("|  07  |"));

  QevParaSet set{};
  qevParaGet(&set);
  QevParaSet mine = set;
  mine.para.dtmfGenType = 6;
  mine.tone.tone[11].seg[2] = {480, 182, 620, 182, 500, 250};
  qevParaPut(mine);
  ASSERT_TRUE(client_.send("4\n"));
  std::string info = client_.readUntil("Tone(11) 3rd - Feq (480, 620), OnOff (500, 250)\n\n");
  qevParaPut(set);
  EXPECT_EQ(0u, info.find("\n\t\t************ DSP infomation *************\n\n"));
  EXPECT_NE(std::string::npos,
            info.find("\nDTMF Gen Type         = 6 [Inband in voice(0), Outband(2), Inband Flag(4), Inband "
                      "RFC2833(6), Inband RFC2833Mute(8)]\n"));
  EXPECT_NE(std::string::npos, info.find("VLAN Priority         = 0\n\n\n\t\t************ TONE infomation"));
}

TEST_F(CliServer, OneClientAtATimeAndAClientGoneMidReply) {
  // A second client waits until the first leaves.
  TestCliClient second;
  ASSERT_TRUE(second.connectTo(port_));
  ASSERT_TRUE(second.send("1\n"));
  EXPECT_EQ("", second.readFor(200));
  client_.close();
  EXPECT_EQ("VERSION for test!!!!\n", second.readUntil("VERSION for test!!!!\n"));

  // Many tables asked for, then a reset: the server drops the client and
  // goes on (no SIGPIPE ends the process).
  std::string many;
  for (int i = 0; i < 200; ++i) many += "2\n";
  ASSERT_TRUE(second.send(many));
  EXPECT_FALSE(second.readUntil(" |  00  |").empty());
  second.abort();
  EXPECT_TRUE(cliServiceRunning());
  TestCliClient third;
  ASSERT_TRUE(third.connectTo(port_));
  ASSERT_TRUE(third.send("1\n"));
  EXPECT_EQ("VERSION for test!!!!\n", third.readUntil("VERSION for test!!!!\n", 10000));
  EXPECT_TRUE(log_.mentions("CLI Recv Error"));
}

TEST_F(CliServer, ListensOnLoopbackOnlyAndStartsOnce) {
  EXPECT_FALSE(listeningOnAny(port_));
  EXPECT_EQ(0, cliServiceStart(port_));  // the running server is kept
  EXPECT_EQ(port_, cliServicePort());
  // A second server on a taken port fails with its line.
  cliServiceStop();
  client_.close();
  int held = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port_);
  ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(held, 1));
  EXPECT_EQ(-1, cliServiceStart(port_));
  EXPECT_TRUE(log_.hasLineEndingWith("CLI can't bind local address"));
  EXPECT_FALSE(cliServiceRunning());
  close(held);
}

using namespace tephtest;

namespace {

class TephCliUnit : public TephUnitTest {
 protected:
  void TearDown() override {
    unsetenv(CLI_ENABLE_ENV);
    unsetenv(CLI_PORT_ENV);
    TephUnitTest::TearDown();
  }
  void startWithCli(const char* enable) {
    cliPort_ = testFreePorts(1).at(0);
    if (enable != nullptr) setenv(CLI_ENABLE_ENV, enable, 1);
    setenv(CLI_PORT_ENV, std::to_string(cliPort_).c_str(), 1);
    writeUnit();
    startTeph();
    connectSupervisor();
    if (HasFatalFailure()) return;
    toTeph(OAMS_nfStartup, "");
    sync();
  }
  uint16_t cliPort_ = 0;
};

}  // namespace

TEST_F(TephCliUnit, NothingListensUnlessEnabled) {
  ASSERT_NO_FATAL_FAILURE(startWithCli("0"));
  runUntil([] { return false; }, 300);
  EXPECT_FALSE(listening(cliPort_));
  EXPECT_FALSE(listeningOnAny(cliPort_));
  TestCliClient c;
  EXPECT_FALSE(c.connectTo(cliPort_));
}

TEST_F(TephCliUnit, EnabledOnLoopbackAndSurvivesAClientGoneMidReply) {
  ASSERT_NO_FATAL_FAILURE(startWithCli("1"));
  ASSERT_TRUE(runUntil([&] { return listening(cliPort_); }));
  EXPECT_FALSE(listeningOnAny(cliPort_));
  TestCliClient c;
  ASSERT_TRUE(c.connectTo(cliPort_));
  ASSERT_TRUE(c.send("HELP\n"));
  EXPECT_EQ(HELP_REPLY, c.readUntil(" \n"));
  std::string many;
  for (int i = 0; i < 200; ++i) many += "2\n";
  ASSERT_TRUE(c.send(many));
  EXPECT_FALSE(c.readUntil("Info").empty());
  c.abort();
  sync();  // the block still answers its supervisor
  TestCliClient again;
  ASSERT_TRUE(again.connectTo(cliPort_));
  ASSERT_TRUE(again.send("1\n"));
  EXPECT_EQ("VERSION for test!!!!\n", again.readUntil("VERSION for test!!!!\n", 10000));
  sync();
  EXPECT_EQ(1, tephLogCount("CLI waiting connection request"));
}

// A local user connecting and closing without end gets the server's lines
// once per address, then counted: not two lines a connection.
TEST_F(CliServer, ConnectCloseLoopWritesItsLinesOnce) {
  client_.close();
  for (int i = 0; i < 5; ++i) {
    TestCliClient c;
    ASSERT_TRUE(c.connectTo(port_));
    ASSERT_TRUE(c.send("1\n"));
    // Served: the server has ended the previous client's read.
    ASSERT_EQ("VERSION for test!!!!\n", c.readUntil("VERSION for test!!!!\n", 10000));
  }
  TestCliClient last;
  ASSERT_TRUE(last.connectTo(port_));
  ASSERT_TRUE(last.send("1\n"));
  ASSERT_EQ("VERSION for test!!!!\n", last.readUntil("VERSION for test!!!!\n", 10000));
  EXPECT_EQ(1, log_.countContaining("client connected"));
  EXPECT_EQ(1, log_.countContaining("CLI Recv Error"));
}
