// The trunk port records, the 50 ms port state machine and the 10 ms dial
// pulse and polarity steps.
#include "trk_core.h"

#include <cstring>

#include "card_api.h"
#include "ipc.h"
#include "led.h"
#include "vornsvc.h"

// Runs each trunk port through ringing, connection, flash, seizure, loop test and release.
// trkPortStep performs one step of a port's state, while trkDialPulseStep and trkPolarityStep run
// beside it on the same trkPort records. Requests such as answerRequest, flashRequest and
// gainPending are flags that the matching state picks up and clears. Most paths end in
// TRK_RELEASE, whose step opens the loop and clears the line state before the port is idle again.
TrkPortRec trkPort[VORN_SLOT_MAX][VORN_PORT_MAX];

namespace {

bool trunkSlotInService(uint8_t slot) {
  return cardApiIsTrunkCard(slot) && slotRec[slot].slotState == SLOT_SERVICE;
}

uint16_t trunkPorts(uint8_t slot) {
  uint16_t n = cardApiTrkPortCount(slot);
  // The card's own count is capped so that loops over it stay inside trkPort.
  return n < VORN_PORT_MAX ? n : VORN_PORT_MAX;
}

// The line-side state a release or a reset leaves.
void clearLineState(TrkPortRec& p) {
  p.ringOnTimer = 0;
  p.noRingTimer = 0;
  // Equal read and write positions mean an empty digit ring, so digits not yet dialled are
  // dropped.
  p.dialWrite = 0;
  p.dialRead = 0;
  // This also stops a digit in progress, because trkDialPulseStep passes over ports that are not
  // active.
  p.dialActive = 0;
  p.dialTimer = 0;
  p.flashRequest = 0;
  p.flashTimer = 0;
  p.loopTimer = 0;
}

void stepIdle(uint8_t slot, uint8_t port, TrkPortRec& p) {
  // Gains are loaded only while idle; a change marked during a call waits for its end.
  if (p.gainPending) {
    p.gainPending = 0;
    cardApiTrkSetGain(slot, port, p.gainA, p.gainB, p.gainC);
  }
  if (!p.ringSignal) {
    // The ring signal must be unbroken: one step without it starts the timing again.
    p.ringOnTimer = 0;
    return;
  }
  p.ringOnTimer += TRK_STEP_MS;
  // The limit must be exceeded. With 50 ms steps and a ringDetTime of 200, the fifth step in a row
  // detects the ring.
  if (p.ringOnTimer <= tulqParam.ringDetTime) return;
  p.ringOnTimer = 0;
  p.noRingTimer = 0;
  // Drops an answer left over from before, which would otherwise pick up this new ring at once.
  p.answerRequest = 0;
  p.state = TRK_RINGING;
  SendCallMsgTrkRingDetect(slot, port);
  setPortLedBlink(slot, port);
}

void stepRinging(uint8_t slot, uint8_t port, TrkPortRec& p) {
  if (p.ringSignal) {
    p.noRingTimer = 0;
  } else {
    p.noRingTimer += TRK_STEP_MS;
    if (p.noRingTimer > tulqParam.noRingTime) {
      p.noRingTimer = 0;
      SendCallMsgTrkNoRing(slot, port);
      p.ringOnTimer = 0;
      p.state = TRK_RELEASE;
      return;  // the release stands; an answer now comes too late
    }
  }
  if (!p.answerRequest) return;
  p.answerRequest = 0;
  // Relay off closes the loop, and that is what answers the call.
  cardApiTrkRelayOff(slot, port);
  p.noRingTimer = 0;
  p.state = TRK_CONNECTED;
  setPortLedOn(slot, port);
}

void stepConnected(uint8_t slot, uint8_t port, TrkPortRec& p) {
  // A new digit is taken only when the last one has been pulsed out, pause included, since
  // pulseStep clears dialActive at its end.
  if (p.dialRead != p.dialWrite && !p.dialActive) {
    uint8_t digit = p.dialDigits[p.dialRead];
    // The digit 0 is sent as ten pulses.
    p.dialPulses = digit == 0 ? 10 : digit;
    p.dialRead = uint8_t((p.dialRead + 1) % TRK_DIAL_RING);
    p.dialTimer = 0;
    p.dialActive = 1;
  }
  if (p.flashRequest) {
    p.flashRequest = 0;
    p.flashTimer = 0;
    p.state = TRK_FLASH;
    cardApiTrkRelayOn(slot, port);
  }
  if (cardApiTrkStatusBit1(slot, port)) {
    // Loop current restarts the timing, so only a gap longer than coDiscDetTime counts as a
    // disconnect.
    p.loopTimer = 0;
    return;
  }
  p.loopTimer += TRK_STEP_MS;
  if (p.loopTimer <= tulqParam.coDiscDetTime) return;
  SendCallMsgTrkLoopOpen(slot, port);
  p.loopTimer = 0;
  p.state = TRK_RELEASE;
}

void stepFlash(uint8_t slot, uint8_t port, TrkPortRec& p) {
  p.flashTimer += TRK_STEP_MS;
  // Ends on the step that reaches the time, not the one after: 500 ms at 50 ms a step takes ten
  // steps.
  if (p.flashTimer < tulqParam.hookFlashTime) return;
  p.flashTimer = 0;
  cardApiTrkRelayOff(slot, port);
  SendCallMsgTrkHookFlashEnd(slot, port);
  p.state = TRK_CONNECTED;
}

// Seizure and loop test close the loop unless the exchange rings meanwhile.
void stepCloseLoop(uint8_t slot, uint8_t port, TrkPortRec& p, void (*collision)(uint8_t, uint8_t), int32_t next) {
  // An incoming ring wins: the loop stays open and the port goes back to idle, where stepIdle can
  // detect the call.
  if (p.ringSignal) {
    collision(slot, port);
    p.state = TRK_IDLE;
    return;
  }
  cardApiTrkRelayOff(slot, port);
  p.loopTimer = 0;
  p.state = next;
}

void stepSeizeCheck(uint8_t slot, uint8_t port, TrkPortRec& p) {
  // Loop current shows that the exchange has answered the seizure; without it the port is given up
  // after the timeout.
  if (cardApiTrkStatusBit1(slot, port)) {
    SendCallMsgTrkLoopRespAck(slot, port);
    p.loopTimer = 0;
    p.state = TRK_CONNECTED;
    setPortLedOn(slot, port);
    return;
  }
  p.loopTimer += TRK_STEP_MS;
  if (p.loopTimer <= TRK_SEIZE_TIMEOUT_MS) return;
  SendCallMsgTrkLoopRespNack(slot, port);
  p.loopTimer = 0;
  p.state = TRK_RELEASE;
}

void stepDiagCheck(uint8_t slot, uint8_t port, TrkPortRec& p) {
  if (cardApiTrkStatusBit1(slot, port)) {
    SendCallMsgTrkDiagRespAck(slot, port);
    p.loopTimer = 0;
    // A passed test releases the port just as a failed one does, since the loop was closed only
    // for the test.
    p.state = TRK_RELEASE;
    return;
  }
  p.loopTimer += TRK_STEP_MS;
  if (p.loopTimer <= TRK_DIAG_TIMEOUT_MS) return;
  SendCallMsgTrkDiagRespNack(slot, port);
  p.loopTimer = 0;
  p.state = TRK_RELEASE;
}

void stepRelease(uint8_t slot, uint8_t port, TrkPortRec& p) {
  cardApiTrkRelayOn(slot, port);
  setPortLedOff(slot, port);
  p.state = TRK_IDLE;
  clearLineState(p);
}

// One 10 ms step of a digit being pulsed; t is the time since it began.
void pulseStep(uint8_t slot, uint8_t port, TrkPortRec& p) {
  int32_t t = p.dialTimer, pulsing = int32_t(p.dialPulses) * TRK_PULSE_PERIOD_MS;
  // After the last pulse the loop rests closed for the inter-digit time before the end is reported
  // and the next digit may start.
  if (t >= pulsing + TRK_INTER_DIGIT_MS) {
    p.dialTimer = 0;
    p.dialActive = 0;
    SendCallMsgTrkDialPulseEnd(slot, port);
    return;
  }
  // The first break needs its own case: the previous time would be negative, its remainder is
  // negative too, and the edge test below would not see a new period.
  if (t == 0) {
    cardApiTrkRelayOn(slot, port);
  } else if (t < pulsing) {
    // The relay is switched only when a boundary lies between the last step and this one. If the
    // period were 100 ms and the break 60, the digit 3 would open at 0, 100 and 200 and close at
    // 60, 160 and 260.
    int32_t now = t % TRK_PULSE_PERIOD_MS, before = (t - TRK_PULSE_STEP_MS) % TRK_PULSE_PERIOD_MS;
    if (now < TRK_PULSE_BREAK_MS && before >= TRK_PULSE_BREAK_MS) cardApiTrkRelayOn(slot, port);
    if (now >= TRK_PULSE_BREAK_MS && before < TRK_PULSE_BREAK_MS) cardApiTrkRelayOff(slot, port);
  }
  p.dialTimer += TRK_PULSE_STEP_MS;
}

}  // namespace

