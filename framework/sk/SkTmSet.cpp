// Message timers: setting (one-shot, cyclic, daily) and killing.
#include <cstring>
#include <ctime>

#include "sk/SkTm.h"
#include "sk/SkTmPriv.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Added by skTmTodDue when today's time has passed, and used as the interval of daily timers.
constexpr time_t SK_TM_DAY_SEC = 86400;

// A wait or period in its unit as a time value; false for a refused unit.
// Computed in 64 bits, so no product wraps.
bool skTmToTime(int32_t value, SkTmUnit unit, struct timeval* out) {
  // Goes through microseconds: 1500 ms becomes 1500000 us, then 1 s and 500000 us. Even the
  // largest 32-bit number of hours, about 7.7e18 us, fits in 64 bits.
  int64_t us;
  switch (unit) {
    case SK_TM_MSEC:
      us = int64_t(value) * 1000;
      break;
    case SK_TM_SEC:
      us = int64_t(value) * 1000000;
      break;
    case SK_TM_MIN:
      us = int64_t(value) * 60 * 1000000;
      break;
    case SK_TM_HOUR:
      us = int64_t(value) * 3600 * 1000000;
      break;
    case SK_TM_USEC:
      us = value;
      break;
    default:
      return false;
  }
  out->tv_sec = time_t(us / 1000000);
  out->tv_usec = suseconds_t(us % 1000000);
  return true;
}

// The first due time of a time of day: its next occurrence at least one
// whole second of the loop clock ahead, rounded to whole seconds; the stamp
// is that occurrence as an absolute time.
void skTmTodDue(int32_t hour, int32_t minute, int32_t second, struct timeval* due, struct timeval* stamp) {
  // The loop's stored time is copied once, so the due time and the stamp are worked out from the
  // same instant.
  const struct timeval now = SkWorld::sNow;
  time_t secs = now.tv_sec;
  struct tm local = {};
  localtime_r(&secs, &local);
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  time_t at = mktime(&local);
  // One second is taken off here and given back as microseconds in the next line. At
  // 10:00:00.300000 with a target of 10:00:05 this gives 4 s and 700000 us.
  due->tv_sec = at - now.tv_sec - 1;
  due->tv_usec = 1000000 - now.tv_usec;
  // Negative when the target is the current second or earlier today, so it moves to the next day.
  // At 10:00:00.300000 a target of 09:00:00 gives -3601, then 82799 s.
  if (due->tv_sec < 0) due->tv_sec += SK_TM_DAY_SEC;
  struct timeval zero = {0, 0};
  // On an exact second the microseconds are 1000000, out of range; adding zero carries them into
  // the seconds.
  skUtilTimeAddTo(due, &zero);  // normalise
  // The stamp must be taken before the rounding below: 10:00:00.300000 plus 4.7 s is exactly
  // 10:00:05, while the rounded 5 s would miss it by 0.3 s.
  skUtilTimeAdd(stamp, &now, due);
  if (due->tv_usec > 500000) ++due->tv_sec;
  due->tv_usec = 0;
}

// From the search cursor to the last node, then round from node 1: a pool
// with a free node always finds it.
uint32_t skTmFreeNode(const SkTmPool* pool) {
  uint32_t count = pool->mNodeNum;
  // A cursor outside 1 to the node count falls back to 1, so node 0 can't be handed out.
  uint32_t start = (pool->mCursor >= 1 && uint32_t(pool->mCursor) <= count) ? uint32_t(pool->mCursor) : 1;
  for (uint32_t i = start; i <= count; ++i)
    if (!pool->mUsed[i]) return i;
  for (uint32_t i = 1; i < start; ++i)
    if (!pool->mUsed[i]) return i;
  return 0;
}

}  // namespace

