// A log line that outside parties can repeat without end (a refused peer,
// a broken request) goes out once per key and period: the first time a key
// is seen its line is written, repeats within the period are only counted,
// and the count goes out with the key's next line after the period, or from
// a sweep once the period is over.
//
// The table holds at most maxKeys keys.  A new key that finds it full first
// frees the keys whose period is over (their held counts go to the held
// function, so none is lost); only when every key is still in its period
// does it share one overflow entry (ULOG_LIMIT_OTHERS), so neither memory
// nor the log grows with the number of distinct keys, and a burst of keys
// cannot take the table for good.  Times are whole seconds of the
// caller's clock.  Not locked: one owner, one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

constexpr const char* ULOG_LIMIT_OTHERS = "(other keys)";

class ULogLimit {
 public:
  // What a sweep reports for a key whose period ended with repeats held back.
  using HeldFn = void (*)(const char* key, uint32_t held, void* user);

  ULogLimit(int64_t periodSec, size_t maxKeys);

  // 1 when the key's line is to be written now, with *held the repeats held
  // back since its last line; 0 when this repeat is only counted.  A key
  // that did not fit the table is counted under ULOG_LIMIT_OTHERS and
  // *key then names it.
  int pass(const char** key, int64_t nowSec, uint32_t* held);
  // Calls fn for every key whose period is over with repeats held back, and
  // forgets every key whose period is over.
  void sweep(int64_t nowSec, HeldFn fn, void* user);
  size_t keys() const { return mKeys.size(); }
  // Where the counts of keys freed to make room go (none: only freed when
  // nothing was held back).
  void setHeldFn(HeldFn fn, void* user) {
    mHeldFn = fn;
    mHeldUser = user;
  }

 private:
  struct Entry {
    int64_t since;  // when its last line went out
    uint32_t held;  // repeats since then
  };
  int64_t mPeriod;
  size_t mMax;
  std::map<std::string, Entry> mKeys;
  HeldFn mHeldFn = nullptr;
  void* mHeldUser = nullptr;

  void makeRoom(int64_t nowSec);
};

// pass() for one line at nowSec, with the text to end the line in tail: the
// repeats held back since the key's last line, or that it was counted with
// other keys.  1 when the line is to be written.
int uLogLimitLine(ULogLimit* limit, const char* key, int64_t nowSec, char* tail, size_t tailCap);
