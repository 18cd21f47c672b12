// Sending and queueing on transport connections, and their write handler.
//
// A message that finds its connection idle (nothing unfinished, nothing
// queued) is written at once with one system call.  Within a loop pass the
// messages that follow it on that connection are gathered and written with
// one call when the pass is over (see SkTCPGather.cpp), so a pass's sends
// cost at most two calls per connection while the first of them loses no
// time.  Order on the stream is always the order mSend accepted the
// messages in.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "gen/GenErr.h"
#include "gen/GenPool.h"
#include "sk/SkTCP.h"
#include "sk/SkTCPPriv.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Write-handler calls that found nothing to write, for the trace line.
uint32_t skTCPIdleWrites = 0;

const char* skHostText(const SkTCPConn* c) { return c->mHost; }

int skEventOverflow(SkTCPConn* conn) {
  SkTCPEntity* entity = conn->mEntity;
  if (entity->mEventFn != nullptr) entity->mEventFn(entity, conn, skTCPStateOVERFLOW);
  return 0;
}

// Keeps bytes for the write handler: whole messages go into the queue.
int skTCPQueue(SkTCPConn* conn, const void* data, uint32_t len) {
  SkTCPMsg* msg = conn->mMsg;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "INFO: conn(%lx) fd(%d) host[%s] port[%d] wr[%d] pc[%d]", skAddr(conn), conn->mFd,
       skHostText(conn), int(conn->mPort), int(msg->mWritePending), msg->mOutgoingMsg->mCurPCount);
  conn->mSensorWrFd->mEnable();
  // The queue keeps a 16-bit length: a longer message would be cut.
  if (len > 0xffff) {
    genErrSet("message of %u bytes too long to queue", len);
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) len(%u) too long to queue", skAddr(conn), conn->mFd, len);
    return skEventOverflow(conn);
  }
  if (!msg->mOutgoingMsg->mSetPayload(data, uint16_t(len), nullptr, nullptr, 0)) {
    genErrSet("the peer does not read: outgoing queue full (%s)", genErrText);
    return skEventOverflow(conn);
  }
  return 1;
}

}  // namespace

void skTCPTraceBytes(const char* what, int fd, const void* data, uint32_t len, uint32_t headLen) {
  if (!ULOG_ON(ULOG_DEB3, ULOG_CAT_SK)) return;
  uint32_t shown = len < headLen ? len : headLen;
  uLogGen(ULOG_DEB3, __FILE__, __LINE__, "%s:fd(%d) len(%u) %s", what, fd, len,
          shown ? skUtilDumpHex(data, shown, 1) : "");
}

bool skTCPWriteRoom(SkTCPMsg* msg, uint32_t len) {
  if (msg->mWriteBuffSize >= len) return true;
  char* grown = new (std::nothrow) char[size_t(len) + 1];
  if (grown == nullptr) return false;
  delete[] msg->mWriteBuff;
  msg->mWriteBuff = grown;
  msg->mWriteBuffSize = len;
  return true;
}

// Every refusal leaves its reason in genErrText for the caller's line.
int SkTCPConn::mSend(const void* data, uint32_t len) {
  if (len == 0) {
    genErrSet("empty message");
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) host[%s] port[%d] sendLen is 0", skAddr(this), mFd, mHost,
         int(mPort));
    return 0;
  }
  if (mState != skTCPStateCONNECTED) {
    genErrSet("connection not connected");
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) host[%s] port[%d] not connected", skAddr(this), mFd, mHost,
         int(mPort));
    return 0;
  }
  if (mEntity == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) host[%s] port[%d] entity is null", skAddr(this), mFd,
         mHost, int(mPort));
    mClean();
    return 0;
  }
  if (mMsg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) host[%s] port[%d] msg is null", skAddr(this), mFd, mHost,
         int(mPort));
    mEntity->mCloseConn(this, skTCPStateABORT);
    return 0;
  }
  if (mSoftTmID != 0) {
    genErrSet("connection closing");
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) host[%s] port[%d] closing", skAddr(this), mFd, mHost,
         int(mPort));
    return 0;
  }
  SkTCPMsg* msg = mMsg;
  if (msg->mGathering) {
    if (skTCPGatherMore(msg, data, len)) return 1;
    // The gathered output would grow too large: it goes now, and this
    // message takes the way any message takes behind it.
    if (!skTCPFlushConn(this)) return 0;
  }
  if (msg->mWritePending || msg->mOutgoingMsg->mCurPCount > 0) return skTCPQueue(this, data, len);

  ssize_t n = write(mFd, data, len);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    genErrSet("%s", strerror(errno));
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) host[%s] port[%d] errMsg[%s]", skAddr(this), mFd, mHost,
         int(mPort), genErrText);
    mEntity->mCloseConn(this, skTCPStateABORT);
    return 0;
  }
  uint32_t written = n < 0 ? 0 : uint32_t(n);
  if (n < 0)
    ULOG(ULOG_INFO, ULOG_CAT_SK, "INFO: conn(%lx) fd(%d) host[%s] port[%d] errMsg[%s]", skAddr(this), mFd, mHost,
         int(mPort), strerror(EAGAIN));
  else
    skTCPTraceBytes("write", mFd, data, written, msg->mHeadLen);
  if (written == len) {
    msg->mWritePending = 0;
    msg->mWriteRestLen = msg->mWriteLen = 0;
    // Switched off only when on: every switch makes the loop rebuild its
    // write set.
    if (mSensorWrFd->mEnabled) mSensorWrFd->mDisable();
    if (SkWorld::sInPass()) skTCPGatherJoin(this);
    return 1;
  }
  // Only the unwritten rest is copied.
  const uint32_t rest = len - written;
  if (!skTCPWriteRoom(msg, rest)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "msg->mWriteBuff = new xc8[%d]", int(rest + 1));
    mEntity->mCloseConn(this, skTCPStateABORT);
    return 0;
  }
  memcpy(msg->mWriteBuff, static_cast<const char*>(data) + written, rest);
  msg->mWritePending = 1;
  msg->mWriteLen = msg->mWriteRestLen = rest;
  mSensorWrFd->mEnable();
  return 1;
}

