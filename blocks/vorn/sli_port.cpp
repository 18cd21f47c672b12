/*
 * Runs each line port from its record: sliPortStep first gathers hook, flash and digit input, then
 * stepState turns it into card operations, LED changes and messages to the call block. Requests
 * and settings mostly arrive as a state or a pending flag in the record, and a later step carries
 * them out. An answered call goes from idle, usually through ringing, to off-hook, and returns
 * through going idle. A reset leaves the settings pending, so the first idle, on-hook step writes
 * them to the card.
 */
#include "sli_port.h"

#include <algorithm>

#include "card_api.h"
#include "card_pending.h"
#include "ipc.h"
#include "led.h"
#include "sli_cadence.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

SliPortRec sliPort[VORN_SLOT_COUNT][VORN_PORT_MAX];
SliLoopClosedFn sliLoopClosed = cardApiIsLoopClosed;

namespace {

bool isFourPort(uint8_t slot) { return cardApiIsSliCard(slot) && !cardApiIsVxtCard2(slot); }

uint16_t slotPorts(uint8_t slot) { return std::min<uint16_t>(cardApiPortCount(slot), VORN_PORT_MAX); }

// The line goes into a call: talking state, the 4-port card's voice path
// and DTMF receiver, the LED, the call block told.
void lineAnswered(uint8_t slot, uint8_t port, SliPortRec& r) {
  cardApiLineModeActive(slot, port);
  if (isFourPort(slot)) {
    cardApiPcmModeOn(slot, port);
    cardApiDtmfReceiverOn(slot, port);
  }
  setPortLedOn(slot, port);
  SendCallMsgSliHookOff(slot, port);
  r.state = SLI_OFF_HOOK;
}

// Uses the present mwType to choose how to stop, and clears mwRunning so that a second call does
// nothing.
void stopRunningIndication(uint8_t slot, uint8_t port, SliPortRec& r) {
  if (!r.mwRunning) return;
  if (tulqParam.mwType == SLI_MW_CHIP)
    cardApiMwStop(slot, port);
  else
    sliMwCadenceReset(slot, port);
  r.mwRunning = 0;
}

// Settings wait for an idle, on-hook line; each is applied once.
void applyPendingSettings(uint8_t slot, uint8_t port, SliPortRec& r) {
  if (r.gainPending) {
    cardApiGainLevelSet(slot, port, r.gainLevel1, r.gainLevel2);
    r.gainPending = 0;
  }
  if (r.hookDiscPending) {
    // For other cards the flag is simply cleared; the software detection reads the same times from
    // tulqParam on every step.
    if (cardApiIsVxtCard2(slot))
      cardApiHookDiscriminatorSet(slot, port, tulqParam.hookOnTime, tulqParam.hookOffTime, tulqParam.hookFlashMin,
                                  tulqParam.hookFlashMax);
    r.hookDiscPending = 0;
  }
  // Called on every idle, on-hook step without a pending flag, so a changed request is noticed
  // here.
  sliMwFollowRequest(slot, port);
  if (r.cidOptionPending) {
    // The option works in reverse: 0 enables caller ID, any other value disables it.
    if (r.cidOption != 0)
      cardApiCidDisable(slot, port);
    else
      cardApiCidEnable(slot, port);
    r.cidOptionPending = 0;
  }
}

void stepIdle(uint8_t slot, uint8_t port, SliPortRec& r) {
  if (r.onHook) {
    applyPendingSettings(slot, port, r);
    return;
  }
  stopRunningIndication(slot, port, r);
  lineAnswered(slot, port, r);
}

// The hook-on branch does not return, so digits and a flash still in the record are sent in the
// same step, after the hook-on message.
void stepOffHook(uint8_t slot, uint8_t port, SliPortRec& r) {
  if (r.onHook) {
    cardApiLineModeStandby(slot, port);
    if (isFourPort(slot)) {
      cardApiDtmfReceiverOff(slot, port);
      cardApiPcmModeOff(slot, port);
    }
    SendCallMsgSliHookOn(slot, port);
    r.state = SLI_GOING_IDLE;
  }
  while (r.digitRead != r.digitWrite) {
    SendCallMsgSliDigit(slot, port, r.digits[r.digitRead]);
    r.digitRead = uint8_t((r.digitRead + 1) % SLI_DIGIT_RING);
  }
  if (r.flashPending) {
    SendCallMsgSliHookFlash(slot, port);
    r.flashPending = 0;
  }
}

// Times are counted in whole 50 ms steps: a loopOpenMs of 120 ends on the third SLI_LOOP_OPEN
// step, at 150, and 0 ends on the first. The line then rests in standby for six steps (300 ms)
// before the call block is told.
void stepLoopOpen(uint8_t slot, uint8_t port, SliPortRec& r) {
  switch (r.state) {
    case SLI_LOOP_OPEN_START:
      r.loopOpenTimer = 0;
      cardApiLineModeDisabled(slot, port);
      r.state = SLI_LOOP_OPEN;
      break;
    case SLI_LOOP_OPEN:
      r.loopOpenTimer += SLI_STEP_MS;
      if (r.loopOpenTimer < r.loopOpenMs) break;
      r.loopOpenTimer = 0;
      r.loopOpenEndTimer = 0;
      cardApiLineModeStandby(slot, port);
      r.state = SLI_LOOP_OPEN_END;
      break;
    case SLI_LOOP_OPEN_END:
      r.loopOpenEndTimer += SLI_STEP_MS;
      if (r.loopOpenEndTimer < SLI_LOOP_OPEN_END_MS) break;
      SendCallMsgSliHookOn(slot, port);
      SendCallMsgSliLoopOpenEnd(slot, port);
      r.state = SLI_GOING_IDLE;
      break;
    default:
      break;
  }
}

void stepState(uint8_t slot, uint8_t port, SliPortRec& r) {
  switch (r.state) {
    case SLI_IDLE:
      stepIdle(slot, port, r);
      break;
    case SLI_RINGING:
      if (r.onHook) break;
      // Release comes before the answer: it ends the ring cadence and clears its state, and
      // lineAnswered then sets the talking mode. As onHook is 0 here, release does not switch to
      // standby.
      sliPortRelease(slot, port);
      lineAnswered(slot, port, r);
      break;
    case SLI_OFF_HOOK:
      stepOffHook(slot, port, r);
      break;
    case SLI_LOOP_OPEN_START:
    case SLI_LOOP_OPEN:
    case SLI_LOOP_OPEN_END:
      stepLoopOpen(slot, port, r);
      break;
    case SLI_RING_STOP:
      r.state = SLI_GOING_IDLE;
      break;
    case SLI_GOING_IDLE:
      r.mwRunning = 0;
      setPortLedOff(slot, port);
      r.state = SLI_IDLE;
      break;
    default:  // blocked
      break;
  }
}

}  // namespace