int32_t skTmInternalSet(SkTmHandle handle, const struct timeval* interval, const struct timeval* due, int32_t todFlag,
                        const struct timeval* todTime, int32_t repeat, uintptr_t userVal, const void* msg,
                        int32_t msgSize, SkTmFn fn) {
  SkTmPool* pool = skTmFindPool(handle);
  if (pool == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Timer Memory address(%d) is Invaild", int(reinterpret_cast<uintptr_t>(handle)));
    return -1;
  }
  // Spares the search when the pool is full. It relies on mRunning being lowered wherever a node
  // is removed, since skTmRemove does not do it.
  if (int64_t(pool->mRunning) >= int64_t(pool->mNodeNum)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "timer: Overflow Max number of Timer: Current Timer(%d) MaxNodes(%d)", pool->mRunning,
         int(pool->mNodeNum));
    return -2;
  }
  uint32_t id = skTmFreeNode(pool);
  if (id == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "timer : allocation fail ...");
    return -3;
  }
  // The cast turns a negative size into a huge one, -1 into 4294967295, so that this check catches
  // it too.
  if (uint32_t(msgSize) > pool->mMsgSize) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "timer : msgSize(%d) is larger than MaxMsgSize(%d)", int(msgSize),
         int(pool->mMsgSize));
    return -4;
  }
  if (due == nullptr || (due->tv_sec == 0 && due->tv_usec == 0)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "timer : duration time is zero");
    return -5;
  }
  const struct timeval zero = {0, 0};
  if (interval == nullptr) interval = &zero;
  // The next search begins at the node just given, so freed nodes with lower ids come up again
  // only after it has wrapped round. No check above this line changes the pool, so a refused call
  // leaves it untouched.
  pool->mCursor = id == pool->mNodeNum ? 1 : int32_t(id);
  ULOG(ULOG_INFO, ULOG_CAT_SK, "DueTime Sec(%d) USec(%d)", int(due->tv_sec), int(due->tv_usec));
  ULOG(ULOG_INFO, ULOG_CAT_SK, "Interval Sec(%d) USec(%d)", int(interval->tv_sec), int(interval->tv_usec));

  SkTmNode* node = &pool->mNodes[id];
  std::memset(node, 0, sizeof *node);
  node->mId = int32_t(id);
  node->mUserVal = userVal;
  node->mMsgSize = msgSize;
  node->mFn = fn;
  node->mRepeat = repeat;
  node->mInterval = *interval;
  node->mDue = *due;
  node->mTodFlag = todFlag;
  if (todFlag && todTime) {
    node->mTodTime = *todTime;
    ULOG(ULOG_INFO, ULOG_CAT_SK, "TodTime Sec(%d) USec(%d)", int(todTime->tv_sec), int(todTime->tv_usec));
  }
  // Zero is skipped on wrap because a freed node has serial 0. skTmFire compares serials after a
  // call-back to tell whether the node was killed and set again as another timer.
  if (++skTmState.mSerial == 0) skTmState.mSerial = 1;
  node->mSerial = skTmState.mSerial;
  // The message is copied into the node's own buffer, so the caller may reuse or free its own at
  // once.
  if (msgSize > 0) {
    if (msg)
      std::memcpy(pool->mMsgTbl[id], msg, size_t(msgSize));
    else
      std::memset(pool->mMsgTbl[id], 0, size_t(msgSize));
  }
  pool->mUsed[id] = 1;
  ++pool->mRunning;
  // The node goes in with its full due time, which skTmInsert turns into a delta. With timers due
  // in 5 s and 8 s (deltas 5 and 3), one of 7 s gets 2 and the node behind it drops to 1.
  skTmInsert(pool, node);
  return int32_t(id);
}

int32_t skTmSet(SkTmHandle handle, int32_t wait, SkTmUnit unit, uintptr_t userVal, const void* msg, int32_t msgSize,
                SkTmFn fn) {
  if (wait <= 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Waiting Time Value(%d) is abnormal", int(wait));
    return -1;
  }
  struct timeval due;
  if (!skTmToTime(wait, unit, &due)) return -8;
  const struct timeval zero = {0, 0};
  // A repeat of 1 makes the first firing the last, so the zero interval is never added.
  return skTmInternalSet(handle, &zero, &due, 0, nullptr, 1, userVal, msg, msgSize, fn);
}

int32_t skTmCycle(SkTmHandle handle, int32_t period, SkTmUnit unit, int32_t timeOfDay, int32_t repeat,
                  uintptr_t userVal, const void* msg, int32_t msgSize, SkTmFn fn) {
  if (period <= 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Waiting Time Value(%d) is abnormal", int(period));
    return -1;
  }
  if (repeat < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "actCnt Value(%d) is abnormal", int(repeat));
    return -1;
  }
  struct timeval interval;
  if (!skTmToTime(period, unit, &interval)) return -7;
  // Without a time of day the first firing comes one full period from now. Midnight would also be
  // 0 here, so it has to be set through skTmDaily.
  if (timeOfDay == 0)
    return skTmInternalSet(handle, &interval, &interval, 0, nullptr, repeat, userVal, msg, msgSize, fn);
  // The digits are read in pairs: 93005 is 9 h, 30 min, 5 s.
  int32_t hour = timeOfDay / 10000;
  int32_t minute = (timeOfDay % 10000) / 100;
  int32_t second = timeOfDay % 100;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "Hour(%d) Min(%d) Sec(%d)", int(hour), int(minute), int(second));
  struct timeval due, stamp;
  skTmTodDue(hour, minute, second, &due, &stamp);
  return skTmInternalSet(handle, &interval, &due, 1, &stamp, repeat, userVal, msg, msgSize, fn);
}

int32_t skTmDaily(SkTmHandle handle, int32_t hour, int32_t minute, int32_t second, int32_t repeat, uintptr_t userVal,
                  const void* msg, int32_t msgSize, SkTmFn fn) {
  if (repeat < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "actCnt Value(%d) is abnormal", int(repeat));
    return -1;
  }
  if (hour < 0 || hour > 23) return -2;
  if (minute < 0 || minute > 59) return -3;
  if (second < 0 || second > 59) return -4;
  const struct timeval interval = {SK_TM_DAY_SEC, 0};
  struct timeval due, stamp;
  skTmTodDue(hour, minute, second, &due, &stamp);
  // The flag 1 marks a time-of-day timer, which skTmShiftTod looks for when the clock has stepped
  // back; plain timers pass 0.
  return skTmInternalSet(handle, &interval, &due, 1, &stamp, repeat, userVal, msg, msgSize, fn);
}

int32_t skTmKill(SkTmHandle handle, int32_t tmId) {
  SkTmPool* pool = skTmFindPool(handle);
  if (pool == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Timer Memory Pointer is Invaild");
    return -2;
  }
  if (tmId <= 0 || uint32_t(tmId) > pool->mNodeNum) return -3;
  SkTmNode* node = &pool->mNodes[tmId];
  // A node stays linked while its call-back runs, so a timer may kill itself from there.
  if (!pool->mUsed[tmId] || !skTmIsPending(pool, node)) return -4;
  // Unlinking adds this node's delta to the one behind it, so later timers keep their due times.
  skTmRemove(pool, node);
  --pool->mRunning;
  return 1;
}
