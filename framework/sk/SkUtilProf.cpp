// Elapsed-time profiler and the spare text buffer.  No block program fills
// the profiler; its table exists in every one all the same.
#include <sys/time.h>

#include <cstdint>

#include "sk/SkUtil.h"
#include "ulog/ULog.h"

SkUtilProfEntry skUtilProfTable[SK_UTIL_PROF_COUNT];

namespace {

char textBuf[SK_UTIL_TEXT_BUF_SIZE];

constexpr int64_t USEC_PER_SEC = 1000000;

// Sums and differences are taken on one 64-bit microsecond count, which needs no carry between the
// two fields and has room for present-day seconds times a million.
int64_t toUsec(int32_t sec, int32_t usec) { return int64_t(sec) * USEC_PER_SEC + usec; }

// Keeps usec within 0..999999 for negative values too, which arise when the wall clock is set back
// between start and end: -1 divides into 0 s and -1 us, and becomes -1 s and 999999 us.
void fromUsec(int64_t value, int32_t* sec, int32_t* usec) {
  int64_t s = value / USEC_PER_SEC;
  int64_t u = value % USEC_PER_SEC;
  if (u < 0) {
    u += USEC_PER_SEC;
    --s;
  }
  *sec = static_cast<int32_t>(s);
  *usec = static_cast<int32_t>(u);
}

SkUtilProfEntry* entryAt(int index, const char* who) {
  if (index < 0 || index >= SK_UTIL_PROF_COUNT) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "%s: index(%d) out of range (0..%d)", who, index, SK_UTIL_PROF_COUNT - 1);
    return nullptr;
  }
  return &skUtilProfTable[index];
}

}  // namespace

void skUtilProfStart(int index) {
  SkUtilProfEntry* e = entryAt(index, "skUtilProfStart");
  if (e == nullptr) return;
  struct timeval now;
  gettimeofday(&now, nullptr);
  e->startSec = static_cast<int32_t>(now.tv_sec);
  e->startUsec = static_cast<int32_t>(now.tv_usec);
}

// Needs an skUtilProfStart of the same index before it, since the elapsed time counts from the
// stored start, which is 0 in an unused entry.
void skUtilProfEnd(int index) {
  SkUtilProfEntry* e = entryAt(index, "skUtilProfEnd");
  if (e == nullptr) return;
  struct timeval now;
  gettimeofday(&now, nullptr);
  int64_t elapsed = toUsec(static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)) -
                    toUsec(e->startSec, e->startUsec);
  fromUsec(toUsec(e->sumSec, e->sumUsec) + elapsed, &e->sumSec, &e->sumUsec);
  fromUsec(toUsec(e->totalSec, e->totalUsec) + elapsed, &e->totalSec, &e->totalUsec);
}

void skUtilProfPrint(int index, int every, const char* name) {
  SkUtilProfEntry* e = entryAt(index, "skUtilProfPrint");
  if (e == nullptr) return;
  // The count is tested before it is raised, so the first call already logs: with every = 100 the
  // lines come at counts 0, 100 and 200.
  if (every > 0 && e->count % every == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "===== [%-20s](cnt:%06d) : diffTime(%03d.%06d) sumTime[%03d.%06d]",
         name != nullptr ? name : "", e->count, e->sumSec, e->sumUsec, e->totalSec, e->totalUsec);
    e->sumSec = 0;
    e->sumUsec = 0;
  }
  ++e->count;
}

char* skUtilClearTextBuf(void*) {
  textBuf[0] = '\0';
  return textBuf;
}
