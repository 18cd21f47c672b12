/*
 * Builds and sends the DSP commands that redirect a voice channel's packets. Each function has
 * dspChanInit prepare a record, fills in parameter words from index 1 where the command has them,
 * and passes the record to dspChanSend; a nonzero result is logged and becomes -1. A channel
 * refused by dspChanInit ends the call before anything is sent. Two of the functions also write
 * the outcome to the channel's call_info entry, which other code can read.
 */
#include "mm_redirect.h"

#include "config/cfg_para.h"
#include "dsp_api.h"
#include "dsp_build.h"
#include "mgcpmgr/call_info.h"
#include "teph_bytes.h"
#include "ulog/ULog.h"

namespace {

// 4 bytes of port prefix, 20 of IPv4 header and 8 of UDP header.
constexpr int L3_HEADER_BYTES = 32;
constexpr uint8_t IPV4_VERSION_IHL = 0x45;
constexpr uint8_t IPV4_TTL = 128;
constexpr uint8_t IPPROTO_UDP_NO = 17;

// The header travels in network order inside the little-endian parameter
// words, so each word is packed from its two wire bytes.
void putBytes(DspCmdMsg* rec, const uint8_t* bytes, int n) {
  // Word 0 is skipped because parameters start at index 1. Wire bytes 0x45, 0x00 become the word
  // 0x0045, which is laid out in memory as 45 00 again. n must be even, since an odd last byte
  // would be dropped.
  for (int k = 0; k < n / 2; ++k) rec->ausParam[1 + k] = uint16_t(bytes[2 * k] | (bytes[2 * k + 1] << 8));
}

// A port word in front, then the IPv4 and UDP headers of the far end.
void layer3Header(uint8_t* h, uint32_t ownIp, uint32_t remoteIp, uint16_t remotePort, uint16_t localPort) {
  // The IPv4 header starts at h + 4, so its TTL (offset 8) lands at h[12] and its source address
  // (offset 12) at h + 16; the UDP header follows at h + 24. Fields not written here, such as
  // lengths and checksums, keep the caller's zeros, so the buffer has to arrive cleared.
  tephPutBe16(h + 2, localPort);
  h[4] = IPV4_VERSION_IHL;
  h[12] = IPV4_TTL;
  h[13] = IPPROTO_UDP_NO;
  tephPutBe32(h + 16, ownIp);
  tephPutBe32(h + 20, remoteIp);
  tephPutBe16(h + 24, localPort);
  tephPutBe16(h + 26, remotePort);
}

}  // namespace

int8_t mm_ip_redirect_set_layer3_hdr(uint32_t ch, uint32_t remote_ip, uint16_t remote_port, uint16_t local_port) {
  DspCmdMsg rec;
  // Length 40 is the 8 bytes that a command without parameters takes plus the 32 header bytes; it
  // must change together with L3_HEADER_BYTES.
  if (dspChanInit(&rec, ch, 40, 2, 0, 0x0309) != 0) return -1;
  uint8_t header[L3_HEADER_BYTES] = {};
  layer3Header(header, qevDspParaNow().ownIp, remote_ip, remote_port, local_port);
  putBytes(&rec, header, L3_HEADER_BYTES);
  dspTraceName("mm_ip_redirect_set_layer3_hdr");
  int result = dspChanSend(&rec, ch, 3);
  if (result == 0) {
    // Indexing call_info comes after dspChanInit has accepted the channel. On failure the status
    // keeps its earlier value.
    callFlagSet(call_info[dspChanNo(ch)].dsp_audio_status, QEV_CH_PRESENT);
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_ip_redirect_set_layer3_hdr()  Function : Fail to Config Session ports(KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_ip_redirect_init(uint32_t ch, uint16_t port_a, uint16_t port_b) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 2, 0, 0x0308) != 0) return -1;
  // The ports go in as plain values here, while mm_ip_redirect_ind_resp sends its port in network
  // byte order.
  rec.ausParam[1] = port_a;
  rec.ausParam[2] = port_b;
  dspTraceName("mm_ip_redirect_init");
  int result = dspChanSend(&rec, ch, 2);
  QevCallInfo& ci = call_info[dspChanNo(ch)];
  if (result == 0) {
    ci.set_parameter_exist = QEV_CH_PRESENT;
    return 0;
  }
  // A failed send clears the mark left by an earlier success. A channel refused by dspChanInit
  // returned sooner and leaves the field untouched.
  ci.set_parameter_exist = QEV_CH_NONE;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](2%d) mm_ip_redirect_init()  Function : Fail to Config Session ports(KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_ip_redirect_ind_resp(uint32_t ch, uint16_t local_port) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 5, 0x030B) != 0) return -1;
  uint8_t port[2];
  // Network order inside a little-endian word: port 0x1234 becomes bytes 12 34 and is sent as the
  // word 0x3412.
  tephPutBe16(port, local_port);
  putBytes(&rec, port, 2);
  dspTraceName("mm_ip_redirect_ind_resp");
  int result = dspChanSend(&rec, ch, 5);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_ip_redirect_ind_resp()  Function : Fail to Send Indication Response!(KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_thc_redirect_rx(uint32_t ch, uint16_t peer_id) {
  uint32_t no = dspChanNo(ch);
  // The limit is read at run time, so a channel number at or above the current maximum is refused
  // before a record is built.
  if (no >= uint32_t(qev_max_ch.load())) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API]-- mm_thc_redirect_rx(): Channel number is error!(ch_id=0x%x)",
         unsigned(no));
    return -1;
  }
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 2, 0, 0x9200) != 0) return -1;
  rec.ausParam[1] = peer_id;
  dspTraceName("mm_thc_redirect_rx");
  int result = dspChanSend(&rec, ch, 11);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_thc_redirect_rx()  Function : Fail to Set the mm_thc_redirect_rx (KeepGoing=%x)", int(no),
       dspOutcome(result));
  return -1;
}

int8_t mm_voip_srchdrchng_resp(uint32_t ch) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 8, 2, 5, 0x8700) != 0) return -1;
  dspTraceName("mm_voip_srchdrchng_resp");
  // An answer is not itself answered: the result is only the send's.
  int result = dspChanSend(&rec, ch, 17, 0);
  // Called before the result is judged, so it sees successful and failed sends alike.
  dspLogUnanswered("mm_voip_srchdrchng_resp", ch, result);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%02d) mm_voip_srchdrchng_resp()  Function : Fail to send response(KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_set_channel_ip_mode(uint32_t ch, uint16_t mode) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x9003) != 0) return -1;
  // The mode is passed on unchanged; the split into 0 and other values only picks the text of the
  // failure line.
  rec.ausParam[1] = mode;
  dspTraceName("mm_set_channel_ip_mode");
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d, mode = %d", int(dspChanNo(ch)), int(mode));
  int result = dspChanSend(&rec, ch, 12);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%02d)mm_set_channel_ip_mode(): Set IP mode(%s) Fail(KeepGoing=%x)",
       int(dspChanNo(ch)), mode == 0 ? "IPv4" : "IPv6", dspOutcome(result));
  return -1;
}
