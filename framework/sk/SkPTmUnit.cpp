// Pooled tick timers: units, resolutions, entry sizes and the grow notices
// of the id table and the pools.
#include <cstdio>

#include "sk/SkPTm.h"
#include "ulog/ULog.h"

namespace {

// One row of limits per unit; the resolution and ticks-per-unit functions below both work from it.
struct SkPTmUnitInfo {
  const char* text;
  uint32_t lengthMs;
  uint32_t defaultRes;
  uint32_t maxRes;  // above this a resolution is refused
  uint32_t step;    // a resolution is rounded down to a multiple of this
};

// Indexed by the SkPTmUnit value, so the rows must keep the order of the SK_PTM_ constants: 1MSEC
// is 5 and stands last. Its maxRes of 0 is never compared, as that unit returns before the check.
const SkPTmUnitInfo skPTmUnits[] = {
    {"10MSEC", 10, 2, 10, 1},     {"50MSEC", 50, 10, 50, 10},      {"100MSEC", 100, 10, 100, 10},
    {"SEC", 1000, 100, 1000, 10}, {"MIN", 60000, 100, 60000, 100}, {"1MSEC", 1, 1, 0, 1},
};

// The range check keeps a caller's raw unit number from indexing outside the table; null means
// unknown.
const SkPTmUnitInfo* skPTmUnitInfo(SkPTmUnit unit) {
  if (unit < 0 || unit > SK_PTM_1MSEC) return nullptr;
  return &skPTmUnits[unit];
}

// Holds the longest text, "invalid unit=-2147483648", with its terminator.
char skPTmUnitText[32];

}  // namespace

const char* skPTmUnitStr(SkPTmUnit unit) {
  const SkPTmUnitInfo* info = skPTmUnitInfo(unit);
  if (info) return info->text;
  snprintf(skPTmUnitText, sizeof skPTmUnitText, "invalid unit=%d", int(unit));
  return skPTmUnitText;
}

uint32_t skPTmAdjustResolution(SkPTmUnit unit, uint32_t resolution) {
  const SkPTmUnitInfo* info = skPTmUnitInfo(unit);
  if (info == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Undefined SkPTmUnit(%d)", int(unit));
    return 0;
  }
  // Comes before the per-unit rules, so 0 selects the default and is not refused.
  if (resolution == 0) return info->defaultRes;
  if (unit == SK_PTM_1MSEC) return 1;
  // The 10-ms unit cannot tick every millisecond: 1 becomes 2.
  if (unit == SK_PTM_10MSEC && resolution == 1) return 2;
  if (resolution > info->maxRes) return 0;
  // For SEC, 255 becomes 250. A value below the step becomes 0, which counts as refused: 7 for
  // 50MSEC.
  return resolution / info->step * info->step;
}

uint32_t skPTmGetTicksPerUnit(SkPTmUnit unit, uint32_t resolution) {
  const SkPTmUnitInfo* info = skPTmUnitInfo(unit);
  if (info == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Undefined SkPTmUnit(%d)", int(unit));
    return 0;
  }
  if (resolution == 0) return 0;
  // SEC at 250 ms gives 4, so a group of tick count 3 lives 12 ticks.
  return info->lengthMs / resolution;
}

// The expiry handler compares an entry's length with this same sum; payloads up to SK_PTM_MAX_ARG
// do not wrap.
uint16_t skPTmPayloadSize(uint32_t argLen) { return uint16_t(SK_PTM_PAYLOAD_HEAD + argLen); }

void skPTmUIDGrowNotifyFn(SkPTmUID* table, uint32_t oldCount) {
  if (table == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL for skPTmUIDGrowNotifyFn()");
    return;
  }
  // The new count is read from the table itself, so this line is right only once the growth is
  // done.
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s Grow (%d)->(%d)", table->mName, int(oldCount), int(table->mMaxBucketNum));
}

void skPTmPoolGrowNotifyFn(GenPool* pool, uint32_t oldSize) {
  if (pool == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL for skPTmPoolGrowNotifyFn()");
    return;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "GenPool(%s) grow (%d)->(%d) cur_pcount=%d", pool->mName, int(oldSize),
       int(pool->mQueueSize), pool->mCurPCount);
}
