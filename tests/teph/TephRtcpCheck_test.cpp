// The RTCP receipt check: the ageing rules of one pass, and the thread
// against a reader that restarts the count at every report.
#include <atomic>
#include <thread>

#include "TephDspFixture.h"
#include "teph/adapt/os_adpt.h"
#include "teph/rtcpchk/rtcp_check.h"

namespace {

using namespace dsptest;

class RtcpCheck : public DspTable {
 protected:
  void TearDown() override {
    if (oalTaskRuns(&thread_)) {
      OAL_task_cancel(&thread_);
      OAL_task_join(&thread_);
    }
    rtcpCheckPeriodMs = 1000;
  }
  static void watch(int ch) {
    call_info[ch].dsp_audio_status = QEV_CH_PRESENT;
    call_info[ch].rtcp_enable_flag = QEV_CH_PRESENT;
  }
  // A sender report of the DSP for channel ch, through the reader.
  static void report(int ch) {
    DspCmdMsg r = command(uint16_t(ch), 2, 3, 0x80A5, 0);
    readRecord(r);
  }
  pthread_t thread_{};
};

TEST_F(RtcpCheck, OnePassAgesOnlyWatchedChannelsWithAReport) {
  struct Case {
    int32_t audio, rtcp;
    uint16_t before, after;
    bool logged;
  } cases[] = {
      {2, 2, 1, 2, false},  {2, 2, 30, 31, false}, {2, 2, 31, 0, true},
      {2, 2, 0, 0, false},  // no report yet: no time-out either
      {0, 2, 5, 5, false},  // voice path not running
      {2, 0, 5, 5, false},  // RTCP not enabled
  };
  int ch = 0;
  for (const Case& c : cases) {
    call_info[ch].dsp_audio_status = c.audio;
    call_info[ch].rtcp_enable_flag = c.rtcp;
    rtcpRxCounterSet(ch, c.before);
    ++ch;
  }
  rtcpCheckPass();
  ch = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(c.after, rtcpRxCounter(ch));
    char line[64];
    snprintf(line, sizeof line, " [RTCPchk] (%02d) RTCP receipt timed out!", ch);
    EXPECT_EQ(c.logged ? 1 : 0, log_.countContaining(line));
    ++ch;
  }
}

TEST_F(RtcpCheck, ReportsRestartTheCountOnlyWhileRtcpIsOn) {
  watch(4);
  report(4);
  EXPECT_EQ(1, rtcpRxCounter(4));
  call_info[5].dsp_audio_status = QEV_CH_PRESENT;
  report(5);
  EXPECT_EQ(0, rtcpRxCounter(5));
}

// Passes of 5 ms against a reader restarting channel 1's count all the
// time: it never times out; channel 2, whose reports stop, times out once,
// about 31 passes after its last report.
TEST_F(RtcpCheck, ThreadAgesWhileTheReaderRestarts) {
  watch(1);
  watch(2);
  report(1);
  report(2);
  rtcpCheckPeriodMs = 5;
  ASSERT_EQ(0, OAL_task_create(&thread_, "RTCP_pkt_check", 46, OAL_TASK_STACK, RTCP_pkt_check, nullptr));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] {
    report(1);
    return log_.mentions(" [RTCPchk] (02) RTCP receipt timed out!");
  }));
  long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_GE(ms, 31 * 5);
  for (int i = 0; i < 50; ++i) {
    report(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(0, rtcpRxCounter(2));
  EXPECT_EQ(1, log_.countContaining("(02) RTCP receipt timed out!"));
  EXPECT_EQ(0, log_.countContaining("(01) RTCP receipt timed out!"));
}

}  // namespace
