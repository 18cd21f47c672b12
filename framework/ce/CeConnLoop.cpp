// The loop-back connection: an entity's messages to itself, through the
// connection's queue, one message per pass of the event loop, in the order
// they were sent.  Headers stay in host order; there is no socket.
#include <cstring>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "gen/GenErr.h"
#include "gen/GenPool.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Where a header and a body that are not contiguous are joined.
char ceLoopStaging[CE_MSG_HEAD_LEN + CE_MSG_BODY_MAX];

}  // namespace

// Only registers a start timer; the connection becomes connected later, when ceConnEstablishLoop
// runs setSensorTimer. The caller therefore gets its return value before the connected state is
// reported. Any timer from an earlier start is dropped first, so that two never drive the same
// connection.
int CeConn::establishLoop() {
  if (mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(mSensorTimer);
    mSensorTimer = nullptr;
  }
  SkSensorTimer timer(ceConnEstablishLoop, CE_LOOP_START_MS, CE_CLIENT_INPROGRESS_MS, this, 0, CE_TIMER_LATE_MS,
                      CE_TIMER_LATE_FACTOR);
  mSensorTimer = SkWorld::sRegisterTimer(&timer);
  if (mSensorTimer == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR : CeConn(%lx) mSensorTimer NULL", skAddr(this));
    ceConnPrint(this, 0, 0);
    return 0;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO : CeConn(%lx) establishLoop ", skAddr(this));
  ceConnPrint(this, 0, 0);
  return 1;
}

void ceConnEstablishLoop(SkSensorTimer* timer) {
  CeConn* conn = static_cast<CeConn*>(timer->mUserPtr);
  if (conn == nullptr) {
    SkWorld::sUnregisterTimer(timer);
    return;
  }
  conn->setSensorTimer();
}

// Replaces the start timer with the delivery timer in the same field, mSensorTimer, which
// mSendBody enables and handleLoopDelivery disables. Runs inside the start timer's own call-back,
// so ceConnEstablishLoop must not use its timer afterwards.
void CeConn::setSensorTimer() {
  if (mSensorTimer != nullptr) {
    SkWorld::sUnregisterTimer(mSensorTimer);
    mSensorTimer = nullptr;
  }
  if (mSensorRdFd != nullptr) {
    SkWorld::sUnregisterRd(mSensorRdFd);
    mSensorRdFd = nullptr;
  }
  if (mSensorWrFd != nullptr) {
    SkWorld::sUnregisterWr(mSensorWrFd);
    mSensorWrFd = nullptr;
  }
  // Due one pass after each enable (interval 0); idle until a message comes.
  SkSensorTimer timer(ceConnHandleLoopRdFn, 0, 0, this, 0, CE_TIMER_LATE_MS, CE_TIMER_LATE_FACTOR);
  // Registered enabled, it would fire on an empty queue, which handleLoopDelivery treats as an
  // error and answers by disposing of the connection.
  timer.mEnabled = 0;
  mSensorTimer = SkWorld::sRegisterTimer(&timer);
  if (mSensorTimer == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR : mSensorTimer register fail");
    ceConnDispose(this);
    return;
  }
  state = CeCONNECTED;
  reportState(CeCONNECTED);
}

int CeConn::mSend(CeMsgBuf* msg) {
  if (msg == nullptr) return 0;
  return mSendBody(&msg->head, msg->body);
}

// Returns 1 once the message is queued, not when it has been handled; the handler runs from a
// later timer call. The header is queued as it stands, so bodyLen must be in host order and match
// the body.
int CeConn::mSendBody(const CeMsgHead* head, const void* body) {
  if (head == nullptr) return 0;
  // Summed in 64 bits so that a bodyLen near the 32-bit limit cannot wrap: 4294967295 plus the
  // header stays a large number and is refused, where a 32-bit sum would come out small and pass
  // the first test.
  uint64_t len = uint64_t(head->bodyLen) + CE_MSG_HEAD_LEN;
  if (len > writeBuffLen || head->bodyLen > CE_MSG_BODY_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR : bodyLen(%d) larger than writebuff(%d)", int(len), int(writeBuffLen));
    return 0;
  }
  if (head->bodyLen != 0 && body == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR : NULL body of bodyLen(%d)", int(head->bodyLen));
    return 0;
  }
  const void* joined = head;
  // A body directly behind its header is queued from where it lies, and a message without a body
  // needs no joining. The limit on bodyLen above is what keeps the two copies inside the staging
  // buffer.
  if (len > CE_MSG_HEAD_LEN && body != reinterpret_cast<const char*>(head) + CE_MSG_HEAD_LEN) {
    memcpy(ceLoopStaging, head, CE_MSG_HEAD_LEN);
    memcpy(ceLoopStaging + CE_MSG_HEAD_LEN, body, len - CE_MSG_HEAD_LEN);
    joined = ceLoopStaging;
  }
  int ok = 0;
  if (OutgoingMsgs == nullptr)
    genErrSet("no outgoing queue");
  else
    ok = OutgoingMsgs->mSetPayload(joined, uint16_t(len), nullptr, nullptr, 0);
  if (!ok) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "mSend : OutgoingMsgs->mSetPayload(%u) fail[%s]", unsigned(len), genErrText);
    ceConnPrint(this, 0, 0);
    return 0;
  }
  mSensorTimer->mEnable();
  return 1;
}

