/*
 * Runs the ringing, message-waiting and call-waiting sequences of the line ports as small state
 * machines in each port's SliPortRec. The start functions only set a state; the step functions,
 * called with the elapsed time, drive the line through the card API and move the state on. Ringing
 * takes its on and off times from ringCadenceTable, which RingParamMsgSrv overwrites, so a table
 * change also reaches a port that is already ringing. The three steps over all ports serve only
 * line cards in service.
 */
#include "sli_cadence.h"

#include <algorithm>
#include <cstring>

#include "card_api.h"
#include "cardmsg.h"
#include "tsw.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

RingCadence ringCadenceTable[RING_CADENCE_COUNT];

namespace {

constexpr RingPair RING_DEFAULT_PAIR = {1000, 3000};
constexpr size_t RING_PARA_RECORD = 12;
constexpr uint16_t RING_PARA_LEN = CARD_HDR_LEN + RING_CADENCE_COUNT * RING_PARA_RECORD;

// The pattern of a port's cadence; an index outside the table (the
// no-ringing 100, which never reaches the burst states) rings the default.
const RingCadence& cadenceOf(const SliPortRec& r) {
  // Also used for an entry with no pairs, so pairCount is at least 1 for the callers, which divide
  // by it or subtract 1 from it.
  static const RingCadence fallback = {1, {RING_DEFAULT_PAIR, RING_DEFAULT_PAIR, RING_DEFAULT_PAIR, {0, 0}}};
  if (r.cadence >= RING_CADENCE_COUNT) return fallback;
  const RingCadence& c = ringCadenceTable[r.cadence];
  return c.pairCount == 0 ? fallback : c;
}

// The pattern's current pair.
const RingPair& pairOf(const SliPortRec& r) {
  const RingCadence& c = cadenceOf(r);
  // A new table can shorten the pattern during ringing; the limit keeps an old pairIndex inside
  // the valid pairs.
  return c.pair[std::min(r.pairIndex, c.pairCount - 1)];
}

// Wraps at the end of the pattern: with 3 pairs the index goes 0, 1, 2, 0.
uint32_t nextPair(const SliPortRec& r) { return (r.pairIndex + 1) % cadenceOf(r).pairCount; }

void sendCid(uint8_t slot, uint8_t port, const SliPortRec& r) {
  cardApiCidSend(slot, port, r.dateLen, r.date, r.numberLen, r.number, r.nameLen, r.name);
}

// Cuts the field to the array size and returns the length stored. A null source gives 0, so bytes
// left from an earlier call are not sent.
template <size_t N>
uint8_t copyField(uint8_t (&to)[N], uint8_t len, const uint8_t* from) {
  uint8_t n = uint8_t(std::min<size_t>(len, N));
  if (n > 0 && from != nullptr) memcpy(to, from, n);
  return from != nullptr ? n : 0;
}

// The slots whose line ports the 50 ms sequences serve.
bool slotServed(uint8_t slot) {
  return slot < VORN_SLOT_COUNT && cardApiIsSliCard(slot) && slotRec[slot].slotState == SLOT_SERVICE;
}

template <typename Fn>
void forEachServedPort(Fn fn) {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    if (!slotServed(slot)) continue;
    // Limited to VORN_PORT_MAX whatever count the card API gives.
    uint16_t ports = std::min<uint16_t>(cardApiPortCount(slot), VORN_PORT_MAX);
    for (uint16_t port = 0; port < ports; ++port) fn(slot, uint8_t(port));
  }
}

