// Connections destroyed during a loop pass are freed when it is over.
//
// A destroyed connection is unlinked and reported at once; the object goes
// on a list, and a one-shot timer, due at once, frees the list from the next
// timer dispatch.  By then every handler that was running when the
// connection was destroyed has returned.
#include <vector>

#include "ce/CeConn.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

std::vector<CeConn*> ceConnDisposed;

void ceConnReapFn(SkSensorTimer*) { ceConnReapNow(); }

// Whether a reaper timer is armed in the world as it stands (a test may have
// built the world anew since the last one was registered, so no pointer to
// it is kept).
bool ceConnReaperArmed() {
  SkWorld::TimerArray* timers = SkWorld::sTimerArray;
  if (timers == nullptr) return false;
  for (uint32_t i = 0; i < timers->mHighWaterId; ++i) {
    const SkWorld::TimerArray::Ele* ele = timers->mArray[i];
    const SkSensorTimer& t = ele->mValue;
    if (ele->mUsed && t.mState == SK_SENSOR_LIVE && t.mFn == ceConnReapFn) return true;
  }
  return false;
}

void ceConnArmReaper() {
  if (ceConnReaperArmed()) return;
  SkSensorTimer timer(ceConnReapFn, 0, 0, nullptr, 1, CE_TIMER_LATE_MS, CE_TIMER_LATE_FACTOR);
  if (SkWorld::sRegisterTimer(&timer) == nullptr)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:ceConnDispose reaper timer register fail: %zu connections wait",
         ceConnDisposed.size());
}

}  // namespace

void ceConnDispose(CeConn* conn) {
  if (conn == nullptr) return;
  if (conn->state != CeDESTROYED) conn->destroy();
  if (conn->mDisposed) return;
  conn->mDisposed = 1;
  ceConnDisposed.push_back(conn);
  ceConnArmReaper();
}

void ceConnReapNow() {
  std::vector<CeConn*> batch;
  batch.swap(ceConnDisposed);
  for (CeConn* conn : batch) delete conn;
}
