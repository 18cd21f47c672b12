// Sending: the one send call of the blocks, the outgoing queue and the write
// handler that drains it.
//
// A message that finds its connection idle (nothing pending, whatever was
// sent before) outside a loop pass is written at once with one system call;
// within a pass it is gathered with the pass's other output for that
// connection and written with one call when the pass is over (see
// CeConnGather.cpp).
// Messages sent while output is pending are gathered behind it in the write
// record, or queued when it is full, and the write handler writes as many
// whole messages with each call as the record holds.  Order on the stream is
// always the order in which send accepted them.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "gen/GenErr.h"
#include "gen/GenPool.h"
#include "sk/SkPassHeld.h"
#include "sk/SkTCP.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Where a header and a body that are not contiguous are joined before they
// are queued.
char ceConnStaging[CE_MSG_HEAD_LEN + CE_MSG_BODY_MAX];

// The message as one contiguous run: in place when the body follows the
// header, else joined in the staging area.
const void* ceConnJoined(const CeMsgHead* head, const void* body, uint32_t len) {
  if (len == CE_MSG_HEAD_LEN || body == reinterpret_cast<const char*>(head) + CE_MSG_HEAD_LEN) return head;
  memcpy(ceConnStaging, head, CE_MSG_HEAD_LEN);
  memcpy(ceConnStaging + CE_MSG_HEAD_LEN, body, len - CE_MSG_HEAD_LEN);
  return ceConnStaging;
}

}  // namespace

int CeConn::send(CeMsgBuf* msg) {
  if (msg == nullptr) return 0;
  return sendBody(&msg->head, msg->body);
}

int CeConn::sendBody(CeMsgHead* head, const void* body) {
  // Every refusal leaves its reason in genErrText: callers name it in
  // their own lines (errno says nothing about most of them).
  if (head == nullptr) {
    genErrSet("no message header");
    return 0;
  }
  if (state != CeCONNECTED) {
    genErrSet("connection not connected");
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:not CONNECTED");
    ceConnPrint(this, 0, 0);
    return 0;
  }
  if (choice == CeLoopBack) return mSendBody(head, body);
  uint64_t len = uint64_t(head->bodyLen) + CE_MSG_HEAD_LEN;
  if (len > writeBuffLen || head->bodyLen > CE_MSG_BODY_MAX) {
    genErrSet("message of %llu bytes above the connection's %u", static_cast<unsigned long long>(len), writeBuffLen);
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:bodyLen large(%d)", int(len));
    ceConnPrint(this, 0, 0);
    return 0;
  }
  if (head->bodyLen != 0 && body == nullptr) {
    genErrSet("no body of bodyLen(%u)", head->bodyLen);
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:NULL body of bodyLen(%d)", int(head->bodyLen));
    return 0;
  }
  if (mWriteMsg == nullptr || mSensorWrFd == nullptr) {
    genErrSet("connection without its write record");
    return 0;
  }
  return sendTcp(head, body, uint32_t(len));
}

// Output gathered in the running pass is not pending: the socket has not
// refused it, it has not been offered yet.
int CeConn::writePending() {
  return (mWriteMsg->doingWrite && !mGathering) || (OutgoingMsgs != nullptr && OutgoingMsgs->mCurPCount > 0);
}

