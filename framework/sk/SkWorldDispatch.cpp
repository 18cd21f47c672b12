// One pass's dispatch: signals recorded since the last pass, the due
// timers, then the ready descriptors group by group within the budget.
#include <limits>
#include <vector>

#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

struct SkPendingSlot {
  uint8_t kind;
  uint8_t pri;
  int32_t slot;
};

// Slots unregistered during the pass at hand; freed when it ends.  The
// vector keeps its capacity, so a steady loop allocates nothing.
std::vector<SkPendingSlot> skPendingSlots;

// Endless and counted firings share one trace counter.
uint32_t skTimerFirings = 0;

bool skGroupDone(int count, int ready) {
  return uint32_t(count) > SkWorld::sMaxEventsPerRound || (ready > 0 && count >= ready);
}

// A read group counts its call-backs for the budget and the descriptors it
// served against the ready count apart: a descriptor served again within
// the pass is one ready descriptor but several call-backs.
bool skReadGroupDone(int calls, int served, int ready) {
  return uint32_t(calls) > SkWorld::sMaxEventsPerRound || (ready > 0 && served >= ready);
}

template <typename Array>
void skReleaseIn(Array* array, int32_t slot) {
  if (array != nullptr) array->mReset(uint32_t(slot));
}

void skCallRd(SkSensorRdFd* s) {
  if (ULOG_ON(ULOG_INFO, ULOG_CAT_SK)) {
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "RdF[%lx] Id(%d) fd(%d) Inv[%d]", skAddr(s), s->mId, s->mFd,
            SkWorld::sInvCount);
    ++SkWorld::sInvCount;
  }
  if (s->mFn) {
    s->mFn(s);
  } else if (ULOG_ON(ULOG_CRIT, ULOG_CAT_APP)) {
    uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR:RdF[%lx] Inv[%d]", skAddr(s), SkWorld::sInvCount);
    ++SkWorld::sInvCount;
  }
}

void skCallWr(SkSensorWrFd* s) {
  if (ULOG_ON(ULOG_INFO, ULOG_CAT_SK)) {
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "WrF[%lx] Id(%d) fd(%d) Inv[%d]", skAddr(s), s->mId, s->mFd,
            SkWorld::sInvCount);
    ++SkWorld::sInvCount;
  }
  if (s->mFn) {
    s->mFn(s);
  } else if (ULOG_ON(ULOG_CRIT, ULOG_CAT_APP)) {
    uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR:WrF[%lx] Inv[%d]", skAddr(s), SkWorld::sInvCount);
    ++SkWorld::sInvCount;
  }
}

void skCallSt(SkSensorStFd* s) {
  if (ULOG_ON(ULOG_INFO, ULOG_CAT_SK)) {
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "StF[%lx] Id(%d) fd(%d) Inv[%d]", skAddr(s), s->mId, s->mFd,
            SkWorld::sInvCount);
    ++SkWorld::sInvCount;
  }
  if (s->mFn) {
    s->mFn(s);
  } else if (ULOG_ON(ULOG_CRIT, ULOG_CAT_APP)) {
    uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR:StF[%lx] Inv[%d]", skAddr(s), SkWorld::sInvCount);
    ++SkWorld::sInvCount;
  }
}

}  // namespace

void SkWorld::sReleaseSlot(SkSlotKind kind, uint8_t pri, int32_t slot) {
  if (sInDispatch) {
    skPendingSlots.push_back({kind, pri, slot});
    return;
  }
  switch (kind) {
    case SK_SLOT_RD:
      skReleaseIn(sRdFdArray[pri], slot);
      break;
    case SK_SLOT_WR:
      skReleaseIn(sWrFdArray[pri], slot);
      break;
    case SK_SLOT_ST_EN:
      skReleaseIn(sStEnFdArray[pri], slot);
      break;
    case SK_SLOT_ST_DI:
      skReleaseIn(sStDiFdArray[pri], slot);
      break;
    case SK_SLOT_TIMER:
      skReleaseIn(sTimerArray, slot);
      break;
    case SK_SLOT_SIG:
      skReleaseIn(sSigArray, slot);
      break;
  }
}

void SkWorld::sReleaseSlots() {
  sInDispatch = 0;
  for (const SkPendingSlot& p : skPendingSlots) sReleaseSlot(SkSlotKind(p.kind), p.pri, p.slot);
  skPendingSlots.clear();
}

int SkWorld::sDispatch(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout, int ready) {
  sInDispatch = 1;
  int called = sDispatchSelect(rd, wr, ex, timeout, ready);
  sRunPassEndFns();
  sReleaseSlots();
  return called;
}

