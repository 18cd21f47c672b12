// Sends on the block's internal queues from the event loop and the worker
// threads that must never wait: a full or missing queue drops the record
// with one WARN line and the caller goes on.
#pragma once

#include <atomic>

// 0 when queued, -1 when dropped (logged with name and index).
int qevQueuePut(int qid, const void* data, int len, const char* name, int index);
