// The hex trace of card messages, shared by the receive and transmit traces.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t VORN_TRACE_BYTES = 99;  // bytes of a message a trace line shows

// " %02X" for each of the first min(len, 99) bytes, in the one process-wide
// trace buffer that the next call overwrites.
const char* vornHexTrace(const uint8_t* msg, size_t len);
