// Card messages that reach a slot while its bring-up runs wait here, in
// arrival order, and are served once the bring-up ends (success or
// failure), in the state it left: as they would have been had the
// bring-up held the loop from its start to its end.  A start during the
// bring-up ends it: what was held before the start is served first, and
// what comes after is served at once, so the bring-up that follows begins
// with it.  Messages whose result is known on arrival are not held
// (cb_rqVORNMsg), so the room below is for those that act on the card.
#pragma once

#include <cstddef>
#include <cstdint>

// What a slot holds at most: a peer's messages over the slowest bring-up
// fit many times over, and memory stays bounded whatever a peer sends.
// A message past either bound is dropped with a CRIT line.
constexpr size_t CARD_HOLD_MAX = 4096;
constexpr size_t CARD_HOLD_BYTES_MAX = 1024 * 1024;

// 1 held; 0 dropped because the slot holds CARD_HOLD_MAX messages already
// or the message would take its bytes past CARD_HOLD_BYTES_MAX.
int cardHoldPut(uint8_t slot, const uint8_t* msg, uint16_t len);
size_t cardHoldCount(uint8_t slot);
size_t cardHoldBytes(uint8_t slot);
// Serves the slot's held messages in order, unless its bring-up runs.
void cardHoldRelease(uint8_t slot);
// Serves them in order whatever the bring-up: for the one a start ends.
void cardHoldServe(uint8_t slot);
// Tests and a new process: nothing held.
void cardHoldForget();
