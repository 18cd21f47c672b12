// Output gathered within a loop pass.
//
// Handlers often send several messages on one connection in a pass (a
// flood, a fan-out, a reply and a notice).  A message sent in a pass on an
// idle connection joins the connection's write record instead of being
// written at once; when the dispatch is over, every connection that
// gathered writes its record with one call (SkPassHeld.h).  Everything a
// pass sent is thus on the wire before the loop waits again, in the order
// send accepted it, for one system call per connection instead of one per
// message.
//
// A connection that goes during the pass leaves the list at once.  A child
// forked in a pass does not write its parent's gathered output.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ce/CeConn.h"
#include "sk/SkPassHeld.h"
#include "sk/SkSensor.h"
#include "ulog/ULog.h"

namespace {

void ceConnHeldWrite(void* conn) { (void)static_cast<CeConn*>(conn)->flushGathered(); }

void ceConnHeldDrop(void* conn) { static_cast<CeConn*>(conn)->dropGathered(); }

const SkPassHeldOps ceConnHeldOps = {ceConnHeldWrite, ceConnHeldDrop};

}  // namespace

int CeConn::gather(const CeMsgHead* head, const void* body, uint32_t len) {
  // Off the list the output would wait: it is written at once then.
  if (!skPassHeldJoin(this, &ceConnHeldOps)) return 0;
  if (!appendToWriteRecord(head, body, len)) {
    skPassHeldLeave(this);
    return 0;
  }
  mGathering = 1;
  return 1;
}

void CeConn::dropGathered() {
  if (!mGathering) return;
  mGathering = 0;
  mWriteMsg->doingWrite = 0;
  mWriteMsg->mWritePktLen = mWriteMsg->mWriteRestLen = 0;
}

int CeConn::flushGathered() {
  skPassHeldLeave(this);
  if (!mGathering) return state == CeCONNECTED;
  if (!skPassHeldHere()) {
    dropGathered();
    return state == CeCONNECTED;
  }
  mGathering = 0;
  CeMsg* w = mWriteMsg;
  if (state != CeCONNECTED || !w->doingWrite) return state == CeCONNECTED;
  errno = 0;
  ssize_t n = ::send(fd, w->body, w->mWriteRestLen, MSG_NOSIGNAL);
  int err = errno;
  ULOG(ULOG_INFO, ULOG_CAT_CE, "INFO:write fd(%d) Len(%d)", fd, int(n));
  if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) return dropAfterWriteError(err);
  uint32_t written = n > 0 ? uint32_t(n) : 0;
  w->mWriteRestLen -= written;
  if (w->mWriteRestLen == 0) {
    w->doingWrite = 0;
    w->mWritePktLen = 0;
    return 1;
  }
  // The socket took part: the rest waits for it like any pending output.
  mSensorWrFd->mEnable();
  return 1;
}
