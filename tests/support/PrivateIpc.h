// Moves the calling test process (and every child it starts later) into a
// private System V IPC namespace, so message queues and semaphore sets of a
// test never meet the host's.  As root this is a plain IPC namespace;
// otherwise a user namespace that maps the caller's own ids is tried first.
// Call it before the process starts threads.
#pragma once

#include <string>

// True when the process now has a private IPC namespace; else false with
// the reason in why (the test should skip).
bool testEnterPrivateIpc(std::string* why);

// Removes every message queue of the private namespace: the namespace
// outlives a test, and what a test or the programs it ran left there (a
// queue under a block's key, full of old records) would meet the next
// test.  Does nothing before testEnterPrivateIpc succeeded, so the host's
// queues are never touched.  The number removed.
int testPrivateIpcClear();
