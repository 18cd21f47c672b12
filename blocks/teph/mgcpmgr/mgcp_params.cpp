/*
 * Applies device parameters and channel defaults, and decides which thread does it. SetParameters
 * and mgcpParaDefaultsSet walk the channels and offer each one a mailbox record; mgcpParaServe
 * carries that record out on the media thread, and channels without such a thread are done in the
 * walk itself. The params_ready flag links this work to mgcpParamsReadyWait, which polls it before
 * a call command goes on.
 */
#include "mgcp_params.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "adapt/os_adpt.h"
#include "config/dsp_para.h"
#include "dspctrl/dsp_api.h"
#include "mail_backlog.h"
#include "mgcpmgr/call_info.h"
#include "mgcp_chan.h"
#include "mgcp_main.h"
#include "teph_dtmf_pace.h"
#include "ulog/ULog.h"

namespace {

bool mgcpChannel(int ch) { return ch >= 0 && ch < QEV_CHANNEL_MAX; }

// The flag drops to 0 before the device is touched, so a waiter does not go on with a half-applied
// set. After a failure it stays 0.
int mgcpParamsApply(int ch) {
  mgcpParamsReadySet(ch, 0);
  if (MGCPmgr_device_paraset(uint16_t(ch)) != 0) {
    printf(" [MGCPmgr] SetParameters() : device_paraset() is FAIL!(ch_no = %02d)\n", ch);
    fflush(stdout);
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] SetParameters() : device_paraset() is FAIL!(ch_no = %02d)", ch);
    return -1;
  }
  mgcpParamsReadySet(ch, 1);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [MGCPmgr](%02d) SetParameter() : Device Paramter Setting is OK.", ch);
  return 0;
}

void mgcpParamsGaveUp(int ch) {
  ULOG(ULOG_MAJ, ULOG_CAT_APP, " [MGCPmgr](%02d) SetParameters(): no parameters after %d tries", ch,
       1 + MGCP_PARAMS_RETRIES);
}

// The re-apply on the channel's own thread: the same tries, 100 ms apart.
int mgcpParamsApplyTries(int ch) {
  // With two retries this makes three tries and two pauses, about 200 ms in which the channel's
  // thread handles no other record. There is no pause after the last try.
  for (int round = 0;; ++round) {
    if (mgcpParamsApply(ch) == 0) return 0;
    if (round == MGCP_PARAMS_RETRIES) break;
    taskDelay(MGCP_PARAMS_RETRY_MS);
  }
  mgcpParamsGaveUp(ch);
  return -1;
}

// The order of the five bytes must match the array built in mgcpParaDefaultsSet.
void mgcpParaDefaultsCopy(QevCallInfo& c, const uint8_t v[5]) {
  c.codec = v[0];
  c.silence = v[1];
  c.to_rtp_gain = v[2];
  c.to_pcm_gain = v[3];
  c.ec_gain = v[4];
}

// 0 handed to channel ch's media thread, -1 refused (logged by the
// mailbox), 1 no media thread serves the channel.
int mgcpParaHand(int ch, uint8_t what, const uint8_t defaults[5]) {
  if (!mgcpThreadServes(ch)) return 1;
  // The channel goes in low byte first, as mgcpParaServe reads it back. Bytes not listed are zero,
  // so a record without defaults carries zeros there.
  uint8_t rec[MGCP_PARA_APPLY_LEN] = {MGCP_SENDER_TEPH, 0, MGCP_PARA_APPLY, 0, 0, 0, uint8_t(ch), uint8_t(ch >> 8),
                                      what};
  if (defaults) memcpy(rec + 9, defaults, 5);
  return mailboxPut(ch, rec, sizeof rec) == 0 ? 0 : -1;
}

}  // namespace

int mgcpParamsReadyGet(int ch) {
  // The acquire pairs with the release in mgcpParamsReadySet: whoever reads 1 also sees what was
  // written before the flag was raised.
  return mgcpChannel(ch) ? __atomic_load_n(&call_info[ch].params_ready, __ATOMIC_ACQUIRE) : 0;
}

void mgcpParamsReadySet(int ch, int value) {
  if (mgcpChannel(ch)) __atomic_store_n(&call_info[ch].params_ready, int32_t(value), __ATOMIC_RELEASE);
}

int SetParameters() {
  int n = qev_max_ch.load();
  std::vector<int> failed;
  int refused = 0;
  for (int ch = 0; ch < n && ch < QEV_CHANNEL_MAX; ++ch) {
    int handed = mgcpParaHand(ch, MGCP_PARA_DEVICE, nullptr);
    if (handed < 0) ++refused;
    if (handed == 1 && mgcpParamsApply(ch) != 0) failed.push_back(ch);
  }
  // Only the failed channels go round again, and the pause is taken once per round: five failed
  // channels wait 100 ms together, not 500.
  for (int round = 0; round < MGCP_PARAMS_RETRIES && !failed.empty(); ++round) {
    taskDelay(MGCP_PARAMS_RETRY_MS);
    std::vector<int> again;
    for (int ch : failed)
      if (mgcpParamsApply(ch) != 0) again.push_back(ch);
    failed.swap(again);
  }
  for (int ch : failed) mgcpParamsGaveUp(ch);
  // A refused hand-over is not retried, but it still turns the result into -1.
  return failed.empty() && refused == 0 ? 0 : -1;
}

void mgcpParaDefaultsSet(const QevDspPara& p) {
  const uint8_t defaults[5] = {p.defaultCodec, p.silenceSupp, p.toRtpGain, p.toPcmGain, p.ecGain};
  int n = qev_max_ch.load();
  // Only the answer 1 allows a write to the call record here; otherwise a media thread owns it.
  for (int ch = 0; ch < n && ch < QEV_CHANNEL_MAX; ++ch)
    if (mgcpParaHand(ch, MGCP_PARA_DEFAULTS, defaults) == 1) mgcpParaDefaultsCopy(call_info[ch], defaults);
}

int mgcpParaServe(int ch, const uint8_t* rec, int len) {
  // The length is tested before any byte of the record is read.
  if (!mgcpChannel(ch) || len != MGCP_PARA_APPLY_LEN || rec[2] != MGCP_PARA_APPLY || (rec[6] | rec[7] << 8) != ch) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) parameter record of %d bytes refused", ch, len);
    return -1;
  }
  // The two bits are independent. A value of 3 asks for both, and the defaults then go in before
  // the device step.
  if (rec[8] & MGCP_PARA_DEFAULTS) mgcpParaDefaultsCopy(call_info[ch], rec + 9);
  if (rec[8] & MGCP_PARA_DEVICE) return mgcpParamsApplyTries(ch);
  return 0;
}

int mgcpParamsReadyWait(int ch, int maxMs) {
  if (!mgcpChannel(ch)) return -1;
  // Bounded by the time that passed, not by polls counted: a loaded
  // machine's polls oversleep.
  int32_t start = mgcpMonoMs();
  while (!mgcpParamsReadyGet(ch)) {
    int32_t waited = mgcpMsSince(start);
    if (waited >= maxMs) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) parameters not ready after %d ms: applied again", ch, waited);
      return mgcpParamsApply(ch);
    }
    taskDelay(MGCP_PARAMS_POLL_MS);
  }
  return 0;
}
