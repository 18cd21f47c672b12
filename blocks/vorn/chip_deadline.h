// The deadline of the line-card chip being brought up.  A bring-up that
// stalls on a chip gives up in time, so the block's loop goes on answering
// heartbeats.  Outside a bring-up there is none.
#pragma once

#include <cstdint>

// The time one chip's bring-up may take, on the monotonic clock.  Counted
// sleeps say little: a 10 us sleep takes 150-170 us on the board, so at the
// slowest SPI controller the busy wait lets through, a VXT chip needs 9-15 s
// and a DXT chip over 11 s of real time.  The loop is blocked for one chip
// at most (the card's chips are brought up one per slot step), and the
// supervisor gives a block about 25 s to answer its heartbeat: 18 s leaves
// room on both sides.
constexpr uint32_t VORN_CHIP_LIMIT_MS = 18000;
// The limit in use (setting, VORN_CHIP_LIMIT_MS).
extern uint32_t vornChipLimitMs;

// A card bring-up step's result besides 1 (card up) and 2 (failed): this
// chip is up, the next one is brought up at the next step.
constexpr int VORN_INIT_NEXT_CHIP = 3;

// From now on the chip has ms milliseconds.
void vornChipDeadlineStart(uint32_t ms);
// The bring-up of the chip ended.
void vornChipDeadlineClear();
// Whether the chip's time is up; never outside a bring-up.
bool vornChipPastDeadline();
// The monotonic clock in milliseconds.
int64_t vornChipNowMs();
