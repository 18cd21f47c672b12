// System V message queues of the media-gateway block: the internal queues
// between its threads and the two queues shared with the API-server block.
//
// Every queue is created owner-only (0600).  A queue found under the key
// is used only when this user owns it and its mode grants nobody else
// anything: a queue another user planted, or one others may write, would
// let them feed records to the block or read its commands.
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr int OAL_QUEUE_MODE = 0600;

// Several threads open queues, so the reason of a failure goes into the
// caller's buffer rather than the process-wide error text.
constexpr size_t OAL_WHY_SIZE = 160;

// The queue under key: created exclusively (created set to 1), or the
// existing one when it passes the owner and mode check (created 0).  -1
// with the reason in why when it cannot be created, opened or is refused.
int oalQueueOpen(key_t key, int* created, char* why);
// The existing queue under key, checked like above; -1 when there is none
// or it is refused.
int oalQueueOpenExisting(key_t key, char* why);
// 1 when the queue belongs to this user and is owner-only, else 0.
int oalQueueIsOwn(int qid, char* why);

// msgsnd and msgrcv that go on across signals.  The receive takes at most
// size bytes of the next message of mtype (the rest of a longer message is
// cut, not left at the head of the queue); the bytes copied, or -1.
int oalMsgSend(int qid, long mtype, const void* data, size_t len, int flags);
ssize_t oalMsgReceive(int qid, long mtype, void* buf, size_t size, int flags);
