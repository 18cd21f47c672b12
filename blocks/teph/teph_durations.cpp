/*
 * Fills tephDur from the environment on top of the defaults, so an unset, empty or refused
 * variable keeps its default.
 */
#include "teph_durations.h"

#include <cstdlib>
#include <cstring>

#include "ulog/ULog.h"

TephDurations tephDur = {100, 10, "eth0"};

namespace {

constexpr uint32_t TEPH_TICKS_MAX = 100000;

void tephTicksFromEnv(const char* name, uint32_t* out) {
  const char* text = getenv(name);
  if (text == nullptr || *text == '\0') return;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 10);
  // strtoul turns -5 into a huge number and an overflow into ULONG_MAX, so the upper limit refuses
  // both; the test of *end refuses trailing text such as 10x.
  if (*end != '\0' || v == 0 || v > TEPH_TICKS_MAX) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[initTimer] %s=%s ignored: not 1..%u", name, text, unsigned(TEPH_TICKS_MAX));
    return;
  }
  *out = uint32_t(v);
}

}  // namespace

void tephDurationsLoad() {
  tephDur = TephDurations{100, 10, "eth0"};
  tephTicksFromEnv("KVR_TEPH_START_TICKS", &tephDur.startTicks);
  tephTicksFromEnv("KVR_TEPH_PASS_TICKS", &tephDur.passTicks);
  const char* ifName = getenv("KVR_TEPH_IFNAME");
  if (ifName == nullptr || *ifName == '\0') return;
  // This test bounds the strcpy below; a name of exactly TEPH_IFNAME_MAX characters is accepted.
  if (strlen(ifName) > TEPH_IFNAME_MAX) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[initTimer] KVR_TEPH_IFNAME ignored: longer than %d", TEPH_IFNAME_MAX);
    return;
  }
  strcpy(tephDur.ifName, ifName);
}