int trkSlotPortsInit(uint8_t slot) {
  if (slot >= VORN_SLOT_MAX) return 0;
  for (uint16_t port = 0; port < trunkPorts(slot); ++port) {
    TrkPortRec& p = trkPort[slot][port];
    p.state = TRK_IDLE;
    // Makes the first idle step load the gains into the chip.
    p.gainPending = 1;
    p.answerRequest = 0;
    clearLineState(p);
    p.prsLast = 1;
  }
  return 1;
}

void trkPortsMarkGainPending(uint8_t slot) {
  if (slot >= VORN_SLOT_MAX) return;
  for (uint16_t port = 0; port < trunkPorts(slot); ++port) trkPort[slot][port].gainPending = 1;
}

void trkPortStep(uint8_t slot, uint8_t port, int ringSignal) {
  // Both limits are those of trkPort, so a port beyond the card's own count is not refused here.
  if (slot >= VORN_SLOT_MAX || port >= VORN_PORT_MAX) return;
  TrkPortRec& p = trkPort[slot][port];
  // Stored before the state runs, as the idle, ringing and close-loop steps all read it from the
  // record.
  p.ringSignal = ringSignal ? 1 : 0;
  switch (p.state) {
    case TRK_IDLE:
      stepIdle(slot, port, p);
      break;
    case TRK_RINGING:
      stepRinging(slot, port, p);
      break;
    case TRK_CONNECTED:
      stepConnected(slot, port, p);
      break;
    case TRK_FLASH:
      stepFlash(slot, port, p);
      break;
    case TRK_SEIZE:
      stepCloseLoop(slot, port, p, SendCallMsgTrkLoopRespCollision, TRK_SEIZE_CHECK);
      break;
    case TRK_SEIZE_CHECK:
      stepSeizeCheck(slot, port, p);
      break;
    case TRK_DIAG:
      stepCloseLoop(slot, port, p, SendCallMsgTrkDiagRespCollision, TRK_DIAG_CHECK);
      break;
    case TRK_DIAG_CHECK:
      stepDiagCheck(slot, port, p);
      break;
    case TRK_RELEASE:
      stepRelease(slot, port, p);
      break;
    default:
      break;
  }
}

