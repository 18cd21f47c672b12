/*
 * Formats the head of a message as hex, three characters a byte, in a buffer sized to fit.
 */
#include "util.h"

#include <cstdio>

namespace {

char vornTraceBuf[VORN_TRACE_BYTES * 3 + 1];

}  // namespace

const char* vornHexTrace(const uint8_t* msg, size_t len) {
  size_t n = len < VORN_TRACE_BYTES ? len : VORN_TRACE_BYTES;
  vornTraceBuf[0] = '\0';
  for (size_t i = 0; i < n; ++i) snprintf(vornTraceBuf + 3 * i, 4, " %02X", msg[i]);
  return vornTraceBuf;
}
