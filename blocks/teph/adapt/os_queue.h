// System V message queues of the media-gateway block: the internal queues
// between its threads and the queues shared with programs outside it (the
// API-server block's command and answer queues, the configuration queue).
//
// An internal queue is created owner-only (0600), and one found under its
// key is used only when this user owns it and its mode grants nobody else
// anything: nobody outside the block has a reason to hold one.
//
// A shared queue belongs to the block and its peers alike: peers running
// as another user create it or expect to open it, so a missing one is
// created with mode 0777 and one that exists is opened whatever its owner
// and mode.  It is refused only when this process cannot both read and
// write it, since then the block cannot carry a call through it.
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr int OAL_QUEUE_MODE = 0600;
constexpr int OAL_QUEUE_SHARED_MODE = 0777;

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

// A shared queue: created exclusively with mode 0777 (created set to 1), or
// the existing one whatever its owner and mode (created 0).  -1 with the
// reason in why when it cannot be created or this process may not both
// read and write it.
int oalQueueOpenShared(key_t key, int* created, char* why);
// The existing shared queue under key, checked like above; -1 when there is
// none or it cannot be used.
int oalQueueOpenSharedExisting(key_t key, char* why);
// 1 when this process may both read and write the queue, else 0 with the
// reason in why.
int oalQueueUsable(int qid, char* why);

// msgsnd and msgrcv that go on across signals.  The receive takes at most
// size bytes of the next message of mtype (the rest of a longer message is
// cut, not left at the head of the queue); the bytes copied, or -1.
int oalMsgSend(int qid, long mtype, const void* data, size_t len, int flags);
ssize_t oalMsgReceive(int qid, long mtype, void* buf, size_t size, int flags);
