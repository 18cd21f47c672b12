/*
 * Finds the MAC of a packet stream's next hop and sends it to the DSP in a channel command. The
 * mm_ functions take one snapshot of the parameters, settle on the address to resolve and call
 * arpResolveRetry; if that fails, nothing is sent. Resolution goes down through arpResolve and
 * arpLookup to the installed resolver, which the threads share. The calling thread sleeps during
 * the waits, so a builder can block for seconds.
 */
#include "dsp_ether.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "adapt/os_adpt.h"
#include "config/cfg_para.h"
#include "dsp_api.h"
#include "dsp_build.h"
#include "mgcpmgr/call_info.h"
#include "teph_flags.h"
#include "ulog/ULog.h"

namespace {

constexpr int ARP_TRIES = 50;
constexpr uint16_t ETHER_FCODE = 0x9010;
constexpr uint16_t REDIRECT_L2_FCODE = 0x030A;
constexpr uint16_t DISCARD_PORT = 9;

// mac is written only when the result is 0. The address comes in host order and is turned to
// network order for the kernel, and the device name selects the interface whose entry is read.
int kernelLookup(uint32_t ip, uint8_t mac[6], void*) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [PACKET] arpLookup(): Socket error!(%s)", strerror(errno));
    return -1;
  }
  struct arpreq req;
  memset(&req, 0, sizeof req);
  auto* sin = reinterpret_cast<struct sockaddr_in*>(&req.arp_pa);
  sin->sin_family = AF_INET;
  sin->sin_addr.s_addr = htonl(ip);
  req.arp_flags = ATF_PUBL;
  snprintf(req.arp_dev, sizeof req.arp_dev, "%.8s", qevOwnIf.name[0] ? qevOwnIf.name : "eth0");
  int result = -1;
  if (ioctl(fd, SIOCGARP, &req) == 0) {
    // An entry without ATF_COM has no usable hardware address yet, so it counts like a missing one
    // and lets arpResolve nudge the kernel.
    result = (req.arp_flags & ATF_COM) ? 0 : -2;
    if (result == 0) memcpy(mac, req.arp_ha.sa_data, 6);
  } else if (errno == ENXIO) {
    result = -2;  // no entry yet: the kernel makes one when it resolves
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [PACKET] arpLookup(): ioctl SIOCGARP error!(%d: %s)", errno, strerror(errno));
  }
  close(fd);
  return result;
}

int kernelKick(uint32_t ip, void*) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [PACKET] arpResolve(): Socket error!(%s)", strerror(errno));
    return -1;
  }
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(DISCARD_PORT);
  to.sin_addr.s_addr = htonl(ip);
  ssize_t n = sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
  // close() may change errno, so the value is kept for the log line.
  int saved = errno;
  close(fd);
  if (n < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [PACKET] arpResolve(): send ARP packet Error!(%s)", strerror(saved));
    return -1;
  }
  return 0;
}

std::mutex resolverMutex;
QevResolver resolver = qevKernelResolver();

// Returns a copy, so that look-ups and waits run without the mutex; a resolver installed meanwhile
// takes effect at the next call.
QevResolver current() {
  std::lock_guard<std::mutex> lock(resolverMutex);
  return resolver;
}

// Bytes 28.. of the header command: EtherType, or the VLAN tag and then
// the EtherType; the record's length.
uint8_t putEtherType(uint8_t* b, const QevDspPara& para) {
  if (!para.vlanUse) {
    b[0] = 0x08;
    b[1] = 0x00;
    return 24;
  }
  // The priority takes the top three bits and the VLAN id the low twelve, sent high byte first:
  // priority 5 and id 100 give 0xA064, bytes A0 and 64. The tag adds four bytes, hence length 28
  // instead of 24.
  uint16_t tci = uint16_t((para.vlanPriority & 7) << 13 | (para.vlanId & 0x0FFF));
  b[0] = 0x81;
  b[1] = 0x00;
  b[2] = uint8_t(tci >> 8);
  b[3] = uint8_t(tci);
  b[4] = 0x08;
  b[5] = 0x00;
  return 28;
}

