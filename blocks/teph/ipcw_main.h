// The IPCW thread: records that the block's threads queue for WIRL or
// PELVA on the IPCW queue become card messages.
//
// IPCW record (at most 136 bytes): 0 sender id (1, 2, 4, 5 or 7), 1
// destination task (0x20 WIRL, 0x22 PELVA), 2 code (0x20, 0x21, 0x22, 0x24,
// 0x25), 3 sub code, 4-5 channel (little-endian; byte 4 is the port's low
// byte for code 0x22), 6-7 record length 8 + body (little-endian), body.
//
// The connection to the relay belongs to the event loop (its send path
// registers loop sensors and may close the connection), so the thread
// frames each card message and hands it to the loop through a pipe; the
// loop sends it under the relay send lock.  A full pipe drops the frame
// with a WARN line.
#pragma once

#include <cstdint>

constexpr int IPCW_HEAD_LEN = 8;
constexpr int IPCW_RECORD_MAX = 136;
constexpr int IPCW_FRAME_MAX = 140;
constexpr int IPCW_FRAME_BUF = 256;
constexpr uint8_t CARD_TASK_WIRL_ID = 0x20;
constexpr uint8_t CARD_TASK_PELVA_ID = 0x22;
constexpr uint8_t IPCW_SENDER_IPC = 2;

void ipcwRecordHead(uint8_t* rec, uint8_t sender, uint8_t dst, uint8_t code, uint8_t sub, uint16_t ch, uint16_t len);
// Queues a record on IPCW without waiting: 0, or -1 (WARN) when dropped.
int ipcwPut(const uint8_t* rec, int len);

// One record of got bytes (its buffer holds IPCW_RECORD_MAX bytes, the rest
// zero) as a card message in frame: its length (12 .. 140), or 0 when
// nothing is to be sent.  *dst is the destination task.
int ipcwFrame(const uint8_t* rec, int got, uint8_t frame[IPCW_FRAME_BUF], uint8_t* dst);

// The pipe to the event loop and its read sensor; on the loop thread,
// before the thread starts.  1/0.  Further calls do nothing.
int ipcwOutboxOpen();
// The frames waiting in the pipe, sent now (the loop's handler; tests).
void ipcwOutboxDrain();
// Closes the pipe (tests; after the thread has ended).
void ipcwOutboxClose();

// One record taken off the queue (the thread's step).
void ipcwServe(const uint8_t* rec, int got);
// The thread body; never returns.
void* IPCW_main(void*);
