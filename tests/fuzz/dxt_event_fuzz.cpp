// VORN's DXT event walk: up to 64 bytes as read from a chip's event outbox
// (big-endian words), walked and served.  The first input byte sets the
// channels' caller-ID state and active flags, so the sender's state
// machine is driven by the events too; no board is mapped, so what the
// serving sends fails as on a silent controller.
#include <cstring>

#include "FuzzSupport.h"
#include "vorn/dxt.h"
#include "vorn/dxt_event.h"
#include "vorn/dxt_init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  dxtSleepUs = [](uint32_t) {};
  dxtChips[0] = DxtChip{};
  dxtInitChanCmds(0, 0, 0, 0);
  for (int ch = 0; ch < DXT_CHAN_MAX; ++ch) {
    DxtChan& k = dxtChips[0].ch[ch];
    k.cidState = uint16_t((data[0] >> (2 * ch) & 3) % 3);
    k.cidActive = uint8_t(data[0] >> (4 + ch) & 1);
    k.cidLen = 40;
  }
  dxtChips[0].flags = (data[0] & 0x40) ? DXT_FLAG_SLEEP_SEEN : 0;
  size_t n = size - 1 < DXT_EVT_BUF ? size - 1 : DXT_EVT_BUF;
  uint16_t words[DXT_EVT_BUF / 2] = {};
  for (size_t i = 0; i + 1 < n; i += 2) words[i / 2] = uint16_t(data[1 + i] << 8 | data[2 + i]);
  dxtEventWalk(0, 0, words, n & ~size_t(1));
  for (const DxtChan& k : dxtChips[0].ch)
    if (k.digitWr >= DXT_DIGIT_RING || k.cidPos > k.cidLen || k.cidState > 2) abort();
  uint32_t digit;
  for (uint8_t port = 0; port < 2; ++port)
    while (dxtPopDtmfDigit(0, port, &digit)) {
    }
  return 0;
}
