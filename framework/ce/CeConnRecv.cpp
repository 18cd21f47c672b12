// Receiving: the read handler of a connected socket.
//
// The handler reads what the socket has, up to the connection's input
// buffer, in one call, and dispatches one message, then the next whole ones
// while the loop allows (each counts as a call-back of the pass, and none
// goes ahead of a timer that has fallen due).  The whole messages left
// wait in the buffer, and the descriptor is marked as having input pending,
// so the loop serves the read sensor again in each following pass - after
// that pass's timers and within its budget, as if the socket were still
// readable - until they are gone.  A message whose body is still
// on its way continues in the read record, which then reads exactly the
// missing bytes straight into the body buffer.  Lengths come from the peer
// and are checked before anything is copied.
//
// A message that is still incomplete CE_PARTIAL_MSG_MS after its first
// bytes came closes the connection: a peer that stops in the middle of a
// message would otherwise hold the connection's buffers for ever.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "sk/SkTCP.h"
#include "sk/SkTime.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

void ceConnHandleRdFd(SkSensorRdFd* sensor) {
  errno = 0;
  CeConn* conn = static_cast<CeConn*>(sensor->mUserPtr);
  if (conn == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:ceConnHandleRdFd conn is null fd(%d)", sensor->mFd);
    skTCPMakeClose(sensor->mFd);
    sensor->mFd = -1;
    SkWorld::sUnregisterRd(sensor);
    return;
  }
  conn->handleRead();
}

void CeConn::handleRead() {
  if (state != CeCONNECTED || mReadMsg == nullptr || mInBuf == nullptr) return;
  if (mReadMsg->doingRead) {
    if (dispatchRead()) notePartial();
    return;
  }
  // Whole messages still wait in the buffer: this call hands out the next,
  // and the socket keeps what came after them (and an end of stream) until
  // they are gone.
  uint32_t room = 0;
  ssize_t n = 0;
  if (!inputPending() && !readBuffered(&n, &room)) return;
  int dispatched = 0;
  if (!parseBuffered(&dispatched)) return;
  // The loop may let further whole messages go in this same pass.
  while (dispatched && inputPending() && SkWorld::sServeAgain())
    if (!parseBuffered(&dispatched)) return;
  // A body that goes on behind a full buffer is most likely waiting in the
  // socket already; it may complete in this call when nothing else did.
  if (!dispatched && mReadMsg->doingRead && n > 0 && uint32_t(n) == room && !dispatchRead()) return;
  notePartial();
}

namespace {

int64_t ceNowMs() {
  struct timeval now;
  skTimeNow(&now);
  return skTimeToMs(&now);
}

int ceArmPartialTimer(CeConn* conn, uint32_t ms) {
  SkSensorTimer timer(ceConnPartialTimeout, ms, ms, conn, 0, CE_TIMER_LATE_MS, CE_TIMER_LATE_FACTOR);
  conn->mPartialTimer = SkWorld::sRegisterTimer(&timer);
  if (conn->mPartialTimer != nullptr) return 1;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:conn(%lx) partial message timer not registered", skAddr(conn));
  return 0;
}

}  // namespace

bool CeConn::partialPending() const {
  if (mReadMsg != nullptr && mReadMsg->doingRead) return true;
  return mInBuf != nullptr && mInEnd > mInStart && !inputPending();
}

// Starts the clock of a message that came in part; a connection without
// one forgets its clock (the timer finds nothing to do and goes).
void CeConn::notePartial() {
  if (state != CeCONNECTED) return;
  if (!partialPending()) {
    mPartialSinceMs = 0;
    return;
  }
  if (mPartialSinceMs != 0) return;
  int64_t now = ceNowMs();
  mPartialSinceMs = now != 0 ? now : 1;
  if (mPartialTimer == nullptr) ceArmPartialTimer(this, CE_PARTIAL_MSG_MS);
}

void ceConnPartialTimeout(SkSensorTimer* timer) {
  CeConn* conn = static_cast<CeConn*>(timer->mUserPtr);
  SkWorld::sUnregisterTimer(timer);
  if (conn == nullptr) return;
  if (conn->mPartialTimer == timer) conn->mPartialTimer = nullptr;
  ceConnPartialCheck(conn);
}

