/*
 * Handles tone and DTMF records for a channel and passes the calling-tone event from the posting
 * thread to the serving one. A tone record goes through the channel, fax and state checks, may set
 * up a path, then reaches the generator; tone_state in call_info remembers what a later off has to
 * undo. Digits are not played here: they go into the channel's ring with a start count, and the
 * pacing step in teph_dtmf_pace.cpp takes them out.
 */
#include "mgcp_tone.h"

#include "adapt/voip_start.h"
#include "call_info.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/mm_tone.h"
#include "ipc_mail.h"
#include "ipc_queue.h"
#include "mgcp_chan.h"
#include "teph_dtmf_pace.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t TONE_IN_CALL = 0;
constexpr uint8_t TONE_OWN_PATH = 1;
constexpr int DTMF_TIME_MIN_MS = 100;
constexpr int DTMF_TIME_MAX_MS = 10000;

// Testing against both limits keeps an index inside the channel tables whatever number qev_max_ch
// holds.
bool channelValid(int ch) { return ch >= 0 && ch < qev_max_ch.load() && ch < QEV_CHANNEL_MAX; }

// Follows the last tone record whatever the generator answered, so that a
// later tone off still reaches a tone the DSP may have started.
void toneStateFollow(QevCallInfo& ci, uint8_t type, uint8_t toneType) {
  if (type == MGCP_TONE_OFF) ci.tone_state = 0;
  else if (toneType == TONE_IN_CALL) ci.tone_state = 1;
  else if (toneType == TONE_OWN_PATH) ci.tone_state = 2;
}

void toneGenerate(uint16_t ch, uint8_t type, uint8_t toneNo, uint8_t toneType) {
  if (mm_tone_generation(ch, type, toneNo, toneType) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : mm_tone_generation ERROR !", ch);
    return;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : OK ! msgId(%d), toneNo(%d)", ch, type, toneNo);
  // MGCPmgr_Pcm_Setup ran for a tone on its own path, so its off disables RTP again; an in-call
  // tone leaves the call's path alone.
  if (type == MGCP_TONE_OFF && toneType == TONE_OWN_PATH && MGCPmgr_rtp_disable(ch) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : MGCPmgr_rtp_disable ERROR !", ch);
}

// Appends up to count digits; false when the ring filled before the end.
bool dtmfQueue(QevCallInfo& ci, const uint8_t* digits, int count) {
  for (int i = 0; i < count; ++i) {
    // Equal indexes mean an empty ring, so one slot stays free and the ring holds
    // QEV_DTMF_RING_SIZE - 1 digits. When it is full, the digits already added stay queued and the
    // rest are dropped.
    uint8_t next = uint8_t((ci.dtmf_wr + 1) % QEV_DTMF_RING_SIZE);
    if (next == ci.dtmf_rd) return false;
    ci.dtmf_ring[ci.dtmf_wr] = digits[i];
    ci.dtmf_wr = next;
  }
  return true;
}

}  // namespace

void MGCPmgr_ToneMsg(const uint8_t* rec) {
  uint16_t ch = uint16_t(rec[6] | rec[7] << 8);
  uint8_t type = rec[2], toneNo = rec[8], toneType = rec[10];
  if (ch >= QEV_CHANNEL_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : Wrong ch_id", ch);
    return;
  }
  QevCallInfo& ci = call_info[ch];
  if (ci.foip_mode == 1) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : FoIP Mode -> return!!!", ch);
    return;
  }
  if (type == MGCP_TONE_OFF && ci.tone_state == 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : already Tone Stop", ch);
    return;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : msgId(%02x), toneNo(%d), toneType(%d)", ch, type,
       toneNo, toneType);
  if (!channelValid(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : Wrong ch_id", ch);
    return;
  }
  if (type == MGCP_TONE_ON && toneType == TONE_OWN_PATH && MGCPmgr_Pcm_Setup(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : MGCPmgr_Pcm_Setup ERROR !", ch);
    // State 2 is set although no tone was started, so that a later off passes the already-stopped
    // test and can still disable RTP.
    ci.tone_state = 2;
    return;
  }
  if (toneType == TONE_IN_CALL && ci.dsp_audio_status != QEV_CH_PRESENT) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_ToneMsg() : Wrong dsp_audio_status(%d)", ch,
         int(ci.dsp_audio_status));
    return;
  }
  toneGenerate(ch, type, toneNo, toneType);
  toneStateFollow(ci, type, toneType);
}

uint8_t mgcpDtmfSendReq(uint16_t fxoDtmfTimeMs) {
  int t = fxoDtmfTimeMs;
  if (t > DTMF_TIME_MAX_MS) t = DTMF_TIME_MAX_MS;
  if (t < DTMF_TIME_MIN_MS) t = DTMF_TIME_MIN_MS;
  // The pacing step counts down while the value is above 1 and acts at 1, hence the extra one: 100
  // ms gives 100 / 50 + 1 = 3, two steps of waiting and digits on the third. The upper clamp gives
  // 201, which still fits the byte.
  return uint8_t(t / DTMF_PACE_TICK_MS + 1);
}

void MGCPmgr_DtmfSendMsg(const uint8_t* rec) {
  int ch = rec[6];
  if (!channelValid(ch)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[IPC] MGCPmgr_DtmfSendMsg(): Invalid ch_id(%02d) !", ch);
    return;
  }
  QevCallInfo& ci = call_info[ch];
  int count = rec[8] > MGCP_DTMF_MAX ? MGCP_DTMF_MAX : rec[8];
  const uint8_t* digits = rec + 9;
  if (!dtmfQueue(ci, digits, count))
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[IPC] MGCPmgr_DtmfSendMsg(): dtmf send digit buffer is full, ch_id(%02d)!", ch);
  if (ci.dsp_audio_status != QEV_CH_PRESENT && MGCPmgr_Pcm_Setup(uint16_t(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_DtmfSendMsg() : MGCPmgr_Pcm_Setup ERROR !", ch);
    return;
  }
  QevParaSet set;
  qevParaGet(&set);
  uint16_t t = set.para.fxoDtmfTime;
  ci.dtmf_send_req = mgcpDtmfSendReq(t);
  // Six digit bytes are read whatever the count, so the record must reach byte 14.
  ULOG(ULOG_DEB0, ULOG_CAT_APP,
       "MGCPmgr_DtmfSendMsg() >> ch_id(%d), digitCount(%d), sendDigit(%d %d %d %d %d %d), fxoDtmfTime(%d), "
       "dtmf_send_req(%d)",
       ch, count, digits[0], digits[1], digits[2], digits[3], digits[4], digits[5], t, ci.dtmf_send_req);
  // Armed after the count is set, because a step that finds a count of 0 disarms the channel.
  dspDtmfPaceArm(ch);
}

int mgcpNtePost(int ch) {
  if (!channelValid(ch)) return -1;
  uint8_t rec[MGCP_NTE_LEN] = {MGCP_SENDER_TEPH, 0, MGCP_NTE, 0, 0, 0, uint8_t(ch), uint8_t(ch >> 8)};
  return qevQueuePut(MGCPQ[ch].load(), rec, sizeof rec, "MGCPQ", ch);
}

int mgcpNteServe(int ch, const uint8_t* rec, int len) {
  // The length is tested before the record's bytes, so a short record is refused without being
  // read.
  if (!channelValid(ch) || len != MGCP_NTE_LEN || rec[2] != MGCP_NTE || (rec[6] | rec[7] << 8) != ch) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) NTE record of %d bytes refused", ch, len);
    return -1;
  }
  nte_ind_msg(uint32_t(ch));
  return 0;
}
