// DSP answers that reach the media-gateway block as the framework message
// GTEPH_rqMsg_FromHOLMA over a real connection, in place of the response
// queue: they end their command's wait as queue answers do, because the
// handler hands them to the reader thread.
#include <deque>
#include <mutex>

#include "TephDspFixture.h"
#include "TephFixture.h"

using namespace tephtest;

namespace {

class TephDspMsgPath : public TephInProcIpc {
 protected:
  void SetUp() override {
    TephInProcIpc::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OAL_sysinfo_init(0);
    // An answer takes a pass of the test's loop: on a slow machine that
    // may outlast the usual wait, which is not what these tests are about.
    dspAckWaitMs = 20000;
    ASSERT_EQ(1, fake_.open()) << fake_.error();
    fake_.setMessagePath(&TephDspMsgPath::toOutbox, this);
    ASSERT_EQ(1, fake_.scriptLine("deliver message"));
    server_ = std::thread([this] { fake_.run(); });
    ASSERT_EQ(0, start_acom_client());
    ASSERT_TRUE(dsptest::waitFor([] { return qevAcomTxId.load() >= 0; }));
    voipReady = 1;
    // The test plays the DSP block of the block's peer table.
    yosk_ = newEntity(rowId(TEPH_ROW_DSP));
    ASSERT_NE(nullptr, yosk_->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4));
    ASSERT_TRUE(runUntil([&] { return yosk_->findConnected(swcOwnEntityID) != nullptr; }));
  }
  void TearDown() override {
    voipReady = 0;
    acomThreadStop();
    if (server_.joinable()) {
      fake_.stop();
      server_.join();
    }
    delete yosk_;
    yosk_ = nullptr;
    TephInProc::TearDown();
  }

  // The fake answers on its own thread; the event world is the test's, so
  // the records wait here for the next loop pass.
  static int toOutbox(void* user, const uint8_t* wire, uint32_t len) {
    auto* self = static_cast<TephDspMsgPath*>(user);
    std::lock_guard<std::mutex> lock(self->outboxLock_);
    self->outbox_.emplace_back(reinterpret_cast<const char*>(wire), len);
    return 1;
  }
  // Sends what the fake delivered, as the API-server block's messages.
  int flushOutbox() {
    std::deque<std::string> out;
    {
      std::lock_guard<std::mutex> lock(outboxLock_);
      out.swap(outbox_);
    }
    for (const std::string& rec : out) sendFrom(yosk_, swcOwnEntityID, GTEPH_rqMsg_FromHOLMA, rec);
    sent_ += int(out.size());
    return int(out.size());
  }
  // SendData on a thread of its own while the loop runs: its result.
  int sendWhileLooping(const DspCmdMsg& cmd) {
    std::atomic<int> done{0};
    int ret = 99;
    std::thread sender([&] {
      ret = SendData(cmd, cmd.chnId);
      done = 1;
    });
    runUntil(
        [&] {
          flushOutbox();
          return done.load() == 1;
        },
        30000);
    sender.join();
    return ret;
  }
  FakeHolma fake_{DSP_ACOM_TX_KEY, DSP_ACOM_RX_KEY};
  std::thread server_;
  CeEntity* yosk_ = nullptr;
  std::mutex outboxLock_;
  std::deque<std::string> outbox_;
  int sent_ = 0;
};

}  // namespace

TEST_F(TephDspMsgPath, AnswersByMessageEndTheirCommandsWaitWithTheirOutcome) {
  fake_.failFCode(0x0303, 0x0007);
  struct Case {
    uint16_t chn, fcode;
    int want;
  } cases[] = {
      {DSP_SUPVSR_CHNL, 0x0302, 0},   // success answer
      {DSP_SUPVSR_CHNL, 0x0303, -1},  // failure answer
      {3, 0x8009, 0},                 // a voice channel
  };
  for (const Case& c : cases) {
    uint8_t cls = c.chn == DSP_SUPVSR_CHNL ? 6 : 2;
    EXPECT_EQ(c.want, sendWhileLooping(dsptest::command(c.chn, cls, 0, c.fcode))) << std::hex << c.fcode;
  }
  EXPECT_FALSE(log_.mentions("Ack is not received"));  // every answer ended its wait
  EXPECT_EQ(3, sent_);  // every answer went as a message
}

TEST_F(TephDspMsgPath, IndicationsByMessageReachTheReaderAndTheQueuePathStillWorks) {
  ASSERT_EQ(1, fake_.scriptLine("indicate 0xffff 3 0xD4 0 0x1234"));  // supervisor ready
  ASSERT_TRUE(runUntil([&] {
    flushOutbox();
    return log_.mentions("DspSelfTest = 0x1234");
  }));
  // Back on the queue: the same reader serves both paths.
  ASSERT_EQ(1, fake_.scriptLine("deliver queue"));
  EXPECT_EQ(0, sendWhileLooping(dsptest::command(DSP_SUPVSR_CHNL, 6, 0, 0x0100)));
  EXPECT_FALSE(log_.mentions("Ack is not received"));
  EXPECT_EQ(1, sent_);
  fake_.setMessagePath(nullptr, nullptr);
  EXPECT_EQ(0, fake_.scriptLine("deliver message"));  // no path to deliver by
}
