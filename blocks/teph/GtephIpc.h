// The media-gateway block's edge towards the other blocks.
//
// Card messages of the configuration block WIRL and the call block PELVA
// arrive relayed (IPCS_rqMsgRelay, behind the relay header) or directly
// (GTEPH_rqMsg); both end in the card-message dispatcher.  DSP records of
// the API-server block that arrive as block messages go to the DSP
// response reader, once one runs.  The relay reports its inter-unit link
// with IPCS_nfIpcStatus.
//
// Card messages for WIRL and PELVA leave wrapped for the local relay block
// (row 2 of the peer table), their port rewritten into the unit's window.
// Several threads send that way; one lock serialises their sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"

// The largest card message the block sends; longer ones are cut.
constexpr uint32_t TEPH_EXT_MSG_MAX = 1000;
// One DSP command or response record.
constexpr uint32_t TEPH_DSP_RECORD_LEN = 260;

// Handlers of the block's message table.
void qevBlockIpcStatusCheck(CeMsg* msg, CeEntity* entity, CeConn* conn);
void qevBlockYarlMsgReceiver(CeMsg* msg, CeEntity* entity, CeConn* conn);
void qevBlockIpcMsgReceiver(CeMsg* msg, CeEntity* entity, CeConn* conn);
void cb_rqMsgRelay(CeMsg* msg, CeEntity* entity, CeConn* conn);

// Where DSP records that arrive as block messages go: the response reader
// sets it when it starts; while it is null they are dropped with a log line.
using QevRecordSink = void (*)(const uint8_t* record, uint32_t len);
extern std::atomic<QevRecordSink> qevYarlRecordSink;

// The lock around every send on the relay connection.
extern std::mutex tephRelaySendLock;

// A card message (or any payload) behind a relay header, in
// IPCS_rqMsgRelay on conn, for the final destination dst.  A message longer
// than 1000 bytes is cut to 1000, and the card length it carries is the
// length sent.  1 when the connection took it, 0 otherwise.
int sendMsgtoExt(CeConn* conn, const uint8_t* msg, uint32_t length, uint32_t innerMsgId, uint32_t dst);
// A card message for the call block or the configuration block through the
// relay; its port field is rewritten in place for the unit's link.  0 when
// sent, -1 otherwise (nothing is queued then).
int sendMsgtoPelva(uint8_t* msg, uint32_t length);
int sendMsgtoWirl(uint8_t* msg, uint32_t length);
// A message on a peer row's connection.  1/0.
int sendMsgtoBlk(int32_t row, const void* body, uint32_t length, uint32_t msgId);
// OAMS_nfLongTimeProcessing with the flag to the supervisor.  1/0.
int SendLongTimeProcToDowke(uint32_t flag);
