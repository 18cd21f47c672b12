// The configuration thread and the announcements to the configuration
// block WIRL.
//
// The thread takes parameter-download records from CFGQ (written by
// processes outside the block) and runs every re-send of the parameters to
// the channels, which waits for DSP answers: the event loop only hands it
// the request, so it never waits for them itself.
#pragma once

#include <cstdint>

// Download record: byte 0 sender id, byte 2 message id, byte 3 database
// number, data from byte 8.
constexpr uint8_t CFG_SENDER_WIRL = 2;
constexpr uint8_t CFG_MSG_PARA = 0;
constexpr uint8_t CFG_DB_DSP_PARA = 1;   // TO_CFG_DSP_PARA
constexpr uint8_t CFG_DB_TONE_PARA = 4;  // TO_CFG_TONE_PARA
constexpr int CFG_RECORD_HEAD = 8;
constexpr int CFG_RECORD_MAX = 512;
// The block's own wake-up record for the thread: sender 0x31, message 1.
constexpr uint8_t CFG_SENDER_TEPH = 0x31;
constexpr uint8_t CFG_MSG_RESEND = 1;

// A changed card-form set while the voice part runs: the configuration
// thread re-sends it.  Several requests before it gets to them give one
// re-send.
void cfgResendRequest();
// The re-send (SetParameters), on the calling thread.
void cfgResendNow();

// One download record of len bytes: the received flags afterwards.
// Records that are not a DSP set (8 + 32 bytes) or tone table (8 + 192)
// are dropped with a log line.
uint32_t CFG_db_download(const uint8_t* rec, int len);
// One record taken off CFGQ (the thread's step, for tests too).
void cfgRecordServe(const uint8_t* rec, int len);
// The thread body; never returns.
void* CFG_main(void*);

// The announcements, framed and sent to WIRL on the calling thread; 0 when
// sent, -1 otherwise.  The start announcement clears parameters ready.
int cfgSendQevStartMsg();
int cfgSendQevActiveMsg();
// The 44-byte card message of an announcement (code 0x20 or 0x25).
void cfgAnnounceBuild(uint8_t code, uint8_t out[44]);
