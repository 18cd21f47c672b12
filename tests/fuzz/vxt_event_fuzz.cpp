// VORN's VXT event reader: the bytes read from a chip's event outbox, as
// they collect in the chip's event buffer, reassembled into messages and
// served.  The first input byte says whether the chip counts as configured
// (its line and signalling events served too); no board is mapped, so the
// commands the serving sends fail as on a silent controller.
#include <cstring>

#include "FuzzSupport.h"
#include "vorn/vxt.h"
#include "vorn/vxt_event.h"
#include "vorn/vxt_init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  vxtSleepUs = [](uint32_t) {};
  memset(&vxtChips[0], 0, sizeof vxtChips[0]);
  vxtBuildCommandSets(0, VXT_CARD_40, 0);
  vxtChips[0].slst = 0xFF;
  if (data[0] & 1) vxtChips[0].flags = VXT_FLAG_CONFIGURED;
  if (data[0] & 2) memset(vxtChips[0].cidBusy, 1, sizeof vxtChips[0].cidBusy);
  size_t n = size - 1 < VXT_EVT_BUF_USED ? size - 1 : VXT_EVT_BUF_USED;
  memcpy(vxtChips[0].evtBuf, data + 1, n);
  vxtChips[0].evtFill = uint32_t(n);
  vxtEventBufferServe(0);
  if (vxtChips[0].evtFill > VXT_EVT_BUF_USED) abort();
  uint32_t digit;
  for (uint8_t port = 0; port < 16; ++port)
    while (vxtPopDtmfDigit(0, port, &digit)) {
    }
  return 0;
}
