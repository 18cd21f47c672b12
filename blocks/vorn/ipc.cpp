/*
 * Carries outgoing messages to the other blocks, sending at once where possible and queueing
 * otherwise. A card message has its length checked and its port rewritten, then goes straight to
 * the relay or into one of two rings, which a timer callback empties. DSP records follow a simpler
 * path with their own ring and callback, independent of the relay link. In each path a message
 * leaves its ring only after it was sent or found to have no destination, which keeps the order
 * across failures.
 */
#include "ipc.h"

#include "VornIpc.h"
#include "cli.h"
#include "cm/CmBlock.h"
#include "cm/CmUtil.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "util.h"

VornMsgRing msgTxQueue;
VornAlarmRing alarmTxQueue;
VornDspRing dspTxQueue;
uint32_t txFailCount = 0;
uint8_t vornPcbVer = 0;
uint8_t vornPldVer = 0;
uint8_t msgTxTrace = 0;

namespace {

// A missing peer is kept apart from a failed send because ipcDrain discards the first and retries
// the second; otherwise one undeliverable message would block its ring for good.
enum IpcSendResult { IPC_SEND_FAILED = 0, IPC_SENT = 1, IPC_NO_PEER = 2 };

// Sends one card message through the relay to the block of its destination
// task; IPC_NO_PEER for a task the block has no peer for.
IpcSendResult ipcSendCard(const uint8_t* msg, uint16_t len) {
  CeConn* relay = cmBlk.table[VORN_ROW_RELAY].conn;
  switch (msg[CARD_OFF_DST]) {
    case CARD_TASK_WIRL:
      return sendMsgtoExt(relay, msg, len, WIRL_rqMsg, cmUtilGetBlkEntID("WIRL", 0)) ? IPC_SENT : IPC_SEND_FAILED;
    case CARD_TASK_PELVA:
      return sendMsgtoExt(relay, msg, len, PELVA_rqMsg, cmUtilGetBlkEntID("PELVA", 0)) ? IPC_SENT : IPC_SEND_FAILED;
    default:
      return IPC_NO_PEER;
  }
}

bool ipcIsAlarm(const uint8_t* msg) { return msg[CARD_OFF_CODE] == CARD_TX_ALARM; }

// Direct send of SendMsg; true when the message went out.
bool ipcSendDirect(const uint8_t* msg, uint16_t len, const char* label) {
  static const char FN[] = "SendMsg";
  uint8_t dst = msg[CARD_OFF_DST];
  if (dst != CARD_TASK_WIRL && dst != CARD_TASK_PELVA) return false;
  if (dst == CARD_TASK_WIRL && ipcIsAlarm(msg) && !cfgLinkAcked) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Alarm&Fault will be sent after link is set up", FN);
    return false;
  }
  // Never ahead of an alarm still queued: an alarm end would overtake its alarm.
  if (ipcIsAlarm(msg) && !alarmTxQueue.mEmpty()) return false;
  if (ipcSendCard(msg, len) == IPC_SENT) return true;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] %s send to relay failed, message kept", FN, label);
  return false;
}

void ipcKeep(const uint8_t* msg, uint16_t len, const char* label) {
  uint8_t code = msg[CARD_OFF_CODE];
  if (code == CARD_TX_ALARM) {
    // An alarm that does not fit is never lost without its own line.
    if (!alarmTxQueue.mPut(msg, len))
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "Alarm Tx Queue Overflow! Alarm %s dropped (%u dropped in all)", label,
           alarmTxQueue.mDropped);
    return;
  }
  // These two are dropped rather than queued; the link check is repeated every second by
  // cbWaitLinkWithWIRL anyway.
  if (code == CARD_TX_LINK_CHECK || code == CARD_TX_CABINET_STATUS) return;
  if (!msgTxQueue.mPut(msg, len))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Message Tx Queue Overflow! Message %s dropped (%u dropped in all)", label,
         msgTxQueue.mDropped);
}

