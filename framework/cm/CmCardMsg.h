// The card message: the frame in which the line-card, media-gateway and
// maintenance blocks exchange requests, reports and alarms with the
// configuration block WIRL and the call block PELVA, inside IPCS_rqMsgRelay
// (or, for the media-gateway block, also directly).
//
//   offset  width  field
//   0       1      msgFlag 0x7E
//   1       1      sysFlag 0x80
//   2       2      port
//   4       2      length of the whole message, header included
//   6       2      reserved, 0
//   8       1      destination task (0x20 WIRL, 0x22 PELVA)
//   9       1      source task
//   10      1      code
//   11      1      sub code
//   12      ...    body, per code
//
// 16-bit fields are big-endian.  Codes and bodies belong to each block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t CARD_HDR_LEN = 12;

constexpr uint8_t CARD_MSG_FLAG = 0x7E;
constexpr uint8_t CARD_SYS_FLAG = 0x80;

// Header offsets.
constexpr size_t CARD_OFF_PORT = 2;
constexpr size_t CARD_OFF_LEN = 4;
constexpr size_t CARD_OFF_DST = 8;
constexpr size_t CARD_OFF_SRC = 9;
constexpr size_t CARD_OFF_CODE = 10;
constexpr size_t CARD_OFF_SUB = 11;

// The tasks of the blocks outside the unit.
constexpr uint8_t CARD_TASK_WIRL = 0x20;
constexpr uint8_t CARD_TASK_PELVA = 0x22;

// Inner message ids of a card message in IPCS_rqMsgRelay.
constexpr uint32_t WIRL_rqMsg = 0x06010001;
constexpr uint32_t PELVA_rqMsg = 0x06020001;

// 16-bit big-endian fields.
inline uint16_t cardGet16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline void cardPut16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

inline uint16_t cardMsgPort(const uint8_t* msg) { return cardGet16(msg + CARD_OFF_PORT); }
inline uint16_t cardMsgLen(const uint8_t* msg) { return cardGet16(msg + CARD_OFF_LEN); }

// The first eight header bytes: 0x7E, 0x80, port, length, 0, 0.
void msgHdrBuild(uint8_t* buf, uint16_t port, uint16_t length);

// Checks a received card message of `avail` bytes: its length field must
// cover the header and lie within what arrived.  1 with the length in *len;
// 0 with the reason in genErrText.
int cardMsgCheck(const uint8_t* msg, size_t avail, uint16_t* len);
