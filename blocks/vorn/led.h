// Port LEDs: callers only request a state; the 50 ms timer turns requests
// into register writes and makes the blinking (100 ms lit, 100 ms dark,
// starting lit).  Requests made before the timer starts are served at its
// first run.
//
// One LED register per four ports, 0x11C00861 + port / 4, bit port % 4; a
// set bit darkens the LED.  Every write goes through the shadow of the ten
// registers (0 at process start), which is never read back from the board.
#pragma once

#include <cstdint>

#include "sk/SkPTm.h"
#include "slot.h"

constexpr uint32_t LED_BLINK_PHASE_MS = 100;
constexpr uint32_t LED_STEP_MS = 50;
constexpr uint32_t LED_REG_COUNT = 10;

enum PortLedState : uint32_t {
  LED_IDLE_DARK = 0,
  LED_OFF_REQ = 1,
  LED_IDLE_LIT = 2,
  LED_ON_REQ = 3,
  LED_BLINK_LIT = 4,
  LED_BLINK_DARK = 5,
  LED_BLINK_REQ = 6,
};

struct PortLedRec {
  uint32_t state;
  uint32_t counterMs;
};

extern PortLedRec portLed[VORN_SLOT_MAX][VORN_PORT_MAX];
extern uint8_t ledShadow[LED_REG_COUNT];

void setPortLedOn(uint8_t slot, uint8_t port);
void setPortLedBlink(uint8_t slot, uint8_t port);
// (setPortLedOff is with the services, vornsvc.h.)
// Every LED state and counter 0 (the bring-up).
void portLedReset();

void portLedHwOn(uint8_t slot, uint8_t port);
void portLedHwOff(uint8_t slot, uint8_t port);

// One run of the LED step for slot 0.
void portLedStep();
int32_t VORNBase50msTimer(SkPTmCbInfo* info);
