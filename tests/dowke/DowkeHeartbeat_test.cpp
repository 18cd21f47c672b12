// DOWKE as a process: a block that stops answering heartbeats is stopped
// with SIGILL and then SIGKILL; one that announced long-time processing is
// left alone.
#include <csignal>
#include <atomic>
#include <thread>

#include "DowkeUnitFixture.h"
#include "ce/CeTestWorld.h"

namespace {

std::vector<SimRecord> heartbeatsAfter(const TestSandbox& sb, const std::string& block, double t) {
  std::vector<SimRecord> out;
  for (const SimRecord& r : simProbeRecords(sb, block, "rx"))
    if (r.time > t && r.field("id") == "01000001") out.push_back(r);
  return out;
}

// The supervisor's log up to the SIGILL line of a block's stop sequence:
// the cycle request before the wait that ran out ("CheckCount Exceed Max
// Count"), the resends logged between them, and every line before the
// SIGILL line.  What comes later (the next cycle's requests and waits, sent
// while the stop sequence runs) is no part of it.
struct StopSequence {
  std::string cycle;  // the cycle's request, empty when none came
  int resends = 0;
  std::vector<std::string> before;
};
StopSequence stopSequence(const std::vector<std::string>& lines, const std::string& block,
                          const std::string& sigill) {
  const std::string request = " Send OAMS_rqHeartbeat Dest " + block;
  const std::string resend = " Resend OAMS_rqHeartbeat Dest " + block;
  const std::string ranOut = "BLOCK(" + block + ") CheckCount Exceed Max Count";
  StopSequence seq;
  bool outOfWaits = false;
  for (const std::string& line : lines) {
    if (testEndsWith(line, sigill)) return seq;
    seq.before.push_back(line);
    if (outOfWaits) continue;
    if (testEndsWith(line, ranOut)) {
      outOfWaits = true;
    } else if (testEndsWith(line, request)) {
      seq.cycle = line;
      seq.resends = 0;
    } else if (testEndsWith(line, resend)) {
      ++seq.resends;
    }
  }
  return StopSequence();
}

int countEndingIn(const std::vector<std::string>& lines, const std::string& end) {
  int n = 0;
  for (const std::string& line : lines)
    if (testEndsWith(line, end)) ++n;
  return n;
}

TEST_F(DowkeUnitTest, SilentBlockGetsSigillAfterEightWaitsAndSigkillTenSecondsLater) {
  // H = 1: a heartbeat cycle of 10 s, waits of 1 s.
  addProbe("MUTE", 0x0A00, 1, "NORM", 1);
  addProbe("LONG", 0x0B00, 2, "NORM", 1);
  unit_.write(sb_);
  ASSERT_GT(dowke_.start(), 0);
  ASSERT_TRUE(waitLogLine("Block[MUTE] Started Successfully", 30.0)) << log();
  ASSERT_TRUE(waitLogLine("Block[LONG] Started Successfully", 30.0)) << log();
  pid_t mute = lastPid("MUTE");
  pid_t longWork = lastPid("LONG");
  simProbeCommand(sb_, "LONG", "longtime 1");
  ASSERT_TRUE(waitLogLine("[ProcBlockLongTimeProcessing] [LONG] Long time processing status[1]", 30.0)) << log();
  simProbeCommand(sb_, "MUTE", "mute");
  simProbeCommand(sb_, "LONG", "mute");
  // From when the probes took the command: a request answered just before
  // does not count.
  auto mutedAt = [&](const char* block) {
    for (const SimRecord& r : simProbeRecords(sb_, block, "ctl"))
      if (r.field("cmd") == "mute") return r.time;
    return 0.0;
  };
  ASSERT_TRUE(simWaitFor([&] { return mutedAt("MUTE") > 0 && mutedAt("LONG") > 0; }, 20.0));
  double muted = mutedAt("MUTE");

  // The cycle's request and seven resends go unanswered; the eighth expiry
  // starts the stop sequence, which sends SIGILL a second later.  What the
  // supervisor sent when is read from its own log: a busy machine may hold
  // the probe back, which then takes the signal before the requests that
  // came earlier and stamps them late.
  ASSERT_TRUE(simWaitFor([&] { return !simProbeRecords(sb_, "MUTE", "sig").empty(); }, 60.0)) << log();
  EXPECT_EQ("4", simProbeRecords(sb_, "MUTE", "sig")[0].field("no"));
  EXPECT_TRUE(simWaitFor([&] { return heartbeatsAfter(sb_, "MUTE", muted).size() >= 8; }, 30.0)) << log();
  const std::string sigill = "Kill -4 " + std::to_string(mute);
  ASSERT_TRUE(waitLogLine(sigill, 30.0)) << log();
  const StopSequence seq = stopSequence(logLines(), "SIMPROBE 0 MUTE ", sigill);
  ASSERT_NE("", seq.cycle) << log();
  EXPECT_EQ(7, seq.resends) << log();
  expectAround(stampOf(seq.cycle) + 9.0, logTimeOf(sigill), 0.3, 0.8);
  EXPECT_EQ(1, countEndingIn(seq.before, "BLOCK(SIMPROBE 0 MUTE ) CheckCount Exceed Max Count")) << log();
  EXPECT_EQ(1, countEndingIn(seq.before, "KILL ALIVE  PROCESS")) << log();
  EXPECT_EQ(1, countEnding(sigill));

  // Still there ten seconds later: SIGKILL, then the block is started anew.
  ASSERT_TRUE(simWaitFor([&] { return !simProcAlive(mute); }, 30.0)) << log();
  const std::string sigkill = "Kill -9 " + std::to_string(mute);
  EXPECT_EQ(1, countEnding(sigkill));
  expectAround(logTimeOf(sigill) + 10.0, logTimeOf(sigkill), 0.3, 0.9);
  EXPECT_TRUE(waitStarts("MUTE", 2, 30.0)) << log();

  // The block in long-time processing was asked all along and never signalled.
  EXPECT_TRUE(simProbeRecords(sb_, "LONG", "sig").empty());
  EXPECT_TRUE(simProcAlive(longWork));
  EXPECT_EQ(0, countContaining("Kill -4 " + std::to_string(longWork)));
  EXPECT_TRUE(simWaitFor([&] { return heartbeatsAfter(sb_, "LONG", muted).size() >= 15; }, 30.0))
      << heartbeatsAfter(sb_, "LONG", muted).size();
  EXPECT_EQ(1u, starts("LONG").size());
}

}  // namespace

