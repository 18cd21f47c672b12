// Software hook detection of the 4-port card, whose chips report only
// whether the loop is closed: every 10 ms the open and closed times of the
// loop give hook-on, hook-off, flashes and dial-pulse digits.
#include <algorithm>

#include "card_api.h"
#include "cli.h"
#include "sli_port.h"
#include "ulog/ULog.h"

uint8_t sliHookTrace = 0;

namespace {

// A dial sends digit 0 as ten pulses, which is also the largest count accepted as a digit.
constexpr uint32_t PULSES_OF_DIGIT_0 = 10;

template <typename... Args>
void hookTrace(const char* fmt, Args... args) {
  if (sliHookTrace) cliPrint(fmt, args...);
}

// Turns a finished pulse train into its digit: 3 pulses give 3, and 10 pulses give 10 % 10 = 0.
// Larger counts are dropped first, because the remainder would turn 12 pulses into a 2.
void pulseDigitPut(uint8_t slot, uint8_t port, SliPortRec& r, uint32_t pulses) {
  if (pulses > PULSES_OF_DIGIT_0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "S:%d P:%d %u dial pulses are no digit: dropped", slot, port, pulses);
    return;
  }
  uint8_t digit = uint8_t(pulses % PULSES_OF_DIGIT_0);
  if (sliDigitPut(slot, port, r, digit)) hookTrace("S:%d P:%d Pulse Digit Detected. Digit:%d", slot, port, digit);
}

// While the loop is open this only adds up time. The first closed step judges the length of the
// opening: up to 60 ms is a dial pulse, a longer one may be a flash.
void offHookLineStep(uint8_t slot, uint8_t port, SliPortRec& r, bool closed, uint32_t elapsedMs) {
  if (!closed) {
    r.swOpenTimer += elapsedMs;
    // Hook-on is declared while the loop is still open: with hookOnTime 1000 and 10 ms steps, on
    // the 100th open step. A digit still being counted is discarded with it.
    if (r.swOpenTimer >= tulqParam.hookOnTime) {
      hookTrace("S:%d P:%d Hook On Detected. Time Elapsed:%dms", slot, port, int(r.swOpenTimer));
      r.onHook = 1;
      r.swOpenTimer = 0;
      r.swLoopClosed = 0;
      r.swPulseCount = 0;
      r.swCounting = 0;
    }
    r.swClosedTimer = 0;
    return;
  }
  if (r.swOpenTimer != 0 && r.swOpenTimer <= SLI_PULSE_BREAK_MAX_MS) {
    ++r.swPulseCount;
    r.swOpenTimer = 0;
    r.swClosedTimer = 0;
    r.swCounting = 1;
    return;
  }
  // Every open step zeroes swClosedTimer, so the short closures between pulses do not end the
  // digit. Ten closed steps of 10 ms after the one that counted the last pulse do.
  if (r.swCounting) {
    r.swClosedTimer += elapsedMs;
    if (r.swClosedTimer >= SLI_INTERDIGIT_MS) {
      pulseDigitPut(slot, port, r, r.swPulseCount);
      r.swOpenTimer = 0;
      r.swCounting = 0;
      r.swPulseCount = 0;
      return;
    }
  }
  // The lower bound is exclusive: with 300 and 800, openings of 310 to 800 ms are flashes, while
  // one of 200 or 900 ms has no effect.
  if (r.swOpenTimer > tulqParam.hookFlashMin && r.swOpenTimer <= tulqParam.hookFlashMax) {
    hookTrace("S:%d P:%d Hook Flash Detected. Time Elapsed:%dms", slot, port, int(r.swOpenTimer));
    r.flashPending = 1;
  }
  r.swOpenTimer = 0;
}

void onHookLineStep(uint8_t slot, uint8_t port, SliPortRec& r, bool closed, uint32_t elapsedMs) {
  if (!closed) return;
  r.swClosedTimer += elapsedMs;
  // The closed time must exceed hookOffTime, so 500 gives hook-off at 510 ms.
  if (r.swClosedTimer <= tulqParam.hookOffTime) return;
  hookTrace("S:%d P:%d Hook Off Detected. Time Elapsed:%dms", slot, port, int(r.swClosedTimer));
  r.onHook = 0;
  r.swClosedTimer = 0;
  r.swOpenTimer = 0;
  r.swPulseCount = 0;
  r.swCounting = 0;
  r.swLoopClosed = 1;
}

}  // namespace

void sliSwHookPortStep(uint8_t slot, uint8_t port, uint32_t elapsedMs) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  // A loop the service opens itself is no hook event.
  if (r->state == SLI_LOOP_OPEN_START || r->state == SLI_LOOP_OPEN || r->state == SLI_LOOP_OPEN_END) return;
  bool closed = sliLoopClosed(slot, port) != 0;
  if (r->swLoopClosed)
    offHookLineStep(slot, port, *r, closed, elapsedMs);
  else
    onHookLineStep(slot, port, *r, closed, elapsedMs);
}

void sliSwHookStep(uint32_t elapsedMs) {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    // sliPortStep reads the hook state of these skipped cards from the card layer instead.
    if (!cardApiIsSliCard(slot) || cardApiIsVxtCard(slot) || slotRec[slot].slotState != SLOT_SERVICE) continue;
    uint16_t ports = std::min<uint16_t>(cardApiPortCount(slot), VORN_PORT_MAX);
    for (uint16_t port = 0; port < ports; ++port) sliSwHookPortStep(slot, uint8_t(port), elapsedMs);
  }
}