int CeConn::sendTcp(CeMsgHead* head, const void* body, uint32_t len) {
  ceMsgHeadToNet(head);
  if (mGathering) {
    // In a child forked in the pass the record is the parent's: the join
    // that gather makes drops it first and makes the list the child's.
    if (skPassHeldHere() ? appendToWriteRecord(head, body, len) : gather(head, body, len)) return 1;
    // The record is full: what it holds goes now, and this message takes
    // the way any message takes behind it.
    if (!flushGathered()) return 0;
  }
  if (!writePending()) {
    if (SkWorld::sInPass() && gather(head, body, len)) return 1;
    return writeDirect(head, body, len);
  }
  bool queueEmpty = OutgoingMsgs == nullptr || OutgoingMsgs->mCurPCount == 0;
  int ok = queueEmpty ? appendToWriteRecord(head, body, len) : 0;
  if (!ok && !queueMessage(head, body, len)) {
    std::string why = genErrText;  // the state report may write its own
    reportState(CeOVER_FLOW);
    // A peer that stops reading fails every message sent to it: the line
    // goes out once per peer an hour, then counted.
    char tail[64] = "";
    if (ceMsgNoteOnce("queue full", remoteEntId, 0, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[CeConn::send] OutgoingMsgs->mSetPayload(%d) fail[%s]%s", int(len), why.c_str(),
           tail);
    genErrSet("the peer does not read: outgoing queue full (%s)", why.c_str());
    return 0;
  }
  mSensorWrFd->mEnable();
  return 1;
}

// Behind what the write record holds, when it fits.
int CeConn::appendToWriteRecord(const CeMsgHead* head, const void* body, uint32_t len) {
  CeMsg* w = mWriteMsg;
  if (!w->doingWrite) {
    w->mWritePktLen = w->mWriteRestLen = 0;
    mRecordLead = 0;
  }
  if (uint64_t(w->mWritePktLen) + len > writeBuffLen) return 0;
  memcpy(w->body + w->mWritePktLen, head, CE_MSG_HEAD_LEN);
  if (len > CE_MSG_HEAD_LEN) memcpy(w->body + w->mWritePktLen + CE_MSG_HEAD_LEN, body, len - CE_MSG_HEAD_LEN);
  w->mWritePktLen += len;
  w->mWriteRestLen += len;
  w->doingWrite = 1;
  return 1;
}

int CeConn::queueMessage(const CeMsgHead* head, const void* body, uint32_t len) {
  if (OutgoingMsgs == nullptr) {
    genErrSet("no outgoing queue");
    return 0;
  }
  return OutgoingMsgs->mSetPayload(ceConnJoined(head, body, len), uint16_t(len), nullptr, nullptr, 0);
}

// A write the socket refused for another reason than being full: the
// connection cannot carry the stream on, so it goes.  Always 0.
int CeConn::dropAfterWriteError(int err) {
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:MsgWrite ErrorMsg[%s]", strerror(err));
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "[Ceconn::send() Fail[%s]", strerror(err));
  ceConnPrint(this, 1, 1);
  ceConnDispose(this);
  return 0;
}

int CeConn::writeDirect(const CeMsgHead* head, const void* body, uint32_t len) {
  struct iovec iov[2];
  iov[0].iov_base = const_cast<CeMsgHead*>(head);
  iov[0].iov_len = CE_MSG_HEAD_LEN;
  iov[1].iov_base = const_cast<void*>(body);
  iov[1].iov_len = len - CE_MSG_HEAD_LEN;
  struct msghdr mh;
  memset(&mh, 0, sizeof mh);
  mh.msg_iov = iov;
  mh.msg_iovlen = len > CE_MSG_HEAD_LEN ? 2 : 1;
  errno = 0;
  ssize_t n = sendmsg(fd, &mh, MSG_NOSIGNAL);
  int err = errno;
  char tail[64];
  if (ceLineOnce(ULOG_INFO, ULOG_CAT_CE, "write", hostName, remoteEntId, tail, sizeof tail))
    ULOG(ULOG_INFO, ULOG_CAT_CE, "INFO:write fd(%d) Len(%d)%s", fd, int(n), tail);
  if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
    genErrSet("%s", strerror(err));
    return dropAfterWriteError(err);
  }
  uint32_t written = n > 0 ? uint32_t(n) : 0;
  if (written == len) return 1;
  mSensorWrFd->mEnable();
  // Keep what the socket did not take; it goes out before anything sent later.
  CeMsg* w = mWriteMsg;
  uint32_t rest = len - written;
  if (written < CE_MSG_HEAD_LEN) {
    memcpy(w->body, reinterpret_cast<const char*>(head) + written, CE_MSG_HEAD_LEN - written);
    if (len > CE_MSG_HEAD_LEN) memcpy(w->body + (CE_MSG_HEAD_LEN - written), body, len - CE_MSG_HEAD_LEN);
  } else {
    memcpy(w->body, static_cast<const char*>(body) + (written - CE_MSG_HEAD_LEN), rest);
  }
  w->doingWrite = 1;
  w->mWritePktLen = rest;
  w->mWriteRestLen = rest;
  mRecordLead = rest;
  return 1;
}

