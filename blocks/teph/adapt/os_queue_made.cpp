#include "os_queue_made.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ulog/ULog.h"

namespace {

// Internal queues of every channel, the three of the block and the two of
// the API-server block, with room for a repeated start.
constexpr int OAL_MADE_MAX = 160;

struct OalMadeQueue {
  int qid;
  key_t key;
  int shared;
};

std::mutex oalMadeLock;
OalMadeQueue oalMade[OAL_MADE_MAX];
int oalMadeCount = 0;
// The queues the last clean stop removed.
int oalRemoved[OAL_MADE_MAX];
int oalRemovedCount = 0;
std::atomic<int> oalStopBegun{0};

// A peer that sent or received on a shared queue holds its id: removing it
// would cut that peer off, so the queue stays for it.
bool oalQueuePeerUsed(int qid) {
  struct msqid_ds ds;
  if (msgctl(qid, IPC_STAT, &ds) != 0) return false;
  pid_t me = getpid();
  return (ds.msg_lspid != 0 && ds.msg_lspid != me) || (ds.msg_lrpid != 0 && ds.msg_lrpid != me);
}

}  // namespace

void oalQueueMade(int qid, key_t key, int shared) {
  std::lock_guard<std::mutex> lock(oalMadeLock);
  oalStopBegun = 0;
  if (oalMadeCount >= OAL_MADE_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[OAL] queue 0x%x: not noted for removal at the stop (table full)", unsigned(key));
    return;
  }
  oalMade[oalMadeCount++] = {qid, key, shared};
}

void oalQueueUnmade(int qid) {
  std::lock_guard<std::mutex> lock(oalMadeLock);
  for (int i = 0; i < oalMadeCount; ++i) {
    if (oalMade[i].qid != qid) continue;
    oalMade[i] = oalMade[--oalMadeCount];
    return;
  }
}

int oalQueuesRemoveMade() {
  std::lock_guard<std::mutex> lock(oalMadeLock);
  int removed = 0;
  oalRemovedCount = 0;
  for (int i = 0; i < oalMadeCount; ++i) {
    const OalMadeQueue& q = oalMade[i];
    if (q.shared && oalQueuePeerUsed(q.qid)) {
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[OAL] queue 0x%x stays: a peer uses it", unsigned(q.key));
      continue;
    }
    // Noted first: a thread woken by the removal asks at once.
    oalRemoved[oalRemovedCount++] = q.qid;
    if (msgctl(q.qid, IPC_RMID, nullptr) == 0)
      ++removed;
    else
      --oalRemovedCount;
  }
  oalMadeCount = 0;
  oalStopBegun = 1;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[OAL] %d message queues created by the block removed", removed);
  return removed;
}

int oalCleanStopBegun() { return oalStopBegun.load(); }

int oalQueueRemovedAtStop(int qid) {
  std::lock_guard<std::mutex> lock(oalMadeLock);
  for (int i = 0; i < oalRemovedCount; ++i)
    if (oalRemoved[i] == qid) return 1;
  return 0;
}
