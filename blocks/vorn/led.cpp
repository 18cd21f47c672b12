/*
 * Stores LED requests and carries them out later for the ports of slot 0. The setters and the
 * message service just put a request state into portLed; portLedStep, run by the block timer,
 * writes the register and moves the record on to an idle or blinking state. portLedHwOn and
 * portLedHwOff write at once and leave the records alone. Both ways end in portLedHw, whose shadow
 * preserves the other LEDs of a register.
 */
#include "led.h"

#include "cardmsg.h"
#include "cm/CmBlock.h"
#include "ulog/ULog.h"
#include "va_mem.h"
#include "vornsvc.h"

PortLedRec portLed[VORN_SLOT_MAX][VORN_PORT_MAX];
uint8_t ledShadow[LED_REG_COUNT];

namespace {

void setPortLed(uint8_t slot, uint8_t port, PortLedState state) {
  if (slot >= VORN_SLOT_MAX || port >= VORN_PORT_MAX) return;
  portLed[slot][port].state = state;
}

// The ten registers serve the board's 40 ports whatever the slot.
void portLedHw(uint8_t port, bool dark) {
  if (port >= VORN_PORT_MAX) return;
  // Port 6 is bit 2 of register 1: darkening it sets 0x04 in ledShadow[1], and lighting it clears
  // just that bit.
  uint8_t& shadow = ledShadow[port / 4];
  uint8_t bit = uint8_t(1u << (port % 4));
  shadow = dark ? uint8_t(shadow | bit) : uint8_t(shadow & ~bit);
  vaMemWrite(VA_REG_LED_FIRST + port / 4, shadow);
}

// A blink phase ran out: the other phase starts.
void portLedBlinkStep(uint8_t port, PortLedRec& rec, bool lit) {
  // Two runs of 50 ms make one 100 ms phase. lit names the phase that is ending, so it serves as
  // the dark flag for the next one.
  rec.counterMs += LED_STEP_MS;
  if (rec.counterMs < LED_BLINK_PHASE_MS) return;
  rec.counterMs = 0;
  portLedHw(port, lit);
  rec.state = lit ? LED_BLINK_DARK : LED_BLINK_LIT;
}

bool ledCardServed(uint8_t cardType) {
  switch (cardType) {
    case CARD_TYPE_20SLI:
    case CARD_TYPE_40SLI:
    case CARD_TYPE_4SLI:
    case CARD_TYPE_4TRK:
    case 0xFB:
    case 0xFC:
    case 0xFD:
      return true;
    default:
      return false;
  }
}

}  // namespace

void setPortLedOn(uint8_t slot, uint8_t port) { setPortLed(slot, port, LED_ON_REQ); }
void setPortLedOff(uint8_t slot, uint8_t port) { setPortLed(slot, port, LED_OFF_REQ); }
void setPortLedBlink(uint8_t slot, uint8_t port) { setPortLed(slot, port, LED_BLINK_REQ); }

void portLedReset() {
  // Clears the records only; the registers and the shadow keep their values until the next write.
  for (auto& slot : portLed)
    for (PortLedRec& rec : slot) rec = PortLedRec{};
}

void portLedHwOn(uint8_t, uint8_t port) { portLedHw(port, false); }
void portLedHwOff(uint8_t, uint8_t port) { portLedHw(port, true); }

void portLedStep() {
  for (uint8_t port = 0; port < VORN_PORT_MAX; ++port) {
    // A new request replaces a running blink state, and its case sets the counter back to 0.
    PortLedRec& rec = portLed[0][port];
    switch (rec.state) {
      case LED_OFF_REQ:
        portLedHw(port, true);
        rec = {LED_IDLE_DARK, 0};
        break;
      case LED_ON_REQ:
        portLedHw(port, false);
        rec = {LED_IDLE_LIT, 0};
        break;
      case LED_BLINK_REQ:
        portLedHw(port, false);
        rec = {LED_BLINK_LIT, 0};
        break;
      case LED_BLINK_LIT:
        portLedBlinkStep(port, rec, true);
        break;
      case LED_BLINK_DARK:
        portLedBlinkStep(port, rec, false);
        break;
      default:
        break;
    }
  }
}

int32_t VORNBase50msTimer(SkPTmCbInfo* info) {
  return cmBlockTimerRun(info, [](void*) { portLedStep(); }, nullptr);
}

void PortLedCntlMsgSrv(const uint8_t* msg, uint16_t) {
  static const char FN[] = "PortLedCntlMsgSrv";
  uint16_t boardPort = cardMsgPort(msg);
  if (boardPort >= VORN_PORT_MAX) return;
  uint8_t slot = portToSlot[boardPort];
  if (slot >= VORN_SLOT_MAX || !ledCardServed(slotRec[slot].cardType)) return;
  // The message counts ports across the board, the records within the slot: with a base of 20,
  // board port 23 is port 3.
  uint8_t port = uint8_t(boardPort - slotBasePort[slot]);
  switch (msg[CARD_OFF_SUB]) {
    case 0:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d LED OFF", FN, slot, port);
      setPortLedOff(slot, port);
      break;
    case 1:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d LED ON", FN, slot, port);
      setPortLedOn(slot, port);
      break;
    case 2:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Slot %d Port %d LED BLINK", FN, slot, port);
      setPortLedBlink(slot, port);
      break;
    default:
      break;
  }
}