// Ring states that start a burst or the no-ringing sequence at once.
void ringStepStart(uint8_t slot, uint8_t port, SliPortRec& r) {
  // These states wait for nothing: they switch the line, and the timed states count from the next
  // step on. Ringing then alternates between RING_ON_PHASE and RING_OFF_PHASE.
  switch (r.ringState) {
    case RING_FIRST_BURST:
      cardApiLineModeRingBurst(slot, port);
      r.ringTimer = 0;
      r.ringState = RING_ON_PHASE;
      break;
    case RING_CID_BURST:
      cardApiLineModeRingBurst(slot, port);
      r.ringTimer = 0;
      r.ringState = RING_CID_FIRST_BURST;
      break;
    case RING_CID_ONLY:
      cardApiLineModeActive(slot, port);
      r.ringTimer = 0;
      r.ringState = RING_CID_ONLY_WAIT;
      break;
    case RING_MW_START:
      cardApiMwStart(slot, port, RING_CID_MW_ON, RING_CID_MW_OFF);
      // The last state of a no-ringing call; the port step does nothing more in it.
      r.ringState = RING_MW_ON;
      break;
    default:
      break;
  }
}

// Ring states that wait for their timer.
void ringStepTimed(uint8_t slot, uint8_t port, SliPortRec& r, uint32_t elapsedMs) {
  r.ringTimer += elapsedMs;
  switch (r.ringState) {
    case RING_OFF_PHASE:
      // The index moves on only after the silence, so each burst is followed by the off time of
      // its own pair. With the default pair and 50 ms steps, 20 steps of ringing are followed by
      // 60 of silence.
      if (r.ringTimer < pairOf(r).offMs) return;
      r.pairIndex = nextPair(r);
      cardApiLineModeRingBurst(slot, port);
      r.ringTimer = 0;
      r.ringState = RING_ON_PHASE;
      return;
    case RING_PAUSE:
    case RING_CID_PAUSE:
      if (r.ringTimer < RING_PRE_PAUSE_MS) return;
      r.ringTimer = 0;
      r.ringState = r.ringState == RING_PAUSE ? RING_FIRST_BURST : RING_CID_BURST;
      return;
    case RING_ON_PHASE:
      if (r.ringTimer < pairOf(r).onMs) return;
      cardApiLineModeStandby(slot, port);
      r.ringTimer = 0;
      r.ringState = RING_OFF_PHASE;
      return;
    case RING_CID_FIRST_BURST:
      // The caller id is sent in the silence after this first burst, with the line active instead
      // of in standby.
      if (r.ringTimer < pairOf(r).onMs) return;
      cardApiLineModeStandby(slot, port);
      cardApiLineModeActive(slot, port);
      r.ringTimer = 0;
      r.ringState = RING_CID_WAIT;
      return;
    case RING_CID_WAIT:
      // The timer goes on: the next burst counts from the end of the first.
      if (r.ringTimer <= RING_CID_DELAY_MS) return;
      sendCid(slot, port, r);
      r.ringState = RING_CID_SENDING;
      return;
    case RING_CID_SENDING:
      // ringTimer has run since the end of the burst, so delay and sending together fill one off
      // time. With 3000 ms off, the sending gets what the delay leaves of it.
      if (r.ringTimer < pairOf(r).offMs) return;
      cardApiCidSmStop(slot, port);
      r.pairIndex = nextPair(r);
      cardApiLineModeRingBurst(slot, port);
      r.ringTimer = 0;
      r.ringState = RING_ON_PHASE;
      return;
    case RING_CID_ONLY_WAIT:
      if (r.ringTimer <= RING_CID_DELAY_MS) return;
      r.ringTimer = 0;
      sendCid(slot, port, r);
      r.ringState = RING_CID_ONLY_SENDING;
      return;
    case RING_CID_ONLY_SENDING:
      // There is no second burst to end the sending here, so a fixed hold time does.
      if (r.ringTimer <= RING_CID_HOLD_MS) return;
      r.ringTimer = 0;
      cardApiCidSmStop(slot, port);
      cardApiLineModeStandby(slot, port);
      r.ringState = RING_MW_START;
      return;
    default:
      return;
  }
}

bool ringStateStartsAtOnce(uint32_t s) {
  return s == RING_FIRST_BURST || s == RING_CID_BURST || s == RING_CID_ONLY || s == RING_MW_START;
}

}  // namespace

void ringCadenceDefaults() {
  for (RingCadence& c : ringCadenceTable) c = {1, {RING_DEFAULT_PAIR, RING_DEFAULT_PAIR, RING_DEFAULT_PAIR, {0, 0}}};
}

