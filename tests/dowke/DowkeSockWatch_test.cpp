// DOWKE as a process watching socket buffers: probe blocks hold a real
// loopback socket whose received bytes they never read.  With a check
// every second the supervisor sends its notices at the configured counts,
// kills a block at the kill count, and leaves alone a block that answered
// busy and a block outside the registered list.
#include <csignal>

#include "DowkeUnitFixture.h"

namespace {

constexpr char kNotice[] = "0300000d";

std::vector<SimRecord> notices(const TestSandbox& sb, const std::string& block) {
  std::vector<SimRecord> out;
  for (const SimRecord& r : simProbeRecords(sb, block, "rx"))
    if (r.field("id") == kNotice) out.push_back(r);
  return out;
}

std::string stuckFd(const TestSandbox& sb, const std::string& block) {
  std::vector<SimRecord> s = simProbeRecords(sb, block, "stuck");
  return s.empty() ? "" : s[0].field("fd");
}

class DowkeSockWatch : public DowkeUnitTest {
 protected:
  void writeConfig() {
    testWriteFile(sb_.path("/GW/config/ETC_CONFIG.ini"),
                  "[DOWKE]\n"
                  "SOCKET_BUFFER_CHECK_INTERVAL 1\n"
                  "SOCKET_BUFFER_NOTIFY_ENABLE 1\n"
                  "SOCKET_BUFFER_EVENT_ENABLE 1\n"
                  "SOCKET_BUFFER_KILL_ENABLE 1\n"
                  "SOCKET_BUFFER_NOTIFY_TICK 2\n"
                  "SOCKET_BUFFER_RENOTIFY_TICK 2\n"
                  "SOCKET_BUFFER_EVENT_TICK 3\n"
                  "SOCKET_BUFFER_KILL_TICK 6\n"
                  "SOCKET_BUFFER_KVRE_REGD_BLOCK_LIST STUCK BUSY STUCK\n");
  }
};

TEST_F(DowkeSockWatch, NoticesAtTheCountsThenKillUnlessTheBlockAnsweredBusy) {
  addProbe("STUCK", 0x0A00, 1, "NORM", 1);
  addProbe("BUSY", 0x0B00, 2, "NORM", 1);
  addProbe("QUIET", 0x0C00, 3, "NORM", 1);
  unit_.write(sb_);
  writeConfig();
  ASSERT_GT(dowke_.start(), 0);
  for (const char* block : {"STUCK", "BUSY", "QUIET"})
    ASSERT_TRUE(waitLogLine(std::string("Block[") + block + "] Started Successfully", 30.0)) << log();
  EXPECT_EQ(1, countEnding("DOWKE->SOCKET_BUFFER_KVRE_REGD_BLOCK_LIST(001) : BUSY"));
  EXPECT_EQ(1, countEnding("DOWKE->SOCKET_BUFFER_KVRE_REGD_BLOCK_LIST(002) : STUCK (FAIL)"));
  pid_t stuck = lastPid("STUCK"), busy = lastPid("BUSY"), quiet = lastPid("QUIET");
  for (const char* block : {"STUCK", "BUSY", "QUIET"}) simProbeCommand(sb_, block, "stuck 100");
  ASSERT_TRUE(simWaitFor([&] { return !stuckFd(sb_, "BUSY").empty(); }, 20.0));

  // The busy block answers the last notice before the kill count.
  ASSERT_TRUE(simWaitFor([&] { return notices(sb_, "BUSY").size() >= 2; }, 8.0)) << log();
  simProbeCommand(sb_, "BUSY", "send 300000e " + stuckFd(sb_, "BUSY"));
  ASSERT_TRUE(waitLogLine("OAMS_nfSocketBusy received (pid:" + std::to_string(busy) + ", sockId:" +
                              stuckFd(sb_, "BUSY") + ")",
                          2.0))
      << log();

  // The other is killed at its sixth check, after the notice of that check.
  ASSERT_TRUE(simWaitFor([&] { return !simProcAlive(stuck); }, 6.0)) << log();
  // Counts 2 and 4; the notice of count 6 leaves with the kill and may
  // never be read.
  std::vector<SimRecord> got = notices(sb_, "STUCK");
  ASSERT_GE(got.size(), 2u);
  ASSERT_LE(got.size(), 3u);
  for (size_t n = 0; n < got.size(); ++n) {
    EXPECT_EQ(stuckFd(sb_, "STUCK"), got[n].field("w0"));
    EXPECT_EQ("100", got[n].field("w1"));                      // Recv-Q bytes
    EXPECT_EQ(std::to_string(2 * (n + 1)), got[n].field("w2"));  // use time: count x 1 s
  }
  EXPECT_EQ(1, countEnding("PROCESS[STUCK " + std::to_string(stuck) + "] : KILLED (socket buffer is used for a long time)"));
  EXPECT_EQ(1, countEnding("SEND EVENT(STATUS) TO GUI: PROCESS[STUCK " + std::to_string(stuck) +
                           "]: socket buffer is used for a long time"));
  EXPECT_TRUE(waitStarts("STUCK", 2, 30.0)) << log();

  // Two more checks: the busy block is past its kill count and alive.
  std::string busyKill = "PROCESS[BUSY " + std::to_string(busy) + "] : KILL? (socket buffer is used for a long time)";
  ASSERT_TRUE(waitLogLine(busyKill, 30.0, 2)) << log();
  EXPECT_TRUE(simProcAlive(busy));
  EXPECT_EQ(0, countContaining("PROCESS[BUSY " + std::to_string(busy) + "] : KILLED"));
  EXPECT_GE(notices(sb_, "BUSY").size(), 3u);

  // Not registered: logged, never told, never killed.
  EXPECT_GE(countEnding("PROCESS[QUIET " + std::to_string(quiet) + "] : KILL? (socket buffer is used for a long time)"), 1);
  EXPECT_TRUE(notices(sb_, "QUIET").empty());
  EXPECT_TRUE(simProcAlive(quiet));
  EXPECT_EQ(1u, starts("QUIET").size());
}

}  // namespace
