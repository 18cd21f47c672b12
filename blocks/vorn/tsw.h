// The time-slot switch: for each of 192 output time slots the byte of the
// input time slot it carries (0x7F: disconnected), at 0x11800000 + slot.
// Line port p uses time slot p, DSP channel c time slot 64 + c.
#pragma once

#include <cstdint>

constexpr uint32_t TSW_REG_BASE = 0x11800000;
constexpr int TSW_SLOT_COUNT = 192;
constexpr uint8_t TSW_DISCONNECTED = 0x7F;
constexpr uint8_t TSW_PORT_LIMIT = 0x80;
// DSP channels whose time slot (64 + c) fits the 7-bit source field below
// the disconnect value: a channel of 64 or more would wrap onto a line
// port's slot, so every path that switches a DSP channel refuses it.
constexpr uint8_t TSW_DSP_CHANNELS = 64;

extern uint8_t tswPortTs[128];  // port byte of a TSW message -> time slot
extern uint8_t linePortTs[40];  // line port -> time slot
extern const uint8_t dspChanTs[TSW_DSP_CHANNELS];
extern uint8_t tswTrace;        // TSWT / TSWO

// Fills the port tables from their defaults.
void tswTablesInit();
// Disconnects every time slot.
void tswInit();
