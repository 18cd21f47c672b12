// An ICMP redirect for a voice stream: the DSP hands over the frame, and
// the channel the quoted datagram came from gets the new gateway as its
// next hop.  The frame is the network's, so every offset is checked
// against its length, and only the unit's current gateway may send the
// unit to another gateway of its own subnet.
#include <cstdio>

#include "config/cfg_para.h"
#include "dsp_main.h"
#include "dsp_ether.h"
#include "ulog/ULog.h"

namespace {

constexpr size_t ETH_HEADER = 14;
constexpr size_t LLC_SNAP = 8;
constexpr uint16_t ETH_MAX_LENGTH = 1513;  // at or below: an IEEE 802.3 length
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint8_t IP_PROTO_ICMP = 1;
constexpr uint8_t ICMP_REDIRECT = 5;
constexpr uint8_t ICMP_REDIRECT_HOST = 1;
constexpr size_t ICMP_HEADER = 8;
constexpr size_t UDP_PORTS = 2;
constexpr int RTP_PORT_SPAN = 127;
constexpr size_t SHOWN_BYTES = 32;

uint16_t big16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t big32(const uint8_t* p) { return (uint32_t(big16(p)) << 16) | big16(p + 2); }

void printHead(const uint8_t* frame, size_t len) {
  size_t n = len < SHOWN_BYTES ? len : SHOWN_BYTES;
  for (size_t i = 0; i < n; ++i) {
    printf("%02x ", frame[i]);
    if (i % 8 == 7) printf(" ");
    if (i % 16 == 15) printf("\n");
  }
  fflush(stdout);
}

// The IPv4 header length of the header at ip, or 0 when it is not a whole
// IPv4 header inside the len bytes left.
size_t ipHeaderLen(const uint8_t* ip, size_t len) {
  if (len < 20 || (ip[0] >> 4) != 4) return 0;
  size_t ihl = size_t(ip[0] & 0x0f) * 4;
  return ihl >= 20 && ihl <= len ? ihl : 0;
}

bool onOwnSubnet(uint32_t addr, const QevDspPara& para) {
  return ((addr ^ para.ownIp) & para.ownNetmask) == 0;
}

void redirectChannel(const uint8_t* ip, const uint8_t* icmp, size_t left) {
  uint32_t gateway = big32(icmp + 4);
  uint32_t sender = big32(ip + 12);
  const uint8_t* quoted = icmp + ICMP_HEADER;
  size_t qihl = ipHeaderLen(quoted, left - ICMP_HEADER);
  if (qihl == 0 || left - ICMP_HEADER - qihl < UDP_PORTS) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl] DSPctrl_spec_pkt_ind_proc(): ICMP redirect without the quoted datagram!\n");
    return;
  }
  QevDspPara para = qevDspParaNow();
  if (sender != para.ownGateway || !onOwnSubnet(gateway, para)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [DSPctrl] DSPctrl_spec_pkt_ind_proc(): ICMP redirect from %08x to %08x refused (gateway %08x)\n",
         unsigned(sender), unsigned(gateway), unsigned(para.ownGateway));
    return;
  }
  int port = big16(quoted + qihl);
  int base = para.localRtpPort;
  if (port < base || port > base + RTP_PORT_SPAN) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl] DSPctrl_spec_pkt_ind_proc():ICMP Port(%02d) Error! Change gateway(%08x) Error! \n",
         port, unsigned(gateway));
    return;
  }
  int ch = (port - base) / 2;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_spec_pkt_ind_proc(): Receive a REDIRECT message (new gw = %u.%u.%u.%u)\n",
       ch, unsigned(gateway >> 24), unsigned((gateway >> 16) & 0xff), unsigned((gateway >> 8) & 0xff),
       unsigned(gateway & 0xff));
  if (mm_change_ether_header_channel(uint32_t(ch), gateway) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_spec_pkt_ind_proc(): Change gateway ERROR! \n", ch);
  else
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_spec_pkt_ind_proc(): Redirect gateway (%x -> %x)SUCCESS!\n", ch,
         unsigned(para.ownGateway), unsigned(gateway));
}

}  // namespace

void DSPctrl_spec_pkt_ind_proc(const uint8_t* frame, size_t len) {
  printHead(frame, len);
  if (len < ETH_HEADER) return;
  uint16_t type = big16(frame + 12);
  size_t ipAt = ETH_HEADER;
  if (type <= ETH_MAX_LENGTH) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] DSPctrl_spec_pkt_ind_proc(): Recieve a 802 packet.\n");
    if (len < ETH_HEADER + LLC_SNAP) return;
    type = big16(frame + 20);
    ipAt += LLC_SNAP;
  } else {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] DSPctrl_spec_pkt_ind_proc(): Recieve a ethernet packet.\n");
  }
  if (type != ETHERTYPE_IPV4) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] DSPctrl_spec_pkt_ind_proc(): Non IP Protocol (0x%04x)!\n", unsigned(type));
    return;
  }
  const uint8_t* ip = frame + ipAt;
  size_t ihl = ipHeaderLen(ip, len - ipAt);
  if (ihl == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] DSPctrl_spec_pkt_ind_proc(): Bad IPv4 header!\n");
    return;
  }
  if (ip[9] != IP_PROTO_ICMP) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] DSPctrl_spec_pkt_ind_proc(): Non ICMP Protocol (%02d)!\n", int(ip[9]));
    return;
  }
  size_t left = len - ipAt - ihl;
  const uint8_t* icmp = ip + ihl;
  if (left < ICMP_HEADER) return;
  if (icmp[0] != ICMP_REDIRECT) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] DSPctrl_spec_pkt_ind_proc(): Unkown ICMP Type (%02d)!\n", int(icmp[0]));
    return;
  }
  if (icmp[1] != ICMP_REDIRECT_HOST) {
    // The first number is the ICMP type, the only other value known here.
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl](%02d) DSPctrl_spec_pkt_ind_proc(): Unkown ICMP ErrCode (%02d)!\n",
         int(icmp[0]), int(icmp[1]));
    return;
  }
  redirectChannel(ip, icmp, left);
}
