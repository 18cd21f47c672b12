// Stand-ins for channel services that start-up needs before the channel
// primitives and SRTP handling exist; they do what those will do for a
// channel at start-up.
#include "startup_pending.h"

#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/mm_echo.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

int MGCPmgr_device_paraset(uint16_t ch) {
  if (ch >= qev_max_ch.load() || ch >= QEV_CHANNEL_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] MGCPmgr_device_paraset(): Channel number is error!(ch_no=0x%x)", ch);
    return -1;
  }
  qevAckState[ch] = 0;
  call_info[ch].rtcp_rx_counter = 0;
  call_info[ch].srchd_changed = 0;
  QevParaSet set;
  qevParaGet(&set);
  if (mm_ec_control(ch, 1, 1) != 0 || mm_enable_echo_cancelor(ch, set.para.echoCancel, 1) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] device_paraset(): channel_paraset() is FAIL !(ch_no=0x%x)", ch);
    return -1;
  }
  call_info[ch].set_parameter_exist = QEV_CH_PRESENT;
  return 0;
}

int QevInitSrtpData(int) { return 0; }
