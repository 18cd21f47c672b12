/*
 * Holds the slot and port tables, the link and power flags and the parameters that the other parts
 * of the block share, with small predicates over slotRec.
 */
#include "slot.h"

SlotRec slotRec[VORN_SLOT_MAX];
uint16_t portCount = VORN_PORT_COUNT_START;
const uint16_t slotBasePort[VORN_SLOT_MAX] = {0, 4, 8, 12};
const uint8_t portToSlot[VORN_PORT_MAX] = {};  // every port is slot 0's

uint8_t cfgLinkAcked = 0;
uint8_t half1Enabled = 1;
uint8_t half2Enabled = 1;
uint8_t allSlotsReset = 0;

// The country code is Korea's until TULQ_PARAM says otherwise.
TulqParam tulqParam = [] {
  TulqParam p{};
  p.countryCode = 82;
  return p;
}();

// The bound is tested before the table is read. With bringUpState 0 and bringUpStartOver 1 this
// gives true while slotBringUpHolds gives false.
bool slotBringUpRuns(uint8_t slot) {
  return slot < VORN_SLOT_MAX && (slotRec[slot].bringUpState != 0 || slotRec[slot].bringUpStartOver != 0);
}

bool slotBringUpHolds(uint8_t slot) { return slot < VORN_SLOT_MAX && slotRec[slot].bringUpState != 0; }

bool slotIsLineCard(uint8_t slot) {
  if (slot >= VORN_SLOT_MAX) return false;
  uint8_t type = slotRec[slot].cardType;
  return type == CARD_TYPE_20SLI || type == CARD_TYPE_40SLI || type == CARD_TYPE_4SLI;
}

bool slotIsTrunkCard(uint8_t slot) { return slot < VORN_SLOT_MAX && slotRec[slot].cardType == CARD_TYPE_4TRK; }
