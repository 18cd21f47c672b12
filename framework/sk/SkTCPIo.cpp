// Sending, queueing and the framed reading of transport connections.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "gen/GenErr.h"
#include "gen/GenPool.h"
#include "sk/SkTCP.h"
#include "sk/SkUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Write-handler calls that found nothing to write, for the trace line.
uint32_t skTCPIdleWrites = 0;

// Traffic traces stay at a debug level and show the header bytes only, so
// message bodies never reach the log.
void skTCPTraceBytes(const char* what, int fd, const void* data, uint32_t len, uint32_t headLen) {
  if (!ULOG_ON(ULOG_DEB3, ULOG_CAT_SK)) return;
  uint32_t shown = len < headLen ? len : headLen;
  uLogGen(ULOG_DEB3, __FILE__, __LINE__, "%s:fd(%d) len(%u) %s", what, fd, len,
          shown ? skUtilDumpHex(data, shown, 1) : "");
}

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

// Makes room for len bytes in the buffer of the unfinished write.
bool skTCPWriteRoom(SkTCPMsg* msg, uint32_t len) {
  if (msg->mWriteBuffSize >= len) return true;
  char* grown = new (std::nothrow) char[size_t(len) + 1];
  if (grown == nullptr) return false;
  delete[] msg->mWriteBuff;
  msg->mWriteBuff = grown;
  msg->mWriteBuffSize = len;
  return true;
}

// The connection of a sensor call-back, or null after the handling the
// inconsistency asks for.
template <typename Sensor>
SkTCPConn* skTCPSensorConn(Sensor* sensor, void (*unregister)(Sensor*)) {
  SkTCPConn* conn = static_cast<SkTCPConn*>(sensor->mUserPtr);
  if (conn == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) conn is null", sensor->mFd);
    skTCPMakeClose(sensor->mFd);
    sensor->mFd = -1;
    unregister(sensor);
    return nullptr;
  }
  if (conn->mEntity == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) entity is null", conn->mFd);
    conn->mClean();
    return nullptr;
  }
  if (conn->mMsg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) msg is null", conn->mFd);
    conn->mEntity->mCloseConn(conn, skTCPStateABORT);
    return nullptr;
  }
  return conn;
}

}  // namespace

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

namespace {

// One read into the buffer; > 0 bytes read, 0 when the call ends here
// (nothing more now, or the connection was closed).
ssize_t skTCPReadSome(SkTCPConn* conn, char* into, uint32_t len) {
  errno = 0;
  ssize_t n = read(conn->mFd, into, len);
  if (n > 0) return n;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    conn->mSensorRdFd->mEnable();
    return 0;
  }
  if (n < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) socket readLen = -1. err(%s)", conn->mFd, strerror(errno));
    conn->mEntity->mCloseConn(conn, skTCPStateABORT);
  } else {
    conn->mEntity->mCloseConn(conn, skTCPStateCLOSE);
  }
  return 0;
}

// The body length of a complete header, or -1 after closing the connection.
int64_t skTCPBodyLen(SkTCPConn* conn) {
  SkTCPEntity* entity = conn->mEntity;
  SkTCPMsg* msg = conn->mMsg;
  int64_t body;
  if (entity->mType == SK_TCP_TYPE_TPKT) {
    uint8_t* h = reinterpret_cast<uint8_t*>(msg->mReadBuff);
    uint16_t total = uint16_t((h[2] << 8) | h[3]);
    memcpy(h + 2, &total, 2);  // host order for the owner
    body = int64_t(total) - 4;
  } else if (entity->mType == SK_TCP_TYPE_OWNER && entity->mBodyLenFn != nullptr) {
    body = entity->mBodyLenFn(msg->mReadBuff);
  } else {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: unknown entity type");
    entity->mCloseConn(conn, skTCPStateABORT);
    return -1;
  }
  if (body < 0 || body > int64_t(entity->mMaxBodyLen) || body > INT32_MAX - int64_t(msg->mHeadLen)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) socket mReadBodyLen(%d)", conn->mFd, int(body));
    entity->mCloseConn(conn, skTCPStateABORT);
    return -1;
  }
  return body;
}

