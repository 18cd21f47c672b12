// The port and fake-message commands of the debug command line against the
// running unit: arguments checked before any line operation or message,
// fake messages reaching the DSP block, and commands sharing the chips
// with the line events without interleaving a transfer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "VornMonitorLines.h"
#include "VornUnit.h"

using namespace vorntest;

namespace {

constexpr const char* SENTINEL = "TSWO";
constexpr const char* SENTINEL_REPLY = "TSW Trace Disabled.";

// A debug client on a blocking socket with a receive time-out.
class CliClient {
 public:
  ~CliClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool open(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    timeval tv{8, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  // Sends the lines with a trace command after them and gives back what
  // came before its answer: exactly the commands' own output (the monitor
  // lines of the unit's start left out).
  std::vector<std::string> ask(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    out += std::string(SENTINEL) + "\n";
    if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) return {"(send failed)"};
    std::vector<std::string> got;
    for (std::string line; readLine(&line);) {
      if (line == SENTINEL_REPLY) return got;
      if (!monitor_.has(line)) got.push_back(line);
    }
    got.push_back("(no answer)");
    return got;
  }
  std::vector<std::string> ask(const std::string& line) { return ask(std::vector<std::string>{line}); }

 private:
  bool readLine(std::string* line) {
    size_t nl;
    while ((nl = buf_.find('\n')) == std::string::npos) {
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf_.append(chunk, size_t(n));
    }
    *line = buf_.substr(0, nl);
    buf_.erase(0, nl + 1);
    return true;
  }
  int fd_ = -1;
  std::string buf_;
  VornMonitorLines monitor_;
};

class VornCliPortTest : public VornUnitTest {
 protected:
  void SetUp() override {
    VornUnitTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startWithPeers({"PELVA", "WIRL"}));
    cliPort_ = testFreePorts(1).at(0);
    sb_.makeDir("/GW/config");
    testWriteFile(sb_.path("/GW/config/ETC_CONFIG.ini"),
                  "[VORN]\nCLI_ENABLE 1\nCLI_PORT " + std::to_string(cliPort_) + "\n");
    sendToVorn(OAMS_nfStartup, words({1, 0}));
    ASSERT_TRUE(runUntil([&] { return vornLogCount("CLI waiting connection request") == 1; }, 15000))
        << testReadFile(sb_.path("/GW/log/DEREZ.log"));
    ASSERT_TRUE(cli_.open(cliPort_));
  }
  void startSlot() {
    control("EHEDU", "card WIRL 7E 80 00 00 00 0C 00 00 30 20 62 00");  // CARD_START, slot 0
    ASSERT_TRUE(awaitRecord("WIRL", {"\"event\":\"rx\"", "\"name\":\"CfgMsgInitSuccess\""}, 20000))
        << testReadFile(sb_.path("/GW/log/DEREZ.log"));
  }
  // Hook messages PELVA received for port 17 (0x0A40 + 17 on this unit).
  std::vector<std::string> port17Hooks() const {
    std::vector<std::string> out;
    for (const std::string& l : records("PELVA", {"\"event\":\"rx\"", "\"port\":\"0x0A51\"", "CallMsgSliHook"}))
      out.push_back(l.find("CallMsgSliHookOff") != std::string::npos ? "off" : "on");
    return out;
  }

  uint16_t cliPort_ = 0;
  CliClient cli_;
};

}  // namespace

TEST_F(VornCliPortTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"SLI OPMODE RING 0 40", "Slot 0 Port 40 Input error."},
      {"SLI OPMODE RING 1 3", "SLOT No Error."},
      {"SLI PCM ON 0 40", "Slot 0 Port 40 Input error."},
      {"SLI GAIN 0 40 10 10", "Port input error"},
      {"TRK OPMODE HOOKOFF 0 1", "Slot 0 Port 1 Input error."},  // a line card in the slot
      {"FAKEMSG DTMFSEND 0 3 82", "Slot 0 Port 3 Input error."},
      {"FAKEMSG DTMFSEND 0 40 5", "Slot 0 Port 40 Input error."},
      {"FAKEMSG TONEGEN 0 3 12 5", "Slot 0 Port 3 Input error."},
      {"FAKEMSG TONESTOP 1 3 5", "Slot 1 Port 3 Input error."},
      {"FAKEMSG SLIRING ON 0 40", "Slot 0 Port 40 Input error."},
      {"FAKEMSG DIALPULSE 0 1", "Slot 0 Port 1 Input error."},
      {"FAKEMSG POWERCUT", "Command disabled"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::vector<std::string>{c.reply}, cli_.ask(c.command)) << c.command;
  // A mode the command does not know and failed counts answer nothing; a
  // word of no command says so.
  EXPECT_EQ(std::vector<std::string>{"Unknown command: FAKEMSG NOSUCH 0 3"},
            cli_.ask({"SLI OPMODE LOUD 0 3", "SLI GAIN 0 3 10", "FAKEMSG NOSUCH 0 3"}));

  EXPECT_EQ(std::vector<std::string>{"Slot 0 Port 3 DSP 5 Fake DTMF Send Msg Generated."},
            cli_.ask("FAKEMSG DTMFSEND 0 3 5"));
  ASSERT_TRUE(awaitRecord("EYOSK", {"\"dsp-rx\"", "ch=5 ", "fc=0x8009"}, 8000));
  ASSERT_TRUE(awaitRecord("PELVA", {"\"event\":\"rx\"", "\"name\":\"CallMsgDtmfSendEnd\""}, 8000));
  // Only channel 5 was ever asked for; the refused requests sent nothing.
  std::string others;
  for (const std::string& r : records("EYOSK", {"\"dsp-rx\""}))
    if (r.find("ch=5 ") == std::string::npos) others += r + "\n";
  EXPECT_EQ("", others);
  EXPECT_TRUE(records("WIRL", {"\"event\":\"rx\"", "PowerCut"}).empty());
}

TEST_F(VornCliPortTest, LineModeCommandsAndHookEventsShareTheChipsInTurn) {
  ASSERT_NO_FATAL_FAILURE(startSlot());
  cli_.ask(std::vector<std::string>{});  // the bring-up's own lines
  std::vector<std::string> burst, replies;
  for (int i = 0; i < 10; ++i) {
    burst.push_back("sli opmode active 0 5");
    replies.push_back("Slot 0 Port 5 OPMODE is set to Active");
  }
  std::vector<std::string> want;
  for (int round = 0; round < 4; ++round) {
    for (const char* hook : {"off", "on"}) {
      std::ofstream(sb_.path("/sim/board.ctl"), std::ios::app) << "hook 17 " << hook << "\n";
      want.push_back(hook);
      // Commands run while the loop also polls the chips for the event.
      for (int k = 0; k < 3; ++k) ASSERT_EQ(replies, cli_.ask(burst));
      ASSERT_TRUE(runUntil([&] { return port17Hooks().size() >= want.size(); }, 8000))
          << testReadFile(sb_.path("/sim/PELVA.jsonl"));
    }
  }
  EXPECT_EQ(want, port17Hooks());
  EXPECT_TRUE(records("board", {"\"interleaved\""}).empty()) << testReadFile(sb_.path("/sim/board.jsonl"));
  EXPECT_GE(vornLogCount("command \"sli opmode active 0 5\""), 240);
}
