// The framed reading of transport connections.
//
// A framed connection reads what the socket has, up to SK_TCP_IN_SIZE
// bytes, with one call and hands out the first whole frame, then the next
// whole ones while the loop allows (each counts as a call-back of the pass,
// and none goes ahead of a timer that has fallen due).  Whole frames left
// in the buffer mark the descriptor as having input pending, so the loop
// serves the read sensor again in the following passes - after their timers
// and within their budget, as if the socket were still readable - and the
// socket keeps what came behind them (an end of stream too) until they are
// gone.
//
// Every frame reaches the owner in mReadBuff, header then body, as a read
// of header and body would leave it.  The header is taken into mReadBuff as
// soon as it is whole, and its length is worked out (the owner's call-back
// turns it in place) and checked before any body byte is copied; a body
// that goes on beyond what was read continues with reads of exactly the
// missing bytes straight into mReadBuff.  The raw type (no header) hands
// out what one read returns, as it always has.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "sk/SkLineOnce.h"
#include "sk/SkTCP.h"
#include "sk/SkTCPPriv.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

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
    // A peer resets as many connections as it likes: once per peer and error.
    int err = errno;
    char peer[64], tail[64];
    if (skLineOnce(ULOG_CRIT, ULOG_CAT_APP, strerror(err), skPeerText(conn->mFd, peer, sizeof peer), tail,
                   sizeof tail))
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) socket readLen = -1. err(%s)%s", conn->mFd, strerror(err), tail);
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
    // Once per peer, then counted: a peer can send such headers on every
    // connection it opens.
    char peer[64], tail[64];
    if (skLineOnce(ULOG_CRIT, ULOG_CAT_APP, "body length", skPeerText(conn->mFd, peer, sizeof peer), tail,
                   sizeof tail))
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) socket mReadBodyLen(%d)%s", conn->mFd, int(body), tail);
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

void skTCPReadRaw(SkTCPConn* conn) {
  SkTCPMsg* msg = conn->mMsg;
  msg->mReading = 1;
  ssize_t n = skTCPReadSome(conn, msg->mReadBuff, msg->mReadBuffSize - 1);
  if (n <= 0) return;
  skTCPTraceBytes("readNoHead", conn->mFd, msg->mReadBuff, uint32_t(n), 0);
  msg->mReading = 0;
  msg->mReadLen = uint32_t(n);
  msg->mReadBodyLen = 0;
  skTCPDeliver(conn);
}

uint32_t skTCPInAvail(const SkTCPMsg* msg) { return msg->mInEnd - msg->mInStart; }

// Whether the header of the frame in hand is in mReadBuff.
bool skTCPHeadTaken(const SkTCPMsg* msg) { return msg->mReading && msg->mReadHeadRestLen == 0; }

// Whether a whole frame waits: its header taken, its body's rest read.
bool skTCPWholeFrame(const SkTCPMsg* msg) {
  return skTCPHeadTaken(msg) && uint32_t(msg->mReadRestLen) <= skTCPInAvail(msg);
}

// The input buffer, made at the first read; null after closing.
char* skTCPInBuf(SkTCPConn* conn) {
  SkTCPMsg* msg = conn->mMsg;
  if (msg->mInBuf != nullptr) return msg->mInBuf;
  uint32_t size = msg->mHeadLen > SK_TCP_IN_SIZE ? msg->mHeadLen : SK_TCP_IN_SIZE;
  msg->mInBuf = new (std::nothrow) char[size];
  if (msg->mInBuf == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "msg->mInBuf = new xc8[%u]", size);
    conn->mEntity->mCloseConn(conn, skTCPStateABORT);
    return nullptr;
  }
  msg->mInSize = size;
  return msg->mInBuf;
}

// Takes the header at the front of the input into mReadBuff once it is
// whole, works out and checks the body's length and makes room for it; a
// part of a header stays in the input.  0 when the connection was closed.
int skTCPTakeHead(SkTCPConn* conn) {
  SkTCPMsg* msg = conn->mMsg;
  if (skTCPHeadTaken(msg)) return 1;
  uint32_t avail = skTCPInAvail(msg);
  if (avail < msg->mHeadLen) {
    if (avail == 0) return 1;
    if (!msg->mReading) msg->mReadLen = 0;
    msg->mReading = 1;
    msg->mReadHeadRestLen = uint16_t(msg->mHeadLen - avail);
    return 1;
  }
  memcpy(msg->mReadBuff, msg->mInBuf + msg->mInStart, msg->mHeadLen);
  msg->mInStart += msg->mHeadLen;
  msg->mReading = 1;
  msg->mReadLen = 0;
  msg->mReadHeadRestLen = 0;
  skTCPTraceBytes("readHead", conn->mFd, msg->mReadBuff, msg->mHeadLen, msg->mHeadLen);
  int64_t body = skTCPBodyLen(conn);
  if (body < 0) return 0;
  if (!skTCPReadRoom(conn, msg->mHeadLen + uint32_t(body))) return 0;
  msg->mReadBodyLen = int32_t(body);
  msg->mReadRestLen = int32_t(body);
  return 1;
}

