#include "ulog/ULogLimit.h"

#include <cstdio>
#include <cstring>

#include "ulog/ULog.h"

namespace {

// The table of a level: the highest level bit it has picks it.
int uLogLimitLaneOf(uint32_t level) {
  static const uint32_t LEVELS[ULOG_LIMIT_LANES - 1] = {ULOG_CRIT, ULOG_MAJ,  ULOG_MIN,  ULOG_WARN,
                                                        ULOG_INFO, ULOG_DEB0, ULOG_DEB1, ULOG_DEB2,
                                                        ULOG_DEB3, ULOG_MSGHD, ULOG_MSGBD};
  for (int i = 0; i < ULOG_LIMIT_LANES - 1; ++i)
    if ((level & LEVELS[i]) != 0) return i + 1;
  return 0;
}

}  // namespace

ULogLimit::ULogLimit(int64_t periodSec, size_t maxKeys) : mPeriod(periodSec), mMax(maxKeys < 1 ? 1 : maxKeys) {}

int ULogLimit::pass(const char** key, int64_t nowSec, uint32_t* held, uint32_t level, size_t kindLen) {
  *held = 0;
  Lane* lane = &mLanes[uLogLimitLaneOf(level)];
  auto it = lane->keys.find(*key);
  if (it == lane->keys.end()) {
    bool fresh = false;
    it = admit(lane, *key, kindLen, nowSec, &fresh);
    if (uLogLimitIsOthers(it->first.c_str())) *key = it->first.c_str();
    if (fresh) return 1;
  }
  Entry& e = it->second;
  // A clock that stepped back starts the period anew rather than holding
  // lines back for as long as it stepped.
  if (over(e, nowSec)) {
    *held = e.held;
    e.since = nowSec;
    e.held = 0;
    return 1;
  }
  if (e.held != UINT32_MAX) ++e.held;
  return 0;
}

// The entry a key not in its table goes to: its own while the table has
// room (the last place kept for the overflow entry), else an overflow
// entry; *fresh tells whether the entry is new (its period begins now).
ULogLimit::Keys::iterator ULogLimit::admit(Lane* lane, const char* key, size_t kindLen, int64_t nowSec, bool* fresh) {
  if (lane->keys.size() - lane->others + 1 >= mMax) makeRoom(lane, nowSec);
  std::string name = key;
  if (lane->keys.size() - lane->others + 1 >= mMax) name = overflowName(*lane, key, kindLen);
  auto found = lane->keys.find(name);
  *fresh = found == lane->keys.end();
  if (!*fresh) return found;
  if (uLogLimitIsOthers(name.c_str())) ++lane->others;
  return lane->keys.emplace(name, Entry{nowSec, 0}).first;
}

std::string ULogLimit::overflowName(const Lane& lane, const char* key, size_t kindLen) const {
  std::string name = ULOG_LIMIT_OTHERS;
  size_t len = strnlen(key, kindLen);
  if (len == 0) return name;
  std::string ofKind = name + " " + std::string(key, len);
  // Past maxKeys kinds only the plain overflow entry is left.
  return lane.others < mMax || lane.keys.count(ofKind) != 0 ? ofKind : name;
}

void ULogLimit::forget(Lane* lane, Keys::iterator it) {
  if (uLogLimitIsOthers(it->first.c_str())) --lane->others;
  lane->keys.erase(it);
}

void ULogLimit::sweep(int64_t nowSec, HeldFn fn, void* user) {
  for (Lane& lane : mLanes) {
    for (auto it = lane.keys.begin(); it != lane.keys.end();) {
      auto next = std::next(it);
      if (over(it->second, nowSec)) {
        if (it->second.held != 0 && fn != nullptr) fn(it->first.c_str(), it->second.held, user);
        forget(&lane, it);
      }
      it = next;
    }
  }
}

size_t ULogLimit::keys() const {
  size_t n = 0;
  for (const Lane& lane : mLanes) n += lane.keys.size();
  return n;
}

bool ULogLimit::holding() const {
  for (const Lane& lane : mLanes)
    for (const auto& key : lane.keys)
      if (key.second.held != 0) return true;
  return false;
}

void ULogLimit::makeRoom(Lane* lane, int64_t nowSec) {
  for (auto it = lane->keys.begin(); it != lane->keys.end();) {
    auto next = std::next(it);
    const Entry& e = it->second;
    // A count with nowhere to go stays until its key's next line.  Overflow
    // entries take no place of a key.
    bool keep = !over(e, nowSec) || uLogLimitIsOthers(it->first.c_str()) || (e.held != 0 && mHeldFn == nullptr);
    if (!keep) {
      if (e.held != 0) mHeldFn(it->first.c_str(), e.held, mHeldUser);
      forget(lane, it);
    }
    it = next;
  }
}

bool uLogLimitIsOthers(const char* key) {
  size_t len = strlen(ULOG_LIMIT_OTHERS);
  return key != nullptr && strncmp(key, ULOG_LIMIT_OTHERS, len) == 0 && (key[len] == '\0' || key[len] == ' ');
}

int uLogLimitLine(ULogLimit* limit, const char* key, int64_t nowSec, char* tail, size_t tailCap, uint32_t level,
                  size_t kindLen) {
  if (tail != nullptr && tailCap != 0) tail[0] = '\0';
  const char* as = key;
  uint32_t held = 0;
  if (!limit->pass(&as, nowSec, &held, level, kindLen)) return 0;
  if (tail == nullptr || tailCap == 0) return 1;
  if (uLogLimitIsOthers(as))
    snprintf(tail, tailCap, " (counted with other senders)");
  else if (held != 0)
    snprintf(tail, tailCap, " (%u more since the last line)", held);
  return 1;
}

void uLogLimitHeldLine(const char* key, uint32_t held, void*) {
  const char* others = "";
  size_t othersLen = strlen(ULOG_LIMIT_OTHERS);
  if (uLogLimitIsOthers(key) && key[othersLen] == ' ') {
    others = ULOG_LIMIT_OTHERS;
    key += othersLen + 1;
  }
  unsigned lev = ULOG_MIN, cat = ULOG_CAT_APP;
  int used = 0;
  if (key[0] == '@' && sscanf(key, "@%u.%u %n", &lev, &cat, &used) == 2 && used > 0) {
    key += used;
  } else {
    lev = ULOG_MIN;
    cat = ULOG_CAT_APP;
  }
  if (ULOG_ON(lev, cat))
    ULOG(lev, cat, "INFO:%u more lines of [%s%s%s] since its last one", held, others, *others != '\0' ? " " : "", key);
}
