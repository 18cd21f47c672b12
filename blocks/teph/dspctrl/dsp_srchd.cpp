// A remote RTP or RTCP source that moved (NAT): the DSP reports the header
// of the packet it saw, and the channel's IP/UDP template follows it.
#include "dsp_main.h"
#include "dsp_record.h"
#include "mgcpmgr/call_info.h"
#include "mm_iphdr.h"
#include "mm_redirect.h"
#include "ulog/ULog.h"

namespace {

constexpr uint16_t FLAG_PORT = 0x2;
constexpr uint16_t FLAG_ADDRESS = 0x4;
// 20 bytes of IPv4 header plus 8 of UDP.
constexpr int MIN_HEADER_LEN = 28;  // IPv4 without options and UDP
constexpr int OFF_FLAGS = 16;       // ausParam[2]
constexpr int OFF_HEADER_LEN = 18;  // ausParam[3]
constexpr int OFF_IP = 20;
// The IP header starts at 20 and takes 20 bytes, so the UDP header is read from this fixed place.
constexpr int OFF_UDP = 40;
constexpr uint8_t IP_PROTO_UDP = 17;

// The reported packet headers are in network byte order, unlike the record fields around them,
// which go through dspGet16.
uint16_t big16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t big32(const uint8_t* p) { return (uint32_t(big16(p)) << 16) | big16(p + 2); }

// Step 5 of the change: which of the channel's streams the packet was for.
// 1 RTP, 2 RTCP, 0 neither.
int streamOf(const QevCallInfo& ci, uint16_t destPort) {
  // The packet came from the far end, so its destination port is one of our local ports.
  if (destPort == ci.local_rtp_port) return 1;
  if (destPort == ci.local_rtcp_port) return 2;
  return 0;
}

}  // namespace

void DSPctrl_srchd_chg_proc(int ch, const uint8_t* record) {
  QevCallInfo& ci = call_info[ch];
  // The DSP gets its response before the record is examined, so an early return below never leaves
  // the indication unanswered; a failed response is only logged and the change is still processed.
  if (mm_voip_srchdrchng_resp(uint32_t(ch)) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Send VoIP_SRCHDRCHNG Response ERROR! \n", ch);
  else
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Send VoIP_SRCHDRCHNG Response SUCCESSS!\n",
         ch);
  ci.srchd_changed = 0;
  uint16_t flags = dspGet16(record + OFF_FLAGS);
  int headerLen = dspGet16(record + OFF_HEADER_LEN);
  if (headerLen < MIN_HEADER_LEN) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Bad IP header length (%d bytes)!\n", ch,
         headerLen);
    return;
  }
  const uint8_t* ip = record + OFF_IP;
  const uint8_t* udp = record + OFF_UDP;
  // Byte 9 of an IPv4 header is the protocol; the UDP ports below mean nothing for another one.
  if (ip[9] != IP_PROTO_UDP) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Non UDP packet header change!(%d)\n", ch,
         int(ip[9]));
    return;
  }
  uint16_t destPort = big16(udp + 2);
  int stream = streamOf(ci, destPort);
  if (stream == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Non RTP/RTCP packet.(dest port: %d)\n",
         ch, int(destPort));
    return;
  }
  bool rtcp = stream == 2;
  uint16_t localPort = rtcp ? ci.local_rtcp_port : ci.local_rtp_port;
  uint16_t oldPort = rtcp ? ci.remote_rtcp_port : ci.remote_rtp_port;
  // The packet's source port is where the far end now sends from, and so the new remote port.
  uint16_t newPort = big16(udp);
  bool changed = false;
  // The flag alone is not enough for a port: it must also differ from the one in the call record.
  // The address flag below counts as a change without such a comparison.
  if (flags & FLAG_PORT) {
    if (newPort == oldPort) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): No UDP Port Change!(dest: %d, src: %d)\n",
           ch, int(destPort), int(newPort));
    } else {
      ULOG(ULOG_DEB1, ULOG_CAT_APP,
           rtcp ? " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Detect Destination RTCP Port Change (%d -> %d)\n"
                : " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Detect Destination RTP Port Change (%d -> %d)\n",
           ch, int(oldPort), int(newPort));
      changed = true;
    }
  }
  // Starting from the stored address lets a port-only change (flags 0x2) rewrite the template
  // without touching the remote IP. With flags 0x4 only, the template still takes newPort from the
  // packet.
  uint32_t address = ci.remote_ip, newIp = 0;
  if (flags & FLAG_ADDRESS) {
    // Offset 12 of the IPv4 header is the source address.
    newIp = big32(ip + 12);
    ULOG(ULOG_DEB1, ULOG_CAT_APP,
         " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Detect Destination IP address Change (%08x -> %08x)\n", ch,
         unsigned(address), unsigned(newIp));
    address = newIp;
    changed = true;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): local_port(%d), remote_port(%d), new_ip(%08x)",
       ch, int(localPort), int(newPort), unsigned(newIp));
  if (!changed) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): No IP address / UDP port change! (%08x, %d)\n",
         ch, unsigned(address), int(newPort));
    return;
  }
  // The template is written first: if that fails, the call record keeps the old remote address and
  // does not claim a far end the DSP is not sending to.
  if (mm_set_ip_header(uint16_t(ch), address, newPort, localPort, rtcp ? 1 : 0) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Set IP Header on Channel %02d ERROR! \n", ch,
         ch);
    return;
  }
  if (flags & FLAG_ADDRESS) ci.remote_ip = address;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_srchd_chg_proc(): Set IP Header on Channel %02d SUCCESS! \n", ch,
       ch);
  // Each latch onto a new far end is a decision an operator may need to
  // trace, so it is logged whatever the debug level.
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [DSPctrl](%02d) NAT latch: %s now to %u.%u.%u.%u:%d", ch, rtcp ? "RTCP" : "RTP",
       unsigned(address >> 24), unsigned((address >> 16) & 0xff), unsigned((address >> 8) & 0xff),
       unsigned(address & 0xff), int(newPort));
}
