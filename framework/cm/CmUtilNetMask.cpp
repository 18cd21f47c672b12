/*
 * Finds the netmask of the interface that carries the system's own address, and tests whether
 * another address lies in the same subnet. Both functions start from ownAddrText, which resolves
 * swcCurCompName, so that name has to be set before they are called. Without an own address the
 * first leaves its output untouched and the second answers 0.
 */
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cm/CmUtil.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

constexpr int IF_LIST_MAX = 30;

// The dotted text of the own address: that of the name of the component
// holding the own system.  false when there is none.
bool ownAddrText(char* out) {
  // Emptied first, so a lookup that writes nothing is seen as a failure below.
  out[0] = '\0';
  if (swcCurCompName[0] == '\0') {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[cmUtil] own address unknown: no component name for the own system");
    return false;
  }
  cmUtilGetIpStrFromHost(swcCurCompName, out);
  return out[0] != '\0';
}

const char* dottedOf(const struct sockaddr* addr, char* text) {
  const struct sockaddr_in* in4 = reinterpret_cast<const struct sockaddr_in*>(addr);
  // In host order the first octet is the top byte: octets 10, 1, 2, 3 give 0x0A010203.
  uint32_t a = ntohl(in4->sin_addr.s_addr);
  snprintf(text, CM_IP_TEXT_SIZE, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

// The number of interface entries SIOCGIFCONF wrote; 0 after its perror
// line when the request fails.
int readInterfaces(int sock, struct ifreq* list) {
  struct ifconf conf;
  memset(&conf, 0, sizeof conf);
  // Passes the room for 30 entries in bytes; the kernel replaces it with the bytes it wrote, from
  // which the count is computed.
  conf.ifc_len = static_cast<int>(sizeof(struct ifreq) * IF_LIST_MAX);
  conf.ifc_req = list;
  if (ioctl(sock, SIOCGIFCONF, &conf) < 0) {
    perror("SIOCGIFCONF ");
    return 0;
  }
  return conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
}

}  // namespace

void cmUtilGetNetMaskStr(char* out) {
  if (out == nullptr) return;
  char own[CM_IP_TEXT_SIZE];
  if (!ownAddrText(own)) return;
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[cmUtilGetIpStrFromHost] Cannot open socket");
    return;
  }
  struct ifreq list[IF_LIST_MAX];
  memset(list, 0, sizeof list);
  int count = readInterfaces(sock, list);
  for (int i = 0; i < count; ++i) {
    char text[CM_IP_TEXT_SIZE];
    if (list[i].ifr_addr.sa_family != AF_INET || strcmp(dottedOf(&list[i].ifr_addr, text), own) != 0) continue;
    // The request works on a copy because the ioctl writes the mask into the same union that holds
    // the address; the interface name is kept.
    struct ifreq req = list[i];
    if (ioctl(sock, SIOCGIFNETMASK, &req) < 0) continue;
    // The loop does not stop here, so if several interfaces match, the last one's mask stays.
    snprintf(out, CM_ADDR_TEXT_SIZE, "%s", dottedOf(&req.ifr_netmask, text));
  }
  close(sock);
}

int cmUtilIsSameSubnet(const char* addr, const char* mask) {
  char own[CM_IP_TEXT_SIZE];
  if (!ownAddrText(own)) return 0;
  int64_t o = cmUtilIpStrToU32(own), a = cmUtilIpStrToU32(addr), m = cmUtilIpStrToU32(mask);
  if (o == CM_IP_INVALID || a == CM_IP_INVALID || m == CM_IP_INVALID) return 0;
  // XOR leaves only the differing bits, and the mask drops those of the host part. Third octets 2
  // and 9 differ by 11: a mask octet of 0 clears that, 255 keeps it and the answer is 0.
  return ((o ^ a) & m) == 0 ? 1 : 0;
}
