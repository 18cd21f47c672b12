#include "call_info.h"

#include <cstring>

#include "ulog/ULog.h"

QevCallInfo call_info[QEV_CHANNEL_MAX];
uint8_t qevCallActive[QEV_CHANNEL_MAX];
uint8_t qevThcMode[QEV_CHANNEL_MAX];
uint8_t qevTdmLoopback[QEV_CHANNEL_MAX];
uint32_t qevRtpRxCount[QEV_CHANNEL_MAX][2];
uint32_t qevRtpTxCount[QEV_CHANNEL_MAX][2];
int32_t qevAckState[QEV_CHANNEL_MAX];

int callInfoReset(int ch) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[callInfoReset] invalid channel number %d", ch);
    return -1;
  }
  memset(&call_info[ch], 0, sizeof call_info[ch]);
  qevCallActive[ch] = 0;
  qevThcMode[ch] = 0;
  qevTdmLoopback[ch] = 0;
  memset(qevRtpRxCount[ch], 0, sizeof qevRtpRxCount[ch]);
  memset(qevRtpTxCount[ch], 0, sizeof qevRtpTxCount[ch]);
  qevAckState[ch] = 0;
  return 0;
}

void callInfoResetAll() {
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) callInfoReset(ch);
}
