// Helpers for tests that run a block's event loop next to real sockets.
#pragma once

#include <cstdint>
#include <vector>

// Ports that were free a moment ago and that no other test program running
// alongside will hand out while this one runs.
std::vector<uint16_t> testFreePorts(int count);
// 1 when a UDP socket can bind the loopback port now.
bool testUdpPortFree(uint16_t port);

// One pass of the event world that waits at most waitMs (less when a timer
// is due sooner).
void testLoopPass(int waitMs);
