// Moves the calling test process into a network namespace of its own with
// only its loopback interface up, so a server of the test can take a
// well-known port (sftp on 22) without meeting the host's.  Needs root.
// Call it before the process opens sockets or starts threads: sockets
// made before stay in the host's namespace.  There is no way back, so only
// a child process may call it (support/ChildTest.h).
#pragma once

#include <string>

// True when the process now has a private network namespace; else false
// with the reason in why (the test should skip).
bool testEnterPrivateNet(std::string* why);