void ceConnHandleLoopRdFn(SkSensorTimer* timer) {
  CeConn* conn = static_cast<CeConn*>(timer->mUserPtr);
  if (conn == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ceConnHandleLoopRdFn : conn is null");
    SkWorld::sUnregisterTimer(timer);
    return;
  }
  if (conn->state != CeCONNECTED) return;
  conn->handleLoopDelivery();
}

// Handles one message for each call, which leaves the rest of the loop a turn between messages
// even if a handler keeps sending to its own entity.
void CeConn::handleLoopDelivery() {
  void* payload = nullptr;
  uint16_t len = 0;
  if (OutgoingMsgs == nullptr || !OutgoingMsgs->mGetPayload(&payload, &len, nullptr, nullptr)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "mOutgoningMsgs->mGetPayload fail");
    ceConnPrint(this, 0, 1);
    ceConnDispose(this);
    return;
  }
  CeMsgHead head;
  memset(&head, 0, sizeof head);
  if (len >= CE_MSG_HEAD_LEN) memcpy(&head, payload, CE_MSG_HEAD_LEN);
  // The length must match exactly: with a bodyLen of 10, the payload has to be CE_MSG_HEAD_LEN +
  // 10 bytes. The short case is tested first because head is then still all zero.
  if (len < CE_MSG_HEAD_LEN || uint32_t(len) != head.bodyLen + CE_MSG_HEAD_LEN) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "readLen(%d) != msgLen (param->head.bodyLen(%d) + headLen(%d)", int(len),
         int(head.bodyLen), int(CE_MSG_HEAD_LEN));
    ceConnPrint(this, 0, 1);
    ceConnDispose(this);
    return;
  }
  if (head.bodyLen > readBuffLen) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: head.bodyLen(%d) larger than readBuff(%d) msgId(%d) ", int(head.bodyLen),
         int(readBuffLen), int(head.msgId));
    ceConnPrint(this, 1, 1);
    ceConnDispose(this);
    return;
  }
  // Copied out before the handler runs: a send from it may reuse the ring.
  CeMsg* rd = mReadMsg;
  rd->head = head;
  memcpy(rd->body, static_cast<const char*>(payload) + CE_MSG_HEAD_LEN, head.bodyLen);
  // A body of exactly readBuffLen bytes passes the check above and puts this byte at index
  // readBuffLen, so the body buffer needs one byte more than that.
  rd->body[head.bodyLen] = '\0';  // text bodies end here, as on a socket
  // A failed decode costs only this message; the connection stays up and the queue goes on.
  if (!rd->decode(entity, this)) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR : CeMsg->decode fail");
    ceConnPrint(this, 0, 1);
  }
  // The handler may have ended the connection. The object itself is still there, since
  // ceConnDispose leaves the delete to a later timer dispatch, but its queue and timer must no
  // longer be used.
  if (state != CeCONNECTED) return;
  // Counted after the handler, so that its own sends are included. With two messages queued, the
  // first call leaves one and the timer stays enabled; the second leaves none and disables it,
  // unless its handler sent another.
  if (OutgoingMsgs->mCurPCount == 0) {
    ULOG(ULOG_DEB3, ULOG_CAT_CE, "this conn have no more msg. so sensorTimer is disable");
    mSensorTimer->mDisable();
  } else {
    ULOG(ULOG_DEB3, ULOG_CAT_CE, "this conn have pending msg to read in pool. so sensorTimer is enable");
  }
}
