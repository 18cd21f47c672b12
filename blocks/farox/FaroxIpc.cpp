/*
 * Receives upgrade, backup and temperature messages, drops those that do not come from WIRL, and
 * hands a copied record to the matching proc function inside the callback. A relayed message
 * passes a connection check, decoding and a source check before dispatch; a direct one has its
 * sender and length checked in faroxTakeOrder. Results travel back through faroxSendResultToWirl
 * and faroxSendToWirl, over the same relay row of cmBlk.table that incoming relayed messages are
 * matched against.
 */
#include "FaroxIpc.h"

#include <cstdio>
#include <cstring>

#include "FaroxBackup.h"
#include "FaroxMain.h"
#include "FaroxMsg.h"
#include "FaroxOrder.h"
#include "FaroxTemp.h"
#include "FaroxUpgrade.h"
#include "ce/CeEntity.h"
#include "cm/CmBlock.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmRelay.h"
#include "cm/CmUtil.h"
#include "gen/GenErr.h"
#include "ulog/ULog.h"

namespace {

// Keeps the middle 16 bits of an entity id, the block id; the system id in the top byte and the
// number in the low byte are masked away.
constexpr uint32_t FAROX_BLKID_MASK = 0x00FFFF00;

uint32_t faroxWirlEntId() { return cmUtilGetBlkEntID("WIRL", 0); }

// An order's record, copied out of the message once its length is known
// to cover it; an order from anyone but WIRL is dropped.
template <typename Record>
bool faroxTakeOrder(const char* fn, const char* what, uint32_t srcEntId, const void* body, uint32_t len,
                    Record* out) {
  if (!faroxFromWirl(srcEntId)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] %s from 0x%x dropped: not the configuration block", fn, what, srcEntId);
    return false;
  }
  // A longer body is accepted and its tail ignored: for the 312-byte backup record, 311 bytes are
  // dropped and 320 are taken.
  if (body == nullptr || len < sizeof(Record)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] %s dropped: body of %u bytes, record of %zu", fn, what, len, sizeof(Record));
    return false;
  }
  // Copying, rather than casting the body pointer, leaves no demand on the alignment of the body
  // and gives the handler a record of its own.
  memcpy(out, body, sizeof(Record));
  return true;
}

void faroxRelayUnknown(const GhedMsgHead& relay, CeConn* conn) {
  // The peer is split from its entity id: 0x02001301 shows as system 2, block 0x13, number 1. A
  // null connection shows as zeros and an empty address.
  ULOG(ULOG_DEB0, ULOG_CAT_APP,
       "<FaroxIpc::cb_rqIPCMsgRelay()> Unknown Msg received [msgID = 0x%x][src = 0x%x][dest = 0x%x][bodyLen = %d]"
       "[peerSys = %s(%d)][peerBlk = %s(%d)][peerAddr = %s]",
       relay.msgId, relay.srcEntId, relay.dstEntId, int(relay.bodyLen),
       uSwcSysID2Name(int32_t(conn != nullptr ? conn->remoteEntId >> 24 : 0)),
       int(conn != nullptr ? conn->remoteEntId >> 24 : 0),
       uSwcBlkID2Name(int32_t(conn != nullptr ? (conn->remoteEntId >> 8) & 0xFFFF : 0)),
       int(conn != nullptr ? conn->remoteEntId & 0xFF : 0), conn != nullptr ? conn->hostName : "");
}

// Relayed orders come over the relay block's own connection only: any
// block of the unit could otherwise wrap an order in the relay message
// and name WIRL as its source.
bool faroxFromRelay(const CeConn* conn) {
  // The null test must stay: if the relay row held no connection either, a plain comparison would
  // find the two nulls equal and accept the message.
  return conn != nullptr && conn == cmBlk.table[FAROX_ROW_RELAY].conn;
}

}  // namespace

bool faroxFromWirl(uint32_t entId) {
  uint32_t wirl = faroxWirlEntId();
  // Without the test for 0, an unresolved WIRL would match any id whose block bits are zero.
  // System and number are ignored, so 0x02001301 and 0x05001302 count as the same block.
  return wirl != 0 && (entId & FAROX_BLKID_MASK) == (wirl & FAROX_BLKID_MASK);
}

