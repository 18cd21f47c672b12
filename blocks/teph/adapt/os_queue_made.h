// The queues this process created, so that a clean stop removes them and
// no other: a queue found under its key belongs to whoever made it.
#pragma once

#include <sys/types.h>

// Notes a queue the process created; a shared queue (one peers open too)
// is removed at the stop only while no other process has used it.
void oalQueueMade(int qid, key_t key, int shared);
// Forgets a queue the block removed itself.
void oalQueueUnmade(int qid);
// Removes the noted queues, logging each; the number removed.
int oalQueuesRemoveMade();
// 1 when the last clean stop removed the queue: the threads that wait on
// it learn of the stop from their failed receive and end without a line.
int oalQueueRemovedAtStop(int qid);
// 1 once the clean stop removed the noted queues, until the next queue is
// noted (a new start).  The stop signal reaches every process of the unit
// at once, so a peer's stop may take a shared queue before this one's.
int oalCleanStopBegun();
