// Printouts of mailbox records on standard output for the engineer, only
// while the message-dump switch is on.  Neither shows a key byte: the SRTP
// printout names each direction's suite and key length, the raw dump masks
// the key fields.
#pragma once

#include <cstdint>

// The fields of an SRTP CRCX or MDCX record.
void srtpMsgDump(const uint8_t* rec);
// "\n>>> MGCP Message:" and the first len bytes (at most one record) in
// dumpHex's layout, key bytes 44-121 shown as "xx"; 0, or -1 while the
// switch is off.
int mgcpMailDump(const uint8_t* rec, int len);
