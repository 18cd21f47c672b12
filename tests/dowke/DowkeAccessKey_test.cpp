// DOWKE as a process on a unit key of its own (a 0600 key file): a local
// process without the key, which knows only the built-in access code,
// cannot act as a block of the unit - neither as the relay block, to have
// a reboot relayed, nor as a block under supervision, to take its
// heartbeats.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "DowkePeer.h"
#include "DowkeUnitFixture.h"
#include "ce/CeAuth.h"
#include "ce/CeTestWorld.h"
#include "ce/CeMsg.h"

namespace {

constexpr uint32_t EZUV_ENT = 0x02050000;
constexpr uint32_t RELAY_ENT = 0x02020000;  // EHEDU, block 0x0200
constexpr uint32_t BLOCK_ENT = 0x02060100;  // DEREZ, block 0x0601
constexpr uint32_t RELAY_MSG = 0x0102000F;  // IPCS_rqMsgRelay
constexpr uint32_t REBOOT_MSG = 0x0100000B;  // OAMS_rqRequestReboot

// The access code of an id under the built-in multiplier, as anyone who
// has the programs can work it out.
uint32_t builtInCode(uint32_t entId) {
  const char* set = getenv(CE_ACCESS_KEY_ENV);
  std::string saved = set != nullptr ? set : "";
  unsetenv(CE_ACCESS_KEY_ENV);
  ceAuthForget();
  uint32_t code = 0;
  EXPECT_EQ(1, ceAuthCode(entId, &code));
  if (set != nullptr) setenv(CE_ACCESS_KEY_ENV, saved.c_str(), 1);
  ceAuthForget();
  return code;
}

class DowkeAccessKeyTest : public DowkeUnitTest {
 protected:
  DowkeAccessKeyTest() {
    const std::string key = sb_.path("/unit.key");
    testWriteFile(key, "0x5a3c9e17\n");
    chmod(key.c_str(), 0600);
    setenv(CE_ACCESS_KEY_ENV, key.c_str(), 1);
    ceAuthForget();
  }
  ~DowkeAccessKeyTest() override {
    dowke_.killAll();
    unsetenv(CE_ACCESS_KEY_ENV);
    ceAuthForget();
  }
  void startUnit() {
    // DEREZ answers heartbeats every 10 s with 1 s waits: a block that
    // loses them is stopped 9 s into a cycle.
    addProbe("EHEDU", 0x0200, 1, "NORM", 10);
    addProbe("DEREZ", 0x0601, 2, "NORM", 1);
    unit_.write(sb_);
    ASSERT_GT(dowke_.start(), 0);
    ASSERT_TRUE(waitLogLine("Block[EHEDU] Started Successfully", 30.0)) << log();
    ASSERT_TRUE(waitLogLine("Block[DEREZ] Started Successfully", 30.0)) << log();
  }
  std::vector<SimRecord> heartbeatsAfter(double t) const {
    std::vector<SimRecord> out;
    for (const SimRecord& r : simProbeRecords(sb_, "DEREZ", "rx"))
      if (r.time > t && r.field("id") == "01000001") out.push_back(r);
    return out;
  }
};

TEST_F(DowkeAccessKeyTest, AStrangerAsTheRelayIsRefusedAndNoRelayedRebootRuns) {
  startUnit();
  simSetStubStatus(sb_, "restart_system.sh", 0);
  const uint32_t relayCode = builtInCode(RELAY_ENT);
  int fd = dowkePresentAs(port(0), RELAY_ENT, &relayCode);
  ASSERT_GE(fd, 0);
  // A relayed reboot from the unit's supervisor, as the relay passes it on.
  const uint32_t words[] = {EZUV_ENT, EZUV_ENT, 0, 4, REBOOT_MSG, 0, 0};
  std::string msg = cetest::wireMsg(RELAY_MSG, std::string(reinterpret_cast<const char*>(words), sizeof words));
  send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(dowkeClosedByPeer(fd, 20.0));
  close(fd);
  EXPECT_TRUE(simStubCalls(sb_).empty());
  EXPECT_TRUE(simProcAlive(dowke_.pid()));
  ASSERT_TRUE(simWaitFor([&] { return countContaining("refused: wrong access code") >= 1; }, 20.0)) << log();
  EXPECT_EQ(1, countContaining("ERROR:Auth entId(2020000) from 127.0.0.1/")) << log();
  EXPECT_EQ(0, countContaining("waitSec["));
  EXPECT_EQ(0, countContaining("Rebooting reason"));
  // The relay's own connection still works after it.
  simProbeCommand(sb_, "EHEDU", "send 0102000f " + std::to_string(EZUV_ENT) + " " + std::to_string(EZUV_ENT) +
                                    " 0 4 " + std::to_string(REBOOT_MSG) + " 0 0");
  int status = dowke_.waitExit(10.0);
  ASSERT_TRUE(WIFEXITED(status)) << log();
  EXPECT_EQ(std::vector<std::string>{"restart_system.sh rb"}, simStubCalls(sb_)) << log();
}

TEST_F(DowkeAccessKeyTest, AStrangerReconnectingAsABlockTakesNoHeartbeatsAndTheBlockLivesOn) {
  startUnit();
  pid_t block = lastPid("DEREZ");
  const uint32_t code = builtInCode(BLOCK_ENT);
  std::atomic<bool> stop{false};
  std::atomic<int> tries{0};
  std::thread stranger([&] {
    while (!stop) {
      int fd = dowkePresentAs(port(0), BLOCK_ENT, &code);
      if (fd < 0) break;
      ++tries;
      dowkeClosedByPeer(fd, 2.0);
      close(fd);
    }
  });
  double from = simNow();
  // Past a whole heartbeat cycle and the stop that would follow its
  // unanswered requests (9 s into the cycle, SIGILL a second later).
  bool killed = simWaitFor([&] { return !simProbeRecords(sb_, "DEREZ", "sig").empty(); }, 14.0);
  stop = true;
  stranger.join();
  EXPECT_FALSE(killed) << log();
  EXPECT_GE(tries.load(), 2);
  EXPECT_TRUE(simProcAlive(block));
  EXPECT_EQ(1u, starts("DEREZ").size());
  EXPECT_GE(heartbeatsAfter(from).size(), 1u) << "the block itself still gets its heartbeats";
  EXPECT_EQ(0, countContaining("Kill -4 " + std::to_string(block)));
  EXPECT_GE(countContaining("refused: wrong access code"), 1) << log();
  EXPECT_TRUE(simProcAlive(dowke_.pid()));
}

}  // namespace
