// Receiving: the read handler of a connected socket.
//
// The handler reads what the socket has, up to the connection's input
// buffer, and dispatches every message that arrived whole, in order.  A
// message whose body is still on its way continues in the read record,
// which then reads exactly the missing bytes straight into the body buffer.
// Lengths come from the peer and are checked before anything is copied.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "sk/SkTCP.h"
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
    dispatchRead();
    return;
  }
  readBuffered();
}

// The body of the message in the read record goes on; 1 while the
// connection lives.
int CeConn::dispatchRead() {
  int rc = mReadMsg->read(fd, readBuffLen);
  if (rc <= 0) {
    readFailed(rc);
    return 0;
  }
  if (!mReadMsg->completeMsg) return 1;
  if (!mReadMsg->decode(entity, this)) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeMsgDecode");
    ceConnPrint(this, 0, 1);
  }
  mReadMsg->clear();
  return state == CeCONNECTED;
}

void CeConn::readFailed(int rc) {
  int err = errno;
  if (rc == 0)
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR CeMsgSocketClosed [%s]", strerror(err));
  else
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeMsgSocketError [%s]", strerror(err));
  ceConnPrint(this, 0, 1);
  ceConnDispose(this);
}

int CeConn::readBuffered() {
  uint32_t room = CE_CONN_IN_SIZE - mInEnd;
  errno = 0;
  ssize_t n = recv(fd, mInBuf + mInEnd, room, 0);
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "INFO:ErrorMsg[%d,%s] fd(%d) readLen is -1", err, strerror(err), fd);
      return 1;
    }
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:ErrorMsg[%d,%s] fd(%d) readLen is -1", err, strerror(err), fd);
    readFailed(-1);
    return 0;
  }
  if (n == 0) {
    readFailed(0);
    return 0;
  }
  ULOG(ULOG_INFO, ULOG_CAT_CE, "read Head Fd(%d) Len(%d)", fd, int(n));
  mInEnd += uint32_t(n);
  if (!parseBuffered()) return 0;
  // A body that goes on behind a full buffer is most likely waiting in the
  // socket already.
  if (mReadMsg->doingRead && uint32_t(n) == room) return dispatchRead();
  return 1;
}

// Dispatches the whole messages of the input buffer; 1 while the
// connection lives.
int CeConn::parseBuffered() {
  CeMsg* rd = mReadMsg;
  while (state == CeCONNECTED) {
    uint32_t avail = mInEnd - mInStart;
    if (avail < CE_MSG_HEAD_LEN) break;
    const uint8_t* at = mInBuf + mInStart;
    memcpy(&rd->head, at, CE_MSG_HEAD_LEN);
    uint32_t bodyLen = ntohl(rd->head.bodyLen);
    if (bodyLen > readBuffLen) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:head.bodyLen large fd(%d) id(%d) len(%d)", fd, int(rd->head.msgId),
           int(bodyLen));
      errno = EMSGSIZE;
      readFailed(-1);
      return 0;
    }
    rd->head.bodyLen = bodyLen;
    uint32_t have = avail - CE_MSG_HEAD_LEN;
    if (have < bodyLen) {
      // The rest of the body comes straight into the read record.
      memcpy(rd->body, at + CE_MSG_HEAD_LEN, have);
      rd->doingRead = 1;
      rd->restHeader = 0;
      rd->restLen = bodyLen - have;
      rd->completeMsg = 0;
      mInStart = mInEnd = 0;
      return 1;
    }
    if (bodyLen != 0) {
      memcpy(rd->body, at + CE_MSG_HEAD_LEN, bodyLen);
      rd->body[bodyLen] = '\0';
    }
    ceMsgHeadToHostFrom(&rd->head, 1);
    rd->completeMsg = 1;
    mInStart += CE_MSG_HEAD_LEN + bodyLen;
    ULOG(ULOG_INFO, ULOG_CAT_CE, "read Body Fd(%d) Len(%d)", fd, int(bodyLen));
    if (!rd->decode(entity, this)) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:CeMsgDecode");
      ceConnPrint(this, 0, 1);
    }
    rd->clear();
  }
  if (state != CeCONNECTED) return 0;
  uint32_t left = mInEnd - mInStart;
  if (left != 0 && mInStart != 0) memmove(mInBuf, mInBuf + mInStart, left);
  mInStart = 0;
  mInEnd = left;
  return 1;
}
