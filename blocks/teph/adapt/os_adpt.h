// The media-gateway block's thin layer over the operating system: interface
// addresses, millisecond waits, the internal message queues and the thread
// wrappers that every worker thread is started with.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

constexpr int OAL_IFNAME_MAX = 8;
constexpr int OAL_QUEUE_DATA_MAX = 512;
constexpr key_t OAL_QUEUE_KEY_FIRST = 780804;
constexpr size_t OAL_TASK_STACK = 0x80000;  // 512 KiB

struct QevIfRecord {
  char name[OAL_IFNAME_MAX + 1];
  uint8_t mac[6];
  uint32_t ipAddr;   // host order, first octet in the top byte
  uint32_t gateway;
  uint32_t netmask;
};

// 0 and the record filled; -1 on a socket or request failure; -2 when no
// interface has that name.  The default route is read from routePath
// (/proc/net/route unless a caller names another file).
int OAL_if_config(QevIfRecord* rec, const char* name, const char* routePath = "/proc/net/route");
int OAL_if_print(const QevIfRecord* rec);
// The gateway of an interface from a route table text file: 1 and *gw, or
// 0 when the file has no default route for it.
int oalRouteGateway(const char* routePath, const char* name, uint32_t* gw);

void taskDelay(int ms);
// What taskDelay sleeps with, null for its own sleep: a test puts one that
// oversleeps, as a loaded machine's polls do, so a wait that counts polls
// instead of time shows every run.
using TaskDelaySleepFn = void (*)(int ms);
void taskDelaySetSleep(TaskDelaySleepFn fn);

// Internal queues: type-1 messages of at most 512 bytes.  Keys come from a
// counter that starts at 780804.
int OAL_queue_create();
// The same for a queue that programs outside the block write to: created
// with mode 0777, or opened whatever its owner and mode (see os_queue.h).
int oalQueueCreateShared();
int OAL_queue_get(key_t key);
// 0; a send that fails ends the process with status 1.
int OAL_queue_send(int qid, const void* data, int len);
int OAL_queue_receive(int qid, void* buf, int size, int flags);
int OAL_queue_delete(int qid);
// The key the next OAL_queue_create takes (tests start over with it).
extern key_t oalQueueKey;

// A worker thread with SCHED_FIFO at prio and the given stack (0: the
// default).  Where the process may not use real-time scheduling the thread
// starts with the creator's scheduling instead, and the first such start
// logs one WARN line.  0, or the error number of the creation.
int OAL_task_create(pthread_t* handle, const char* name, int prio, size_t stack, void* (*entry)(void*), void* arg);
// Forgets that the WARN line went out, as at the process's start.
void oalRtWarnedReset();
// Cancels and joins a running thread and clears its handle.
void OAL_task_cancel(pthread_t* handle);
void OAL_task_join(pthread_t* handle);
// 1 while the handle names a thread.
int oalTaskRuns(const pthread_t* handle);
