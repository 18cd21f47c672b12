// DOWKE as a process: the connection to a block that goes on running is
// lost; the supervisor asks for it again and sends the block its start-up
// information anew, without starting the block again - also while another
// process holds a connection under the block's id.
#include <atomic>
#include <csignal>
#include <thread>

#include "DowkePeer.h"
#include "DowkeUnitFixture.h"

namespace {

size_t startupsOf(const TestSandbox& sb, const std::string& block) {
  size_t n = 0;
  for (const SimRecord& r : simProbeRecords(sb, block, "rx"))
    if (r.field("id") == "03000002") ++n;
  return n;
}

TEST_F(DowkeUnitTest, LostConnectionOfARunningBlockIsRequestedAgain) {
  addProbe("KEEP", 0x0A00, 1, "NORM", 1);
  unit_.write(sb_);
  ASSERT_GT(dowke_.start(), 0);
  ASSERT_TRUE(waitLogLine("Block[KEEP] Started Successfully", 30.0)) << log();
  ASSERT_TRUE(simWaitFor([&] { return startupsOf(sb_, "KEEP") == 1; }, 4.0)) << log();
  pid_t pid = lastPid("KEEP");

  for (size_t round = 2; round <= 3; ++round) {
    simProbeCommand(sb_, "KEEP", "drop");
    ASSERT_TRUE(simWaitFor([&] { return startupsOf(sb_, "KEEP") == round; }, 6.0)) << log();
  }
  EXPECT_GE(countContaining("[ceEntityStateChanged] requestConnection RemoteEntID["), 2);
  // Three connections of one block: its per-connection lines go out once,
  // then are counted (a peer can drop and come back without end).
  EXPECT_EQ(1, countContaining("[ceEntityStateChanged] KEEP connected")) << log();
  EXPECT_EQ(0, countContaining("requestConnection() failed"));
  EXPECT_TRUE(simProcAlive(pid));
  EXPECT_EQ(1u, starts("KEEP").size());
  // The new connection is supervised: heartbeats are answered on it.
  EXPECT_EQ(0, countContaining("CheckCount Exceed Max Count"));
}

// A block that ended and was started again is a new run: its connection
// lines go out again, however soon it came back.
TEST_F(DowkeUnitTest, ABlockStartedAgainWritesItsConnectionLinesAgain) {
  addProbe("KEEP", 0x0A00, 1, "NORM", 10);
  unit_.write(sb_);
  ASSERT_GT(dowke_.start(), 0);
  const std::string connected = "[ceEntityStateChanged] KEEP connected", changed = "Connection State Changed :  Block[KEEP]";
  ASSERT_TRUE(simWaitFor([&] { return countContaining(connected) == 1; }, 30.0)) << log();
  ASSERT_TRUE(simWaitFor([&] { return startupsOf(sb_, "KEEP") >= 1; }, 6.0)) << log();
  const int changedInFirstRun = countContaining(changed);
  EXPECT_GE(changedInFirstRun, 1) << log();

  kill(lastPid("KEEP"), SIGKILL);
  ASSERT_TRUE(waitStarts("KEEP", 2, 30.0)) << log();
  ASSERT_TRUE(simWaitFor([&] { return countContaining(connected) == 2; }, 30.0)) << log();
  // The connection of the new run, and that of the old one that ended.
  EXPECT_GE(countContaining(changed), changedInFirstRun + 1) << log();
}

// Anyone with a block's access code can be accepted under its id and come
// back at once each time it is closed.  The supervisor still dials the
// block itself when its connection is lost, and what it sends the block -
// start-up information, heartbeats - goes only over that connection.
TEST_F(DowkeUnitTest, AHolderOfABlocksIdKeepsTheSupervisorNeitherFromTheBlockNorItsHeartbeats) {
  constexpr uint32_t VORN_ENT = 0x020C0000;
  addProbe("VORN", 0x0C00, 1, "NORM", 1);
  unit_.write(sb_);
  ASSERT_GT(dowke_.start(), 0);
  ASSERT_TRUE(waitLogLine("Block[VORN] Started Successfully", 30.0)) << log();
  ASSERT_TRUE(simWaitFor([&] { return startupsOf(sb_, "VORN") == 1; }, 4.0)) << log();
  pid_t pid = lastPid("VORN");

  std::atomic<bool> stop{false};
  std::atomic<int> tries{0};
  std::atomic<size_t> toHolder{0};
  std::thread holder([&] {
    while (!stop) {
      int fd = dowkePresentAs(port(0), VORN_ENT);
      if (fd < 0) break;
      ++tries;
      size_t got = 0;
      while (!stop && !dowkeClosedByPeer(fd, 0.5, &got)) {
      }
      toHolder += got;
      close(fd);
    }
  });
  const bool held =
      simWaitFor([&] { return countContaining("WARNING:Auth entId(20c0000) second connection") >= 1; }, 10.0);

  // The block's connection is lost while the holder is there.
  const std::string answered = "RX OAMS_rqHeartbeat 0x20c0000 [VORN]";
  const int answersBefore = countContaining(answered);
  simProbeCommand(sb_, "VORN", "drop");
  const bool back = held && simWaitFor([&] { return startupsOf(sb_, "VORN") == 2; }, 6.0);
  const bool beats = back && simWaitFor([&] { return countContaining(answered) > answersBefore; }, 6.0);
  stop = true;
  holder.join();
  ASSERT_TRUE(held) << log();
  EXPECT_TRUE(back) << log();
  EXPECT_TRUE(beats) << log();
  EXPECT_GE(tries.load(), 1);
  EXPECT_EQ(0u, toHolder.load()) << "nothing for the block goes to the holder";
  EXPECT_EQ(0, countContaining("requestConnection() failed")) << log();
  EXPECT_EQ(0, countContaining("already used")) << log();
  EXPECT_TRUE(simProcAlive(pid));
  EXPECT_EQ(1u, starts("VORN").size());
  EXPECT_TRUE(simProbeRecords(sb_, "VORN", "sig").empty());
}

}  // namespace
