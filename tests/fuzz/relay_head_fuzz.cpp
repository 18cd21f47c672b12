// The relay header of a received relay body: accepted only when the body
// holds the header and the inner length it announces.
#include "FuzzSupport.h"
#include "cm/CmRelay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  GhedMsgHead head;
  if (cmRelayHeadRead(data, size, &head) && uint64_t(head.bodyLen) + CM_RELAY_HEAD_LEN > size) abort();
  return 0;
}
