// Board programs run by the media-gateway block: from an argument vector,
// found through PATH, with no shell between (nothing in a command line is
// ever parsed again).
#pragma once

// Runs argv[0] with argv (null-terminated) and waits for it; its exit
// status, or -1 when it could not be started or ended by a signal.
int oalRunArgv(const char* const argv[]);