int SkWorld::sDispatchSelect(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout, int ready) {
  (void)ex;
  (void)timeout;
  if (sSigPipeRd >= 0 && skFdHas(rd, sSigPipeRd)) {
    if (ready > 0) --ready;
    sDrainSignals();
  }
  sDispatchTimers();
  // Input read ahead is served like input still in the socket, after the
  // timers of the pass.
  int pending = sMergeRdPending(rd);
  if (ready >= 0) ready += pending;
  if (ready == 0 || sRdFdArray[0] == nullptr) return 0;

  int sum = 0;
  for (uint8_t pri = 0; pri < 2; ++pri) {
    sum += sDispatchWr(pri, wr, ready);
    if (uint32_t(sum) > sMaxEventsPerRound) return sum;
    RdArray* rdArray = sRdFdArray[pri];
    if (rdArray->mHighWaterId > 32 || ready > 16)
      sum += sDispatchRdSet(pri, rd, ready, sum);
    else
      sum += sDispatchRd(pri, rd, ready, sum);
    if (uint32_t(sum) > sMaxEventsPerRound) return sum;
    if (!sUseStFd) continue;
    sum += sDispatchSt(pri, rd, ready);
    if (uint32_t(sum) > sMaxEventsPerRound) return sum;
  }
  return sum;
}

// Walks the write-enable list, not every write sensor: only sensors that
// want writing have an entry there.
int SkWorld::sDispatchWr(uint8_t pri, SkFdSet* wr, int ready) {
  WrEnableArray* enable = sWrFdEnableArray[pri];
  WrArray* writers = sWrFdArray[pri];
  if (enable->mHoldEleNum == 0) return 0;
  int count = 0;
  const uint32_t bound = enable->mHighWaterId;
  for (uint32_t i = 0; i < bound; ++i) {
    WrEnableArray::Ele* entry = enable->mArray[i];
    if (!entry->mUsed) continue;
    uint32_t slot = uint32_t(entry->mValue);
    if (slot >= writers->mMaxEleNum || !writers->mArray[slot]->mUsed) continue;
    SkSensorWrFd* s = &writers->mArray[slot]->mValue;
    if (s->mState != SK_SENSOR_LIVE || !skFdHas(wr, s->mFd)) continue;
    skCallWr(s);
    if (skGroupDone(++count, ready)) break;
  }
  return count;
}

// Small arrays: scan the sensors; the bound is re-read at every step so a
// sensor registered ahead of the walk is served in this pass.
int SkWorld::sDispatchRd(uint8_t pri, SkFdSet* rd, int ready, int passCount) {
  RdArray* readers = sRdFdArray[pri];
  if (readers->mHoldEleNum == 0) return 0;
  int calls = 0, served = 0;
  for (uint32_t i = 0; i < readers->mHighWaterId; ++i) {
    RdArray::Ele* ele = readers->mArray[i];
    SkSensorRdFd* s = &ele->mValue;
    if (!ele->mUsed || s->mState != SK_SENSOR_LIVE || !skFdHas(rd, s->mFd)) continue;
    calls += sServeRd(s, calls, passCount);
    if (skReadGroupDone(calls, ++served, ready)) break;
  }
  return calls;
}

// Large arrays or many ready descriptors: walk the ready bits and go from
// each descriptor straight to its sensor through the descriptor map.
int SkWorld::sDispatchRdSet(uint8_t pri, SkFdSet* rd, int ready, int passCount) {
  RdArray* readers = sRdFdArray[pri];
  if (readers->mHoldEleNum == 0) return 0;
  int calls = 0, served = 0;
  SkFdSetIter iter(rd);
  for (int fd = iter.mNext(); fd >= 0; fd = iter.mNext()) {
    int32_t slot = sRdFdIndex[pri][fd];
    if (slot < 0 || uint32_t(slot) >= readers->mMaxEleNum) continue;
    RdArray::Ele* ele = readers->mArray[slot];
    SkSensorRdFd* s = &ele->mValue;
    if (!ele->mUsed || s->mState != SK_SENSOR_LIVE || s->mFd != fd) continue;
    calls += sServeRd(s, calls, passCount);
    if (skReadGroupDone(calls, ++served, ready)) break;
  }
  return calls;
}

// The read call-back the dispatch is in, and what it may still take.
namespace {
struct SkReadServe {
  const SkSensorRdFd* sensor;
  int groupCalls;  // call-backs of its group before it
  int passCalls;   // call-backs of the pass before its group
  int extra;       // further messages it handed out in its call
};
SkReadServe skServing = {nullptr, 0, 0, 0};
}  // namespace

