// The response-reader thread: owns the reading of the queue on which the
// API-server block answers (0x9001) and opens the command queue (0x8001).
// It is the only thread that runs ReadData: records that arrive as block
// messages wait for it in an inbox of the process, rung through the queue.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

constexpr int ACOM_PRIO = 51;
// How long a reader whose queue another process removed waits for the
// block's own clean stop before it names the loss as a fault.
constexpr int ACOM_STOP_GRACE_MS = 10000;
extern std::atomic<int> acomStopGraceMs;  // settable for tests

extern pthread_t qevAcomThread;

// 0 when the thread runs, -1 when it could not be created.
int start_acom_client();
// Ends the reader and joins it (the queues stay).
void acomThreadStop();
// Hands a record that came another way to the reader thread (from the
// event loop); one that finds the inbox full is dropped, its line written
// once a minute and the drops between counted.
void acomHandToReader(const uint8_t* record, uint32_t len);