bool ringCadenceValid(uint32_t cadence) { return cadence < RING_CADENCE_COUNT || cadence == RING_CADENCE_NONE; }

void RingParamMsgSrv(const uint8_t* msg, uint16_t len) {
  static const char FN[] = "RingParamMsgSrv";
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Ring Param Msg Received", FN);
  // Checked before the table is touched, so a short message leaves the old patterns in place.
  if (len < RING_PARA_LEN) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] RING_PARA of %u bytes, %u needed: dropped", FN, len, RING_PARA_LEN);
    return;
  }
  for (uint32_t i = 0; i < RING_CADENCE_COUNT; ++i) {
    const uint8_t* rec = msg + CARD_HDR_LEN + i * RING_PARA_RECORD;
    RingCadence& c = ringCadenceTable[i];
    c.pairCount = 0;
    bool leading = true;
    for (uint32_t p = 0; p < RING_PARA_PAIRS; ++p) {
      c.pair[p] = {cardGet16(rec + 4 * p), cardGet16(rec + 4 * p + 2)};
      // Only the pairs before the first one with a zero time count: 400/200, 400/2000, 0/0 gives
      // pairCount 2, and a valid pair after a zero one is ignored.
      leading = leading && c.pair[p].onMs != 0 && c.pair[p].offMs != 0;
      if (leading) ++c.pairCount;
    }
    // A record without a usable first pair becomes a single default pair, so ringing does not
    // stop.
    if (c.pairCount == 0) {
      c.pairCount = 1;
      c.pair[0] = RING_DEFAULT_PAIR;
    }
  }
}

void sliRingStart(uint8_t slot, uint8_t port, uint32_t cadence, bool preDelay) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  if (cadence == RING_CADENCE_NONE) {
    // Needs no timer or pair, as message waiting starts at the next step.
    r->ringState = RING_MW_START;
  } else {
    r->pairIndex = 0;
    r->ringTimer = 0;
    r->cadence = cadence;
    r->ringState = preDelay ? RING_PAUSE : RING_FIRST_BURST;
  }
  r->ringActive = 1;
}

void sliRingStartCid(uint8_t slot, uint8_t port, uint32_t cadence, uint8_t dateLen, const uint8_t* date,
                     uint8_t numberLen, const uint8_t* number, uint8_t nameLen, const uint8_t* name, bool preDelay) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  if (cadence == RING_CADENCE_NONE) {
    r->ringState = RING_CID_ONLY;
  } else {
    r->cadence = cadence;
    // The first burst takes the pattern's last pair.
    r->pairIndex = cadenceOf(*r).pairCount - 1;
    r->ringState = preDelay ? RING_CID_PAUSE : RING_CID_BURST;
    r->ringTimer = 0;
  }
  r->dateLen = copyField(r->date, dateLen, date);
  r->numberLen = copyField(r->number, numberLen, number);
  r->nameLen = copyField(r->name, nameLen, name);
  // Set last, when state and texts are complete, because the port step acts only on an active
  // port.
  r->ringActive = 1;
}

void sliMwCadenceReset(uint8_t slot, uint8_t port) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  r->mwPhase = 0;
  r->mwTimer = 0;
}

// Brings mwRunning in line with mwRequested. In chip mode the card API does the blinking;
// otherwise only phase and timer are reset here and sliMwCadencePortStep does the work.
void sliMwFollowRequest(uint8_t slot, uint8_t port) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr) return;
  bool chip = tulqParam.mwType == SLI_MW_CHIP;
  if (r->mwRestart) {
    // The next steps start it again with the new settings.
    if (r->mwRequested && r->mwRunning) {
      // The chip is stopped whatever the type is now, as mwRunning does not tell which kind was
      // running.
      cardApiMwStop(slot, port);
      sliMwCadenceReset(slot, port);
      r->mwRunning = 0;
    }
    r->mwRestart = 0;
  }
  if (r->mwRequested && !r->mwRunning) {
    r->mwRunning = 1;
    if (chip)
      cardApiMwStart(slot, port, tulqParam.mwOnTime, tulqParam.mwOffTime);
    else
      sliMwCadenceReset(slot, port);
  } else if (!r->mwRequested && r->mwRunning) {
    if (chip)
      cardApiMwStop(slot, port);
    else
      sliMwCadenceReset(slot, port);
    r->mwRunning = 0;
  }
}

