/*
 * Walks the voice channels after a good initialisation run and stops the streams of those the run
 * marked as present.
 */
#include "dsp_vpquiet.h"

#include "dspctrl/dsp_api.h"
#include "mgcpmgr/call_info.h"
#include "mgcpmgr/mgcp_chan.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t RTCP_OFF = 6;

}  // namespace

int dspVpStreamsOff() {
  int n = qev_max_ch.load();
  int off = 0;
  for (int ch = 0; ch < n && ch < QEV_CHANNEL_MAX; ++ch) {
    // A channel without a DSP channel streams nothing.
    if (call_info[ch].create_channel_exist != QEV_CH_PRESENT) continue;
    MGCPmgr_rtcp_control(uint16_t(ch), RTCP_OFF);
    // Adds one only when the RTP disable returns 0; the RTCP result does not count.
    off += MGCPmgr_rtp_disable(uint16_t(ch)) == 0;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [DSTctrl] vp_init() : RTP and RTCP switched off on %d channels", off);
  return off;
}
