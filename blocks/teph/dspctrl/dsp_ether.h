// The Ethernet header of a voice channel's packet streams: the DSP sends
// RTP itself, so it is told the next hop's MAC, the unit's own MAC and an
// optional VLAN tag.
//
// Next hops are resolved through a resolver: a read-only look-up of the
// kernel's neighbour table and a nudge that makes the kernel resolve an
// address itself (one empty UDP datagram towards it).  The block neither
// writes the table nor opens a raw socket; tests install a resolver of
// their own.
#pragma once

#include <cstdint>

struct QevResolver {
  // 0 with the MAC of a complete entry; -2 when the entry is missing or
  // not complete; -1 on any other failure.
  int (*lookup)(uint32_t ip, uint8_t mac[6], void* user);
  // Makes the kernel resolve ip; 0 when the nudge went out, -1 otherwise.
  int (*kick)(uint32_t ip, void* user);
  void* user;
  int settleMs;  // wait after a kick before the second look-up (100)
  int retryMs;   // wait between resolution attempts (4)
};

// A null resolver restores the kernel one.
void qevResolverSet(const QevResolver* r);
// The kernel's: SIOCGARP on the eth0 record's interface; a UDP datagram to
// the discard port.
QevResolver qevKernelResolver();

// ip in host order.  0 with the MAC, -2 not (yet) complete, -1 otherwise
// (a zero address or null buffer included).
int arpLookup(uint32_t ip, uint8_t* mac);
// Look-up; when not complete, a nudge, the settle wait and a second look-up.
int arpResolve(uint32_t ip, uint8_t* mac);
// Up to 50 resolutions, retryMs apart; 0 with the MAC or the last result.
int arpResolveRetry(uint32_t ip, uint8_t* mac);

// The next hop of remoteIp: itself within (own & mask), else gateway.
uint32_t qevNextHop(uint32_t remoteIp, uint32_t own, uint32_t mask, uint32_t gateway);

int8_t mm_set_ether_header_channel(uint16_t ch, uint32_t remoteIp);
int8_t mm_change_ether_header_channel(uint16_t ch, uint32_t gateway);
int8_t mm_ip_redirect_set_layer2_hdr(uint16_t ch, uint32_t remoteIp, uint16_t localPort);