void sliRingCadencePortStep(uint8_t slot, uint8_t port, uint32_t elapsedMs) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr || !r->ringActive) return;
  if (ringStateStartsAtOnce(r->ringState))
    ringStepStart(slot, port, *r);
  else if (r->ringState != RING_MW_ON)
    ringStepTimed(slot, port, *r, elapsedMs);
}

void sliMwCadencePortStep(uint8_t slot, uint8_t port, uint32_t elapsedMs) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr || tulqParam.mwType != SLI_MW_SOFTWARE) return;
  // While one of these conditions holds the timer stands still; it is not reset, so the phase goes
  // on where it stopped.
  if (r->state == SLI_BLOCKED || !r->onHook || !r->mwRequested || !r->mwRunning) return;
  r->mwTimer += elapsedMs;
  if (r->mwPhase == 0) {
    // Phase 0 is the dark one, so after a reset the off time passes before the line first
    // switches.
    if (r->mwTimer < tulqParam.mwOffTime) return;
    cardApiLineModePrs(slot, port);
    r->mwPhase = 1;
  } else {
    if (r->mwTimer < tulqParam.mwOnTime) return;
    cardApiLineModeStandby(slot, port);
    r->mwPhase = 0;
  }
  r->mwTimer = 0;
}

void sliCallWaitingPortStep(uint8_t slot, uint8_t port, uint32_t elapsedMs) {
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr || r->state == SLI_BLOCKED || !r->cwActive) return;
  // The service takes only call-waiting ports below the table's end.
  uint8_t farTs = tswPortTs[r->cwPort & (TSW_PORT_LIMIT - 1)];
  // Cuts the far party off and starts the first tone. States 2, 3 and 4 then stop it, start the
  // second and stop that, so the far party is connected again after three times CW_PHASE_MS.
  if (r->cwState == 1) {
    TSWDisconnect(farTs);
    cardApiDtmfGenData(slot, port, CW_TONE_HZ, 0, CW_TONE_LEVEL_DB);
    r->cwTimer = 0;
    r->cwState = 2;
    return;
  }
  r->cwTimer += elapsedMs;
  if (r->cwTimer < CW_PHASE_MS) return;
  r->cwTimer = 0;
  switch (r->cwState) {
    case 2:
      cardApiDtmfGenCtrl(slot, port);
      r->cwState = 3;
      break;
    case 3:
      cardApiDtmfGenData(slot, port, CW_TONE_HZ, 0, CW_TONE_LEVEL_DB);
      r->cwState = 4;
      break;
    case 4:
      cardApiDtmfGenCtrl(slot, port);
      // The speech path comes back only after the second tone was stopped.
      TSWConnect(farTs, cardApiPortTimeSlot(slot, port));
      r->cwState = 0;
      r->cwActive = 0;
      break;
    default:
      r->cwActive = 0;
      break;
  }
}

void sliRingCadenceStep(uint32_t elapsedMs) {
  // Every served port gets the same elapsed time; ports without an active ring return at once.
  forEachServedPort([&](uint8_t slot, uint8_t port) { sliRingCadencePortStep(slot, port, elapsedMs); });
}
void sliMwCadenceStep(uint32_t elapsedMs) {
  forEachServedPort([&](uint8_t slot, uint8_t port) { sliMwCadencePortStep(slot, port, elapsedMs); });
}
void sliCallWaitingStep(uint32_t elapsedMs) {
  forEachServedPort([&](uint8_t slot, uint8_t port) { sliCallWaitingPortStep(slot, port, elapsedMs); });
}
