// SendData against the fake API-server block through the System V queues.
#include <atomic>
#include <thread>

#include "TephDspFixture.h"
#include "teph/GtephIpc.h"

namespace {

using namespace dsptest;

class SendData_ : public DspLive {};

TEST_F(SendData_, SuccessAnswerGivesZeroAndTheFakeSawTheRecord) {
  DspCmdMsg cmd = command(3, 2, 0, 0x0100);
  cmd.ausParam[1] = 0xBEEF;
  EXPECT_EQ(0, SendData(cmd, 3));
  EXPECT_EQ(1, KeepGoing.load());
  auto seen = fake_.seen();
  ASSERT_EQ(1u, seen.size());
  EXPECT_TRUE(seen[0].rec == cmd);
}

TEST_F(SendData_, FailureAnswerWakesTheSenderAtOnce) {
  fake_.failFCode(0x0100, 0x0005);
  EXPECT_EQ(-1, SendData(command(3, 2, 0, 0x0100), 3));
  EXPECT_FALSE(log_.mentions("Ack is not received"));  // the answer ended the wait, not its bound
  EXPECT_EQ(0, KeepGoing.load());
  EXPECT_TRUE(log_.mentions("Function code [0x0100] is fail(result=0x5)"));
}

TEST_F(SendData_, NoAnswerFailsAfterAboutOneSecond) {
  fake_.dropFCode(0x0102);
  long ms = timed([&] { EXPECT_EQ(-1, SendData(command(4, 2, 0, 0x0102), 4)); });
  EXPECT_GE(ms, 950);
  // A few times the wait however loaded the machine: a wait that is not
  // the answer's bound (two of them, or a longer one) goes beyond it.
  EXPECT_LT(ms, 3 * DSP_ACK_WAIT_MS);
  EXPECT_TRUE(log_.mentions(" [CLIE] SendData(): Ack is not received!(func_code=0x102, ch=0x4)"));
}

TEST_F(SendData_, LateAnswerOfThePreviousCommandDoesNotEndTheNextWait) {
  fake_.delayFCode(0x0100, 1300);  // arrives while the next command waits
  fake_.dropFCode(0x0101);
  EXPECT_EQ(-1, SendData(command(2, 2, 0, 0x0100), 2));
  long ms = timed([&] { EXPECT_EQ(-1, SendData(command(2, 2, 0, 0x0101), 2)); });
  EXPECT_GE(ms, 950);
  EXPECT_TRUE(log_.mentions("answer without a waiting command dropped(ch=0x2, FCode=0x0100)"));
}

TEST_F(SendData_, FailureOnOneChannelDoesNotDecideAnother) {
  dspAckWaitMs = 20000;  // B's answer is held as long as the test needs
  fake_.failFCode(0x0201, 0x0009);
  fake_.holdFCodeOn(2, 0x0202);  // channel B still waits when A's failure comes
  std::atomic<int> b{1};
  std::thread tb([&] { b = SendData(command(2, 2, 0, 0x0202), 2); });
  ASSERT_TRUE(waitFor([&] { return fake_.heldCount() == 1; }));
  EXPECT_EQ(-1, SendData(command(1, 2, 0, 0x0201), 1));
  EXPECT_EQ(1, fake_.releaseHeld());
  tb.join();
  EXPECT_EQ(0, b.load());
}

TEST_F(SendData_, RefusedOrUnwaitedCommands) {
  // A channel id equal to the channel count is refused and nothing is sent.
  EXPECT_EQ(-1, SendData(command(64, 2, 0, 0x0100), 64));
  EXPECT_EQ(0, KeepGoing.load());
  EXPECT_TRUE(fake_.seen().empty());
  // Before the device is ready the record goes out without a wait.
  voipReady = 0;
  fake_.dropFCode(0x0100);
  EXPECT_EQ(0, SendData(command(0xffff, 6, 0, 0x0100), 0xffff));
  EXPECT_TRUE(waitFor([&] { return fake_.seen().size() == 1; }));
  EXPECT_FALSE(log_.mentions("Ack is not received"));
}

TEST_F(SendData_, SupervisorCommandsUseRowZeroWhateverTheChannelCount) {
  qev_max_ch = 30;
  EXPECT_EQ(&dspChannelTable[0], get_chn_by_chid(0xffff));
  EXPECT_EQ(0, SendData(command(0xffff, 6, 0, 0x0302), 0xffff));
  qev_max_ch = 64;
}

TEST_F(SendData_, RecordsOfBlockMessagesReachTheReaderThread) {
  DspCmdMsg ready = command(0xffff, 3, 0xD4, 0, 0);
  ready.ausParam[1] = 0x1234;
  QevRecordSink sink = qevYarlRecordSink.load();
  ASSERT_NE(nullptr, sink);
  sink(reinterpret_cast<const uint8_t*>(wire(ready).data()), DSP_RECORD_LEN);
  EXPECT_TRUE(waitFor([&] { return log_.mentions("DspSelfTest = 0x1234"); }));
}

}  // namespace