// The parameter bytes from offset 14 of the wire record, written into the
// little-endian parameter words.
void putBytes(DspCmdMsg* rec, int wireOff, const uint8_t* b, int n) {
  // Even offsets fill the low half of a word and odd ones the high half, each keeping the other
  // half: bytes 0x00 and 0x11 at offsets 4 and 5 make word 2 0x1100. The caller must keep the
  // offsets within the parameter area, as nothing here checks them.
  for (int i = 0; i < n; ++i) {
    int off = wireOff + i - int(DSP_OFF_PARAM);
    uint16_t& w = rec->ausParam[off / 2];
    if (off % 2 == 0)
      w = uint16_t((w & 0xFF00) | b[i]);
    else
      w = uint16_t((w & 0x00FF) | (b[i] << 8));
  }
}

const char* dotted(uint32_t ip, char* buf, size_t n) {
  snprintf(buf, n, "%d.%d.%d.%d", int(ip >> 24), int(ip >> 16 & 0xFF), int(ip >> 8 & 0xFF), int(ip & 0xFF));
  return buf;
}

// The 0x9010 command with the given destination MAC; the send's result.
int sendEtherHeader(uint16_t ch, const uint8_t* dst, uint8_t stage, const QevDspPara& para, const char* name) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 24, 2, 0, ETHER_FCODE) != 0) return -2;
  rec.ausParam[1] = 1;
  putBytes(&rec, 16, dst, 6);
  putBytes(&rec, 22, qevOwnIf.mac, 6);
  uint8_t tail[6];
  // Replaces the length given to dspChanInit, since it depends on whether the tag is present; it
  // also tells how many tail bytes to copy.
  rec.length = putEtherType(tail, para);
  putBytes(&rec, 28, tail, rec.length == 28 ? 6 : 2);
  dspTraceName(name);
  return dspChanSend(&rec, ch, stage);
}

}  // namespace

QevResolver qevKernelResolver() { return QevResolver{kernelLookup, kernelKick, nullptr, 100, 4}; }

void qevResolverSet(const QevResolver* r) {
  std::lock_guard<std::mutex> lock(resolverMutex);
  resolver = r != nullptr ? *r : qevKernelResolver();
}

// Addresses that differ only in the last octet, 20 against 5, XOR to 17, which mask 0xFFFFFF00
// clears, so the remote is its own hop; a difference in the third octet survives the mask and
// selects the gateway.
uint32_t qevNextHop(uint32_t remoteIp, uint32_t own, uint32_t mask, uint32_t gateway) {
  return ((remoteIp ^ own) & mask) == 0 ? remoteIp : gateway;
}

int arpLookup(uint32_t ip, uint8_t* mac) {
  if (ip == 0 || mac == nullptr) return -1;
  QevResolver r = current();
  return r.lookup(ip, mac, r.user);
}

int arpResolve(uint32_t ip, uint8_t* mac) {
  if (ip == 0 || mac == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [arpResolve] arpResolve() : ipaddr is wrong");
    return -1;
  }
  int result = arpLookup(ip, mac);
  // Only -2 leads to a nudge; success and other failures go straight back. The second look-up may
  // still give -2, and arpResolveRetry then goes on.
  if (result != -2) return result;
  QevResolver r = current();
  if (r.kick(ip, r.user) != 0) return -1;
  taskDelay(r.settleMs);
  return arpLookup(ip, mac);
}

int arpResolveRetry(uint32_t ip, uint8_t* mac) {
  int result = arpResolve(ip, mac);
  // Any non-zero result is retried. With the kernel resolver, an address that never answers costs
  // 50 settle waits of 100 and 49 retry waits of 4, 5196 ms in all, besides the calls themselves.
  for (int tries = 1; result != 0 && tries < ARP_TRIES; ++tries) {
    taskDelay(current().retryMs);
    result = arpResolve(ip, mac);
  }
  return result;
}

