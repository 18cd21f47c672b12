// The relay side of the block and its senders.
//
// The configuration block WIRL orders upgrades and backups, relayed by the
// local relay block (row 2 of the peer table) or directly.  Only orders
// that WIRL sent are served: a relayed order must arrive on the relay
// block's own connection with WIRL's block id as the relay header's
// source; a direct order on a connection whose remote entity is WIRL's.
#pragma once

#include <cstdint>
#include <string>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"

// Whether an entity id belongs to the configuration block WIRL (same
// block id); false when WIRL is not in the system information file.
bool faroxFromWirl(uint32_t entId);

void cb_rqIPCMsgRelay(CeMsg* msg, CeEntity* entity, CeConn* conn);
void cb_nfIpcStatus(CeMsg* msg, CeEntity* entity, CeConn* conn);
void cb_rqGwUpgrade(CeMsg* msg, CeEntity* entity, CeConn* conn);
void cb_rqLogBackup(CeMsg* msg, CeEntity* entity, CeConn* conn);

int sendMsgtoExt(CeConn* conn, const void* body, uint32_t length, uint32_t innerMsgId, uint32_t dstEntId);
int sendMsgtoBlk(int32_t row, const void* body, uint32_t length, uint32_t msgId);
int SendLongTimeProcToDowke(uint32_t flag);
// A result record to WIRL through the relay.  1/0.
int faroxSendToWirl(const void* body, uint32_t length, uint32_t msgId);
// The result of an upgrade or a backup (msgId its response) to WIRL, with
// the board's type and position; 1/0.  fn names the caller in the log.
int faroxSendResultToWirl(const char* fn, const std::string& path, int32_t err, uint8_t result, uint32_t msgId);
