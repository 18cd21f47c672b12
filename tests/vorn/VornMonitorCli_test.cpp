// The power and thermal monitors tell a connected debug client what they
// find, each line also in the log; MONITOR OFF holds the supervision and a
// running power-cut countdown until MONITOR ON.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "VornBoard.h"
#include "vorn/cli.h"
#include "vorn/cli_srv.h"
#include "vorn/slot.h"

using namespace vorntest;

namespace {

// A TCP client joins the debug server running inside the test, the monitors are stepped in
// simulated time, and what the client reads is compared line for line with what was expected. The
// fixture brings up the board and writes the server's settings before it starts the server and
// connects. Reading back relies on an end marker sent behind the monitor's own lines, so an
// unexpected line or a missing one shows at once. Commands travel over the same socket and are
// answered through the same reader.
constexpr char MONITOR_CLI_END[] = "#monitor-cli-end";

class VornMonitorCli : public VornBoard {
 protected:
  void SetUp() override {
    VornBoard::SetUp();
    bringUp();
    uint16_t port = testFreePorts(1).at(0);
    sb_.makeDir("/GW/config");
    testWriteFile(sb_.path("/GW/config/ETC_CONFIG.ini"),
                  "[VORN]\nCLI_ENABLE 1\nCLI_MAINT 1\nCLI_PORT " + std::to_string(port) + "\n");
    ASSERT_EQ(1, cliSrvStart());
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ASSERT_EQ(0, connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    // connect() can return before the server has accepted the client, so wait until the server
    // itself counts it.
    ASSERT_TRUE(runUntil([] { return cliSrvConnected() == 1; }));
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    cliSrvStop();
    VornBoard::TearDown();
  }

  // The lines the client received since the last look.
  std::vector<std::string> printed() {
    // The marker is printed last, so once it is read every earlier line has arrived, and an empty
    // result really means that nothing was printed.
    cliPrint("%s", MONITOR_CLI_END);
    std::vector<std::string> lines;
    bool ended = runUntil([&] {
      char chunk[4096];
      // The read must not block, because runUntil has to keep calling this predicate. A line cut
      // off at the end of a chunk stays in pending_ until its newline comes.
      for (ssize_t got; (got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) pending_.append(chunk, size_t(got));
      for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == MONITOR_CLI_END) return true;
        lines.push_back(line);
      }
      return false;
    });
    EXPECT_TRUE(ended);
    return lines;
  }
  // Each line printed and also logged.
  void expectReported(const std::vector<std::string>& want) {
    // The whole list is compared, so an extra line fails too. The log is matched by line ending
    // only.
    EXPECT_EQ(want, printed());
    for (const std::string& l : want) EXPECT_TRUE(log_.hasLineEndingWith(l)) << l;
  }
  // Three seconds of the power monitor at one status byte.
  void powerSeconds(uint8_t status) {
    board(VA_REG_BOARD_STATUS, status);
    for (int s = 0; s < 3; ++s) powerMonitor(1000);
    sent();
  }
  // Seconds of thermal supervision at a steady temperature.
  void thermalSeconds(int temp, int n) {
    for (int i = 0; i < n; ++i) {
      // Three equal readings go before each supervisor second. The sensor failure test feeds three
      // that disagree and gets the read error.
      for (int k = 0; k < 3; ++k) {
        i2c().temp = int8_t(temp);
        tempPoll(1000);
      }
      thermalSupervisor(1000);
    }
    sent();
  }
  std::vector<std::string> command(const std::string& line) {
    std::string out = line + "\n";
    EXPECT_EQ(ssize_t(out.size()), send(fd_, out.data(), out.size(), MSG_NOSIGNAL));
    settle(20);
    return printed();
  }
  static bool powerCut() { return boardByte(VA_REG_POWER_CUT) == 0; }

  // Stays -1 if SetUp fails before the socket is opened, and TearDown then closes nothing.
  int fd_ = -1;
  std::string pending_;
};

}  // namespace

