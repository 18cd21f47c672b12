// The call block's commands as records for the channel mailboxes (MGCPQ)
// of the media threads, and the call clear of the configuration block.
//
// Mailbox record (multi-byte values little-endian): 0 sender id (2), 2
// message type, 6-7 channel; types 1 to 5 (124 bytes) carry the connection,
// 6 and 7 (12 bytes) a tone, 8 (28 bytes) DTMF digits.
#pragma once

#include <cstdint>

constexpr uint8_t MGCP_SENDER_IPC = 2;
constexpr uint8_t MGCP_CRCX = 1;
constexpr uint8_t MGCP_DLCX = 2;
constexpr uint8_t MGCP_MDCX = 3;
constexpr uint8_t MGCP_FAX_START = 4;
constexpr uint8_t MGCP_FAX_END = 5;
constexpr uint8_t MGCP_TONE_OFF = 6;
constexpr uint8_t MGCP_TONE_ON = 7;
constexpr uint8_t MGCP_DTMF = 8;

constexpr int MGCP_MAIL_LEN = 124;
// A mailbox message holds its records in slots of this many bytes (a
// message of one record is that record's 124 bytes).
constexpr int MGCP_MAIL_SLOT = 136;
constexpr int MGCP_TONE_LEN = 12;
constexpr int MGCP_DTMF_LEN = 28;
constexpr int MGCP_DTMF_MAX = 16;
constexpr int MGCP_KEY_LEN = 39;

// Body lengths the QEV_MGCP handler reads: up to the payload-type option,
// and with both SRTP keys.
constexpr uint32_t QEV_MGCP_BODY_MIN = 32;
constexpr uint32_t QEV_MGCP_BODY_SRTP = 114;

// The 124-byte record of a QEV_MGCP body (QEV_MGCP_BODY_SRTP bytes
// readable when its media type is not 0).
void ipcMgcpRecordBuild(const uint8_t* body, int ch, uint8_t type, uint8_t rec[MGCP_MAIL_LEN]);

void ipcMgcpProc(const uint8_t* body, int ch, uint8_t sub);
void ipcToneProc(const uint8_t* body, int ch, uint8_t sub);
// body holds the count and min(count, 16) digits.
void ipcDtmfProc(const uint8_t* body, int ch);
void ipcCallClearProc();
// A record out of the FoIP ring into its channel's mailbox.
void ipcFaxProc(const uint8_t* rec);
