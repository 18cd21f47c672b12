#include "card_hold.h"

#include <deque>
#include <vector>

#include "cardmsg.h"
#include "ce/CeEntity.h"
#include "dispatch.h"
#include "slot.h"
#include "ulog/ULog.h"

namespace {

std::deque<std::vector<uint8_t>> held[VORN_SLOT_MAX];
size_t heldBytes[VORN_SLOT_MAX];

bool holdFull(uint8_t slot, uint16_t len) {
  return held[slot].size() >= CARD_HOLD_MAX || heldBytes[slot] + len > CARD_HOLD_BYTES_MAX;
}

// A peer can send without end while a card comes up, so each line below
// is written once per slot, sending task, kind and message code, and the
// repeats are counted into its next one.
uint32_t holdSender(uint8_t slot, const uint8_t* msg) { return uint32_t(slot) << 8 | msg[CARD_OFF_SRC]; }

}  // namespace

int cardHoldPut(uint8_t slot, const uint8_t* msg, uint16_t len) {
  if (slot >= VORN_SLOT_MAX || msg == nullptr || len < CARD_HDR_LEN) return 0;
  const char* name = cardRxCodeName(msg[CARD_OFF_CODE]);
  char tail[64] = "";
  if (holdFull(slot, len)) {
    if (ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "card hold dropped", name, holdSender(slot, msg), tail, sizeof tail))
      ULOG(ULOG_CRIT, ULOG_CAT_APP,
           "[cb_rqVORNMsg] Slot %d bring-up in progress and %zu card messages (%zu bytes) held: %s of %u bytes "
           "dropped%s",
           slot, held[slot].size(), heldBytes[slot], name, len, tail);
    return 0;
  }
  held[slot].emplace_back(msg, msg + len);
  heldBytes[slot] += len;
  if (ceLineOnce(ULOG_DEB2, ULOG_CAT_APP, "card held", name, holdSender(slot, msg), tail, sizeof tail))
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[cb_rqVORNMsg] Slot %d bring-up in progress: %s held (%zu waiting)%s", slot, name,
         held[slot].size(), tail);
  return 1;
}

size_t cardHoldCount(uint8_t slot) { return slot < VORN_SLOT_MAX ? held[slot].size() : 0; }
size_t cardHoldBytes(uint8_t slot) { return slot < VORN_SLOT_MAX ? heldBytes[slot] : 0; }

void cardHoldServe(uint8_t slot) {
  if (slot >= VORN_SLOT_MAX || held[slot].empty()) return;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "Slot %d bring-up over: %zu held card messages served", slot, held[slot].size());
  // Served straight to the services, so none is held again.
  while (!held[slot].empty()) {
    std::vector<uint8_t> msg = std::move(held[slot].front());
    held[slot].pop_front();
    heldBytes[slot] -= msg.size();
    cardMsgServe(msg.data(), uint16_t(msg.size()));
  }
}

void cardHoldRelease(uint8_t slot) {
  if (!slotBringUpHolds(slot)) cardHoldServe(slot);
}

void cardHoldForget() {
  for (uint8_t slot = 0; slot < VORN_SLOT_MAX; ++slot) {
    held[slot].clear();
    heldBytes[slot] = 0;
  }
}