// Each port keeps its own pulse timing: one port's digit end does not hold
// back the others.
void trkDialPulseStep() {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    if (!trunkSlotInService(slot)) continue;
    for (uint16_t port = 0; port < trunkPorts(slot); ++port)
      if (trkPort[slot][port].dialActive) pulseStep(slot, uint8_t(port), trkPort[slot][port]);
  }
}

void trkPolarityStep() {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    if (!trunkSlotInService(slot)) continue;
    for (uint16_t port = 0; port < trunkPorts(slot); ++port) {
      TrkPortRec& p = trkPort[slot][port];
      // Polarity is not judged while the status bit is set; prsLast stays, so a lasting change is
      // reported afterwards.
      if (!p.prsEnable || cardApiTrkStatusBit(slot, uint8_t(port))) continue;
      int32_t v = cardApiTrkStatusBit3(slot, uint8_t(port)) ? 0 : 1;
      // Only a change is reported. As trkSlotPortsInit sets prsLast to 1, the first report comes
      // when bit 3 is found set.
      if (v == p.prsLast) continue;
      SendCallMsgTrkPrs(slot, uint8_t(port));
      p.prsLast = v;
    }
  }
}

void trkPortClearAll() {
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot) {
    if (!cardApiIsTrunkCard(slot)) continue;
    // Only the state changes here; relay, LED and timers follow when trkPortStep next runs for the
    // port. Slots out of service are included.
    for (uint16_t port = 0; port < trunkPorts(slot); ++port) trkPort[slot][port].state = TRK_RELEASE;
  }
}
