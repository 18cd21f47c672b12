/*
 * Writes hex dumps to standard output, flushing after each, and adds two small helpers for queue
 * keys and hex digits.
 */
#include "ipc_debug.h"

#include <cstdio>

#include "adapt/os_adpt.h"
#include "cli/debug.h"

namespace {

constexpr int RSP_DUMP_BYTES = 32;

}  // namespace

int ipc_data_show(const uint8_t* buf, int len) {
  // The length is a byte wide here, as the printed count says.
  uint8_t n = uint8_t(len);
  // Prints the reduced length: a len of 300 shows, and dumps, 44 bytes.
  printf("[QEV_DEBUG] ipc_data_show() : data length = %d\n", int(n));
  if (buf != nullptr) dumpHexTo(stdout, buf, n);
  fflush(stdout);
  return 0;
}

int ipcRspDump(const uint8_t* wire) {
  if (!dbgMsgDumpGet() || wire == nullptr) return -1;
  printf("\n>>> MMC Response Message:\n");
  dumpHexTo(stdout, wire, RSP_DUMP_BYTES);
  fflush(stdout);
  return 0;
}

// Returns the counter's present value and then advances it.
key_t ipcQueueKeyNext() { return oalQueueKey++; }

int ipcHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
