// The debug command line of the running VORN: enabled by the switch file,
// it listens once the configuration block's link check is answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "VornUnit.h"

using namespace vorntest;

namespace {

class VornCliUnitTest : public VornUnitTest {};

// Reads lines from a blocking socket with a receive time-out.
std::vector<std::string> readClientLines(int fd, size_t count) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string buf;
  std::vector<std::string> lines;
  char chunk[1024];
  while (lines.size() < count) {
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    buf.append(chunk, size_t(got));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      lines.push_back(buf.substr(0, nl));
      buf.erase(0, nl + 1);
    }
  }
  return lines;
}

}  // namespace

TEST_F(VornCliUnitTest, ListensAfterLinkCheckAndAnswersHelp) {
  ASSERT_NO_FATAL_FAILURE(startWithPeers({"WIRL"}));
  uint16_t cliPort = testFreePorts(1).at(0);
  sb_.makeDir("/GW/config");
  testWriteFile(sb_.path("/GW/config/ETC_CONFIG.ini"),
                "[VORN]\nCLI_ENABLE 1\nCLI_PORT " + std::to_string(cliPort) + "\n");
  sendToVorn(OAMS_nfStartup, words({1, 0}));
  ASSERT_TRUE(runUntil([&] { return vornLogCount("CLI waiting connection request") == 1; }, 15000))
      << testReadFile(sb_.path("/GW/log/DEREZ.log"));

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(cliPort);
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  ASSERT_EQ(ssize_t(6), send(fd, "help\r\n", 6, MSG_NOSIGNAL));
  std::vector<std::string> lines = readClientLines(fd, 18);
  close(fd);
  ASSERT_EQ(18u, lines.size());
  EXPECT_EQ("WMEM ADDR BYTE", lines.front());
  EXPECT_EQ("POWERRESET SLOT", lines.back());
  std::string peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  EXPECT_TRUE(runUntil([&] { return vornLogCount("CLI " + peer + " command \"help\"") == 1; }, 3000));
}
