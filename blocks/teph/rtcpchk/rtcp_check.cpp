/*
 * Ages a counter per channel and logs when it runs out. The thread runs rtcpCheckPass, waits the
 * period and repeats; a pass steps only channels with both audio and RTCP present, while the
 * reader sets the counter back to 1 through rtcpRxRestart. A count of 0 means no ageing until the
 * next restart.
 */
#include "rtcp_check.h"

#include "adapt/os_adpt.h"
#include "dspctrl/dsp_api.h"
#include "ipcw_main.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

std::atomic<int> rtcpCheckPeriodMs{1000};
std::atomic<int> rtcpCheckStop{0};

namespace {

constexpr uint8_t RTCP_SENDER = 1;
constexpr uint8_t CARD_CHANNEL_STOP = 0x23;
constexpr uint16_t STOP_RECORD_LEN = 16;

// The counter has two writers (this thread ages it, the reader restarts
// it), so every access is atomic and the ageing step is a compare and swap:
// a restart between the read and the write is never overwritten.
uint16_t* counterOf(int ch) { return &call_info[ch].rtcp_rx_counter; }

bool watched(int ch) {
  const QevCallInfo& ci = call_info[ch];
  return callFlag(ci.dsp_audio_status) == QEV_CH_PRESENT &&
         callFlag(ci.rtcp_enable_flag) == QEV_CH_PRESENT;
}

void age(int ch) {
  uint16_t* counter = counterOf(ch);
  uint16_t seen = __atomic_load_n(counter, __ATOMIC_RELAXED);
  for (;;) {
    if (seen == 0) return;
    // From 1, thirty passes bring the count to 31; the next sees 31 > 30, stores 0 and logs, so a
    // silent channel is reported once.
    uint16_t next = seen > RTCP_RX_TIMEOUT ? 0 : uint16_t(seen + 1);
    // A failed exchange reloads seen, so a restart in between is aged from 1 and not reported. On
    // success seen keeps the old value, which the log test below needs.
    if (__atomic_compare_exchange_n(counter, &seen, next, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) break;
  }
  if (seen > RTCP_RX_TIMEOUT) ULOG(ULOG_DEB1, ULOG_CAT_APP, " [RTCPchk] (%02d) RTCP receipt timed out!\n", ch);
}

bool inTable(int ch) { return ch >= 0 && ch < QEV_CHANNEL_MAX; }

}  // namespace

void rtcpCheckPass() {
  for (int ch = 0; ch < qev_max_ch.load() && ch < QEV_CHANNEL_MAX; ++ch)
    if (watched(ch)) age(ch);
}

void* RTCP_pkt_check(void*) {
  while (!rtcpCheckStop.load()) {
    rtcpCheckPass();
    taskDelay(rtcpCheckPeriodMs.load());
  }
  return nullptr;
}

void rtcpRxRestart(int ch) { rtcpRxCounterSet(ch, 1); }

uint16_t rtcpRxCounter(int ch) { return inTable(ch) ? __atomic_load_n(counterOf(ch), __ATOMIC_RELAXED) : 0; }

void rtcpRxCounterSet(int ch, uint16_t value) {
  if (inTable(ch)) __atomic_store_n(counterOf(ch), value, __ATOMIC_RELAXED);
}

void RTCP_channel_stop(int ch) {
  uint8_t rec[STOP_RECORD_LEN] = {};
  ipcwRecordHead(rec, RTCP_SENDER, CARD_TASK_WIRL_ID, CARD_CHANNEL_STOP, 0, uint16_t(ch), STOP_RECORD_LEN);
  if (ipcwPut(rec, STOP_RECORD_LEN) == 0)
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "[RTCPchk](%02d) RTCP_channel_stop(): Mail Send OK !(RTCP -> IPCW) \n", ch);
}
