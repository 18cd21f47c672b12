// The supervisor's client connection to each block it started.
#pragma once

#include <cstdint>

// Asks for a connection to block [i][k] at "localhost" on the port of its
// instance, unless one exists; its coming up is reported to the state hook.
void dowkeConnectBlock(int32_t i, int32_t k);
// Closes the connection to block [i][k] without a state report.
void dowkeDisconnectBlock(int32_t i, int32_t k);
