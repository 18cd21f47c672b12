// VXT events: the 10 ms poll of the chips' interrupt lines, the event
// mailbox read that reassembles event messages in each chip's buffer, the
// serving of each message by module, and the per-port state the line port
// service reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sk/SkPTm.h"

constexpr uint32_t VXT_IRQ_REG = 0x11C00820;

void vxtTimerStart();
int32_t vxt_10ms_timer(SkPTmCbInfo* info);
void vxtPollChips();

int vxtHostIntService(int chip, int* noInterrupt);
int vxtEventMailboxRead(int chip);
// Serves the whole messages at the start of the chip's event buffer.
int vxtEventBufferServe(int chip);
int vxtEventServe(int chip, const uint32_t* msg);
int vxtSigEvent(int chip, const uint32_t* msg);
int vxtSysEvent(int chip, const uint32_t* msg);
int vxtLineEvent(int chip, const uint32_t* msg);
void vxtCheckFwReboot(int chip, const uint32_t* msg);

// Port accessors (slot ignored: the board has one line-card slot).
int vxtPopDtmfDigit(uint8_t slot, uint8_t port, uint32_t* digit);
int vxtIsOffHook(uint8_t slot, uint8_t port);
int vxtTakeFlash(uint8_t slot, uint8_t port);
int vxtIsLoopClosed(uint8_t slot, uint8_t port);
int vxtGetPortStatus(uint8_t slot, uint8_t port);
int vxtTakeEventFlag(uint8_t slot, uint8_t port);
// The first line SLIC communication error of the card, reported once;
// text holds at least 64 bytes.
int vxtReadEvents(uint8_t slot, uint8_t cardType, char* text, size_t cap);
