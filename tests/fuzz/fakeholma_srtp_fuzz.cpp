// The fake API server's reading of packets from the network: an SRTP
// packet checked and decrypted with a fixed receive key, and the RTCP
// check of a received datagram.  The first input byte chooses how much of
// the buffer the packet claims.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "apiserver/FakeRtcp.h"
#include "apiserver/FakeSrtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  static FakeSrtpContext rx;
  static const int ready = [] {
    uint8_t material[30];
    for (int i = 0; i < 30; ++i) material[i] = uint8_t(i * 11 + 1);
    return rx.setKey(1, material);
  }();
  if (!ready || size == 0) return 0;
  std::vector<uint8_t> pkt(data + 1, data + size);
  size_t claimed = data[0] % 2 == 0 ? pkt.size() : pkt.size() / 2;
  size_t out = 0;
  if (rx.unprotect(pkt.data(), claimed, &out) && out > claimed) abort();
  (void)fakeRtpHeaderLen(pkt.data(), claimed);
  (void)FakeRtcp::isRtcp(pkt.data(), claimed);
  return 0;
}
