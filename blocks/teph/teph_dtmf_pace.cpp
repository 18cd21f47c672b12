/*
 * Sends queued DTMF digits in groups and waits for each group's completion. dspDtmfSendSrv, on the
 * timer, posts a record to armed channels; mgcpDtmfPaceServe, on the media thread, takes it and
 * runs dspDtmfPaceStep, which counts down, sends, waits or ends the sequence. Atomic flags cross
 * between the threads, while the ring and its indexes belong to the media thread.
 */
#include "teph_dtmf_pace.h"

#include <atomic>
#include <chrono>

#include "adapt/voip_start.h"
#include "dspctrl/dsp_fwd.h"
#include "dspctrl/mm_tone.h"
#include "dspctrl/mm_voice.h"
#include "ipc_queue.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

std::atomic<uint8_t> paceArmed[QEV_CHANNEL_MAX];
std::atomic<uint8_t> paceQueued[QEV_CHANNEL_MAX];
// Set by the reader, taken by the media thread: dtmf_busy is the thread's.
std::atomic<uint8_t> paceGenDone[QEV_CHANNEL_MAX];
// When the digits in flight were sent (monotonic ms); the media thread's.
int64_t paceSentMs[QEV_CHANNEL_MAX];

int64_t paceNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool paceChannel(int ch) { return ch >= 0 && ch < QEV_CHANNEL_MAX; }

void paceEnd(QevCallInfo* ci, int ch) {
  ci->dtmf_elapsed_ms = 0;
  ci->dtmf_send_req = 0;
  ci->dtmf_busy = 0;
  paceArmed[ch] = 0;
}

void paceSendDigits(QevCallInfo* ci, int ch) {
  uint8_t digits[DTMF_PACE_DIGITS];
  uint8_t n = 0;
  uint8_t rd = ci->dtmf_rd;
  while (n < DTMF_PACE_DIGITS && rd != ci->dtmf_wr) {
    digits[n++] = ci->dtmf_ring[rd];
    rd = uint8_t((rd + 1) % QEV_DTMF_RING_SIZE);
  }
  ci->dtmf_rd = rd;
  ci->dtmf_busy = 1;
  ci->dtmf_elapsed_ms = 0;
  paceGenDone[ch] = 0;  // an end of an earlier tone is not these digits'
  paceSentMs[ch] = paceNowMs();
  // The command goes out last: the reader may report its end at once, and clearing paceGenDone
  // afterwards could lose that report.
  mm_dtmf_generation(uint32_t(ch), digits, n);
}

}  // namespace

void dspDtmfPaceArm(int ch) {
  if (paceChannel(ch)) paceArmed[ch] = 1;
}

void dspDtmfGenDone(int ch) {
  if (paceChannel(ch)) paceGenDone[ch] = 1;
}

int dspDtmfPaceArmed(int ch) { return paceChannel(ch) && paceArmed[ch].load(); }

void dspDtmfPaceReset() {
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    paceArmed[ch] = 0;
    paceQueued[ch] = 0;
    paceGenDone[ch] = 0;
    paceSentMs[ch] = 0;
  }
}

int dspDtmfSendSrv() {
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    // The exchange claims the channel's single waiting record; a failed post gives the claim back,
    // so the next tick tries again.
    if (!paceArmed[ch].load() || paceQueued[ch].exchange(1) != 0) continue;
    uint8_t rec[MGCP_DTMF_PACE_LEN] = {MGCP_SENDER_TEPH, 0, MGCP_DTMF_PACE, 0, 0, 0, uint8_t(ch), uint8_t(ch >> 8)};
    if (qevQueuePut(MGCPQ[ch].load(), rec, sizeof rec, "MGCPQ", ch) != 0) paceQueued[ch] = 0;
  }
  return 1;
}

int mgcpDtmfPaceServe(int ch, const uint8_t* rec, int len) {
  if (!paceChannel(ch) || len != MGCP_DTMF_PACE_LEN || rec[2] != MGCP_DTMF_PACE || (rec[6] | rec[7] << 8) != ch) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) DTMF pace record of %d bytes refused", ch, len);
    return -1;
  }
  paceQueued[ch] = 0;
  dspDtmfPaceStep(ch);
  return 0;
}

void dspDtmfPaceStep(int ch) {
  if (!paceChannel(ch)) return;
  QevCallInfo* ci = &call_info[ch];
  // The count stays at 1 once the countdown is over, so later steps go straight to the checks
  // below until paceEnd sets it to 0.
  if (ci->dtmf_send_req > 1) {
    --ci->dtmf_send_req;
    return;
  }
  if (ci->dtmf_send_req == 0) {
    paceArmed[ch] = 0;
    return;
  }
  if (ci->dtmf_busy && paceGenDone[ch].exchange(0) != 0) ci->dtmf_busy = 0;
  if (ci->dtmf_busy) {
    ci->dtmf_elapsed_ms = int32_t(paceNowMs() - paceSentMs[ch]);
    // Elapsed time comes from the clock, since a tick that finds a record still waiting posts
    // nothing. Past 5000 ms the whole ring is emptied, not just the digits in flight, and no end
    // message is sent.
    if (ci->dtmf_elapsed_ms > DTMF_PACE_GIVE_UP_MS) {
      paceEnd(ci, ch);
      ci->dtmf_wr = 0;
      ci->dtmf_rd = 0;
    }
    return;
  }
  if (ci->dtmf_rd == ci->dtmf_wr) {
    paceEnd(ci, ch);
    // Without call audio, MGCPmgr_DtmfSendMsg set up the path for the digits, so it is disabled
    // once they are done.
    if (callFlag(ci->dsp_audio_status) != QEV_CH_PRESENT) mm_disable_rtp(uint16_t(ch));
    dtmf_send_end_msg(ch);
    return;
  }
  paceSendDigits(ci, ch);
}
