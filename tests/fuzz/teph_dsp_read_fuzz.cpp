// The media-gateway block's reader of DSP answers and indications: one
// 260-byte record as the API-server block puts it on the response queue
// (shorter inputs are zero-filled).  Channel ids of the call records are
// taken from the first bytes so that answers find their channel.
#include <cstring>

#include "FuzzSupport.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/dspctrl/dsp_read.h"
#include "teph/mgcpmgr/call_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  static const int ready = [] {
    OAL_sysinfo_init(0);
    return 1;
  }();
  (void)ready;
  callInfoResetAll();
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) call_info[ch].chn_id = ch;
  uint8_t rec[DSP_RECORD_LEN] = {0};
  memcpy(rec, data, size < sizeof rec ? size : sizeof rec);
  ReadData(rec);
  return 0;
}
