// Output gathered within a loop pass.
//
// Handlers often send several messages on one connection in a pass (a
// flood, a fan-out, a reply and a notice).  A message sent in a pass on an
// idle connection joins the connection's write record instead of being
// written at once; when the dispatch is over, every connection that
// gathered writes its record with one call.  Everything a pass sent is thus
// on the wire before the loop waits again, in the order send accepted it,
// for one system call per connection instead of one per message.
//
// A connection that goes during the pass leaves the list at once.  A child
// forked in a pass does not write its parent's gathered output.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ce/CeConn.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

std::vector<CeConn*> ceGathering;
pid_t ceGatheringPid = 0;

}  // namespace

int CeConn::gather(const CeMsgHead* head, const void* body, uint32_t len) {
  // Without its pass-end call the output would wait: it is written at once
  // then.
  if (!SkWorld::sAddPassEndFn(ceConnFlushGathered) || !appendToWriteRecord(head, body, len)) return 0;
  mGathering = 1;
  if (ceGathering.empty()) ceGatheringPid = getpid();
  ceGathering.push_back(this);
  return 1;
}

int CeConn::flushGathered() {
  ceConnForgetGathered(this);
  if (!mGathering) return state == CeCONNECTED;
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

void ceConnFlushGathered() {
  if (ceGathering.empty()) return;
  if (getpid() != ceGatheringPid) {
    ceGathering.clear();
    return;
  }
  // One at a time from the list itself: a flush that fails may take other
  // connections with it, and each leaves the list as it goes.
  while (!ceGathering.empty()) {
    CeConn* conn = ceGathering.front();
    conn->flushGathered();
  }
}

void ceConnForgetGathered(CeConn* conn) {
  auto at = std::find(ceGathering.begin(), ceGathering.end(), conn);
  if (at != ceGathering.end()) ceGathering.erase(at);
}
