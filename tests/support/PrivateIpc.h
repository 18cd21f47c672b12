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
