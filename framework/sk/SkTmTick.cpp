// Message timers: the pending lists and the tick that fires them.
#include <cstdlib>
#include <cstring>

#include "sk/SkTime.h"
#include "sk/SkTm.h"
#include "sk/SkTmPriv.h"
#include "ulog/ULog.h"

namespace {

void skTmLinkBefore(SkTmPool* pool, SkTmNode* node, SkTmNode* at) {
  node->mNext = at;
  node->mPrev = at->mPrev;
  if (at->mPrev)
    at->mPrev->mNext = node;
  else
    pool->mHead = node;
  at->mPrev = node;
}

void skTmAppend(SkTmPool* pool, SkTmNode* node) {
  node->mNext = nullptr;
  node->mPrev = pool->mTail;
  if (pool->mTail)
    pool->mTail->mNext = node;
  else
    pool->mHead = node;
  pool->mTail = node;
}

bool skTmIsDue(const SkTmNode* node) {
  const int64_t tickUs = int64_t(skTmState.mTick) * 10000;
  return node->mDue.tv_sec < 0 || (node->mDue.tv_sec == 0 && node->mDue.tv_usec < tickUs);
}

// Fires the due nodes at the head of a pool.  A call-back may delete the
// pool or close the service; the walk stops as soon as its pool is gone.
void skTmFire(SkTmPool* pool, bool withCallBacks) {
  const SkTmNode* const nodes = pool->mNodes;
  while (pool->mInUse && pool->mNodes == nodes && pool->mHead) {
    SkTmNode* node = pool->mHead;
    if (!skTmIsDue(node)) return;
    if (withCallBacks) {
      const uint32_t serial = node->mSerial;
      int32_t goOn = node->mFn ? node->mFn(node->mUserVal, pool->mMsgTbl[node->mId], node->mMsgSize) : 1;
      if (!pool->mInUse || pool->mNodes != nodes) return;
      // Killed by its call-back (and perhaps set again as another timer).
      if (node->mId == 0 || node->mSerial != serial) continue;
      if (goOn == 0) node->mRepeat = 1;
      // The call-back set a timer due before this one: it fires again at
      // the next tick.
      if (pool->mHead != node) return;
    }
    if (node->mRepeat == 1) {
      skTmRemove(pool, node);
      --pool->mRunning;
      continue;
    }
    if (node->mRepeat != -1) --node->mRepeat;
    // Out first, so the node behind it keeps its own time; then back in at
    // what was left of its due time plus one interval.
    skTmUnlink(pool, node);
    skUtilTimeAddTo(&node->mDue, &node->mInterval);
    if (node->mTodFlag) skUtilTimeAddTo(&node->mTodTime, &node->mInterval);
    skTmInsert(pool, node);
  }
}

// The clock stepped back: the first time-of-day timer is moved later by the
// step, and every node behind it with it.
void skTmShiftTod(SkTmPool* pool, int64_t ticks) {
  SkTmNode* node = pool->mHead;
  while (node && !node->mTodFlag) node = node->mNext;
  if (node == nullptr) return;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "pre dueTime(%d.%d)", int(node->mDue.tv_sec), int(node->mDue.tv_usec));
  int64_t us = ticks * (int64_t(skTmState.mTick) * 10000);
  struct timeval shift = {time_t(us / 1000000), suseconds_t(us % 1000000)};
  skUtilTimeAddTo(&node->mDue, &shift);
  ULOG(ULOG_INFO, ULOG_CAT_SK, "post dueTime(%d.%d)", int(node->mDue.tv_sec), int(node->mDue.tv_usec));
}

void skTmCountDown(SkTmPool* pool, bool withCallBacks) {
  skUtilTimeSubFrom(&pool->mHead->mDue, &skTmState.mTickTime);
  skTmFire(pool, withCallBacks);
}

}  // namespace

void skTmInsert(SkTmPool* pool, SkTmNode* node) {
  node->mNext = node->mPrev = nullptr;
  for (SkTmNode* at = pool->mHead; at; at = at->mNext) {
    if (skTimevalGreater(&at->mDue, &node->mDue)) {
      skUtilTimeSubFrom(&at->mDue, &node->mDue);
      skTmLinkBefore(pool, node, at);
      return;
    }
    skUtilTimeSubFrom(&node->mDue, &at->mDue);
  }
  skTmAppend(pool, node);
}

void skTmUnlink(SkTmPool* pool, SkTmNode* node) {
  if (node->mNext) {
    skUtilTimeAddTo(&node->mNext->mDue, &node->mDue);
    node->mNext->mPrev = node->mPrev;
  } else {
    pool->mTail = node->mPrev;
  }
  if (node->mPrev)
    node->mPrev->mNext = node->mNext;
  else
    pool->mHead = node->mNext;
  node->mNext = node->mPrev = nullptr;
}

void skTmRemove(SkTmPool* pool, SkTmNode* node) {
  skTmUnlink(pool, node);
  int32_t id = node->mId;
  pool->mUsed[id] = 0;
  // A message shorter than 4 bytes is cleared only as far as it goes.
  std::memset(pool->mMsgTbl[id], 0, pool->mMsgSize < 4 ? pool->mMsgSize : 4);
  std::memset(node, 0, sizeof *node);
}

bool skTmIsPending(const SkTmPool* pool, const SkTmNode* node) {
  for (const SkTmNode* at = pool->mHead; at; at = at->mNext)
    if (at == node) return true;
  return false;
}

void skTmTickHandle(SkSensorTimer* sensor) {
  SkTmState& s = skTmState;
  if (sensor == nullptr || !s.mOpen) return;
  if (s.mPrevExp.tv_sec == 0) {
    s.mPrevExp = sensor->mNextTime;
    return;
  }
  skUtilTimeSub(&s.mLastStep, &sensor->mNextTime, &s.mPrevExp);
  s.mPrevExp = sensor->mNextTime;
  // The step in 10-ms units, wide enough for any clock jump.
  int64_t stepUs = int64_t(s.mLastStep.tv_sec) * 1000000 + s.mLastStep.tv_usec;
  int64_t steps = (stepUs < 0 ? -stepUs : stepUs) / 10000;
  if (s.mTick / 2 > steps) {
    ULOG(ULOG_INFO, ULOG_CAT_SK, "dismiss this tick due to tiny tick time");
    return;
  }
  const bool adjusted = sensor->mTimeAdjusted != 0;
  const int64_t ticks = steps / s.mTick;
  const bool stepBack = s.mLastStep.tv_sec <= 0;
  const bool withCallBacks = s.mLastStep.tv_sec <= 60;
  for (int i = 0; i < SK_TM_POOL_NUM && s.mOpen; ++i) {
    SkTmPool* pool = &s.mPools[i];
    if (!pool->mInUse) continue;
    if (pool->mHead == nullptr) {
      ULOG(ULOG_INFO, ULOG_CAT_SK, "There is no any operating timer (tm %d)", i);
      continue;
    }
    if (!adjusted) {
      skTmCountDown(pool, true);
      continue;
    }
    ULOG(ULOG_INFO, ULOG_CAT_SK, "adjTimes(%d) now_next(%d)", int(ticks < INT32_MAX ? ticks : INT32_MAX),
         int(sensor->mNextTime.tv_sec));
    if (stepBack) {
      skTmShiftTod(pool, ticks);
      continue;
    }
    const SkTmNode* const nodes = pool->mNodes;
    for (int64_t k = 0; k < ticks && pool->mInUse && pool->mNodes == nodes && pool->mHead; ++k)
      skTmCountDown(pool, withCallBacks);
  }
}
