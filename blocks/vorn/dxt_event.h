// DXT events: the 10 ms poll of the 4-port card's interrupt lines, each
// active chip's health and mailbox-error check, the event outbox read and
// the walk over its event messages, and the per-port state the line port
// service reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sk/SkPTm.h"

constexpr uint32_t DXT_IRQ_SUMMARY_REG = 0x11C00820;
constexpr uint32_t DXT_CARD_TYPE_REG = 0x11C00811;
constexpr uint32_t DXT_CHIP_IRQ_REG = 0x11C00821;
constexpr size_t DXT_EVT_BUF = 64;

void dxtTimerStart();
int32_t dxt_10ms_timer(SkPTmCbInfo* info);
void dxtPollSlots();
void dxtPollChip(uint8_t slot, int chip);
int dxtServeEvents(uint8_t slot, int chip);
// Reads the waiting event bytes into buf (host-order words); *size is the
// buffer's size on entry and the bytes read on return.
int dxtEvtBoxRead(uint8_t slot, int chip, uint16_t* buf, size_t* size);
// Serves the event messages of n bytes read from the chip's outbox; a
// message whose LENGTH runs past them ends the walk.
void dxtEventWalk(uint8_t slot, int chip, const uint16_t* buf, size_t n);

// Port accessors.
int dxtIsLoopClosed(uint8_t slot, uint8_t port);
int dxtPopDtmfDigit(uint8_t slot, uint8_t port, uint32_t* digit);
int dxtTakeEventFlag(uint8_t slot, uint8_t port);
// 1 with a fault text (at most cap bytes with its end), else 0.
int dxtReadEvents(uint8_t slot, char* text, size_t cap);
// The common digit code (0-9, 10 *, 11 #, 12-15 A-D) of a digit byte the
// chip reports (1-9 as themselves, 0x0A *, 0x0B 0, 0x0C #, 0x1C-0x1F A-D);
// -1 for any other byte.
int dxtDigitCode(uint32_t chipDigit);
// The next digit of the port as a common code: 1 with *code, 0 when none
// waits.  A byte without a common code is dropped with a MIN line.
int dxtPopDigitCode(uint8_t slot, uint8_t port, uint32_t* code);