// One ready read sensor's call-back; returns the call-backs it counts for:
// one, plus each further piece of read-ahead input it was allowed to hand
// out in the same call.
int SkWorld::sServeRd(SkSensorRdFd* s, int groupCount, int passCount) {
  SkReadServe outer = skServing;  // a call-back may run a pass of its own
  skServing = {s, groupCount, passCount, 0};
  skCallRd(s);
  int calls = 1 + skServing.extra;
  skServing = outer;
  return calls;
}

// Allowed only as a later pass would serve it: the call stays within the
// group's and the pass's budget, and no timer has fallen due since the
// timer phase by the pass's own clock (a timer that the call-back armed,
// even for 0 ms, comes first).
int SkWorld::sServeAgain() {
  const SkSensorRdFd* s = skServing.sensor;
  if (s == nullptr || sRunFlag != 1 || s->mState != SK_SENSOR_LIVE || !s->mEnabled) return 0;
  int done = skServing.groupCalls + 1 + skServing.extra;
  if (uint32_t(done) > sMaxEventsPerRound || uint32_t(skServing.passCalls + done) > sMaxEventsPerRound) return 0;
  if (!skTimevalGreater(&sEarliestTimer, &sNow)) return 0;
  ++skServing.extra;
  return 1;
}

int SkWorld::sDispatchSt(uint8_t pri, SkFdSet* rd, int ready) {
  StArray* status = sStEnFdArray[pri];
  if (status == nullptr || status->mHoldEleNum == 0) return 0;
  int count = 0;
  const uint32_t bound = status->mHighWaterId;
  for (uint32_t i = 0; i < bound; ++i) {
    StArray::Ele* ele = status->mArray[i];
    SkSensorStFd* s = &ele->mValue;
    if (!ele->mUsed || s->mState != SK_SENSOR_LIVE || !skFdHas(rd, s->mFd)) continue;
    skCallSt(s);
    if (skGroupDone(++count, ready)) break;
  }
  return count;
}

void SkWorld::sDispatchTimers() {
  if (sInvCount == 0) sInvCount = 1;
  skTimeNow(&sNow);
  sEarliestTimer = {std::numeric_limits<time_t>::max(), 0};
  TimerArray* timers = sTimerArray;
  if (timers == nullptr || timers->mHoldEleNum == 0) return;
  for (uint32_t i = 0; i < timers->mHighWaterId; ++i) {
    TimerArray::Ele* ele = timers->mArray[i];
    SkSensorTimer* t = &ele->mValue;
    if (!ele->mUsed || !t->mEnabled || t->mState != SK_SENSOR_LIVE) continue;
    if (!skTimevalGreater(&t->mNextTime, &sNow)) sFireTimer(t);
    sNoteTimerArmed(&t->mNextTime);
  }
}

// No timer: an expiry no clock reaches.
struct timeval SkWorld::sEarliestTimer = {std::numeric_limits<time_t>::max(), 0};

void SkWorld::sNoteTimerArmed(const struct timeval* next) {
  if (skTimevalGreater(&sEarliestTimer, next)) sEarliestTimer = *next;
}

void SkWorld::sFireTimer(SkSensorTimer* t) {
  int64_t late = skTimeToMs(&sNow) - skTimeToMs(&t->mNextTime);
  if (late > int64_t(t->mLateLimit))
    skUtilTimeAdd(&t->mNextTime, &sNow, &t->mIntervalTime);  // missed firings are dropped
  else
    skUtilTimeAddTo(&t->mNextTime, &t->mIntervalTime);  // keeps its phase, catching up a firing per pass

  const bool counted = t->mRepeat != 0;
  if (counted) --t->mRemain;
  if (++skTimerFirings == (counted ? 10000u : 100000u)) {
    if (ULOG_ON(ULOG_INFO, ULOG_CAT_SK)) {
      uLogGen(ULOG_INFO, __FILE__, __LINE__, "Tm[%lx] Id(%d) Inv[%d]", skAddr(t), t->mId, sInvCount);
      ++sInvCount;
    }
    skTimerFirings = 0;
  }
  if (t->mFn) {
    t->mFn(t);
  } else if (ULOG_ON(ULOG_CRIT, ULOG_CAT_APP)) {
    uLogGen(ULOG_CRIT, __FILE__, __LINE__, "ERROR:Tm[%lx] Inv[%d] NULL", skAddr(t), sInvCount);
    ++sInvCount;
  }
  t->mTimeAdjusted = 0;
  // A call-back that unregistered its own timer has already released it.
  if (counted && t->mRemain == 0 && t->mState == SK_SENSOR_LIVE) sUnregisterTimer(t);
}
