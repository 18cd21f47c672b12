// The RTCP receipt check: the ageing rules of one pass, and the thread
// against a reader that restarts the count at every report.
#include <atomic>
#include <cstring>
#include <thread>

#include "TephBuilderFixture.h"
#include "support/LoopTest.h"
#include "teph/dspctrl/mm_iphdr.h"
#include "teph/dspctrl/mm_rtcp.h"
#include "teph/dspctrl/mm_voice.h"
#include "teph/mgcpmgr/mgcp_chan.h"
#include "teph/mgcpmgr/mgcp_params.h"
#include "teph/adapt/os_adpt.h"
#include "teph/rtcpchk/rtcp_check.h"

namespace {

using namespace dsptest;

class RtcpCheck : public DspTable {
 protected:
  void TearDown() override {
    if (oalTaskRuns(&thread_)) {
      rtcpCheckStop = 1;
      OAL_task_join(&thread_);
      rtcpCheckStop = 0;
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
  constexpr int PERIOD_MS = 5;
  rtcpCheckPeriodMs = PERIOD_MS;
  // Taken before the thread starts: a main thread held up after the start
  // would otherwise miss passes and shorten the span measured.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(0, OAL_task_create(&thread_, "RTCP_pkt_check", 46, OAL_TASK_STACK, RTCP_pkt_check, nullptr));
  ASSERT_TRUE(waitFor([&] {
    report(1);
    return log_.mentions(" [RTCPchk] (02) RTCP receipt timed out!");
  }));
  long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_GE(ms, RTCP_RX_TIMEOUT * PERIOD_MS);  // the first pass runs at once: 31 passes span 30 periods
  for (int i = 0; i < 50; ++i) {
    report(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(0, rtcpRxCounter(2));
  EXPECT_EQ(1, log_.countContaining("(02) RTCP receipt timed out!"));
  EXPECT_EQ(0, log_.countContaining("(01) RTCP receipt timed out!"));
}

// Two channels of a call whose RTCP streams point at each other: the fake
// sends real sender reports over loopback, each arrival comes back as an
// indication the reader turns into a restart.  Time is scaled: a second is
// 20 ms for the fake's report period and the check's pass.
class RtcpCheckLive : public Builders {
 protected:
  // The reader reads the RTCP flags: they are in place before it starts.
  void beforeThreads() override {
    Builders::beforeThreads();
    for (int ch : CHANS) {
      call_info[ch].dsp_audio_status = QEV_CH_PRESENT;
      call_info[ch].rtcp_enable_flag = QEV_CH_PRESENT;
    }
  }
  static constexpr int CHANS[2] = {3, 7};
  void TearDown() override {
    if (oalTaskRuns(&thread_)) {
      rtcpCheckStop = 1;
      OAL_task_join(&thread_);
      rtcpCheckStop = 0;
    }
    rtcpCheckPeriodMs = 1000;
    Builders::TearDown();
  }
  pthread_t thread_{};
};

TEST_F(RtcpCheckLive, ReportsKeepBothLowAndOneDeleteTimesTheOtherOut) {
  constexpr int SECOND_MS = 20;
  auto ports = testFreePorts(2);
  ASSERT_EQ(2u, ports.size());
  fake_.setTimeScale(SECOND_MS);
  dsptest::paraEdit([&](QevDspPara& p) { p.ownIp = 0x7F000001; p.rtcpLossPrd = 2; });
  for (int i = 0; i < 2; ++i) {
    int ch = CHANS[i];
    ASSERT_EQ(0, mm_set_ip_header(uint16_t(ch), 0x7F000001, ports[1 - i], ports[i], 1));
    ASSERT_EQ(0, mm_granularity_rtcp(uint32_t(ch)));
    ASSERT_EQ(0, mm_control_rtcp(uint32_t(ch), 7));
  }
  rtcpCheckPeriodMs = SECOND_MS;
  ASSERT_EQ(0, OAL_task_create(&thread_, "RTCP_pkt_check", 46, OAL_TASK_STACK, RTCP_pkt_check, nullptr));
  ASSERT_TRUE(waitFor([&] { return fake_.rtcpReceived(3) >= 5 && fake_.rtcpReceived(7) >= 5; }));
  EXPECT_GT(fake_.rtcpSent(3), 0u);
  for (int ch : CHANS) {
    EXPECT_GE(rtcpRxCounter(ch), 1);
    EXPECT_LT(rtcpRxCounter(ch), RTCP_RX_TIMEOUT) << ch;  // restarted by the reports
  }
  EXPECT_EQ(0, log_.countContaining("RTCP receipt timed out!"));

  // Channel 7's connection goes: its media stops, its record is cleared.
  ASSERT_EQ(0, mm_disable_rtp(7));
  __atomic_store_n(&call_info[7].dsp_audio_status, QEV_CH_NONE, __ATOMIC_RELAXED);
  // Channel 3 has aged since its last report, by as many passes as a
  // loaded machine let pass: the time-out is due only after the passes left.
  // The count is read after the clock, so a pass in between can only make
  // the bound smaller; a report still on its way only makes it later.
  auto t0 = std::chrono::steady_clock::now();
  int aged = rtcpRxCounter(3);
  ASSERT_GE(aged, 1);
  ASSERT_TRUE(waitFor([&] { return log_.mentions(" [RTCPchk] (03) RTCP receipt timed out!"); }, 5000));
  long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_GE(ms, (RTCP_RX_TIMEOUT + 1 - aged) * SECOND_MS) << aged << " passes since the last report";
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * SECOND_MS));
  EXPECT_EQ(1, log_.countContaining("RTCP receipt timed out!"));
}

// Setting a channel's parameters again clears its count from a thread other
// than the check's while the check runs: the clear is as atomic as the
// check's own access (ThreadSanitizer fails the test on a plain write).
TEST_F(RtcpCheckLive, ParametersSetAgainClearTheCountWhileTheCheckRuns) {
  rtcpCheckPeriodMs = 1;
  rtcpRxCounterSet(3, 1);
  ASSERT_EQ(0, OAL_task_create(&thread_, "RTCP_pkt_check", 46, OAL_TASK_STACK, RTCP_pkt_check, nullptr));
  ASSERT_TRUE(waitFor([&] { return rtcpRxCounter(3) >= 3; }));  // the check ages it
  ASSERT_EQ(0, MGCPmgr_device_paraset(3));
  // Channel 7 aged twice after the clear: the check has read channel 3 since.
  rtcpRxCounterSet(7, 1);
  ASSERT_TRUE(waitFor([&] { return rtcpRxCounter(7) >= 3; }));
  EXPECT_EQ(0, rtcpRxCounter(3));
}

// A whole record cleared (a start's channel set-up) or copied (the debug
// line's tables) while the check runs: the fields the check shares are taken
// one by one and atomically, every other byte as it is.
TEST_F(RtcpCheckLive, WholeRecordsAreClearedAndCopiedWhileTheCheckRuns) {
  rtcpCheckPeriodMs = 1;
  rtcpRxCounterSet(3, 1);
  rtcpRxCounterSet(7, 1);
  call_info[3].codec = 8;
  mgcpParamsReadySet(3, 1);
  // Every shared field starts from a value a missing clear or copy would
  // show: not 0, and not the channel's own number as its DSP channel id.
  dspStageSet(3, 2);
  callChnIdSet(call_info[3], 11);
  dspStageSet(7, 5);
  callChnIdSet(call_info[7], 17);
  mgcpParamsReadySet(7, 1);
  ASSERT_EQ(0, OAL_task_create(&thread_, "RTCP_pkt_check", 46, OAL_TASK_STACK, RTCP_pkt_check, nullptr));
  ASSERT_TRUE(waitFor([&] { return rtcpRxCounter(3) >= 3 && rtcpRxCounter(7) >= 3; }));
  QevCallInfo copy;
  memset(&copy, 0xAB, sizeof copy);
  callInfoCopy(7, &copy);
  callInfoClear(3, 3);
  rtcpCheckStop = 1;
  OAL_task_join(&thread_);
  rtcpCheckStop = 0;

  EXPECT_EQ(5, copy.current_state);
  EXPECT_EQ(17, copy.chn_id);
  EXPECT_EQ(1, copy.params_ready);
  EXPECT_GE(copy.rtcp_rx_counter, 3);
  EXPECT_LE(copy.rtcp_rx_counter, rtcpRxCounter(7));
  copy.rtcp_rx_counter = call_info[7].rtcp_rx_counter;  // aged since
  EXPECT_EQ(0, memcmp(&copy, &call_info[7], sizeof copy));
  QevCallInfo cleared;
  memset(&cleared, 0, sizeof cleared);
  cleared.chn_id = 3;
  EXPECT_EQ(0, memcmp(&cleared, &call_info[3], sizeof cleared));
}

}  // namespace
