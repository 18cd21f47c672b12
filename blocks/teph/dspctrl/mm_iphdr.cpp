#include "mm_iphdr.h"

#include "config/cfg_para.h"
#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

constexpr int HEADER_LEN = 28;  // IPv4 without options, then UDP
constexpr int HEADER_WORD = 2;  // the parameter word it starts at

void putBig16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

void putBig32(uint8_t* p, uint32_t v) {
  putBig16(p, uint16_t(v >> 16));
  putBig16(p + 2, uint16_t(v));
}

// The header as it goes on the wire; lengths and checksums stay 0.
void buildHeader(uint8_t* h, uint8_t tos, uint32_t src, uint32_t dst, uint16_t srcPort, uint16_t dstPort) {
  h[0] = 0x45;  // version 4, five words
  h[1] = tos;
  h[6] = 0x40;  // do not fragment
  h[8] = 0x80;  // time to live
  h[9] = 0x11;  // UDP
  putBig32(h + 12, src);
  putBig32(h + 16, dst);
  putBig16(h + 20, srcPort);
  putBig16(h + 22, dstPort);
}

// The header's bytes in the parameter words, each word little-endian as
// the record carries them.
void putHeader(DspCmdMsg* rec, const uint8_t* h) {
  for (int i = 0; i < HEADER_LEN / 2; ++i)
    rec->ausParam[HEADER_WORD + i] = uint16_t(h[2 * i] | (h[2 * i + 1] << 8));
}

}  // namespace

int8_t mm_set_ip_header(uint16_t ch, uint32_t remote_ip, uint16_t remote_port, uint16_t local_port, uint8_t flag) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 38, 2, 0, 0x9000) != 0) return -1;
  QevDspPara para = qevDspParaNow();
  uint32_t own = para.ownIp;
  uint8_t tos = para.qos;
  rec.ausParam[1] = flag == 1 ? 0x0101 : 0x0100;
  uint8_t header[HEADER_LEN] = {};
  buildHeader(header, tos, own, remote_ip, local_port, remote_port);
  putHeader(&rec, header);
  dspTraceName("mm_set_ip_header");
  ULOG(ULOG_DEB1, ULOG_CAT_APP,
       "ch_no = %d, remo_ip = %x, local_ip = %x remo_port = %d, local_port = %d, flag =%d, ip_tos=0X%02x", int(ch),
       unsigned(remote_ip), unsigned(own), int(remote_port), int(local_port), int(flag), unsigned(tos));
  int result = dspChanSend(&rec, ch, 12);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_set_ip_header()  Function : Fail to Set the IP Header(nMiroIP=%x, remote_ip_addr=%x, "
       "KeepGoing=%x)",
       int(ch), unsigned(own), unsigned(remote_ip), dspOutcome(result));
  return -1;
}
