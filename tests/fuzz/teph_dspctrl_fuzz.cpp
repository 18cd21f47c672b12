// The DSP control thread's handling of one DSPQ record: the indication the
// DSP reported (source-header changes, IP redirects, the Ethernet frame of
// an ICMP redirect), 268 bytes (shorter inputs are zero-filled).  The
// commands it makes go nowhere (no API-server queue), so each fails at once.
#include <cstdio>
#include <cstring>

#include "FuzzSupport.h"
#include "teph/config/cfg_para.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/dspctrl/dsp_main.h"
#include "teph/mgcpmgr/call_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  static const int ready = [] {
    OAL_sysinfo_init(0);
    // The special-packet dump goes to standard output; the fuzzer reports
    // on standard error.
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 1;
  }();
  (void)ready;
  callInfoResetAll();
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    call_info[ch].chn_id = ch;
    call_info[ch].local_rtp_port = uint16_t(30000 + 2 * ch);
    call_info[ch].local_rtcp_port = uint16_t(30001 + 2 * ch);
  }
  QevParaSet set;
  qevParaGet(&set);
  set.para.localRtpPort = 30000;
  set.para.ownIp = 0x0A000001;
  set.para.ownNetmask = 0xFFFFFF00;
  set.para.ownGateway = 0x0A0000FE;
  qevParaPut(set);
  uint8_t rec[DSPQ_REC_LEN] = {0};
  memcpy(rec, data, size < sizeof rec ? size : sizeof rec);
  DSPctrl_indication_proc(rec);
  return 0;
}
