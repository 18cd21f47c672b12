// A log line that outside parties can repeat without end (a refused peer,
// a broken request) goes out once per key and period: the first time a key
// is seen its line is written, repeats within the period are only counted,
// and the count goes out with the key's next line after the period, or from
// a sweep once the period is over.
//
// Each log level has a table of its own (keys given no level share one
// more), holding at most maxKeys keys, so lines of one level, however many
// senders they name, never take the room of another level's lines.  A new
// key that finds its table full first frees the keys whose period is over
// (their held counts go to the held function, so none is lost); only when
// every key is still in its period is it counted under an overflow entry.
// The overflow entry is one per kind when the caller names the kind part of
// its keys (ULOG_LIMIT_OTHERS followed by the kind), so the first line of a
// kind never seen before is still written, however full the table; past
// maxKeys kinds, and for callers that name no kind, all share
// ULOG_LIMIT_OTHERS.  Neither memory nor the log grows with the number of
// distinct keys, and a burst of keys cannot take a table for good.  Times
// are whole seconds of the caller's clock.  Not locked: one owner, one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

constexpr const char* ULOG_LIMIT_OTHERS = "(other keys)";
// Tables: one per level bit of ULog.h, and one for keys given no level.
constexpr int ULOG_LIMIT_LANES = 12;

class ULogLimit {
 public:
  // What a sweep reports for a key whose period ended with repeats held back.
  using HeldFn = void (*)(const char* key, uint32_t held, void* user);

  ULogLimit(int64_t periodSec, size_t maxKeys);

  // 1 when the key's line is to be written now, with *held the repeats held
  // back since its last line; 0 when this repeat is only counted.  A key
  // that did not fit its table is counted under an overflow entry and *key
  // then names that entry (valid until the next call).  level is the ULog
  // level of the key's lines (0: none); the first kindLen characters of the
  // key name its kind (0: no kind).
  int pass(const char** key, int64_t nowSec, uint32_t* held, uint32_t level = 0, size_t kindLen = 0);
  // Calls fn for every key whose period is over with repeats held back, and
  // forgets every key whose period is over.  Bounded by the tables' sizes.
  void sweep(int64_t nowSec, HeldFn fn, void* user);
  size_t keys() const;
  // Whether any key has repeats held back.
  bool holding() const;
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
  using Keys = std::map<std::string, Entry>;
  struct Lane {
    Keys keys;
    size_t others = 0;  // overflow entries among keys
  };
  int64_t mPeriod;
  size_t mMax;
  Lane mLanes[ULOG_LIMIT_LANES];
  HeldFn mHeldFn = nullptr;
  void* mHeldUser = nullptr;

  bool over(const Entry& e, int64_t nowSec) const { return nowSec - e.since >= mPeriod || nowSec < e.since; }
  Keys::iterator admit(Lane* lane, const char* key, size_t kindLen, int64_t nowSec, bool* fresh);
  std::string overflowName(const Lane& lane, const char* key, size_t kindLen) const;
  void makeRoom(Lane* lane, int64_t nowSec);
  void forget(Lane* lane, Keys::iterator it);
};

// Whether key names an overflow entry.
bool uLogLimitIsOthers(const char* key);
// A held function for tables whose keys begin "@lev.cat " (after the
// overflow entry's name, if it is one): the count goes out at the level of
// the lines it stands for, MIN where the key gives none.
void uLogLimitHeldLine(const char* key, uint32_t held, void* user);
// pass() for one line at nowSec, with the text to end the line in tail: the
// repeats held back since the key's last line, or that it was counted with
// other keys.  1 when the line is to be written.  level and kindLen as for
// pass().
int uLogLimitLine(ULogLimit* limit, const char* key, int64_t nowSec, char* tail, size_t tailCap, uint32_t level = 0,
                  size_t kindLen = 0);
