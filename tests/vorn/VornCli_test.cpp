// The debug command line served on the test's own event world: real TCP
// clients on loopback, the switch file in a sandbox root.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ce/CeEntity.h"
#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/Sandbox.h"
#include "vorn/cli.h"
#include "vorn/cli_srv.h"
#include "vorn/dispatch.h"
#include "vorn/ipc.h"
#include "vorn/sli_port.h"
#include "vorn/spi.h"
#include "vorn/tsw.h"

namespace {

const std::vector<std::string> kHelpLines = {
    "WMEM ADDR BYTE", "RMEM ADDR", "READTEMP", "POWERCUT", "MONITOR ON/OFF", "FANHIGH", "FANLOW",
    "SETTEMP LOW HIGH CRIT FANLOW FANHIGH", "MSGR", "MSGT", "MSGO", "TSWT", "TSWO", "CIDR", "SHOWPARAM",
    "HOOKDSCT ON/OFF", "SPITRACE ON/OFF", "POWERRESET SLOT"};

int connectTo(const char* addr, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr, &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class VornCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0));
    ceMsgNoteReset();  // each test sees its own first lines
    port_ = testFreePorts(1).at(0);
  }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    cliSrvStop();
    SkWorld::term();
  }

  void writeConfig(const std::string& body) {
    box_.makeDir("/GW/config");
    testWriteFile(box_.path("/GW/config/ETC_CONFIG.ini"), body);
  }
  void enable(const std::string& extra = "") {
    writeConfig("[VORN]\nCLI_ENABLE 1\nCLI_PORT " + std::to_string(port_) + "\n" + extra);
    ASSERT_EQ(1, cliSrvStart());
  }
  int client() {
    int fd = connectTo("127.0.0.1", port_);
    if (fd >= 0) clients_.push_back(fd);
    return fd;
  }
  static void sendText(int fd, const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), send(fd, text.data(), text.size(), MSG_NOSIGNAL));
  }
  // Runs the loop until the client has `count` lines (or a second passes).
  std::vector<std::string> readLines(int fd, size_t count) {
    std::string& buf = pending_[fd];
    std::vector<std::string> lines;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (lines.size() < count && std::chrono::steady_clock::now() < end) {
      testLoopPass(5);
      char chunk[4096];
      ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) buf.append(chunk, static_cast<size_t>(got));
      size_t nl;
      while (lines.size() < count && (nl = buf.find('\n')) != std::string::npos) {
        lines.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
      }
    }
    return lines;
  }
  // Lets the loop run a while and returns whatever arrived.
  std::string drain(int fd, int passes = 20) {
    std::string out;
    out.swap(pending_[fd]);
    for (int i = 0; i < passes; ++i) {
      testLoopPass(5);
      char chunk[4096];
      ssize_t got;
      while ((got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) out.append(chunk, static_cast<size_t>(got));
    }
    return out;
  }
  void pumpUntilConnected(int want) {
    for (int i = 0; i < 200 && cliSrvConnected() != want; ++i) testLoopPass(5);
  }

  TestSandbox box_;
  TestLogCapture log_{box_};
  uint16_t port_ = 0;
  std::vector<int> clients_;
  std::map<int, std::string> pending_;
};

TEST_F(VornCli, SwitchTable) {
  // No file, then a file without the section, then a section that says 0.
  for (const std::string& body : {std::string(), std::string("[OTHER]\nCLI_ENABLE 1\n"),
                                  "[VORN]\nCLI_ENABLE 0\nCLI_PORT " + std::to_string(port_) + "\n"}) {
    if (!body.empty()) writeConfig(body);
    EXPECT_EQ(0, cliSrvStart()) << body;
    EXPECT_EQ(0, cliSrvPort());
    EXPECT_LT(client(), 0) << body;
  }
  CliSrvConfig defaults;
  writeConfig("");
  cliSrvReadConfig(&defaults);
  EXPECT_STREQ("127.0.0.1", defaults.address);
  EXPECT_EQ(20002, defaults.port);
  EXPECT_EQ(0, defaults.maint);

  enable("CLI_MAINT 1\n");
  EXPECT_EQ(port_, cliSrvPort());
  EXPECT_EQ(1, cliSrvConfig()->maint);
  EXPECT_LT(connectTo("127.0.0.2", port_), 0) << "listens beyond loopback";
  int fd = client();
  ASSERT_GE(fd, 0);
  pumpUntilConnected(1);
  EXPECT_EQ(1, cliSrvConnected());
}

