#include "ulog/ULogLimit.h"

#include <cstdio>

ULogLimit::ULogLimit(int64_t periodSec, size_t maxKeys) : mPeriod(periodSec), mMax(maxKeys < 1 ? 1 : maxKeys) {}

int ULogLimit::pass(const char** key, int64_t nowSec, uint32_t* held) {
  *held = 0;
  auto it = mKeys.find(*key);
  if (it == mKeys.end()) {
    // The last slot is kept for the overflow entry.
    if (mKeys.size() + 1 >= mMax) makeRoom(nowSec);
    if (mKeys.size() + 1 >= mMax) *key = ULOG_LIMIT_OTHERS;
    it = mKeys.find(*key);
    if (it == mKeys.end()) {
      mKeys.emplace(*key, Entry{nowSec, 0});
      return 1;
    }
  }
  Entry& e = it->second;
  // A clock that stepped back starts the period anew rather than holding
  // lines back for as long as it stepped.
  if (nowSec - e.since >= mPeriod || nowSec < e.since) {
    *held = e.held;
    e.since = nowSec;
    e.held = 0;
    return 1;
  }
  if (e.held != UINT32_MAX) ++e.held;
  return 0;
}

void ULogLimit::sweep(int64_t nowSec, HeldFn fn, void* user) {
  for (auto it = mKeys.begin(); it != mKeys.end();) {
    const Entry& e = it->second;
    if (nowSec - e.since < mPeriod && nowSec >= e.since) {
      ++it;
      continue;
    }
    if (e.held != 0 && fn != nullptr) fn(it->first.c_str(), e.held, user);
    it = mKeys.erase(it);
  }
}

void ULogLimit::makeRoom(int64_t nowSec) {
  for (auto it = mKeys.begin(); it != mKeys.end();) {
    const Entry& e = it->second;
    bool over = nowSec - e.since >= mPeriod || nowSec < e.since;
    // A count with nowhere to go stays until its key's next line.
    if (!over || it->first == ULOG_LIMIT_OTHERS || (e.held != 0 && mHeldFn == nullptr)) {
      ++it;
      continue;
    }
    if (e.held != 0) mHeldFn(it->first.c_str(), e.held, mHeldUser);
    it = mKeys.erase(it);
  }
}

int uLogLimitLine(ULogLimit* limit, const char* key, int64_t nowSec, char* tail, size_t tailCap) {
  if (tail != nullptr && tailCap != 0) tail[0] = '\0';
  const char* as = key;
  uint32_t held = 0;
  if (!limit->pass(&as, nowSec, &held)) return 0;
  if (tail == nullptr || tailCap == 0) return 1;
  if (as != key)
    snprintf(tail, tailCap, " (counted with other senders)");
  else if (held != 0)
    snprintf(tail, tailCap, " (%u more since the last line)", held);
  return 1;
}
