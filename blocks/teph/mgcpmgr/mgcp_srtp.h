// Connection create and modify of an SRTP call (media type 1..3) on the
// channel's media thread: the steps of the plain ones plus, per direction,
// the crypto suite and the master key and salt from the mailbox record.
// The keys of the running call stay in the key table (srtp_keys.h), so a
// modify can tell whether they changed and FAX_END can key the recreated
// voice channel again; the suite goes into the call record (srtp_suite),
// so the connection delete switches SRTP off.
//
// A failed DSP step logs its line, runs the control-fail path and gives -1;
// a missing peer or a key table refusal gives its line and stops.
#pragma once

#include <cstdint>

// CRCX or MDCX record whose media type is an SRTP suite; 0 or -1.
int QevProcessMgcpSrtpMsg(const uint8_t* rec);
int QevProcessCrcxSrtpMsg(const uint8_t* rec);
int QevProcessMdcxSrtpMsg(const uint8_t* rec);
// The suite and key of both directions from the key table, on a channel
// recreated under a running SRTP call; 0, or -1 with a line under op (no
// control fail: the caller's path decides).
int QevSrtpRekey(uint16_t ch, const char* op);
