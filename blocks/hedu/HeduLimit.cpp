// The relay's lines that a peer can repeat once per frame - frames on a
// connection no link-init bound, link-inits that cannot bind, messages for
// a block without a connection or dropped while a block does not read -
// go out once per kind and key a period; the repeats are counted, and the
// count goes out as a line of its own before the kind's next line, or from
// the sweep once the period is over.  So a flood costs a few lines a
// minute and rotation keeps the relay's start-up and link history.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Hedu.h"
#include "ulog/ULog.h"
#include "ulog/ULogLimit.h"

namespace {

constexpr int64_t HEDU_LOG_PERIOD_SEC = 60;
constexpr size_t HEDU_LOG_KEYS = 64;
constexpr size_t HEDU_LOG_KEY_SIZE = 128;

ULogLimit* heduLogLimit = nullptr;

ULogLimit& heduLimit() {
  if (heduLogLimit == nullptr) heduLogLimit = new ULogLimit(HEDU_LOG_PERIOD_SEC, HEDU_LOG_KEYS);
  return *heduLogLimit;
}

int64_t heduLogNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec);
}

// The key carries the level of its lines first, so the count goes out at
// the same level as the lines it stands for.
void heduHeldLine(const char* key, uint32_t held, void*) {
  char* rest = nullptr;
  uint32_t level = uint32_t(strtoul(key, &rest, 16));
  if (rest == nullptr || *rest != ' ') level = ULOG_MIN;
  else ++rest;
  ULOG(level, ULOG_CAT_APP, "[%s] %u more like lines held back in %d s: %s", "heduLogLimit", held,
       int(HEDU_LOG_PERIOD_SEC), rest != nullptr ? rest : key);
}

}  // namespace

int heduLogPass(uint32_t level, const char* kind, const char* key) {
  if (!ULOG_ON(level, ULOG_CAT_APP)) return 0;
  char keyText[HEDU_LOG_KEY_SIZE];
  snprintf(keyText, sizeof keyText, "%x %s %s", level, kind != nullptr ? kind : "", key != nullptr ? key : "");
  const char* k = keyText;
  uint32_t held = 0;
  if (!heduLimit().pass(&k, heduLogNow(), &held)) return 0;
  if (held != 0) heduHeldLine(k, held, nullptr);
  return 1;
}

void heduLogSweep() {
  if (heduLogLimit != nullptr) heduLogLimit->sweep(heduLogNow(), heduHeldLine, nullptr);
}

void heduLogForget() {
  delete heduLogLimit;
  heduLogLimit = nullptr;
}
