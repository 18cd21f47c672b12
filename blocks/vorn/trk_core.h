// The trunk port service: one record and state machine per trunk port that
// detects ringing, answers, seizes, dials by loop pulses, sends hook
// flashes, supervises loop current and polarity, runs loop tests and
// releases the line, reporting to the call block.  The slot machine runs
// the 50 ms port step for a trunk slot in SERVICE; dial pulses and
// polarity run every 10 ms.
#pragma once

#include <cstdint>

#include "sk/SkPTm.h"
#include "slot.h"

enum TrkPortState : int32_t {
  TRK_IDLE = 0,
  TRK_RINGING = 1,
  TRK_CONNECTED = 2,
  TRK_FLASH = 3,
  TRK_SEIZE = 4,
  TRK_SEIZE_CHECK = 5,
  TRK_DIAG = 6,
  TRK_DIAG_CHECK = 7,
  TRK_RELEASE = 8,
};

constexpr uint8_t TRK_DIAL_RING = 32;
constexpr int32_t TRK_STEP_MS = 50;
constexpr int32_t TRK_PULSE_STEP_MS = 10;
constexpr int32_t TRK_PULSE_PERIOD_MS = 100;  // break 60, make 40
constexpr int32_t TRK_PULSE_BREAK_MS = 60;
constexpr int32_t TRK_INTER_DIGIT_MS = 1000;
constexpr int32_t TRK_SEIZE_TIMEOUT_MS = 1500;
constexpr int32_t TRK_DIAG_TIMEOUT_MS = 1500;
constexpr uint16_t TRK_PRS_COUNTRY = 44;

struct TrkPortRec {
  int32_t state;
  uint8_t gainA, gainB, gainC;
  uint8_t gainPending;
  int32_t ringSignal;
  int32_t ringOnTimer;
  int32_t noRingTimer;
  uint8_t answerRequest;
  uint8_t dialDigits[TRK_DIAL_RING];
  uint8_t dialWrite, dialRead;
  uint8_t dialActive;
  uint8_t dialPulses;
  int32_t dialTimer;
  uint8_t flashRequest;
  int32_t flashTimer;
  int32_t loopTimer;
  uint8_t prsEnable;
  int32_t prsLast;
};

extern TrkPortRec trkPort[VORN_SLOT_MAX][VORN_PORT_MAX];

// Defaults of the trunk timing (TULQ_PARAM's ring-detect, no-ring, exchange
// disconnect and hook-flash times), the country's coefficient table and the
// chip variables; the port service handed to the slot machine.
void trkParamInit();
// Every port of the slot to idle with its gain pending; 1.
int trkSlotPortsInit(uint8_t slot);
// After a recovery the idle ports load their gain again.
void trkPortsMarkGainPending(uint8_t slot);
// One 50 ms step of a port of a slot in SERVICE, with its ring signal.
void trkPortStep(uint8_t slot, uint8_t port, int ringSignal);
// The 10 ms steps over the trunk slots in SERVICE.
void trkDialPulseStep();
void trkPolarityStep();

// The trunk timers on the block's 10 ms service, after the link check.
void trkTimerStart();
int32_t Trk10msTimer(SkPTmCbInfo* info);
int32_t Trk50msTimer(SkPTmCbInfo* info);
int32_t Trk1000msTimer(SkPTmCbInfo* info);