TEST_F(VornCli, OtherAddressOnlyWhenSetAndLogged) {
  enable("CLI_ADDRESS 127.0.0.2\n");
  EXPECT_LT(connectTo("127.0.0.1", port_), 0);
  int fd = connectTo("127.0.0.2", port_);
  ASSERT_GE(fd, 0);
  clients_.push_back(fd);
  EXPECT_TRUE(log_.mentions("CLI listens on 127.0.0.2, beyond loopback"));
}

TEST_F(VornCli, SecondClientWaitsUntilFirstCloses) {
  enable();
  int first = client();
  pumpUntilConnected(1);
  int second = client();  // taken by the backlog, not served
  ASSERT_GE(second, 0);
  sendText(second, "HELP\n");
  EXPECT_EQ("", drain(second));
  sendText(first, "HELP\n");
  EXPECT_EQ(kHelpLines, readLines(first, kHelpLines.size()));
  close(first);
  clients_.erase(clients_.begin());
  EXPECT_EQ(kHelpLines, readLines(second, kHelpLines.size())) << "the waiting line runs once served";
  EXPECT_TRUE(log_.mentions("CLI Recv Error"));
}

TEST_F(VornCli, LineHandling) {
  enable();
  int fd = client();
  ASSERT_GE(fd, 0);
  sendText(fd, "HELP\n");
  EXPECT_EQ(kHelpLines, readLines(fd, 18));
  sendText(fd, "help\r\n");
  EXPECT_EQ(kHelpLines, readLines(fd, 18)) << "lower case and CR";

  sendText(fd, "HELP\nHELP\n");
  EXPECT_EQ(36u, readLines(fd, 36).size()) << "two lines in one segment both run";

  sendText(fd, "HE");
  EXPECT_EQ("", drain(fd, 5));
  sendText(fd, "LP\n");
  EXPECT_EQ(kHelpLines, readLines(fd, 18));
  EXPECT_EQ("", drain(fd)) << "a split line runs once";
}

TEST_F(VornCli, OverLongLinesAndTokensAreRefused) {
  enable();
  int fd = client();
  ASSERT_GE(fd, 0);
  struct Case {
    std::string line;
    std::string answer;  // empty: HELP answers
  };
  const std::vector<Case> cases = {
      {"HELP " + std::string(595, 'A'), "Line too long (max 511 bytes)"},
      {"HELP" + std::string(507, ' ') + "\r", ""},  // 511 bytes and the CR
      {"HELP" + std::string(508, ' '), "Line too long (max 511 bytes)"},
      {"HELP " + std::string(32, 'A'), "Token too long (max 31 characters)"},
      {"HELP " + std::string(31, 'A'), ""},
      {std::string(32, 'H'), "Token too long (max 31 characters)"},
  };
  for (const Case& c : cases) {
    sendText(fd, c.line + "\n");
    if (c.answer.empty()) {
      EXPECT_EQ(kHelpLines, readLines(fd, 18)) << c.line.size();
    } else {
      EXPECT_EQ(std::vector<std::string>{c.answer}, readLines(fd, 1)) << c.line.size();
    }
    EXPECT_EQ("", drain(fd, 5)) << c.line.size();
  }
  // The rest of a line refused before its end is not a command of its own.
  sendText(fd, std::string(600, 'X'));
  EXPECT_EQ(std::vector<std::string>{"Line too long (max 511 bytes)"}, readLines(fd, 1));
  sendText(fd, " HELP\nHELP\n");
  EXPECT_EQ(kHelpLines, readLines(fd, 18));
  EXPECT_EQ("", drain(fd, 5));
}

