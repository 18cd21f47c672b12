// The engineer's printers and small tools of the internal-message side:
// a hex printout of any buffer, the printout of a DSP answer while the
// message-dump switch is on, the queue-key counter and a hex digit
// converter.  Nothing in the block calls them; a debugger or a test does.
#pragma once

#include <sys/types.h>

#include <cstdint>

// "[QEV_DEBUG] ipc_data_show() : data length = %d\n" (len modulo 256), then
// that many bytes in dumpHex's layout, on standard output; 0.
int ipc_data_show(const uint8_t* buf, int len);
// "\n>>> MMC Response Message:" and the first 32 wire bytes of a DSP
// record, while the message-dump switch is on; 0, or -1 while it is off.
int ipcRspDump(const uint8_t* wire);
// The key the next internal queue takes, taken from the queues' counter.
key_t ipcQueueKeyNext();
// '0'-'9', 'a'-'f', 'A'-'F' as 0-15; any other character -1.
int ipcHexDigit(char c);