int8_t mm_set_ether_header_channel(uint16_t ch, uint32_t remoteIp) {
  QevParaSet set;
  qevParaGet(&set);
  const QevDspPara& para = set.para;
  if (!dspChanValid(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] (%02d) ast_init(): Error Channel number!", int(ch));
    return -1;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP,
       " [mm_set_ether_header_channel] arpResolve() 1 : usChannelId(%d), remote_ip_addr[0x%08x], local_ip[0x%08x]",
       int(ch), unsigned(remoteIp), unsigned(para.ownIp));
  uint32_t hop = qevNextHop(remoteIp, qevOwnIf.ipAddr, qevOwnIf.netmask, para.ownGateway);
  char text[20];
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s", dotted(hop, text, sizeof text));
  uint8_t mac[6] = {};
  // When the hop is the unit itself there is nothing to resolve: the line is logged, but the
  // command still goes out, with the unit's own MAC as destination.
  if (hop == para.ownIp) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP,
         " [DSP_API](%02d) mm_set_ether_header(): Fail ARPResolve! remote ip is same to local ip.(Remote IP = %08x)",
         int(ch), unsigned(remoteIp));
    memcpy(mac, qevOwnIf.mac, 6);
  } else {
    int ret = arpResolveRetry(hop, mac);
    ULOG(ULOG_DEB1, ULOG_CAT_APP,
         " [mm_set_ether_header_channel] arpResolve() 2 : arp_ret(%d), remote_ip_addr[0x%08x], "
         "MAC_string(%02x:%02x:%02x:%02x:%02x:%02x)",
         ret, unsigned(remoteIp), mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (ret != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%02d) mm_set_ether_header(): Fail ARPResolve(IP = %08x, ret=%x)",
           int(ch), unsigned(hop), unsigned(ret));
      return -1;
    }
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d, remote_ip = %x", int(ch), unsigned(remoteIp));
  int result = sendEtherHeader(ch, mac, 2, para, "mm_set_ether_header_channel");
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_set_ether_header_channel()  Function : Fail to Set the Ether Header for "
       "Channel(remote_ip_addr=%x,  KeepGoing=%x)",
       int(ch), unsigned(remoteIp), dspOutcome(result));
  return -1;
}

int8_t mm_change_ether_header_channel(uint16_t ch, uint32_t gateway) {
  QevParaSet set;
  qevParaGet(&set);
  if (!dspChanValid(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] (%02d) ast_init(): Error Channel number!", int(ch));
    return -1;
  }
  char text[20];
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s", dotted(gateway, text, sizeof text));
  uint8_t mac[6] = {};
  // The gateway is resolved as given, without qevNextHop, so it must be on the interface's own
  // network.
  int ret = arpResolveRetry(gateway, mac);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%02d) mm_change_ether_header(): Fail ARPResolve(ret=%x)", int(ch),
         unsigned(ret));
    return -1;
  }
  int result = sendEtherHeader(ch, mac, 17, set.para, "mm_change_ether_header_channel");
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%02d) mm_change_ether_header_channel()  Function : Fail to Change the Ether Header for "
       "Channel(gateway=%s,  KeepGoing=%x)",
       int(ch), text, dspOutcome(result));
  return -1;
}

int8_t mm_ip_redirect_set_layer2_hdr(uint16_t ch, uint32_t remoteIp, uint16_t localPort) {
  QevParaSet set;
  qevParaGet(&set);
  DspCmdMsg rec;
  // Checking the channel first keeps a bad ch from the long resolution and from indexing call_info
  // below.
  if (dspChanInit(&rec, ch, 18, 2, 0, REDIRECT_L2_FCODE) != 0) return -1;
  uint32_t hop = qevNextHop(remoteIp, set.para.ownIp, set.para.ownNetmask, set.para.ownGateway);
  char text[20];
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s", dotted(hop, text, sizeof text));
  uint8_t mac[6] = {};
  int ret = arpResolveRetry(hop, mac);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%02d) mm_ip_redirect_set_layer2_hdr(): Fail ARPResolve(ret=%x)",
         int(ch), unsigned(ret));
    return -1;
  }
  rec.ausParam[1] = 0;
  // High byte first: port 4000 is 0x0FA0 and goes out as 0F, A0.
  uint8_t port[2] = {uint8_t(localPort >> 8), uint8_t(localPort)};
  putBytes(&rec, 16, port, 2);
  putBytes(&rec, 18, mac, 6);
  dspTraceName("mm_ip_redirect_set_layer2_hdr");
  int result = dspChanSend(&rec, ch, 4);
  // The status follows the outcome of the send; a failed resolution has returned earlier and left
  // it as it was.
  callFlagSet(call_info[ch].dsp_audio_status, result == 0 ? QEV_CH_PRESENT : QEV_CH_NONE);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_ip_redirect_set_layer2_hdr()  Function : Fail to Set the Ether Header for "
       "Channel(remote_ip_addr=%x,  KeepGoing=%x)",
       int(ch), unsigned(hop), dspOutcome(result));
  return -1;
}
