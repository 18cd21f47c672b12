// The relay side of the block's traffic and the direct block senders.
//
// The configuration block WIRL and the call block PELVA run on another
// unit; the block reaches them only through the local relay block (row 2 of
// its peer table), which also reports whether the link between the relay
// blocks of the two units is up.  The DSP block (row 1) and the supervisor
// (row 3) are reached directly.
#pragma once

#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"

// Rows of the block's peer table, in the fixed order the block relies on.
constexpr int32_t VORN_ROW_SELF = 0;
constexpr int32_t VORN_ROW_DSP = 1;
constexpr int32_t VORN_ROW_RELAY = 2;
constexpr int32_t VORN_ROW_SUPERVISOR = 3;
constexpr int32_t VORN_ROW_COUNT = 4;

// 1 while the relay reports the inter-unit link up.
extern uint8_t ipcLinkUp;

// IPCS_nfIpcStatus: body word 0 is 1 (link up) or 0 (down).
void cb_nfIpcStatus(CeMsg* msg, CeEntity* entity, CeConn* conn);
// A peer row lost its connection: the relay's link report ends with the
// connection it came on, and a restarted relay reports anew.
void vornRowDown(int32_t row);
// IPCS_rqMsgRelay: the card message behind the relay header goes to the
// dispatcher, once the header and the card message's length are found to
// lie within what arrived.
void cb_rqMsgRelay(CeMsg* msg, CeEntity* entity, CeConn* conn);

int sendMsgtoExt(CeConn* conn, const void* payload, uint32_t length, uint32_t innerMsgId, uint32_t dstEntId);
int sendMsgtoBlk(int32_t row, const void* payload, uint32_t length, uint32_t msgId);
int SendLongTimeProcToDowke(uint32_t flag);