void ceConnPartialCheck(CeConn* conn) {
  if (conn->state != CeCONNECTED || conn->mPartialSinceMs == 0) return;
  int64_t age = ceNowMs() - conn->mPartialSinceMs;
  if (age < int64_t(CE_PARTIAL_MSG_MS)) {
    // A later message started the clock again: wait for the rest of its time.
    if (conn->mPartialTimer == nullptr) ceArmPartialTimer(conn, uint32_t(int64_t(CE_PARTIAL_MSG_MS) - age));
    return;
  }
  char tail[64];
  if (ceLineOnce(ULOG_MIN, ULOG_CAT_APP, "incomplete", conn->hostName, conn->remoteEntId, tail, sizeof tail)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:conn(%lx) entId(%x) from %s: message incomplete for %lld ms, connection closed%s",
         skAddr(conn), conn->remoteEntId, conn->hostName, static_cast<long long>(age), tail);
    ceConnPrint(conn, 0, 1);
  }
  ceConnDispose(conn);
}

// The body of the message in the read record goes on; 1 while the
// connection lives.
int CeConn::dispatchRead() {
  int rc = mReadMsg->read(fd, readBuffLen, hostName, remoteEntId);
  if (rc <= 0) {
    readFailed(rc);
    return 0;
  }
  if (!mReadMsg->completeMsg) return 1;
  mPartialSinceMs = 0;
  if (!mReadMsg->decode(entity, this)) {
    char tail[64];
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "decode", hostName, remoteEntId, tail, sizeof tail)) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeMsgDecode%s", tail);
      ceConnPrint(this, 0, 1);
    }
  }
  mReadMsg->clear();
  return state == CeCONNECTED;
}

void CeConn::readFailed(int rc) {
  int err = errno;
  char tail[64];
  if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, rc == 0 ? "socket closed" : "socket error", hostName, remoteEntId, tail,
                 sizeof tail)) {
    if (rc == 0)
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR CeMsgSocketClosed [%s]%s", strerror(err), tail);
    else
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeMsgSocketError [%s]%s", strerror(err), tail);
    ceConnPrint(this, 0, 1);
  }
  ceConnDispose(this);
}

// One read call behind what the buffer holds; *got is its result and *room
// what it asked for.  0 when the connection was dropped.
int CeConn::readBuffered(ssize_t* got, uint32_t* room) {
  // Only the tail of a message can be left here; it moves to the front.
  uint32_t left = mInEnd - mInStart;
  if (left != 0 && mInStart != 0) memmove(mInBuf, mInBuf + mInStart, left);
  mInStart = 0;
  mInEnd = left;
  *room = CE_CONN_IN_SIZE - mInEnd;
  errno = 0;
  ssize_t n = recv(fd, mInBuf + mInEnd, *room, 0);
  *got = n;
  if (n < 0) {
    int err = errno;
    char tail[64];
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (ceLineOnce(ULOG_DEB0, ULOG_CAT_APP, "read again", hostName, remoteEntId, tail, sizeof tail))
        ULOG(ULOG_DEB0, ULOG_CAT_APP, "INFO:ErrorMsg[%d,%s] fd(%d) readLen is -1%s", err, strerror(err), fd, tail);
      return 1;
    }
    if (ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "read error", hostName, remoteEntId, tail, sizeof tail))
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:ErrorMsg[%d,%s] fd(%d) readLen is -1%s", err, strerror(err), fd, tail);
    readFailed(-1);
    return 0;
  }
  if (n == 0) {
    readFailed(0);
    return 0;
  }
  char tail[64];
  if (ceLineOnce(ULOG_INFO, ULOG_CAT_CE, "read head", hostName, remoteEntId, tail, sizeof tail))
    ULOG(ULOG_INFO, ULOG_CAT_CE, "read Head Fd(%d) Len(%d)%s", fd, int(n), tail);
  mInEnd += uint32_t(n);
  return 1;
}