// Sends the ring's messages in order until the first failure; false when
// one failed (it stays first).  Alarms go only to the configuration block.
template <typename Ring>
bool ipcDrain(Ring& ring, bool alarms) {
  static const char FN[] = "cbMsgTxSrv";
  uint16_t len = 0;
  for (const uint8_t* msg = ring.mFront(&len); msg != nullptr; msg = ring.mFront(&len)) {
    IpcSendResult rc = (alarms && msg[CARD_OFF_DST] != CARD_TASK_WIRL) ? IPC_NO_PEER : ipcSendCard(msg, len);
    if (rc == IPC_SEND_FAILED) {
      // The count is shared by both rings: three failing ticks in a row give 3, and the next
      // message removed from either ring sets it back to 0.
      ++txFailCount;
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] send of queued code 0x%02X failed (%u in a row)", FN, msg[CARD_OFF_CODE],
           txFailCount);
      return false;
    }
    ring.mPop();
    txFailCount = 0;
  }
  return true;
}

}  // namespace

void SendMsg(uint8_t* msg, const char* label) {
  // The length comes from the message itself, so it is checked before anything is copied or sent:
  // 11 and 513 are both refused.
  uint16_t len = cardMsgLen(msg);
  if (len < CARD_HDR_LEN || len > CARD_MSG_MAX) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[SendMsg] %s length %u outside %u..%u: not sent", label, len, CARD_HDR_LEN,
         CARD_MSG_MAX);
    return;
  }
  if (msg[CARD_OFF_CODE] != CARD_TX_CABINET_STATUS) {
    const char* hex = vornHexTrace(msg, len);
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[MSG TX:%s] %s", label, hex);
    if (msgTxTrace) cliPrint("[MSG TX:%s] %s", label, hex);
  }
  // Rewritten in the caller's buffer before the direct send and the queueing alike, so a queued
  // message needs no further change when it is drained.
  cardPut16(msg + CARD_OFF_PORT, cmUtilGetDestPort(cmBlk.linkType, cardMsgPort(msg)));
  // Going direct only while msgTxQueue is empty keeps a new message from overtaking older ones.
  if (ipcLinkUp && msgTxQueue.mEmpty() && ipcSendDirect(msg, len, label)) return;
  ipcKeep(msg, len, label);
}

int32_t cbMsgTxSrv(SkPTmCbInfo* info) {
  if (!cmBlockTimerInfoOk(info)) return 0;
  if (!ipcLinkUp) return 1;
  // A failed alarm holds back the ordinary messages until a later tick. Before the acknowledgement
  // the alarms stay queued while ordinary messages still go out.
  if (cfgLinkAcked && !ipcDrain(alarmTxQueue, true)) return 1;
  ipcDrain(msgTxQueue, false);
  return 1;
}

// 1 means sent or queued, not necessarily delivered. The record must hold DSP_CMD_MSG_LEN bytes,
// as no length is passed.
int dspMsgQueuePut(const uint8_t* record) {
  if (record == nullptr) return 0;
  if (dspTxQueue.mEmpty() && sendMsgtoBlk(VORN_ROW_DSP, record, DSP_CMD_MSG_LEN, YOSK_rqMsg_FromVORN)) return 1;
  if (dspTxQueue.mPut(record, DSP_CMD_MSG_LEN)) return 1;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "DSP Message Tx Queue Overflow! Record dropped (%u dropped in all)",
       dspTxQueue.mDropped);
  return 0;
}

int32_t cbDspMsgTxSrv(SkPTmCbInfo* info) {
  if (!cmBlockTimerInfoOk(info)) return 0;
  uint16_t len = 0;
  for (const uint8_t* rec = dspTxQueue.mFront(&len); rec != nullptr; rec = dspTxQueue.mFront(&len)) {
    // A refused record stays at the front and is tried again on the next tick.
    if (!sendMsgtoBlk(VORN_ROW_DSP, rec, len, YOSK_rqMsg_FromVORN)) break;
    dspTxQueue.mPop();
  }
  return 1;
}