void cb_rqIPCMsgRelay(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  static const char FN[] = "cb_rqIPCMsgRelay";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] entity->entId=%d", FN, entity != nullptr ? int(entity->entId) : 0);
  if (msg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] msg is NULL", FN);
    return;
  }
  // Lines a peer can repeat without end go out once per sender and kind,
  // then are counted.
  uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
  char tail[64] = "";
  // Comes before decoding, so that nothing in the body is read unless it came over the relay
  // connection.
  if (!faroxFromRelay(conn)) {
    if (ceMsgNoteOnce("relay conn", remote, msg->head.msgId, tail, sizeof tail))
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] relayed message over [%s:0x%x] dropped: not the relay block's connection%s",
           FN, uSwcBlkID2Name(int32_t((remote >> 8) & 0xFFFF)), remote, tail);
    return;
  }
  // Lives on this stack frame; the proc functions get pointers into it that are valid only until
  // this callback returns.
  FaroxOrder order;
  int kind = faroxOrderDecode(msg->body, msg->head.bodyLen, &order);
  if (kind == FAROX_ORDER_REFUSED) {
    if (ceMsgNoteOnce("relay", remote, msg->head.msgId, tail, sizeof tail))
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] relayed message dropped: %s%s", FN, genErrText, tail);
    return;
  }
  // Unknown ids are logged before the source check, so this line can name a source other than
  // WIRL. The header is filled in by then, but order.name is null.
  if (kind == FAROX_ORDER_UNKNOWN) {
    faroxRelayUnknown(order.relay, conn);
    return;
  }
  // Possible only after decoding, since the ordering block is named in the relay header; the
  // connection itself belongs to the relay.
  if (!faroxFromWirl(order.relay.srcEntId)) {
    if (ceMsgNoteOnce("relay source", remote, msg->head.msgId, tail, sizeof tail))
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] %s from 0x%x dropped: not the configuration block%s", FN, order.name,
           order.relay.srcEntId, tail);
    return;
  }
  switch (kind) {
    case FAROX_ORDER_BACKUP:
      procLogBackupMessage(&order.backup);
      return;
    case FAROX_ORDER_UPGRADE:
      procUpgradeMessage(&order.upgrade);
      return;
    case FAROX_ORDER_TEMP:
      // Unlike the other two, this handler is also told the size of its record.
      procTempSensorInfoMessage(&order.temp, sizeof order.temp);
      return;
    // Orders of kind FAROX_ORDER_SHORT end up here, with the reason that faroxOrderRecord put into
    // genErrText.
    default:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] %s", FN, genErrText);
  }
}

// Only logs the link state; no connection or order is touched.
void cb_nfIpcStatus(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  static const char FN[] = "cb_nfIpcStatus";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] entity->entId=%d, conn->fd=%d", FN, entity != nullptr ? int(entity->entId) : 0,
       conn != nullptr ? conn->fd : -1);
  if (msg == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] msg is NULL", FN);
    return;
  }
  uint32_t status = 2;
  // A missing or short body leaves the initial value in place instead of reading past the end.
  if (msg->head.bodyLen >= sizeof status && msg->body != nullptr) memcpy(&status, msg->body, sizeof status);
  if (status == CM_IPC_LINK_UP)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "IPC Link is connected.");
  else if (status == CM_IPC_LINK_DOWN)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "IPC Link is disconnected.");
}

void cb_rqGwUpgrade(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  static const char FN[] = "cb_rqGwUpgrade";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] entity->entId=%d, conn->fd=%d", FN, entity != nullptr ? int(entity->entId) : 0,
       conn != nullptr ? conn->fd : -1);
  // The connection is required here because its remote entity is the only evidence of who sent a
  // direct order.
  if (msg == nullptr || conn == nullptr) return;
  GwUpgradeRequest rq;
  // The record is handed on only when faroxTakeOrder filled it; otherwise rq is uninitialised and
  // must not be used.
  if (faroxTakeOrder(FN, "OAMS_rqGwUpgrade", conn->remoteEntId, msg->body, msg->head.bodyLen, &rq))
    procUpgradeMessage(&rq);
}

void cb_rqLogBackup(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  static const char FN[] = "cb_rqLogBackup";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] entity->entId=%d, conn->fd=%d", FN, entity != nullptr ? int(entity->entId) : 0,
       conn != nullptr ? conn->fd : -1);
  // Same rule as in cb_rqGwUpgrade: without a connection there is no sender to check.
  if (msg == nullptr || conn == nullptr) return;
  LogBackupRequest rq;
  if (faroxTakeOrder(FN, "OAMS_rqLogBackup", conn->remoteEntId, msg->body, msg->head.bodyLen, &rq))
    procLogBackupMessage(&rq);
}

int sendMsgtoExt(CeConn* conn, const void* body, uint32_t length, uint32_t innerMsgId, uint32_t dstEntId) {
  return cmBlockSendMsgtoExt(conn, body, length, innerMsgId, dstEntId);
}

int sendMsgtoBlk(int32_t row, const void* body, uint32_t length, uint32_t msgId) {
  return cmBlockSendMsgtoBlk(row, body, length, msgId);
}

int SendLongTimeProcToDowke(uint32_t flag) { return cmBlockSendLongTimeProc(flag); }

int faroxSendToWirl(const void* body, uint32_t length, uint32_t msgId) {
  // Relay connection and WIRL's entity id are both fetched at the time of sending, so a connection
  // replaced in the table since the order arrived is picked up.
  return sendMsgtoExt(cmBlk.table[FAROX_ROW_RELAY].conn, body, length, msgId, faroxWirlEntId());
}

int faroxSendResultToWirl(const char* fn, const std::string& path, int32_t err, uint8_t result, uint32_t msgId) {
  GwUpgradeResponse rs;
  // Clears the padding and the unused end of the path, so that no leftover stack bytes go out with
  // the 144-byte record.
  memset(&rs, 0, sizeof rs);
  // Both values come from faroxInitBoard, which has to run before a result is sent.
  rs.boardType = faroxBoardType;
  rs.position = faroxBoardPosition;
  rs.errType = err;
  rs.result = result;
  // Cuts a longer path to 127 characters and always terminates it.
  snprintf(rs.path, sizeof rs.path, "%s", path.c_str());
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] Send Msg >> BoardType: %d, position: %d, Result: %d, errType: %d", fn,
       rs.boardType, rs.position, int(rs.result), rs.errType);
  return faroxSendToWirl(&rs, sizeof rs, msgId);
}
