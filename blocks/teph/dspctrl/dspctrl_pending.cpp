// Stand-ins for the next-hop programming and the trace settings: they send
// the command without resolving the next hop (its MAC stays zero), so the
// DSP control thread runs end to end against the fake API server.
#include "dspctrl_pending.h"

#include "dsp_build.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

int8_t mm_change_ether_header_channel(uint32_t ch, uint32_t gateway) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 24, 2, 0, 0x9010) != 0) return -1;
  rec.ausParam[1] = 1;
  rec.ausParam[8] = 0x0008;  // EtherType 0x0800 as the bytes 08 00
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%02d) mm_change_ether_header_channel(): gateway %08x, next hop not resolved",
       int(dspChanNo(ch)), unsigned(gateway));
  dspTraceName("mm_change_ether_header_channel");
  return dspChanSend(&rec, ch, 17) == 0 ? 0 : -1;
}

int8_t mm_ip_redirect_set_layer2_hdr(uint32_t ch, uint32_t remote_ip, uint16_t local_port) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 18, 2, 0, 0x030A) != 0) return -1;
  rec.ausParam[2] = uint16_t((local_port >> 8) | (local_port << 8));
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%02d) mm_ip_redirect_set_layer2_hdr(): %08x, next hop not resolved",
       int(dspChanNo(ch)), unsigned(remote_ip));
  dspTraceName("mm_ip_redirect_set_layer2_hdr");
  int ok = dspChanSend(&rec, ch, 4) == 0;
  call_info[dspChanNo(ch)].dsp_audio_status = ok ? QEV_CH_PRESENT : QEV_CH_NONE;
  return ok ? 0 : -1;
}

int32_t dspTraceFaxLevel() { return 10; }
