// The line (SLI) port service: one record and state machine per analog
// subscriber line.  Hook events of the line become card messages for the
// call block; the call block's requests (ring, loop open, message waiting,
// polarity reversal, call-waiting tone) become line operations through the
// card-type dispatch layer.  The machine runs every 50 ms for each port of
// a slot in SERVICE; on the 4-port card the hook, flash and pulse digits
// are found here in software every 10 ms, the other cards' chips find them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "slot.h"

enum SliPortState : uint32_t {
  SLI_IDLE = 0,
  SLI_RINGING = 1,
  SLI_OFF_HOOK = 2,
  SLI_LOOP_OPEN_START = 3,
  SLI_LOOP_OPEN = 4,
  SLI_LOOP_OPEN_END = 5,
  SLI_RING_STOP = 6,
  SLI_GOING_IDLE = 7,
  SLI_BLOCKED = 8,
};

constexpr size_t SLI_DIGIT_RING = 10;
constexpr size_t SLI_CID_NUMBER_MAX = 50;
constexpr size_t SLI_CID_DATE_MAX = 10;
constexpr size_t SLI_CID_NAME_MAX = 53;
constexpr uint32_t SLI_STEP_MS = 50;
constexpr uint32_t SLI_HOOK_STEP_MS = 10;
constexpr uint32_t SLI_PULSE_BREAK_MAX_MS = 60;
constexpr uint32_t SLI_INTERDIGIT_MS = 100;
constexpr uint32_t SLI_LOOP_OPEN_END_MS = 300;

struct SliPortRec {
  uint32_t state;
  uint32_t onHook;
  uint8_t flashPending;
  uint8_t digits[SLI_DIGIT_RING];
  uint8_t digitWrite, digitRead;
  uint8_t ringActive;
  uint32_t pairIndex, ringState, ringTimer, cadence;
  uint8_t mwRequested, mwRunning, mwRestart;
  uint32_t mwPhase, mwTimer;
  uint32_t loopOpenMs, loopOpenTimer, loopOpenEndTimer;
  uint8_t gainLevel1, gainLevel2, gainPending;
  uint8_t cidOption, cidOptionPending;
  uint8_t swLoopClosed;
  uint32_t swOpenTimer, swClosedTimer;
  uint8_t swCounting;
  uint32_t swPulseCount;
  uint8_t hookDiscPending;
  uint8_t numberLen;
  uint8_t number[SLI_CID_NUMBER_MAX];
  uint8_t dateLen;
  uint8_t date[SLI_CID_DATE_MAX];
  uint8_t nameLen;
  uint8_t name[SLI_CID_NAME_MAX];
  uint8_t cwActive;
  uint32_t cwState, cwTimer;
  uint8_t cwPort;
};

extern SliPortRec sliPort[VORN_SLOT_COUNT][VORN_PORT_MAX];

// The record of a port, or null for a slot or port outside the tables.
SliPortRec* sliPortOf(uint8_t slot, uint8_t port);

// A digit of the line into the port's ring: 1, or 0 with a MIN line when
// the ring is full (what it holds is kept, so no digit taken is lost).
int sliDigitPut(uint8_t slot, uint8_t port, SliPortRec& r, uint8_t digit);

// The hook timing and message-waiting settings are those TULQ_PARAM stores
// in tulqParam (hookOnTime, hookOffTime, hookFlashMin/Max; mwType, mwOnTime,
// mwOffTime); sliParamInit gives them their defaults.
constexpr uint8_t SLI_MW_CHIP = 0;      // the chip makes the indication
constexpr uint8_t SLI_MW_SOFTWARE = 1;  // polarity reversal from here

// Whether the line of a port has its loop closed now; the software hook
// detection asks this (the dispatch layer's answer; tests put a double here).
using SliLoopClosedFn = int (*)(uint8_t slot, uint8_t port);
extern SliLoopClosedFn sliLoopClosed;

// Defaults: timing, message waiting, ring cadences, the line cards'
// coefficient set of the block's country.
void sliParamInit();

void sliPortSetBlocked(uint8_t slot, uint8_t port);
// The port as after a bring-up; requests, gains, option and caller-ID data stay.
void sliPortReset(uint8_t slot, uint8_t port);
// Every port of the slot reset and its message-waiting request cleared; 1.
int sliSlotPortsInit(uint8_t slot);
// Ends ringing and a no-ring indication of the port.
void sliPortRelease(uint8_t slot, uint8_t port);
void sliReleaseAll();
void sliReportHookOnIfOffHook(uint8_t slot, uint8_t port);
// TULQ_PARAM changed the timing or indication settings.
void sliPortMarkRestart(uint8_t slot, uint8_t port);
// Gain and caller-ID option applied again at the next idle step (recovery).
void sliPortMarkReapply(uint8_t slot, uint8_t port);

// One 50 ms step of a port of a slot in SERVICE.
void sliPortStep(uint8_t slot, uint8_t port);
// One 10 ms step of the software hook detection, for every 4-port card
// slot in SERVICE.
void sliSwHookStep(uint32_t elapsedMs);
// The same for one port.
void sliSwHookPortStep(uint8_t slot, uint8_t port, uint32_t elapsedMs);

// Hook trace switch of the debug command line (HOOKDSCT).
extern uint8_t sliHookTrace;

// Debug command SLI CIDTEST: a ring start with a test caller ID.
void sliCidTest(uint8_t slot, uint8_t port);
