// The relay's link frames as they arrive on a link: header after header,
// each announcing its body.  A frame is taken only when its whole body is
// there and at most 65000 bytes long, its header reads back to the same
// bytes, and the transport's header handler gives the same body length.
#include <cstring>

#include "FuzzSupport.h"
#include "hedu/Hedu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  size_t at = 0;
  while (at < size) {
    GhedMsgHead head;
    size_t frameLen = 0;
    if (!heduFrameDecode(data + at, size - at, &head, &frameLen)) break;
    if (frameLen > size - at || head.bodyLen > HEDU_MAX_BODY) abort();
    uint8_t wire[HEDU_HEAD_LEN];
    heduHeadToWire(head, wire);
    if (memcmp(wire, data + at, HEDU_HEAD_LEN) != 0) abort();
    uint8_t copy[HEDU_HEAD_LEN];
    memcpy(copy, data + at, sizeof copy);
    if (gheduTcpHeadHandler(copy) != int32_t(head.bodyLen)) abort();
    at += frameLen;
  }
  return 0;
}
