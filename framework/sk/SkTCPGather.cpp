// Output gathered within a loop pass.
//
// A relay forwards many frames to one connection in a pass (a flood read
// ahead from another connection), and each write call costs far more than
// the copy.  The first message a pass sends on an idle connection is
// written at once (a lone reply loses no time to what its handler does
// next, such as writing its log lines); the messages that follow it in the
// pass go into the connection's write buffer while they fit
// SK_TCP_GATHER_SIZE, and when the dispatch is over every connection that
// gathered writes its buffer with one call (SkPassHeld.h); whatever the socket does not
// take waits for the write handler like any unfinished write.  Everything a
// pass sent is thus on the wire before the loop waits again, in the order
// mSend accepted it.
//
// A connection that closes leaves the list at once: a soft close writes
// what it gathered first (then shuts the write side once all is out), a
// hard close offers it to the socket once before the reset.  A child forked
// in a pass never writes its parent's gathered output.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "sk/SkPassHeld.h"
#include "sk/SkTCPPriv.h"
#include "sk/SkWorld.h"

namespace {

void skTCPDropGathered(SkTCPMsg* msg) {
  msg->mGathering = 0;
  msg->mWriteLen = msg->mWriteRestLen = 0;
}

void skTCPHeldWrite(void* conn) { (void)skTCPFlushConn(static_cast<SkTCPConn*>(conn)); }

void skTCPHeldDrop(void* item) {
  SkTCPConn* conn = static_cast<SkTCPConn*>(item);
  if (conn->mMsg != nullptr) skTCPDropGathered(conn->mMsg);
}

const SkPassHeldOps skTCPHeldOps = {skTCPHeldWrite, skTCPHeldDrop};

}  // namespace

void skTCPGatherJoin(SkTCPConn* conn) {
  SkTCPMsg* msg = conn->mMsg;
  // Nothing is pending: the buffer is free to be replaced.  Without its
  // pass-end call gathered output would wait: later sends go at once then.
  if (!skTCPWriteRoom(msg, SK_TCP_GATHER_SIZE) || !skPassHeldJoin(conn, &skTCPHeldOps)) return;
  msg->mWriteLen = msg->mWriteRestLen = 0;
  msg->mGathering = 1;
}

int skTCPGatherMore(SkTCPMsg* msg, const void* data, uint32_t len) {
  if (uint64_t(msg->mWriteLen) + len > msg->mWriteBuffSize) return 0;
  memcpy(msg->mWriteBuff + msg->mWriteLen, data, len);
  msg->mWriteLen += len;
  return 1;
}

int skTCPFlushConn(SkTCPConn* conn) {
  skPassHeldLeave(conn);
  SkTCPMsg* msg = conn->mMsg;
  if (msg == nullptr || !msg->mGathering) return conn->mEntity != nullptr;
  if (!skPassHeldHere()) {
    skTCPDropGathered(msg);
    return conn->mEntity != nullptr;
  }
  msg->mGathering = 0;
  const uint32_t len = msg->mWriteLen;
  if (len == 0) return 1;
  errno = 0;
  ssize_t n = send(conn->mFd, msg->mWriteBuff, len, MSG_NOSIGNAL);
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: conn(%lx) fd(%d) host[%s] port[%d] errMsg[%s]", skAddr(conn), conn->mFd,
         conn->mHost, int(conn->mPort), strerror(errno));
    msg->mWriteLen = 0;
    conn->mEntity->mCloseConn(conn, skTCPStateABORT);
    return 0;
  }
  uint32_t written = n < 0 ? 0 : uint32_t(n);
  if (n > 0) skTCPTraceBytes("write", conn->mFd, msg->mWriteBuff, written, msg->mHeadLen);
  if (written == len) {
    msg->mWriteLen = msg->mWriteRestLen = 0;
    if (conn->mSensorWrFd->mEnabled) conn->mSensorWrFd->mDisable();
    return 1;
  }
  // The socket took part: the rest is an unfinished write.
  msg->mWriteRestLen = len - written;
  msg->mWritePending = 1;
  conn->mSensorWrFd->mEnable();
  return 1;
}

void skTCPForgetGathered(SkTCPConn* conn) { skPassHeldLeave(conn); }

void skTCPFlushBeforeClose(SkTCPConn* conn) {
  skPassHeldLeave(conn);
  SkTCPMsg* msg = conn->mMsg;
  if (msg == nullptr || !msg->mGathering) return;
  if (conn->mFd >= 0 && msg->mWriteLen != 0 && skPassHeldHere()) (void)send(conn->mFd, msg->mWriteBuff, msg->mWriteLen, MSG_NOSIGNAL | MSG_DONTWAIT);
  skTCPDropGathered(msg);
}