int SkTCPConn::mSendWithHead(void* buf, uint16_t bodyLen) {
  uint8_t* head = static_cast<uint8_t*>(buf);
  const uint16_t total = uint16_t(bodyLen + 4);
  head[0] = 3;
  head[1] = 0;
  head[2] = uint8_t(total >> 8);
  head[3] = uint8_t(total & 0xff);
  return mSend(buf, uint32_t(bodyLen) + 4);
}

void skTCPHandleWrFdFn(SkSensorWrFd* sensor) {
  if (sensor == nullptr) return;
  SkTCPConn* conn = skTCPSensorConn(sensor, SkWorld::sUnregisterWr);
  if (conn == nullptr) return;
  SkTCPMsg* msg = conn->mMsg;
  GenPool* queue = msg->mOutgoingMsg;
  if (!msg->mWritePending && queue->mCurPCount == 0) {
    if (skTCPIdleWrites % 100 == 0)
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "INFO:fd(%d) cnt(%d) finished write job", conn->mFd, int(skTCPIdleWrites));
    ++skTCPIdleWrites;
    sensor->mDisable();
    return;
  }
  while (msg->mWritePending || queue->mCurPCount > 0) {
    const char* data;
    uint32_t len;
    bool fromQueue = !msg->mWritePending;
    if (fromQueue) {
      void* payload = nullptr;
      uint16_t plen = 0;
      if (!queue->mGetPayload(&payload, &plen, nullptr, nullptr)) break;
      data = static_cast<const char*>(payload);
      len = plen;
    } else {
      data = msg->mWriteBuff + (msg->mWriteLen - msg->mWriteRestLen);
      len = msg->mWriteRestLen;
    }
    ssize_t n = write(conn->mFd, data, len);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:MsgWrite fd(%d) [%s]", conn->mFd, strerror(errno));
      conn->mEntity->mCloseConn(conn, skTCPStateABORT);
      return;
    }
    uint32_t written = n < 0 ? 0 : uint32_t(n);
    if (n > 0) skTCPTraceBytes("write", conn->mFd, data, written, fromQueue ? msg->mHeadLen : 0);
    if (written == len) {
      msg->mWritePending = 0;
      msg->mWriteRestLen = msg->mWriteLen = 0;
      continue;
    }
    if (fromQueue) {
      // The popped message lives in the queue's ring only until the next
      // store: its rest moves to the write buffer.
      const uint32_t rest = len - written;
      if (!skTCPWriteRoom(msg, rest)) {
        ULOG(ULOG_CRIT, ULOG_CAT_APP, "msg->mWriteBuff = new xc8[%d]", int(rest + 1));
        conn->mEntity->mCloseConn(conn, skTCPStateABORT);
        return;
      }
      memmove(msg->mWriteBuff, data + written, rest);
      msg->mWriteLen = msg->mWriteRestLen = rest;
      msg->mWritePending = 1;
    } else {
      msg->mWriteRestLen -= written;
    }
    sensor->mEnable();
    return;
  }
  sensor->mDisable();
  if (conn->mShutPending) {
    conn->mShutPending = 0;
    (void)shutdown(conn->mFd, SHUT_WR);
  }
}
