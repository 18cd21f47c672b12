// The slot state machine: bring-up with retries, service, recovery after a
// chip fault.  The analog line cards (card types 4, 5, 0xF8) run it in
// SliCoreService, the 4-trunk card in trkCoreService, both every 50 ms;
// in SERVICE each runs its port machines.  CARD_START, the power monitor
// and the debug commands move a slot into the states it continues from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "slot.h"

// A slot is tried at most this often in a row; the messages say one less.
constexpr uint32_t SLOT_RETRY_LIMIT = 6;
constexpr int SLOT_RETRY_TEXT = 5;
constexpr size_t SLOT_FAULT_TEXT_MAX = 256;

// Moves the slot into state for the next step, as CARD_START and the debug
// commands ask.  A bring-up or recovery in progress is ended even when the
// state stays the same (slotBringUpEnd): the next step begins the card
// over from chip 0.  The card messages held before the request are served
// first; those that come after it are served at once, as after a bring-up
// that held the loop, so the new bring-up starts with all of them (the
// NPU's "restart, then the parameters" brings the card up on those
// parameters).
void slotRequest(uint8_t slot, uint32_t state);

// Ends a bring-up in progress, as a start or block of the card does: the
// card messages held while it ran are served now, in order, in the state it
// was in (never SERVICE: the in-service kinds were refused on arrival), and
// the next step begins the card over from chip 0.  Serving them here cannot
// spoil that: the new bring-up resets the chips before loading them (the
// slot's reset before the 4-port card's chip 0, each 40-port chip's own
// reset pulse before its firmware).  Until that step the chip polls still
// leave the slot (slotBringUpRuns), but messages no longer wait.
void slotBringUpEnd(uint8_t slot);

// The text of a slot state (debug command SLOT STATUS).
const char* slotStateText(uint32_t state);

void SliCoreService(uint32_t elapsedMs);
void trkCoreService(uint32_t elapsedMs);

// The once-a-second chip fault checks: a fault moves a slot in SERVICE to
// recovery and reports the driver's text to the configuration block.
void sliChipFaultCheck();
void trkChipFaultCheck();

// What the trunk port service gives the slot machine: its ports' reset on
// bring-up (1 success), the gain re-load after a recovery, and one 50 ms
// step of a port with the ring signal just read from the card.  Until the
// service hands its own, the ports need nothing.
struct SlotTrkPortOps {
  int (*portsInit)(uint8_t slot);
  void (*markGainPending)(uint8_t slot);
  void (*portStep)(uint8_t slot, uint8_t port, int ringSignal);
};
// Null restores the empty set.
void slotSetTrkPortOps(const SlotTrkPortOps* ops);
