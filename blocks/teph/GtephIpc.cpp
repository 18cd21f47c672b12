/*
 * Checks messages arriving from other blocks and passes their bodies to the IPC handlers or to a
 * registered record sink, and sends messages out again. Direct and relayed requests meet in
 * qevRcvIpcMsgHandle, the relayed ones after their relay header is taken off. Outgoing card
 * messages get their destination port under a shared lock, then pass through sendMsgtoExt, which
 * makes the card length match the bytes sent.
 */
#include "GtephIpc.h"

#include <cstring>

#include "GtephMain.h"
#include "ce/CeEntity.h"
#include "cm/CmBlock.h"
#include "cm/CmCardMsg.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmRelay.h"
#include "cm/CmUtil.h"
#include "gen/GenErr.h"
#include "ipc_main.h"
#include "ulog/ULog.h"

// Null means that no reader takes records, and qevBlockYarlMsgReceiver then drops them.
std::atomic<QevRecordSink> qevYarlRecordSink{nullptr};
std::mutex tephRelaySendLock;

namespace {

// The message id a handler's table row promises; another one is dropped.
bool tephIdIs(const CeMsg* msg, uint32_t want, const char* fn) {
  if (msg->head.msgId == want) return true;
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s >> Invalid Msg [mid=%02x, src=%02x, len=%02x]", fn, msg->head.msgId,
       msg->head.src, msg->head.bodyLen);
  return false;
}

const uint8_t* tephBody(const CeMsg* msg) { return reinterpret_cast<const uint8_t*>(msg->body); }

// Returns 0 when sent and -1 on failure, unlike sendMsgtoExt, where nonzero means sent. A missing
// or too short message leaves sent at 0 and so ends in the same failure branch.
int tephSendCard(uint8_t* msg, uint32_t length, uint32_t innerMsgId, const char* blk) {
  int sent = 0;
  {
    std::lock_guard<std::mutex> lock(tephRelaySendLock);
    if (msg == nullptr || length < CARD_HDR_LEN) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[sendMsgto%s] card message of %u bytes has no header", blk, length);
    } else {
      // The port is mapped in the caller's own buffer, so msg must be writable. Sending the same
      // buffer again would feed the already mapped port to the lookup.
      cardPut16(msg + CARD_OFF_PORT, cmUtilGetDestPort(cmBlk.linkType, cardMsgPort(msg)));
      sent = sendMsgtoExt(cmBlk.table[TEPH_ROW_RELAY].conn, msg, length, innerMsgId, cmUtilGetBlkEntID(blk, 0));
    }
  }
  if (!sent) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Message Send to %s : Fail.(block:%02x, msgid:%02x)", blk, TEPH_ROW_RELAY,
         innerMsgId);
    return -1;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "Message Send to %s : Success. (block:%02x, msgid:%02x)", blk, TEPH_ROW_RELAY,
       innerMsgId);
  return 0;
}

}  // namespace

void qevBlockIpcStatusCheck(CeMsg* msg, CeEntity*, CeConn*) {
  CmFuncTrace trace("qevBlockIpcStatusCheck", __FILE__, __LINE__);
  if (msg == nullptr || !tephIdIs(msg, IPCS_nfIpcStatus, "qevBlockIpcStatusCheck()")) return;
  qevRcvIpcStatusCheck(tephBody(msg), msg->head.bodyLen);
}

