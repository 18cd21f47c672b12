// Helpers for tests that run a block's event loop next to real sockets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing {
class TestEventListener;
}

// Ports that were free a moment ago and that no other test program running
// alongside will hand out before the current test ends.
std::vector<uint16_t> testFreePorts(int count);
// The same for count consecutive ports (a range a block binds as one), so
// a port claimed by a program alongside only moves the range; empty when
// no such range is left.
std::vector<uint16_t> testFreePortRange(int count);
// Claims the count ports from first on when each is free (TCP and UDP) and
// claimed by no other test program: 1, else 0 with none of them claimed.
// For a range fixed by what a program derives it from.
bool testClaimPorts(uint16_t first, int count);
// Ends the claims of the ports handed out so far; the listener does it at
// the end of every test (the test programs' main appends it).
void testReleasePortClaims();
testing::TestEventListener* testNewPortClaimRelease();
// Who holds a port, for the message of a bind that failed: the test
// program that claimed it and the processes whose sockets are bound to it.
std::string testPortHolder(uint16_t port);
// 1 when a UDP socket can bind the loopback port now.
bool testUdpPortFree(uint16_t port);

// One pass of the event world that waits at most waitMs (less when a timer
// is due sooner).
void testLoopPass(int waitMs);