// Grows the read buffer to hold header and body, keeping the header.
bool skTCPReadRoom(SkTCPConn* conn, uint32_t need) {
  SkTCPMsg* msg = conn->mMsg;
  if (need <= msg->mReadBuffSize) return true;
  char* grown = new (std::nothrow) char[size_t(need) + 1];
  if (grown == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "msg->mReadBuff = new xc8[%d]", int(need + 1));
    conn->mEntity->mCloseConn(conn, skTCPStateABORT);
    return false;
  }
  memset(grown, 0, size_t(need) + 1);
  memcpy(grown, msg->mReadBuff, msg->mHeadLen);
  delete[] msg->mReadBuff;
  msg->mReadBuff = msg->mHead = grown;
  msg->mReadBuffSize = need;
  return true;
}

void skTCPDeliver(SkTCPConn* conn) {
  SkTCPEntity* entity = conn->mEntity;
  if (entity->mHandleRead == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) mHandleRead is null", conn->mFd);
    entity->mCloseConn(conn, skTCPStateABORT);
    return;
  }
  entity->mHandleRead(entity, conn, conn->mMsg);
}

}  // namespace

void skTCPHandleRdFdFn(SkSensorRdFd* sensor) {
  if (sensor == nullptr) return;
  SkTCPConn* conn = skTCPSensorConn(sensor, SkWorld::sUnregisterRd);
  if (conn == nullptr) return;
  SkTCPMsg* msg = conn->mMsg;
  if (!msg->mReading) {
    msg->mReadHeadRestLen = uint16_t(msg->mHeadLen);
    msg->mReadLen = 0;
    msg->mReadRestLen = 0;
  }
  msg->mReading = 1;

  if (msg->mHeadLen == 0) {
    ssize_t n = skTCPReadSome(conn, msg->mReadBuff, msg->mReadBuffSize - 1);
    if (n <= 0) return;
    skTCPTraceBytes("readNoHead", conn->mFd, msg->mReadBuff, uint32_t(n), 0);
    msg->mReading = 0;
    msg->mReadLen = uint32_t(n);
    msg->mReadBodyLen = 0;
    skTCPDeliver(conn);
    return;
  }
  if (msg->mReadHeadRestLen > 0) {
    ssize_t n = skTCPReadSome(conn, msg->mReadBuff + msg->mHeadLen - msg->mReadHeadRestLen, msg->mReadHeadRestLen);
    if (n <= 0) return;
    msg->mReadHeadRestLen = uint16_t(msg->mReadHeadRestLen - n);
    if (msg->mReadHeadRestLen > 0) {
      sensor->mEnable();
      return;
    }
    skTCPTraceBytes("readHead", conn->mFd, msg->mReadBuff, msg->mHeadLen, msg->mHeadLen);
    int64_t body = skTCPBodyLen(conn);
    if (body < 0) return;
    if (!skTCPReadRoom(conn, msg->mHeadLen + uint32_t(body))) return;
    msg->mReadBodyLen = int32_t(body);
    msg->mReadRestLen = int32_t(body);
  }
  if (msg->mReadRestLen > 0) {
    char* into = msg->mReadBuff + msg->mHeadLen + (msg->mReadBodyLen - msg->mReadRestLen);
    ssize_t n = skTCPReadSome(conn, into, uint32_t(msg->mReadRestLen));
    if (n <= 0) return;
    msg->mReadRestLen -= int32_t(n);
    if (msg->mReadRestLen > 0) {
      sensor->mEnable();
      ULOG(ULOG_INFO, ULOG_CAT_SK, "fd(%d) msg->mReadRestLen(%d) --> need to read more later", conn->mFd,
           msg->mReadRestLen);
      return;
    }
  }
  msg->mReadLen = msg->mHeadLen + uint32_t(msg->mReadBodyLen);
  msg->mReading = 0;
  skTCPDeliver(conn);
}