uint32_t CeConn::unwrittenInRecord() const {
  const CeMsg* w = mWriteMsg;
  if (w == nullptr || !w->doingWrite || choice == CeLoopBack) return 0;
  uint32_t written = w->mWritePktLen - w->mWriteRestLen;
  uint32_t count = mRecordLead > written ? 1 : 0;
  uint64_t at = mRecordLead;
  while (at + CE_MSG_HEAD_LEN <= w->mWritePktLen) {
    uint32_t bodyLen;
    memcpy(&bodyLen, w->body + at, sizeof bodyLen);
    at += CE_MSG_HEAD_LEN + uint64_t(ntohl(bodyLen));
    if (at > written) ++count;
  }
  return count;
}

// Moves as many queued messages as fit into the write record; 0 when the
// queue had none.
int CeConn::refillWriteRecord() {
  GenPool* q = OutgoingMsgs;
  CeMsg* w = mWriteMsg;
  uint32_t used = 0;
  while (q != nullptr && q->mCurPCount > 0) {
    uint32_t next = GenPool::mReadHead(q->mFirstPPtr).mLen;
    if (used != 0 && uint64_t(used) + next > writeBuffLen) break;
    void* payload = nullptr;
    uint16_t len = 0;
    if (!q->mGetPayload(&payload, &len, nullptr, nullptr)) break;
    if (uint64_t(used) + len > writeBuffLen) break;  // cannot happen: send checked every length
    memcpy(w->body + used, payload, len);
    used += len;
  }
  if (used == 0) return 0;
  mRecordLead = 0;
  w->doingWrite = 1;
  w->mWritePktLen = used;
  w->mWriteRestLen = used;
  return 1;
}

void ceConnHandleWrFd(SkSensorWrFd* sensor) {
  CeConn* conn = static_cast<CeConn*>(sensor->mUserPtr);
  if (conn == nullptr) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "ERROR:ceConnHandleWrFd conn is null fd(%d)", sensor->mFd);
    skTCPMakeClose(sensor->mFd);
    sensor->mFd = -1;
    SkWorld::sUnregisterWr(sensor);
    return;
  }
  if (conn->mSensorWrFd == nullptr || conn->state != CeCONNECTED) return;
  conn->handleWrite();
}

void CeConn::handleWrite() {
  CeMsg* w = mWriteMsg;
  if (!writePending()) {
    char tail[64];
    if (ceLineOnce(ULOG_DEB1, ULOG_CAT_APP, "write done", hostName, remoteEntId, tail, sizeof tail)) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "INFO:Finished write job%s", tail);
      ceConnPrint(this, 0, 1);
    }
      mSensorWrFd->mDisable();
    return;
  }
  for (;;) {
    if (!w->doingWrite && !refillWriteRecord()) break;
    const char* at = w->body + (w->mWritePktLen - w->mWriteRestLen);
    errno = 0;
    ssize_t n = ::send(fd, at, w->mWriteRestLen, MSG_NOSIGNAL);
    int err = errno;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      mSensorWrFd->mEnable();
      return;
    }
    if (n <= 0) {
      const CeMsgHead* h = reinterpret_cast<const CeMsgHead*>(w->body);
      ULOG(ULOG_DEB1, ULOG_CAT_APP,
           n < 0 ? "ERROR:MsgWrite ErrorMsg[%s]msgId=%x, bodyLen=%d, mWriteRestLen=%d, mWritePktLen=%d"
                 : "INFO:Wr==0 ErrorMsg[%s], msgId=%x, bodyLen=%d, mWriteRestLen=%d, mWritePktLen=%d",
           strerror(err), h->msgId, int(h->bodyLen), int(w->mWriteRestLen), int(w->mWritePktLen));
      ceConnPrint(this, 0, 1);
      if (n < 0) {
        ceConnDispose(this);
        return;
      }
      mSensorWrFd->mEnable();
      return;
    }
    w->mWriteRestLen -= uint32_t(n);
    if (w->mWriteRestLen > 0) {
      mSensorWrFd->mEnable();
      return;
    }
    w->doingWrite = 0;
    w->mWritePktLen = 0;
  }
  mSensorWrFd->mDisable();
}
