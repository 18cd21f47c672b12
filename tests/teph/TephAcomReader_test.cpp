// The response reader between starts and stops: a start's burst of answers
// that arrive as block messages all reach it, and the clean stop that takes
// its queue away ends it without a fault line.
#include <sys/msg.h>

#include <mutex>

#include "TephDspFixture.h"
#include "teph/GtephIpc.h"
#include "teph/adapt/os_adpt.h"
#include "teph/adapt/os_queue_made.h"

namespace {

using namespace dsptest;

// The reader alone: it creates both queues, so they are the block's to
// remove at the stop.
class AcomReader : public DspTable {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    DspTable::SetUp();
    startReader();
  }
  void TearDown() override {
    acomThreadStop();
    oalQueuesRemoveMade();
    acomStopGraceMs = ACOM_STOP_GRACE_MS;
  }
  static void startReader() {
    ASSERT_EQ(0, start_acom_client());
    ASSERT_TRUE(waitFor([] { return qevAcomTxId.load() >= 0; }));
  }
  static void handOver(const DspCmdMsg& r) {
    QevRecordSink sink = qevYarlRecordSink.load();
    ASSERT_NE(nullptr, sink);
    sink(reinterpret_cast<const uint8_t*>(wire(r).data()), DSP_RECORD_LEN);
  }
};

// Three answers for each of 64 channels at a start, more than the answer
// queue holds, while the reader is held up: none is lost, none is named.
TEST_F(AcomReader, AStartsBurstOfAnswersByMessageReachesTheReaderWhole) {
  constexpr int BURST = 200;
  {
    // The reader stops at the supervisor row's lock on the first answer.
    std::lock_guard<std::mutex> hold(dspChannelTable[0].mutex);
    handOver(command(DSP_SUPVSR_CHNL, 6, 2, 0x0302, 0));
    for (int i = 1; i <= BURST; ++i) {
      DspCmdMsg ready = command(DSP_SUPVSR_CHNL, 3, 0xD4, 0, 0);
      ready.ausParam[1] = uint16_t(i);
      handOver(ready);
    }
    EXPECT_FALSE(log_.mentions("DSP record of a block message dropped"));
  }
  ASSERT_TRUE(waitFor([&] { return log_.countContaining("Received Supervisor ready") == BURST; }))
      << log_.countContaining("Received Supervisor ready");
  EXPECT_TRUE(log_.mentions("DspSelfTest = 0xc8"));  // the last one, read last
  EXPECT_FALSE(log_.mentions("DSP record of a block message dropped"));
}

// A flood beyond what the reader can hold: one line, the rest counted.
TEST_F(AcomReader, RecordsBeyondTheInboxAreDroppedWithOneLineNotOneEach) {
  {
    std::lock_guard<std::mutex> hold(dspChannelTable[0].mutex);
    handOver(command(DSP_SUPVSR_CHNL, 6, 2, 0x0302, 0));
    for (int i = 0; i < 1000; ++i) handOver(command(DSP_SUPVSR_CHNL, 3, 0xD4, 0, 0));
  }
  EXPECT_EQ(1, log_.countContaining("DSP record of a block message dropped: the reader's inbox is full"));
}

// The stop's removal of the queues is the reader's end, and so is the API
// server's removal of them when the block's clean stop follows (the stop
// signal reaches both at once); a queue taken by anyone else while the
// block runs on is still a fault with its line.
TEST_F(AcomReader, AQueueTakenAtTheStopEndsTheReaderSilentlyAnyOtherRemovalIsAFault) {
  enum Who { CLEAN_STOP, PEER_THEN_CLEAN_STOP, PEER_ONLY };
  struct Case {
    const char* name;
    Who who;
  } cases[] = {{"the block's clean stop", CLEAN_STOP},
               {"the peer's stop, then the block's", PEER_THEN_CLEAN_STOP},
               {"the peer while the block runs on", PEER_ONLY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int rx = qevAcomRxId.load();
    // Only the fault case waits out its grace: it is cut short there.
    acomStopGraceMs = c.who == PEER_ONLY ? 100 : ACOM_STOP_GRACE_MS;
    if (c.who != CLEAN_STOP) {
      ASSERT_EQ(0, msgctl(rx, IPC_RMID, nullptr));
    }
    if (c.who != PEER_ONLY) {
      ASSERT_GE(oalQueuesRemoveMade(), 1);
      // The reader's thread ends on the failed receive; the join proves it.
      acomThreadStop();
      EXPECT_FALSE(log_.mentions("failed to receive a mesasge queue"));
    } else {
      EXPECT_TRUE(waitFor([&] { return log_.mentions("[QEV] failed to receive a mesasge queue"); }));
      acomThreadStop();
    }
    // The next case starts on fresh queues.
    log_.clear();
    oalQueuesRemoveMade();
    startReader();
  }
  acomStopGraceMs = ACOM_STOP_GRACE_MS;
}

}  // namespace
