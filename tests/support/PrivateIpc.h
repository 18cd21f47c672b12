// Moves the calling test process (and every child it starts later) into a
// private System V IPC namespace, so message queues and semaphore sets of a
// test never meet the host's.  As root this is a plain IPC namespace;
// otherwise a user namespace that maps the caller's own ids is tried first.
// Call it before the process starts threads.
//
// The namespace is the process's for good, so as root the test programs'
// main moves into it before the first test: every test then runs in the
// same one, whichever ran before it.
#pragma once

#include <string>

// The move at the start of the program: as root only (the user namespace
// of the other way would change every test's view of its ids).
void testPrivateIpcAtStart();

// True when the process now has a private IPC namespace; else false with
// the reason in why (the test should skip).
bool testEnterPrivateIpc(std::string* why);

// Removes every message queue of the private namespace: the namespace
// outlives a test, and what a test or the programs it ran left there (a
// queue under a block's key, full of old records) would meet the next
// test.  Does nothing before testEnterPrivateIpc succeeded, so the host's
// queues are never touched.  The number removed.
int testPrivateIpcClear();