namespace {

// A local peer that shakes hands with the supervisor under an entity id of
// its choosing and sends heartbeat answers every 200 ms until stopped.
class FakeAnswers {
 public:
  FakeAnswers(uint16_t port, uint32_t entId) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
    std::string auth = cetest::wireAuth(entId);
    if (connected_) connected_ = write(fd_, auth.data(), auth.size()) == ssize_t(auth.size());
    thread_ = std::thread([this] {
      std::string beat = cetest::wireMsg(OAMS_rqHeartbeat, "");
      char sink[4096];
      while (!stop_) {
        if (write(fd_, beat.data(), beat.size()) != ssize_t(beat.size())) break;
        while (recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
  }
  ~FakeAnswers() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST_F(DowkeUnitTest, AnswersOfAPeerUnderTheBlocksIdDoNotKeepASilentBlockAlive) {
  addProbe("MUTE", 0x0A00, 1, "NORM", 1);
  unit_.write(sb_);
  ASSERT_GT(dowke_.start(), 0);
  ASSERT_TRUE(waitLogLine("Block[MUTE] Started Successfully", 30.0)) << log();
  pid_t mute = lastPid("MUTE");
  // The block's block id and instance under another system byte.
  FakeAnswers fake(port(0), (0x7Fu << 24) | (0x0A00u << 8));
  ASSERT_TRUE(fake.connected());
  simProbeCommand(sb_, "MUTE", "mute");
  ASSERT_TRUE(simWaitFor([&] { return !simProbeRecords(sb_, "MUTE", "sig").empty(); }, 60.0)) << log();
  EXPECT_EQ("4", simProbeRecords(sb_, "MUTE", "sig")[0].field("no"));
  EXPECT_EQ(1, countEnding("Kill -4 " + std::to_string(mute)));
  ASSERT_TRUE(simWaitFor([&] { return !simProcAlive(mute); }, 30.0)) << log();
  EXPECT_EQ(1, countEnding("Kill -9 " + std::to_string(mute)));
  EXPECT_EQ(1, countContaining("heartbeat answer of entId(7f0a0000) from 127.0.0.1 on a connection the supervisor "
                               "did not open: dropped"))
      << log();
}
