// The supervisor's client connection to each block it started.
#pragma once

#include <cstdint>

class CeConn;

// Asks for a connection to block [i][k] at "localhost" on the port of its
// instance, unless the supervisor has one; its coming up is reported to the
// state hook.
void dowkeConnectBlock(int32_t i, int32_t k);
// Closes the supervisor's connection to block [i][k] without a state report.
void dowkeDisconnectBlock(int32_t i, int32_t k);
// The connection messages to entId go out on: for a block of the load table
// the one the supervisor opened to it (null while there is none), for any
// other id the newest of that id.
CeConn* dowkeBlockConn(uint32_t entId);
