// The relay header: what a block writes in front of every message it sends
// to a block of another unit, and what the relay block puts in front of
// every message it delivers from one.
//
// The header is the first 24 bytes of the body of IPCS_rqMsgRelay: six
// unsigned 32-bit words in host byte order (the framework converts only its
// own 48-byte header).  The framework header of such a message carries the
// inner body length plus 24 as its body length and the local relay block's
// entity id as destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ce/CeMsg.h"  // the relay service's message ids

// IPCS_nfIpcStatus body word 0.
constexpr uint32_t CM_IPC_LINK_DOWN = 0;
constexpr uint32_t CM_IPC_LINK_UP = 1;

struct GhedMsgHead {
  uint32_t srcEntId;   // the sender's entity id
  uint32_t dstEntId;   // the final destination's entity id
  uint32_t seqNo;      // numbered by the relay block; senders write 0
  uint32_t bodyLen;    // inner body length
  uint32_t msgId;      // inner message id
  uint32_t linkNo;     // 0: no link chosen
};
constexpr uint32_t CM_RELAY_HEAD_LEN = 24;
static_assert(sizeof(GhedMsgHead) == CM_RELAY_HEAD_LEN, "the relay header is 24 bytes on the wire");

// Writes a sender's header (sequence and link number 0) into the first 24
// bytes of `body`.
void cmRelayHeadWrite(void* body, uint32_t srcEntId, uint32_t dstEntId, uint32_t innerLen, uint32_t innerMsgId);

// Reads the header of a received relay body of `bodyLen` bytes.  1 when the
// body holds the header and the inner body length it announces; 0 (with
// the reason in genErrText) when it is shorter than the header or than the
// inner length claims.  `out` is filled whenever the header is there.
int cmRelayHeadRead(const void* body, size_t bodyLen, GhedMsgHead* out);
