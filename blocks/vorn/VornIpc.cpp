/*
 * Handles what the relay block sends and wraps the block's direct senders. Link reports set the
 * shared ipcLinkUp flag, which also drops when the relay row loses its connection. A relayed
 * message passes two length checks, one for the relay header and one for the card message behind
 * it, before cb_rqVORNMsg gets it without that header.
 */
#include "VornIpc.h"

#include <cstring>

#include "cardmsg.h"
#include "ce/CeEntity.h"
#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "dispatch.h"
#include "gen/GenErr.h"
#include "ulog/ULog.h"

uint8_t ipcLinkUp = 0;

void cb_nfIpcStatus(CeMsg* msg, CeEntity*, CeConn*) {
  if (msg == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] msg is NULL", "cb_nfIpcStatus");
    return;
  }
  uint32_t status = 0;
  if (msg->head.bodyLen < sizeof status || msg->body == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] body of %u bytes has no status word: ignored", "cb_nfIpcStatus",
         msg->head.bodyLen);
    return;
  }
  // memcpy asks for no alignment of the body, which a cast to a 32-bit pointer would.
  memcpy(&status, msg->body, sizeof status);
  // Any other status value leaves the flag as it was, without a log line.
  if (status == CM_IPC_LINK_UP) {
    ipcLinkUp = 1;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "HEDUs are connected.");
  } else if (status == CM_IPC_LINK_DOWN) {
    ipcLinkUp = 0;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Connection between HEDUs lost.");
  }
}

void vornRowDown(int32_t row) {
  // Only the relay row carries link reports, and a link already down needs no second log line.
  if (row != VORN_ROW_RELAY || !ipcLinkUp) return;
  ipcLinkUp = 0;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[vornRowDown] relay connection lost: link taken as down until it reports again");
}

void cb_rqMsgRelay(CeMsg* msg, CeEntity*, CeConn* conn) {
  static const char FN[] = "cb_rqIPCMsgRelay";
  CmHandlerNest nest(FN);
  if (msg == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] msg is NULL", FN);
    return;
  }
  GhedMsgHead relay;
  uint16_t len = 0;
  const uint8_t* body = reinterpret_cast<const uint8_t*>(msg->body);
  // The order matters: relay.bodyLen and the pointer past the header may be used only after the
  // header read has succeeded, and || stops at the first failure.
  if (!cmRelayHeadRead(body, msg->head.bodyLen, &relay) ||
      !cardMsgCheck(body + CM_RELAY_HEAD_LEN, relay.bodyLen, &len)) {
    // A peer can send these without end: one line per sender, then counted.
    char tail[64] = "";
    if (ceMsgNoteOnce("relay", conn != nullptr ? conn->remoteEntId : 0, msg->head.msgId, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] relayed message dropped: %s%s", FN, genErrText, tail);
    return;
  }
  cb_rqVORNMsg(body + CM_RELAY_HEAD_LEN, len);
}

int sendMsgtoExt(CeConn* conn, const void* payload, uint32_t length, uint32_t innerMsgId, uint32_t dstEntId) {
  return cmBlockSendMsgtoExt(conn, payload, length, innerMsgId, dstEntId);
}

int sendMsgtoBlk(int32_t row, const void* payload, uint32_t length, uint32_t msgId) {
  return cmBlockSendMsgtoBlk(row, payload, length, msgId);
}

int SendLongTimeProcToDowke(uint32_t flag) { return cmBlockSendLongTimeProc(flag); }