// Completes the frame in hand from the input and hands it to the owner.
void skTCPDeliverFrame(SkTCPConn* conn) {
  SkTCPMsg* msg = conn->mMsg;
  uint32_t rest = uint32_t(msg->mReadRestLen);
  char* into = msg->mReadBuff + msg->mHeadLen + (msg->mReadBodyLen - msg->mReadRestLen);
  if (rest != 0) memcpy(into, msg->mInBuf + msg->mInStart, rest);
  msg->mInStart += rest;
  msg->mReadRestLen = 0;
  msg->mReadLen = msg->mHeadLen + uint32_t(msg->mReadBodyLen);
  msg->mReading = 0;
  skTCPDeliver(conn);
}

// A body that goes on beyond the input: what the input holds moves into
// mReadBuff, and the rest will be read straight behind it.
void skTCPSettleBody(SkTCPMsg* msg) {
  if (!skTCPHeadTaken(msg) || skTCPWholeFrame(msg)) return;
  uint32_t have = skTCPInAvail(msg);
  char* into = msg->mReadBuff + msg->mHeadLen + (msg->mReadBodyLen - msg->mReadRestLen);
  if (have != 0) memcpy(into, msg->mInBuf + msg->mInStart, have);
  msg->mReadRestLen -= int32_t(have);
  msg->mInStart = msg->mInEnd = 0;
}

// The rest of a body straight into mReadBuff; the frame goes to the owner
// once it is whole.
void skTCPReadBodyRest(SkTCPConn* conn, SkSensorRdFd* sensor) {
  SkTCPMsg* msg = conn->mMsg;
  char* into = msg->mReadBuff + msg->mHeadLen + (msg->mReadBodyLen - msg->mReadRestLen);
  ssize_t n = skTCPReadSome(conn, into, uint32_t(msg->mReadRestLen));
  if (n <= 0) return;
  msg->mReadRestLen -= int32_t(n);
  if (msg->mReadRestLen > 0) {
    sensor->mEnable();
    // Every frame a peer sends in pieces comes here.
    char peer[64], tail[64];
    if (skLineOnce(ULOG_INFO, ULOG_CAT_SK, "read more later", skPeerText(conn->mFd, peer, sizeof peer), tail,
                   sizeof tail))
      ULOG(ULOG_INFO, ULOG_CAT_SK, "fd(%d) msg->mReadRestLen(%d) --> need to read more later%s", conn->mFd,
           msg->mReadRestLen, tail);
    return;
  }
  msg->mReadLen = msg->mHeadLen + uint32_t(msg->mReadBodyLen);
  msg->mReading = 0;
  skTCPDeliver(conn);
}

// One read behind what the input holds (a part of a header at most).
// 0 when nothing came or the connection was closed.
int skTCPFillIn(SkTCPConn* conn) {
  SkTCPMsg* msg = conn->mMsg;
  if (skTCPInBuf(conn) == nullptr) return 0;
  uint32_t left = skTCPInAvail(msg);
  if (left != 0 && msg->mInStart != 0) memmove(msg->mInBuf, msg->mInBuf + msg->mInStart, left);
  msg->mInStart = 0;
  msg->mInEnd = left;
  ssize_t n = skTCPReadSome(conn, msg->mInBuf + left, msg->mInSize - left);
  if (n <= 0) return 0;
  msg->mInEnd += uint32_t(n);
  return 1;
}

// Whether the frame's owner left the connection as it was: open, with the
// same buffers and sensor.
bool skTCPStillReading(const SkTCPConn* conn, const SkTCPMsg* msg, const SkSensorRdFd* sensor) {
  return conn->mEntity != nullptr && conn->mMsg == msg && conn->mSensorRdFd == sensor;
}

void skTCPReadFramed(SkTCPConn* conn, SkSensorRdFd* sensor) {
  SkTCPMsg* msg = conn->mMsg;
  if (skTCPHeadTaken(msg) && !skTCPWholeFrame(msg)) {
    skTCPReadBodyRest(conn, sensor);
    return;
  }
  if (!skTCPWholeFrame(msg)) {
    if (!skTCPFillIn(conn) || !skTCPTakeHead(conn)) return;
  }
  bool first = true;
  while (skTCPWholeFrame(msg) && (first || SkWorld::sServeAgain())) {
    first = false;
    skTCPDeliverFrame(conn);
    if (!skTCPStillReading(conn, msg, sensor) || !skTCPTakeHead(conn)) return;
  }
  skTCPSettleBody(msg);
  if (msg->mReading && !skTCPWholeFrame(msg)) sensor->mEnable();
  SkWorld::sSetRdPending(sensor, skTCPWholeFrame(msg) ? 1 : 0);
}

}  // namespace

void skTCPHandleRdFdFn(SkSensorRdFd* sensor) {
  if (sensor == nullptr) return;
  SkTCPConn* conn = skTCPSensorConn(sensor, SkWorld::sUnregisterRd);
  if (conn == nullptr) return;
  if (conn->mMsg->mHeadLen == 0)
    skTCPReadRaw(conn);
  else
    skTCPReadFramed(conn, sensor);
}
