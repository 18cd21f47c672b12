// The media threads: one per voice channel, waiting on the channel's
// mailbox (MGCPQ) and turning each connection, fax, tone or DTMF record
// into DSP commands for that channel.
//
// A thread takes one record per queue message, checks its length against
// its type and refuses a record that names another channel: a channel's
// record is written by its own thread only.
#pragma once

#include <cstdint>

#include "ipc_mail.h"

// The fields of a mailbox record that the media code reads.
struct MgcpRecord {
  uint8_t sender;
  uint8_t type;
  uint16_t ch;
  uint32_t remoteIp;  // host order
  uint16_t rtpPort;
  uint16_t rtcpPort;
  uint8_t codec;
  uint8_t mediaType;
  uint8_t sendMode;
  uint8_t ptime;
  uint8_t silence;
  uint8_t toRtpGain;
  uint8_t toPcmGain;
  uint8_t dtmfDetect;
  uint8_t dtmfType;
  uint8_t nat;
  uint8_t ptmng;
};

// The record bytes (MGCP_MAIL_LEN readable) as fields.
MgcpRecord mgcpRecordRead(const uint8_t* rec);
// The bytes a record of this type must have; 0 for an unknown type.
int mgcpRecordLen(uint8_t type);

// Thread entry; the argument is the channel number (intptr_t).  Never returns.
void* MGCPmgr_main(void* arg);
// One received message of len bytes on channel ch's thread: checked, then
// handled.  (The thread's step; tests call it directly.)
void mgcpServe(int ch, uint8_t* buf, int len);
// Handles one record on the calling thread.
void MGCPmgr_msg_proc(uint8_t* rec);

// Records a channel's thread has taken (handled or refused), for those
// that wait for it to finish; the count's load orders the thread's writes
// before the reader's.
uint32_t mgcpServedCount(int ch);
// 1 while channel ch's thread runs MGCPmgr_main: the thread that alone
// writes the channel's call record, so others hand it their changes.
int mgcpThreadServes(int ch);