TEST_F(VornCli, EveryCommandLoggedWithPeer) {
  enable();
  int fd = client();
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  std::string peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  sendText(fd, "help\nNOSUCH 1\n");
  readLines(fd, 18);
  drain(fd, 5);
  EXPECT_TRUE(log_.mentions("CLI " + peer + " command \"help\""));
  EXPECT_TRUE(log_.mentions("CLI " + peer + " command \"NOSUCH 1\""));
  EXPECT_TRUE(log_.mentions("CLI Server : " + peer + " client connected"));
}

// A local user connecting and closing without end gets its lines once per
// address, then counted: not two or three lines a connection.
TEST_F(VornCli, ConnectCloseLoopWritesItsLinesOnce) {
  enable();
  for (int i = 0; i < 5; ++i) {
    int fd = connectTo("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    pumpUntilConnected(1);
    ASSERT_EQ(1, cliSrvConnected());
    close(fd);
    pumpUntilConnected(0);
    ASSERT_EQ(0, cliSrvConnected());
  }
  EXPECT_EQ(1, log_.countContaining("client connected"));
  EXPECT_EQ(1, log_.countContaining("client closed"));
  EXPECT_EQ(1, log_.countContaining("CLI Recv Error"));
}

TEST_F(VornCli, TracesReachClientAndSlowReaderIsDropped) {
  cliPrint("no client: nowhere");
  enable();
  int fd = client();
  ASSERT_GE(fd, 0);
  pumpUntilConnected(1);
  cliPrint("[MSG TX:%s]", "TEST");
  EXPECT_EQ(std::vector<std::string>{"[MSG TX:TEST]"}, readLines(fd, 1));

  // The client stops reading; traces go on without blocking the caller.
  const std::string filler(1000, 'T');
  for (int i = 0; i < 100000 && cliSrvConnected(); ++i) cliPrint("%s", filler.c_str());
  EXPECT_EQ(0, cliSrvConnected());
  EXPECT_TRUE(log_.mentions("output over 65536 bytes, client dropped"));
  cliPrint("after the drop");  // nothing to send to, nothing breaks

  int next = client();  // the listener serves again
  ASSERT_GE(next, 0);
  sendText(next, "HELP\n");
  EXPECT_EQ(kHelpLines, readLines(next, 18));
}

TEST_F(VornCli, TraceSwitches) {
  enable();
  int fd = client();
  ASSERT_GE(fd, 0);
  struct Case {
    const char* line;
    const char* answer;  // null: no answer
    uint8_t* flag;
    uint8_t want;
  };
  const std::vector<Case> cases = {
      {"hookdsct on", "HOOK DSC TRACE ENABLED", &sliHookTrace, 1},
      {"HOOKDSCT", nullptr, &sliHookTrace, 1},  // needs its argument
      {"HOOKDSCT OFF", "HOOK DSC  TRACE DISABLED", &sliHookTrace, 0},
      {"TSWT", "TSW Trace Enabled.", &tswTrace, 1},
      {"TSWO", "TSW Trace Disabled.", &tswTrace, 0},
      {"SPITRACE ON", "SPI TRACE ENABLED", &spiTrace, 1},
      {"SPITRACE X", "SPI TRACE DISABLED", &spiTrace, 0},
      {"MSGR", "Rx Message Trace Enabled.", &msgRxTrace, 1},
      {"MSGT", "Tx Message Trace Enabled.", &msgTxTrace, 1},
      {"MSGO", "Rx/Tx Message Trace Disabled.", &msgTxTrace, 0},
      {"CIDR", "CID Rx Trace Enabled.", &cidRxTrace, 1},
      {"CIDR", "CID Rx Trace Disabled.", &cidRxTrace, 0},
  };
  for (const Case& c : cases) {
    sendText(fd, std::string(c.line) + "\n");
    if (c.answer != nullptr) {
      EXPECT_EQ(std::vector<std::string>{c.answer}, readLines(fd, 1)) << c.line;
    }
    EXPECT_EQ("", drain(fd, 5)) << c.line;
    EXPECT_EQ(c.want, *c.flag) << c.line;
  }
  EXPECT_EQ(0, msgRxTrace) << "MSGO ends both message traces";
}

// Where the register commands stop: the edges of what may be written and
// of the SPI controller, whose registers are never read.
TEST_F(VornCli, RegisterAccessLimits) {
  enable();
  int fd = client();
  ASSERT_GE(fd, 0);
  struct Case {
    const char* line;
    const char* answer;
  };
  const Case cases[] = {
      {"WMEM 11C00860 01", "0x11C00860 not writable"},  // board control, below the LEDs
      {"WMEM 11C0086A 01", "0x11C0086A <- 0x01"},
      {"WMEM 11C0086B 01", "0x11C0086B not writable"},
      {"WMEM 11C00875 1FF", "0x11C00875 <- 0xFF"},
      {"WMEM 118000BF 02", "0x118000BF <- 0x02"},
      {"WMEM 118000C0 02", "0x118000C0 not writable"},
      {"RMEM 11C0047F", "0x11C0047F not readable"},
      {"RMEM 11C00000", "0x11C00000 not readable"},
      {"RMEM 11C00480", "0x11C00480 -> 0xFF"},  // outside the controller; nothing mapped here
  };
  for (const Case& c : cases) {
    sendText(fd, std::string(c.line) + "\n");
    EXPECT_EQ(std::vector<std::string>{c.answer}, readLines(fd, 1)) << c.line;
  }
}

// A word of no command, an address or byte that is not hexadecimal, and a
// fan controller that cannot be read are answered with a line; a known
// word whose count does not fit still does nothing.
TEST_F(VornCli, UnknownWordsAndBadArgumentsAreAnswered) {
  enable();
  int fd = client();
  ASSERT_GE(fd, 0);
  struct Case {
    const char* line;
    std::vector<std::string> answer;
  };
  const Case cases[] = {
      {"NOSUCH 1", {"Unknown command: NOSUCH 1"}},
      {"READ 11C00804", {"Unknown command: READ 11C00804"}},
      {"FAKEMSG NOSUCH 0 3", {"Unknown command: FAKEMSG NOSUCH 0 3"}},
      {"READ#", {"Alphanumeric character available only", "Unknown command: READ?"}},
      {"RMEM XYZ", {"Address Input Error. Input:XYZ"}},
      {"RMEM", {"Address Input Error. Input:"}},
      {"RMEM 111C00804", {"Address Input Error. Input:111C00804"}},
      {"WMEM 11C0086G 01", {"Address Input Error. Input:11C0086G"}},
      {"WMEM 11C00861", {"Byte Input Error. Input:"}},
      {"WMEM 11C00861 0X", {"Byte Input Error. Input:0X"}},
      {"READFAN", {"Fan1 Status Read Error.", "Fan2 Status Read Error."}},  // no fan controller here
      {"HOOKDSCT ON X", {}},
      {"SETTEMP 60 55 53 40", {}},
  };
  // Lines are served in order and answered as they are served: the answer
  // of a line behind each case comes right after the case's own lines, and
  // anything more the case wrote would come before it.
  const std::string after = "Unknown command: AFTER";
  for (const Case& c : cases) {
    sendText(fd, std::string(c.line) + "\nAFTER\n");
    std::vector<std::string> want = c.answer;
    want.push_back(after);
    EXPECT_EQ(want, readLines(fd, want.size())) << c.line;
  }
  EXPECT_EQ("", drain(fd)) << "nothing after the last answer";
}

}  // namespace
