// The timed sequences of an analog line port on top of its state machine,
// every 50 ms after the slot service: the ring cadence (ringing, optionally
// with caller ID, or caller ID and an indication without ringing), the
// software message-waiting cadence (polarity reversal on and off) and the
// call-waiting tone.  The ring patterns come from a table of ten that
// RING_PARA replaces.
#pragma once

#include <cstdint>

#include "sli_port.h"

constexpr uint32_t RING_CADENCE_COUNT = 10;
constexpr uint32_t RING_CADENCE_PAIRS = 4;
constexpr uint32_t RING_PARA_PAIRS = 3;
constexpr uint32_t RING_CADENCE_NONE = 100;  // caller ID and indication, no ringing
constexpr uint32_t RING_PRE_PAUSE_MS = 510;
constexpr uint32_t RING_CID_DELAY_MS = 500;
constexpr uint32_t RING_CID_HOLD_MS = 2000;
constexpr uint32_t RING_CID_MW_ON = 25, RING_CID_MW_OFF = 25;
constexpr uint32_t CW_TONE_HZ = 400;
constexpr int32_t CW_TONE_LEVEL_DB = -19;
constexpr uint32_t CW_PHASE_MS = 100;

// Ring states.
enum RingState : uint32_t {
  RING_OFF_PHASE = 0,
  RING_PAUSE = 1,
  RING_FIRST_BURST = 2,
  RING_ON_PHASE = 3,
  RING_CID_PAUSE = 4,
  RING_CID_BURST = 5,
  RING_CID_FIRST_BURST = 6,
  RING_CID_WAIT = 7,
  RING_CID_SENDING = 8,
  RING_CID_ONLY = 9,
  RING_CID_ONLY_WAIT = 10,
  RING_CID_ONLY_SENDING = 11,
  RING_MW_START = 12,
  RING_MW_ON = 13,
};

struct RingPair {
  uint32_t onMs, offMs;
};
struct RingCadence {
  uint32_t pairCount;
  RingPair pair[RING_CADENCE_PAIRS];
};
extern RingCadence ringCadenceTable[RING_CADENCE_COUNT];

// Every pattern (1000, 3000) once.
void ringCadenceDefaults();
// A cadence index a ring request may carry: 0..9 or 100.
bool ringCadenceValid(uint32_t cadence);

void sliRingStart(uint8_t slot, uint8_t port, uint32_t cadence, bool preDelay);
void sliRingStartCid(uint8_t slot, uint8_t port, uint32_t cadence, uint8_t dateLen, const uint8_t* date,
                     uint8_t numberLen, const uint8_t* number, uint8_t nameLen, const uint8_t* name, bool preDelay);
void sliMwCadenceReset(uint8_t slot, uint8_t port);
// The idle, on-hook port's indication as requested (also its restart).
void sliMwFollowRequest(uint8_t slot, uint8_t port);

// One 50 ms step each, for every port of every line-card slot in SERVICE.
void sliRingCadenceStep(uint32_t elapsedMs);
void sliMwCadenceStep(uint32_t elapsedMs);
void sliCallWaitingStep(uint32_t elapsedMs);

// The same for one port (the loops above call them).
void sliRingCadencePortStep(uint8_t slot, uint8_t port, uint32_t elapsedMs);
void sliMwCadencePortStep(uint8_t slot, uint8_t port, uint32_t elapsedMs);
void sliCallWaitingPortStep(uint8_t slot, uint8_t port, uint32_t elapsedMs);
