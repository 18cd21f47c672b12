#include "ulog/ULogLimit.h"

ULogLimit::ULogLimit(int64_t periodSec, size_t maxKeys) : mPeriod(periodSec), mMax(maxKeys < 1 ? 1 : maxKeys) {}

int ULogLimit::pass(const char** key, int64_t nowSec, uint32_t* held) {
  *held = 0;
  auto it = mKeys.find(*key);
  if (it == mKeys.end()) {
    // The last slot is kept for the overflow entry.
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
