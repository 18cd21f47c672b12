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

// A peer can send without end while a card comes up, so each line below
// is written once per slot, sending task, kind and message code, and the
// repeats are counted into its next one.
uint32_t holdSender(uint8_t slot, const uint8_t* msg) { return uint32_t(slot) << 8 | msg[CARD_OFF_SRC]; }

}  // namespace

int cardHoldPut(uint8_t slot, const uint8_t* msg, uint16_t len) {
  if (slot >= VORN_SLOT_MAX || msg == nullptr || len < CARD_HDR_LEN) return 0;
  const char* name = cardRxCodeName(msg[CARD_OFF_CODE]);
  char tail[64] = "";
  if (held[slot].size() >= CARD_HOLD_MAX) {
    if (ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "card hold dropped", name, holdSender(slot, msg), tail, sizeof tail))
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cb_rqVORNMsg] Slot %d bring-up in progress and %zu card messages held: %s dropped%s",
           slot, held[slot].size(), name, tail);
    return 0;
  }
  held[slot].emplace_back(msg, msg + len);
  if (ceLineOnce(ULOG_DEB2, ULOG_CAT_APP, "card held", name, holdSender(slot, msg), tail, sizeof tail))
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[cb_rqVORNMsg] Slot %d bring-up in progress: %s held (%zu waiting)%s", slot, name,
         held[slot].size(), tail);
  return 1;
}

size_t cardHoldCount(uint8_t slot) { return slot < VORN_SLOT_MAX ? held[slot].size() : 0; }

void cardHoldServe(uint8_t slot) {
  if (slot >= VORN_SLOT_MAX || held[slot].empty()) return;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "Slot %d bring-up over: %zu held card messages served", slot, held[slot].size());
  // Served straight to the services, so none is held again.
  while (!held[slot].empty()) {
    std::vector<uint8_t> msg = std::move(held[slot].front());
    held[slot].pop_front();
    cardMsgServe(msg.data(), uint16_t(msg.size()));
  }
}

void cardHoldRelease(uint8_t slot) {
  if (!slotBringUpRuns(slot)) cardHoldServe(slot);
}

void cardHoldForget() {
  for (auto& q : held) q.clear();
}