// The length word of the message at the front of the buffer, checked; 0
// when the connection was dropped for it.  The id in the refusal line is the
// word as it came off the wire.
int CeConn::frontBodyLen(uint32_t* bodyLen) {
  uint32_t wire = 0;
  memcpy(&wire, mInBuf + mInStart, sizeof wire);
  *bodyLen = ntohl(wire);
  if (*bodyLen <= readBuffLen) return 1;
  uint32_t wireMsgId = 0;
  memcpy(&wireMsgId, mInBuf + mInStart + sizeof wire, sizeof wireMsgId);
  char tail[64];
  if (ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "bodyLen large", hostName, remoteEntId, tail, sizeof tail))
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:head.bodyLen large fd(%d) id(%d) len(%d)%s", fd, int(wireMsgId),
         int(*bodyLen), tail);
  errno = EMSGSIZE;
  readFailed(-1);
  return 0;
}

// Whether a whole message waits at the front of the buffer (lengths not yet
// checked).
bool CeConn::inputPending() const {
  uint32_t avail = mInEnd - mInStart;
  if (mInBuf == nullptr || avail < CE_MSG_HEAD_LEN) return false;
  uint32_t wire = 0;
  memcpy(&wire, mInBuf + mInStart, sizeof wire);
  return uint64_t(ntohl(wire)) + CE_MSG_HEAD_LEN <= avail;
}

// Tells the loop whether the read sensor has input waiting in the buffer.
void CeConn::markInputPending() {
  if (mSensorRdFd != nullptr) SkWorld::sSetRdPending(mSensorRdFd, inputPending() ? 1 : 0);
}

// Dispatches the first whole message of the buffer, if there is one, then
// settles what is left: the descriptor stays marked while whole messages
// remain, and a message whose body is still on its way continues in the
// read record, which then reads the missing bytes straight into the body.
// 1 while the connection lives; *dispatched tells whether a handler ran.
int CeConn::parseBuffered(int* dispatched) {
  CeMsg* rd = mReadMsg;
  *dispatched = 0;
  uint32_t bodyLen = 0;
  if (mInEnd - mInStart >= CE_MSG_HEAD_LEN && !frontBodyLen(&bodyLen)) return 0;
  if (inputPending()) {
    const uint8_t* at = mInBuf + mInStart;
    memcpy(&rd->head, at, CE_MSG_HEAD_LEN);
    rd->head.bodyLen = bodyLen;
    if (bodyLen != 0) memcpy(rd->body, at + CE_MSG_HEAD_LEN, bodyLen);
    rd->body[bodyLen] = '\0';
    ceMsgHeadToHostFrom(&rd->head, 1);
    rd->completeMsg = 1;
    mInStart += CE_MSG_HEAD_LEN + bodyLen;
    mPartialSinceMs = 0;
    char tail[64];
    if (ceLineOnce(ULOG_INFO, ULOG_CAT_CE, "read body", hostName, remoteEntId, tail, sizeof tail))
      ULOG(ULOG_INFO, ULOG_CAT_CE, "read Body Fd(%d) Len(%d)%s", fd, int(bodyLen), tail);
    *dispatched = 1;
    // Marked before the handler runs: a handler that reads the loop's state
    // sees the input that is still to come.
    markInputPending();
    if (!rd->decode(entity, this)) {
      char tail[64];
      if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "decode", hostName, remoteEntId, tail, sizeof tail)) {
        ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeMsgDecode%s", tail);
        ceConnPrint(this, 0, 1);
      }
    }
    rd->clear();
    if (state != CeCONNECTED) return 0;
    if (mInEnd - mInStart >= CE_MSG_HEAD_LEN && !frontBodyLen(&bodyLen)) return 0;
  }
  markInputPending();
  if (inputPending()) return 1;
  uint32_t avail = mInEnd - mInStart;
  if (avail < CE_MSG_HEAD_LEN) return 1;
  // The rest of the body comes straight into the read record.
  uint32_t have = avail - CE_MSG_HEAD_LEN;
  memcpy(&rd->head, mInBuf + mInStart, CE_MSG_HEAD_LEN);
  rd->head.bodyLen = bodyLen;
  memcpy(rd->body, mInBuf + mInStart + CE_MSG_HEAD_LEN, have);
  rd->doingRead = 1;
  rd->restHeader = 0;
  rd->restLen = bodyLen - have;
  rd->completeMsg = 0;
  mInStart = mInEnd = 0;
  return 1;
}
