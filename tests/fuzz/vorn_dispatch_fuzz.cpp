// VORN's card dispatcher behind its relay handler: a relay body as the
// relay block delivers it.  The first input byte puts slots in service (bit
// n: slot n) so the services behind the slot check are reached too; bit 4
// makes slot 0 a trunk card.
#include <cstring>

#include "FuzzSupport.h"
#include "ce/CeMsg.h"
#include "vorn/VornIpc.h"
#include "vorn/slot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  SlotRec saved[VORN_SLOT_MAX];
  memcpy(saved, slotRec, sizeof saved);
  for (uint8_t n = 0; n < VORN_SLOT_MAX; ++n)
    if (data[0] & (1u << n)) slotRec[n].slotState = SLOT_SERVICE;
  if (data[0] & 0x10) slotRec[0].cardType = CARD_TYPE_4TRK;
  CeMsg msg;
  msg.head.msgId = IPCS_rqMsgRelay;
  msg.head.bodyLen = uint32_t(size - 1);
  msg.body = new char[size];  // the record owns its body
  memcpy(msg.body, data + 1, size - 1);
  msg.body[size - 1] = '\0';
  cb_rqMsgRelay(&msg, nullptr, nullptr);
  memcpy(slotRec, saved, sizeof saved);
  return 0;
}