TEST_F(VornMonitorCli, PowerMonitorLinesReachTheClient) {
  slotRec[0].slotState = SLOT_SERVICE;
  const struct {
    uint8_t status;
    std::vector<std::string> lines;
  } steps[] = {
      {0x0C, {"Power1 Status is good", "Power2 Status is good"}},
      {0x09, {"Power1 is not exist", "POWER 1 Fault/Empty detected. 1~20 ports blocked"}},
      {0x0C, {"Power1 Status is good", "POWER 1 Recovered. 1~20 ports enabled"}},
      {0x00,
       {"Power1 Status is Bad", "Power2 Status is bad", "All Slot Reset Because of Power Failure"}},
  };
  // Each step starts from the state the last one left: 0x09 takes away supply 1 alone, so nothing
  // is printed for supply 2, and the next 0x0C reports only supply 1's return.
  for (const auto& s : steps) {
    SCOPED_TRACE(int(s.status));
    powerSeconds(s.status);
    expectReported(s.lines);
  }
}

TEST_F(VornMonitorCli, ThermalLinesReachTheClient) {
  thermalState.fanHoldoffMs = 0;
  thermalSeconds(70, 1);
  expectReported({"High Temperature Detected."});
  thermalSeconds(60, 1);
  expectReported({"Temerature is in normal range."});
  thermalSeconds(44, 1);
  expectReported({"Fan Speed Down due to normal temp"});
  thermalState.fanHoldoffMs = 0;
  uint16_t lowRpm = i2c().fanLowRpm[0];
  // The fans have just been set low, so the low-speed reading is the one to stop.
  i2c().fanLowRpm[0] = 0;
  thermalSeconds(44, 3);
  expectReported({"FAN Error Detected"});
  i2c().fanLowRpm[0] = lowRpm;
  thermalSeconds(44, 3);
  expectReported({"FAN Recovered"});
  thermalSeconds(50, 1);
  expectReported({"Fan Speed Up due to high temp"});
  thermalSeconds(75, 1);
  expectReported({"Critical Temperature Detected. Power will be cut within 3sec"});
}

TEST_F(VornMonitorCli, SensorFailureLinesReachTheClient) {
  for (int t : {30, 31, 55}) {
    i2c().temp = int8_t(t);
    tempPoll(1000);
  }
  thermalSupervisor(1000);
  expectReported({"Temperature Read Error. Check the i2c BUS", "Temp Sensor Error. Power will be cut after 24hr"});
  thermalState.fanHoldoffMs = 0;
  i2c().fanHighRpm[0] = 0;
  for (int s = 0; s < 4; ++s) thermalSupervisor(1000);
  // expectReported does not fit here: the cut line is spelled POWER for the client and Power in
  // the log, and other lines may come before it.
  std::vector<std::string> got = printed();
  EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "FAN Error Detected"));
  EXPECT_EQ("POWER CUT(Temp Sensor & FAN Failure)", got.back());
  EXPECT_TRUE(log_.hasLineEndingWith("Power CUT(Temp Sensor & FAN Failure)"));
}

TEST_F(VornMonitorCli, MonitorOffHoldsARunningCountdownUntilMonitorOn) {
  thermalSeconds(75, 1);  // critical: the power is cut 10 s later
  // Drops the lines of the critical step so that the command's answer stands alone.
  printed();
  // Uses 4000 of the 10000 ms, which leaves the 6000 ms that both log lines must name.
  thermalSupervisor(4000);
  EXPECT_EQ(std::vector<std::string>{"Temperature, Fan Monitor Off."}, command("MONITOR OFF"));
  EXPECT_TRUE(log_.hasLineEndingWith("Power cut countdown held by MONITOR OFF: 6000 ms left"));
  // Thirty seconds is well past the 6 s left, so a countdown still running would have cut the
  // power.
  for (int s = 0; s < 30; ++s) thermalSupervisor(1000);
  EXPECT_FALSE(powerCut());
  EXPECT_EQ(std::vector<std::string>{"Temperature, Fan Monitor On."}, command("MONITOR ON"));
  EXPECT_TRUE(log_.hasLineEndingWith("Power cut countdown resumed by MONITOR ON: 6000 ms left"));
  // 6000 - 5000 leaves 1000 ms, so the power is still on; the next 1000 ms brings it to zero and
  // cuts it.
  thermalSupervisor(5000);
  EXPECT_FALSE(powerCut());
  thermalSupervisor(1000);
  EXPECT_TRUE(powerCut());
  EXPECT_EQ(1, log_.countEnding("Power CUT"));
}
