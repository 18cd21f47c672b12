// Small helpers the fake API server's media, RTCP and timer threads share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <cstring>

// Milliseconds of the monotonic clock.
inline int64_t fakeNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An IPv4 socket address from a host-order address and port.
inline sockaddr_in fakeAddrOf(uint32_t ip, uint16_t port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}
