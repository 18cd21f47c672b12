// The running line-card block with its debug command line enabled: the unit
// with the configuration block's fake (so the link check completes), and a
// TCP client on loopback that the test drives while its own event world
// keeps running.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "VornMonitorLines.h"
#include "VornUnit.h"
#include "hw/HwSimBoard.h"

namespace vorntest {

class VornCliUnitTest : public VornUnitTest {
 protected:
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    VornUnitTest::TearDown();
  }

  // The unit with [VORN] CLI_ENABLE 1 and the extra lines, the board's
  // sensor at startTemp; returns once the command line listens.
  void startCli(const std::string& extraConfig = "", int startTemp = 35) {
    writeUnit();
    std::string ini = testReadFile(sb_.path(HW_SIM_INI_FILE));
    size_t at = ini.find("TEMP 35");
    ASSERT_NE(std::string::npos, at);
    testWriteFile(sb_.path(HW_SIM_INI_FILE), ini.replace(at, 7, "TEMP " + std::to_string(startTemp)));
    cliPort_ = testFreePorts(1).at(0);
    sb_.makeDir("/GW/config");
    testWriteFile(sb_.path("/GW/config/ETC_CONFIG.ini"),
                  "[VORN]\nCLI_ENABLE 1\nCLI_PORT " + std::to_string(cliPort_) + "\n" + extraConfig);
    startVorn();
    ASSERT_TRUE(runUntil([&] { return listening(portOf("DEREZ")); }));
    startFake("EHEDU");
    startFake("EYOSK");
    ASSERT_TRUE(runUntil([&] { return listening(portOf("EHEDU")) && listening(portOf("EYOSK")); }));
    startFake("WIRL");
    ASSERT_TRUE(awaitRecord("WIRL", {"\"event\":\"connected\"", "\"peer\":\"EHEDU\""}));
    ASSERT_NO_FATAL_FAILURE(connectSupervisor());
    sendToVorn(OAMS_nfStartup, words({1, 0}));
    ASSERT_TRUE(runUntil([&] { return vornLogCount("CLI waiting connection request") == 1; }, 15000))
        << testReadFile(sb_.path("/GW/log/DEREZ.log"));
  }

  // A client socket connected to the command line; rcvBuf > 0 sets a small
  // receive buffer first (a client that reads slowly).
  int connectCli(int rcvBuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvBuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(cliPort_);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      return -1;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    peer_ = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    return fd;
  }
  // The test's own client.
  void openClient() {
    fd_ = connectCli();
    ASSERT_GE(fd_, 0);
  }

  void sendLine(const std::string& line) {
    std::string out = line + "\n";
    ASSERT_EQ(ssize_t(out.size()), send(fd_, out.data(), out.size(), MSG_NOSIGNAL));
  }

  // Reads what arrived (without waiting) into the complete lines.
  void drain() {
    char chunk[4096];
    for (ssize_t got; (got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) pending_.append(chunk, size_t(got));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1))
      lines_.push_back(pending_.substr(0, nl));
  }
  // Lines received from now on until one equals `last` (included); empty
  // when it did not come.
  std::vector<std::string> linesUntil(const std::string& last, int maxMs = 5000) {
    bool seen = runUntil(
        [&] {
          drain();
          for (const std::string& l : lines_)
            if (l == last) return true;
          return false;
        },
        maxMs);
    if (!seen) return {};
    auto end = std::find(lines_.begin(), lines_.end(), last) + 1;
    std::vector<std::string> got(lines_.begin(), end);
    lines_.erase(lines_.begin(), end);
    return got;
  }
  // The output of one command: what came before the answer of a TSWO sent
  // right after it (commands run in order), the monitor lines the test
  // expects left out.
  std::vector<std::string> command(const std::string& line) {
    sendLine(line);
    sendLine("TSWO");
    std::vector<std::string> got = linesUntil("TSW Trace Disabled.");
    EXPECT_FALSE(got.empty()) << line;
    if (!got.empty()) got.pop_back();
    got.erase(std::remove_if(got.begin(), got.end(), [this](const std::string& l) { return monitor_.has(l); }),
              got.end());
    return got;
  }

  // The board's register file.
  uint8_t boardByte(uint32_t reg) const {
    std::string mem = testReadFile(sb_.path(HW_SIM_MEM_FILE));
    size_t at = reg - 0x11800000;
    return at < mem.size() ? uint8_t(mem[at]) : 0;
  }
  void boardWrite(uint32_t reg, uint8_t value) const {
    int fd = open(sb_.path(HW_SIM_MEM_FILE).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, pwrite(fd, &value, 1, off_t(reg - 0x11800000)));
    close(fd);
  }
  int boardEvents(const std::string& event) const {
    int n = 0;
    for (const std::string& l : fileLines(HW_SIM_LOG_FILE)) n += l.find("\"event\":\"" + event + "\"") != std::string::npos;
    return n;
  }
  void boardControl(const std::string& line) const {
    std::ofstream(sb_.path(HW_SIM_CTL_FILE), std::ios::app) << line << "\n";
  }

  VornMonitorLines monitor_;
  uint16_t cliPort_ = 0;
  int fd_ = -1;
  std::string peer_;  // the last client's address and port
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace vorntest