int sliDigitPut(uint8_t slot, uint8_t port, SliPortRec& r, uint8_t digit) {
  // Equal indexes mean an empty ring, so one place stays unused: the ring of 10 holds 9 digits,
  // and the tenth is refused.
  uint8_t next = uint8_t((r.digitWrite + 1) % SLI_DIGIT_RING);
  if (next == r.digitRead) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "S:%d P:%d digit ring full: digit %d dropped", slot, port, digit);
    return 0;
  }
  r.digits[r.digitWrite] = digit;
  r.digitWrite = next;
  return 1;
}

SliPortRec* sliPortOf(uint8_t slot, uint8_t port) {
  if (slot >= VORN_SLOT_COUNT || port >= VORN_PORT_MAX) return nullptr;
  return &sliPort[slot][port];
}

// tulqParam.countryCode is read here but not set, so it must hold its value before this runs.
void sliParamInit() {
  tulqParam.mwType = SLI_MW_CHIP;
  tulqParam.mwOnTime = 1000;
  tulqParam.mwOffTime = 1000;
  tulqParam.hookOnTime = 1000;
  tulqParam.hookOffTime = 500;
  tulqParam.hookFlashMin = 300;
  // The flash window has to end below hookOnTime; a longer opening is declared hook-on before it
  // could count as a flash.
  tulqParam.hookFlashMax = 800;
  ringCadenceDefaults();
  // Until a bring-up resets them the lines count as idle and on-hook.
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) sliSlotPortsInit(slot);
  cardApiBbdSelect(tulqParam.countryCode);
  cardApiCountrySet();
  // The 4-port card's own tables start at the KOR/USA set as well.
  dxtTablesInit();
}

