#include "mgcp_params.h"

#include <cstdio>
#include <vector>

#include "adapt/os_adpt.h"
#include "dspctrl/dsp_api.h"
#include "mgcpmgr/call_info.h"
#include "mgcp_chan.h"
#include "ulog/ULog.h"

namespace {

bool mgcpChannel(int ch) { return ch >= 0 && ch < QEV_CHANNEL_MAX; }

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

}  // namespace

int mgcpParamsReadyGet(int ch) {
  return mgcpChannel(ch) ? __atomic_load_n(&call_info[ch].params_ready, __ATOMIC_ACQUIRE) : 0;
}

void mgcpParamsReadySet(int ch, int value) {
  if (mgcpChannel(ch)) __atomic_store_n(&call_info[ch].params_ready, int32_t(value), __ATOMIC_RELEASE);
}

int SetParameters() {
  int n = qev_max_ch.load();
  std::vector<int> failed;
  for (int ch = 0; ch < n && ch < QEV_CHANNEL_MAX; ++ch)
    if (mgcpParamsApply(ch) != 0) failed.push_back(ch);
  for (int round = 0; round < MGCP_PARAMS_RETRIES && !failed.empty(); ++round) {
    taskDelay(MGCP_PARAMS_RETRY_MS);
    std::vector<int> again;
    for (int ch : failed)
      if (mgcpParamsApply(ch) != 0) again.push_back(ch);
    failed.swap(again);
  }
  for (int ch : failed)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [MGCPmgr](%02d) SetParameters(): no parameters after %d tries", ch,
         1 + MGCP_PARAMS_RETRIES);
  return failed.empty() ? 0 : -1;
}

int mgcpParamsReadyWait(int ch, int maxMs) {
  if (!mgcpChannel(ch)) return -1;
  for (int waited = 0; !mgcpParamsReadyGet(ch); waited += MGCP_PARAMS_POLL_MS) {
    if (waited >= maxMs) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) parameters not ready after %d ms: applied again", ch, waited);
      return mgcpParamsApply(ch);
    }
    taskDelay(MGCP_PARAMS_POLL_MS);
  }
  return 0;
}
