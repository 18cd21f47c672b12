// The loop's sweep timer of held line counts (the messaging layer's table
// and the transport's).  A count of repeats held back
// by a once-per-key line would otherwise wait for its key's next line,
// which may never come.  The timer lives only while counts are held, so an
// idle loop still waits without end; the work of a sweep is bounded by the
// tables' sizes.  Loop thread only.
#include "ce/CeEntity.h"
#include "sk/SkLineOnce.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

struct CeNoteSweepTimer {
  SkSensorTimer* sensor = nullptr;
  int32_t slot = -1;
};
CeNoteSweepTimer ceNoteSweepTimer;

void ceNoteSweepTick(SkSensorTimer* timer);

// Whether the world still holds the timer: addresses only, so it is safe
// after the world dropped its registries (or made new ones).
bool ceNoteSweepHeld() {
  SkWorld::TimerArray* timers = SkWorld::sTimerArray;
  const CeNoteSweepTimer& s = ceNoteSweepTimer;
  if (s.sensor == nullptr || timers == nullptr || s.slot < 0 || uint32_t(s.slot) >= timers->mMaxEleNum) return false;
  const SkWorld::TimerArray::Ele* ele = timers->mArray[s.slot];
  const SkSensorTimer& t = ele->mValue;
  return ele->mUsed && &t == s.sensor && t.mState == SK_SENSOR_LIVE && t.mFn == ceNoteSweepTick;
}

void ceNoteSweepTick(SkSensorTimer* timer) {
  // Both tables are swept each time: no short cut.
  if ((ceMsgNoteSweep() | skLineOnceSweep()) != 0) return;
  // Nothing left to report: the next count arms the timer again.
  SkWorld::sUnregisterTimer(timer);
  ceNoteSweepTimer = CeNoteSweepTimer();
}

// At the end of each pass: a count made since arms the timer.
void ceNoteSweepArm() {
  int counted = ceMsgNoteTakeCounted() | skLineOnceTakeCounted();
  if (!counted || ceNoteSweepHeld() || SkWorld::sTimerArray == nullptr) return;
  SkSensorTimer timer(ceNoteSweepTick, CE_NOTE_SWEEP_MS, CE_NOTE_SWEEP_MS, nullptr, 0, CE_TIMER_LATE_MS,
                      CE_TIMER_LATE_FACTOR);
  SkSensorTimer* sensor = SkWorld::sRegisterTimer(&timer);
  ceNoteSweepTimer.sensor = sensor;
  ceNoteSweepTimer.slot = sensor != nullptr ? sensor->mId : -1;
}

}  // namespace

void ceNoteSweepStart() {
  // Adding it again does nothing; a new world forgets it, and the entity
  // made for that world adds it anew.
  if (!SkWorld::sAddPassEndFn(ceNoteSweepArm))
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:no place at the loop's pass end: held line counts wait for their keys");
}