// The steps have no way out of this state; sliPortReset sets the port back to idle.
void sliPortSetBlocked(uint8_t slot, uint8_t port) {
  if (SliPortRec* r = sliPortOf(slot, port)) r->state = SLI_BLOCKED;
}

// Changes the record only, not the card. The pending flags set here make the next idle, on-hook
// step write gains, hook times and caller-ID option again.
void sliPortReset(uint8_t slot, uint8_t port) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  r->state = SLI_IDLE;
  r->onHook = 1;
  r->flashPending = 0;
  r->digitWrite = r->digitRead = 0;
  r->ringActive = 0;
  r->pairIndex = r->ringState = r->ringTimer = r->cadence = 0;
  r->mwRunning = 0;
  r->mwRestart = 1;
  r->mwPhase = r->mwTimer = 0;
  r->loopOpenTimer = r->loopOpenEndTimer = 0;
  r->gainPending = 1;
  r->cidOptionPending = 1;
  r->swLoopClosed = 0;
  r->swOpenTimer = r->swClosedTimer = 0;
  r->swCounting = 0;
  r->swPulseCount = 0;
  r->hookDiscPending = 1;
  r->cwActive = 0;
  r->cwState = r->cwTimer = 0;
  r->cwPort = 0;
}

int sliSlotPortsInit(uint8_t slot) {
  for (uint8_t port = 0; port < VORN_PORT_MAX; ++port) {
    sliPortReset(slot, port);
    if (SliPortRec* r = sliPortOf(slot, port)) r->mwRequested = 0;
  }
  return 1;
}

// Leaves the state to the caller. Standby is set only for an on-hook line, since an off-hook one
// is about to be answered.
void sliPortRelease(uint8_t slot, uint8_t port) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  r->ringActive = 0;
  if (r->onHook) cardApiLineModeStandby(slot, port);
  // Must be tested before ringState is cleared below, or the chip's indication would keep running.
  if (r->ringState == RING_MW_ON) cardApiMwStop(slot, port);
  r->pairIndex = r->ringState = r->ringTimer = 0;
}

// Affects only ringing ports; calls and loop opens go on. The following steps bring the released
// ports to idle.
void sliReleaseAll() {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    if (!cardApiIsSliCard(slot)) continue;
    for (uint16_t port = 0; port < slotPorts(slot); ++port) {
      SliPortRec& r = sliPort[slot][port];
      if (r.state != SLI_RINGING) continue;
      sliPortRelease(slot, uint8_t(port));
      r.state = SLI_RING_STOP;
    }
  }
}

void sliReportHookOnIfOffHook(uint8_t slot, uint8_t port) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r != nullptr && !r->onHook) SendCallMsgSliHookOn(slot, port);
}

void sliPortMarkRestart(uint8_t slot, uint8_t port) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  r->mwRestart = 1;
  r->hookDiscPending = 1;
}

void sliPortMarkReapply(uint8_t slot, uint8_t port) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  r->gainPending = 1;
  r->cidOptionPending = 1;
}

// Input is gathered before stepState so that an event is acted on in the same step. At most one
// DTMF digit is taken per step.
void sliPortStep(uint8_t slot, uint8_t port) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  if (cardApiIsVxtCard(slot)) {
    // For other cards onHook is kept by the software hook detection and must not be overwritten
    // here.
    r->onHook = cardApiIsOffHook(slot, port) ? 0 : 1;
    // The state is tested first, so a flash is fetched from the card only during a call.
    if (r->state == SLI_OFF_HOOK && cardApiTakeFlash(slot, port)) r->flashPending = 1;
  }
  if (r->ringActive && !r->onHook) r->ringActive = 0;
  uint32_t digit = 0;
  if (cardApiPopDtmfDigit(slot, port, &digit)) sliDigitPut(slot, port, *r, uint8_t(digit));
  cardApiTakeEventFlag(slot, port);
  stepState(slot, port, *r);
}