void qevBlockYarlMsgReceiver(CeMsg* msg, CeEntity*, CeConn* conn) {
  if (msg == nullptr || !tephIdIs(msg, GTEPH_rqMsg_FromHOLMA, "qevBlockYarlMsgReceiver()")) return;
  // A peer can send these without end: one line per sender, then counted.
  uint32_t sender = conn != nullptr ? conn->remoteEntId : 0;
  char tail[64] = "";
  if (msg->head.bodyLen < TEPH_DSP_RECORD_LEN) {
    if (ceMsgNoteOnce("short record", sender, msg->head.msgId, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "qevBlockYarlMsgReceiver() >> DSP record of %u bytes dropped%s", msg->head.bodyLen,
           tail);
    return;
  }
  // Loaded once, so the null test and the call below use the same pointer even if another thread
  // changes the sink in between.
  QevRecordSink sink = qevYarlRecordSink.load();
  if (sink == nullptr) {
    if (ceMsgNoteOnce("no reader", sender, msg->head.msgId, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "qevBlockYarlMsgReceiver() >> DSP record dropped: no response reader runs%s", tail);
    return;
  }
  // The sink gets a fixed length: a longer body passes the check above, but its extra bytes are
  // not reported to the sink.
  sink(tephBody(msg), TEPH_DSP_RECORD_LEN);
}

void qevBlockIpcMsgReceiver(CeMsg* msg, CeEntity*, CeConn* conn) {
  CmFuncTrace trace("qevBlockIpcMsgReceiver", __FILE__, __LINE__);
  if (msg == nullptr || !tephIdIs(msg, GTEPH_rqMsg, "qevBlockIpcMsgReceiver()")) return;
  qevRcvIpcMsgHandle(tephBody(msg), msg->head.bodyLen, conn != nullptr ? conn->remoteEntId : 0);
}

void cb_rqMsgRelay(CeMsg* msg, CeEntity*, CeConn* conn) {
  static const char FN[] = "cb_rqIPCMsgRelay";
  CmFuncTrace trace("cb_rqMsgRelay", __FILE__, __LINE__);
  if (msg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] msg is NULL", FN);
    return;
  }
  GhedMsgHead relay;
  const uint8_t* body = tephBody(msg);
  uint32_t sender = conn != nullptr ? conn->remoteEntId : 0;
  if (!cmRelayHeadRead(body, msg->head.bodyLen, &relay)) {
    // A peer can send these without end: one line per sender, then counted.
    char tail[64] = "";
    if (ceMsgNoteOnce("relay", sender, msg->head.msgId, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] relayed message dropped: %s%s", FN, genErrText, tail);
    return;
  }
  // The handler gets the inner message and its own length, as if it had come directly. The sender
  // is still the entity of the connection that delivered it, or 0 without one.
  qevRcvIpcMsgHandle(body + CM_RELAY_HEAD_LEN, relay.bodyLen, sender);
}

int sendMsgtoExt(CeConn* conn, const uint8_t* msg, uint32_t length, uint32_t innerMsgId, uint32_t dst) {
  static const char FN[] = "sendMsgtoExt";
  // Must come before the length check below, since cardMsgLen reads the buffer.
  // cmBlockSendMsgtoExt decides the result for these arguments.
  if (conn == nullptr || msg == nullptr || dst == 0) return cmBlockSendMsgtoExt(conn, msg, length, innerMsgId, dst);
  // An overlong message is cut and still sent, so success does not mean that all bytes went out.
  // The limit also keeps the copy below within card.
  if (length > TEPH_EXT_MSG_MAX) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] msg length is over(%d)", FN, int(length));
    length = TEPH_EXT_MSG_MAX;
  }
  if (length < CARD_HDR_LEN || cardMsgLen(msg) == length)
    return cmBlockSendMsgtoExt(conn, msg, length, innerMsgId, dst);
  // The receiver reads as far as the card length says: it must not claim
  // bytes that were cut, nor hide bytes that were sent.
  uint8_t card[TEPH_EXT_MSG_MAX];
  // The length is corrected in a copy, so the caller's message keeps its own. A card that claims
  // 300 bytes but is sent with length 200 goes out claiming 200.
  memcpy(card, msg, length);
  cardPut16(card + CARD_OFF_LEN, uint16_t(length));
  return cmBlockSendMsgtoExt(conn, card, length, innerMsgId, dst);
}

// Shares the relay row and the lock with sendMsgtoWirl; only the message id and the destination
// block differ.
int sendMsgtoPelva(uint8_t* msg, uint32_t length) { return tephSendCard(msg, length, PELVA_rqMsg, "PELVA"); }

int sendMsgtoWirl(uint8_t* msg, uint32_t length) { return tephSendCard(msg, length, WIRL_rqMsg, "WIRL"); }

int sendMsgtoBlk(int32_t row, const void* body, uint32_t length, uint32_t msgId) {
  return cmBlockSendMsgtoBlk(row, body, length, msgId);
}

int SendLongTimeProcToDowke(uint32_t flag) {
  CmFuncTrace trace("SendLongTimeProcToDowke", __FILE__, __LINE__);
  return cmBlockSendLongTimeProc(flag);
}
