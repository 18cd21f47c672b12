// The FoIP ring: fax-related mailbox records wait here until the send
// timer moves them, one every 100 ms, into their channel's mailbox.  Written
// and read on the event loop only.
#pragma once

#include <cstdint>

constexpr int QEV_FOIP_RING_SIZE = 64;
constexpr int QEV_FOIP_RECORD_LEN = 124;

// Puts one 124-byte mailbox record into the ring: 0, or -1 with a log line
// when the ring is full (the record is dropped, none waiting is lost).
int ipcFaxMsgSave(const uint8_t* rec);
// The oldest record into out: 1, or 0 when the ring is empty.
int qevFoipTake(uint8_t* out);
// Records waiting.
int qevFoipCount();
// The input and output indexes (the drain's trace line shows them).
void qevFoipIndexes(int* in, int* out);
// Empties the ring.
void qevFoipReset();
