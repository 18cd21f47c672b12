/*
 * Routes each card operation to the driver that fits the card in the slot. The per-slot functions
 * look up the type through typeOf on every call, sort it with isDxt, isVxt or isTrk, and call that
 * driver, so a changed slotRec entry takes effect at the next call. With no fitting driver,
 * actions do nothing, queries give 0 and bring-ups give failure. Port numbers are passed on as
 * they come, so callers keep them within the port count.
 */
#include "card_api.h"

#include "card_pending.h"
#include "chip_deadline.h"
#include "slot.h"
#include "vxt.h"
#include "vxt_bbd.h"
#include "vxt_event.h"
#include "vxt_feature.h"
#include "vxt_init.h"

namespace {

// A slot outside the table holds no card.
uint8_t typeOf(uint8_t slot) { return slot < VORN_SLOT_MAX ? slotRec[slot].cardType : CARD_TYPE_NONE; }

// These three tests decide which driver a card type belongs to. A new type has to be added to one
// of them, or the per-slot functions treat it like an empty slot.
bool isDxt(uint8_t type) { return type == CARD_TYPE_4SLI; }
bool isVxt(uint8_t type) { return type == CARD_TYPE_20SLI || type == CARD_TYPE_40SLI; }
bool isTrk(uint8_t type) { return type == CARD_TYPE_4TRK; }

// Driver result codes of a bring-up: 1 success, 2 failure.
constexpr int INIT_FAIL = 2;

}  // namespace

int cardApiIsTrunkCard(uint8_t slot) { return isTrk(typeOf(slot)); }
// Either line driver counts here; a trunk card gives 0, as does a slot outside the table.
int cardApiIsSliCard(uint8_t slot) {
  uint8_t t = typeOf(slot);
  return isDxt(t) || isVxt(t);
}
int cardApiIsVxtCard(uint8_t slot) { return isVxt(typeOf(slot)); }
int cardApiIsVxtCard2(uint8_t slot) { return isVxt(typeOf(slot)); }

uint16_t cardApiPortCount(uint8_t slot) {
  uint8_t t = typeOf(slot);
  if (isDxt(t)) return dxtPortCount();
  // The two VXT types share a driver but differ in ports, so the exact type is compared here
  // instead of isVxt.
  if (t == CARD_TYPE_40SLI) return vxtPortCount40();
  if (t == CARD_TYPE_20SLI) return vxtPortCount20();
  // A trunk card also ends here with 0, so a loop over line ports does nothing on it; its own
  // count comes from cardApiTrkPortCount.
  return 0;
}

uint16_t cardApiTrkPortCount(uint8_t slot) { return isTrk(typeOf(slot)) ? trkPortCount() : 0; }

uint8_t cardApiPortTimeSlot(uint8_t slot, uint8_t port) {
  uint8_t t = typeOf(slot);
  uint8_t first = 0;  // the first time slot of slot 0, the board's only slot
  // Port 3 gets time slot 6, leaving 7 to the same channel. The mask keeps the result within 0 to
  // 127.
  if (isDxt(t) || isTrk(t)) return uint8_t((first + 2 * port) & 0x7F);
  // One time slot per port, without a mask: port 39 of a 40-port card gives 39. A slot without a
  // card takes this path too, so the result does not show that a card is present.
  return uint8_t(first + port);
}

// Meant to be called repeatedly for one bring-up: start is non-zero on the first call and 0 on the
// following ones, until the result is no longer VORN_INIT_MORE. The hook and flash times reach the
// VXT driver only; the 4-port driver gets just the PCM law and the slot parameter.
int cardApiInitSlotStep(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam, uint32_t hookOnMs, uint32_t hookOffMs,
                        uint32_t flashMinMs, uint32_t flashMaxMs, int start) {
  uint8_t t = typeOf(slot);
  if (isDxt(t)) return dxtSlotInitStep(slot, pcmLaw, slotPcmParam, start != 0);
  if (isVxt(t)) {
    // Filled by position, so the order here must match the fields of VxtSlotParams. The type goes
    // along because one driver serves both the 20- and 40-port cards.
    VxtSlotParams p = {slot, t, pcmLaw, slotPcmParam, hookOnMs, hookOffMs, flashMinMs, flashMaxMs};
    return vxtSlotInitStep(p, start != 0);
  }
  return INIT_FAIL;
}

// A result of 2 can mean either that the slot has no trunk card or that the driver itself failed;
// cardApiIsTrunkCard tells the two apart.
int cardApiTrkInit(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam) {
  return isTrk(typeOf(slot)) ? init_4trk(slot, pcmLaw, slotPcmParam) : INIT_FAIL;
}

int cardApiTrkRecovery(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam) {
  return isTrk(typeOf(slot)) ? recovery_4trk(slot, pcmLaw, slotPcmParam) : INIT_FAIL;
}

// The card-wide calls from here to cardApiNop take no slot and test no card type, so they reach
// their driver whatever card is fitted.
void cardApiTrkChipInit() { TrkChipEtcvalInit4trk(); }
void cardApiTrkSelectCoef(uint16_t countryCode) { trkSelectCoefTable(countryCode); }
void cardApiBbdSelect(uint16_t countryCode) { vxtSelectBbd(countryCode); }
void cardApiCountrySet() { vxtSetCountry(); }
void cardApiTimerStart() { vxtTimerStart(); }
void cardApiNop(uint32_t, uint32_t) { trkNop(); }

// Without a line card, text is left as the caller had it, so it may be read only after a result of
// 1.
int cardApiReadEvents(uint8_t slot, char* text, size_t cap) {
  uint8_t t = typeOf(slot);
  if (isDxt(t)) return dxtReadEvents(slot, text, cap);
  if (isVxt(t)) return vxtReadEvents(slot, t, text, cap);
  return 0;
}

int cardApiTrkCfCiStatus(uint8_t slot, char* text, size_t cap) {
  return isTrk(typeOf(slot)) ? trkGetCfCiStatus(slot, text, cap) : 0;
}

// Line port operations: the 4-port card first, then the VXT cards.
#define CARD_API_LINE_ACTION(api, dxtFn, vxtFn)     \
  void api(uint8_t slot, uint8_t port) {            \
    uint8_t t = typeOf(slot);                       \
    if (isDxt(t))                                   \
      dxtFn(slot, port);                            \
    else if (isVxt(t))                              \
      vxtFn(slot, port);                            \
  }

// Each line expands to a whole function, with the DXT function named before the VXT one. Mind the
// order in the two CID lines: cardApiCidDisable sets the DXT flag and cardApiCidEnable clears it,
// so that flag has the opposite sense to the VXT on and off calls.
CARD_API_LINE_ACTION(cardApiLineModeActive, dxtLineModeActive, vxtLineModeActive)
CARD_API_LINE_ACTION(cardApiLineModeStandby, dxtLineModeStandby, vxtLineModeStandby)
CARD_API_LINE_ACTION(cardApiLineModeDisabled, dxtLineModeDisabled, vxtLineModeDisabled)
CARD_API_LINE_ACTION(cardApiLineModeRingBurst, dxtLineModeRingBurst, vxtLineModeRingBurst)
CARD_API_LINE_ACTION(cardApiLineModePrs, dxtLineModePrs, vxtLineModePrs)
CARD_API_LINE_ACTION(cardApiMwStop, dxtMwStop, vxtMwStop)
CARD_API_LINE_ACTION(cardApiCidDisable, dxtCidFlagSet, vxtCidSendOff)
CARD_API_LINE_ACTION(cardApiCidEnable, dxtCidFlagClear, vxtCidSendOn)
CARD_API_LINE_ACTION(cardApiDtmfGenCtrl, dxtDtmfGenCtrl, vxtDtmfGenCtrl)
#undef CARD_API_LINE_ACTION

void cardApiCidSmStop(uint8_t slot, uint8_t port) {
  uint8_t t = typeOf(slot);
  if (isDxt(t))
    dxtCidSmStop(slot, port);
  else if (isVxt(t))
    vxtCidSmStop(slot, port);
}

#define CARD_API_LINE_QUERY(api, dxtFn, vxtFn)     \
  int api(uint8_t slot, uint8_t port) {            \
    uint8_t t = typeOf(slot);                      \
    if (isDxt(t)) return dxtFn(slot, port);        \
    if (isVxt(t)) return vxtFn(slot, port);        \
    return 0;                                      \
  }

// These return the driver's answer unchanged, or 0 without a line card. A 0 from
// cardApiIsLoopClosed can therefore mean an open loop or no line card at all.
CARD_API_LINE_QUERY(cardApiIsLoopClosed, dxtIsLoopClosed, vxtIsLoopClosed)
CARD_API_LINE_QUERY(cardApiTakeEventFlag, dxtTakeEventFlag, vxtTakeEventFlag)
CARD_API_LINE_QUERY(cardApiGetPortStatus, dxtGetPortStatus, vxtGetPortStatus)
#undef CARD_API_LINE_QUERY

int cardApiIsOffHook(uint8_t slot, uint8_t port) { return isVxt(typeOf(slot)) ? vxtIsOffHook(slot, port) : 0; }
// A 4-port card gives 0 here even if a flash took place, because only the VXT driver is asked.
int cardApiTakeFlash(uint8_t slot, uint8_t port) { return isVxt(typeOf(slot)) ? vxtTakeFlash(slot, port) : 0; }

void cardApiHookDiscriminatorSet(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs, uint32_t flashMinMs,
                                 uint32_t flashMaxMs) {
  // On a 4-port card the times are dropped silently, just as cardApiInitSlotStep does not hand
  // them to that driver.
  if (isVxt(typeOf(slot))) vxtSetHookDiscriminator(slot, port, onMs, offMs, flashMinMs, flashMaxMs);
}

// Without a line card *digit is not written, so callers must test the result before they use the
// digit.
int cardApiPopDtmfDigit(uint8_t slot, uint8_t port, uint32_t* digit) {
  uint8_t t = typeOf(slot);
  if (isDxt(t)) return dxtPopDigitCode(slot, port, digit);  // the chip's digit bytes as common codes
  if (isVxt(t)) return vxtPopDtmfDigit(slot, port, digit);
  return 0;
}

void cardApiGainLevelSet(uint8_t slot, uint8_t port, uint32_t level1, uint32_t level2) {
  uint8_t t = typeOf(slot);
  if (isDxt(t))
    dxtSetGainLevel(slot, port, level1, level2);
  else if (isVxt(t))
    vxtSetGainLevel(slot, port, level1, level2);
}

void cardApiMwStart(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs) {
  uint8_t t = typeOf(slot);
  if (isDxt(t))
    SliNormalMwStart4sli(slot, port, onMs, offMs);
  else if (isVxt(t))
    vxtMwStart(slot, port, onMs, offMs);
}

// Both drivers take the three fields in the same order, each length directly before its own
// pointer; swapping two fields would still compile, as their types are the same.
void cardApiCidSend(uint8_t slot, uint8_t port, uint8_t dateLen, const uint8_t* date, uint8_t numberLen,
                    const uint8_t* number, uint8_t nameLen, const uint8_t* name) {
  uint8_t t = typeOf(slot);
  if (isDxt(t))
    dxtCidSend(slot, port, dateLen, date, numberLen, number, nameLen, name);
  else if (isVxt(t))
    vxtCidSend(slot, port, dateLen, date, numberLen, number, nameLen, name);
}

void cardApiDtmfGenData(uint8_t slot, uint8_t port, uint32_t freq1Hz, uint32_t freq2Hz, int32_t) {
  uint8_t t = typeOf(slot);
  if (isDxt(t))
    dxtDtmfGenData(slot, port, freq1Hz, freq2Hz);
  else if (isVxt(t))
    vxtDtmfGenData(slot, port, freq1Hz, freq2Hz);
}

// The receiver and PCM mode functions act on the 4-port card only, the PCM channel pair below on
// the VXT cards only. A caller can therefore issue both kinds for any line card, and just the
// fitting one has an effect.
void cardApiDtmfReceiverOn(uint8_t slot, uint8_t port) {
  if (isDxt(typeOf(slot))) dxtDtmfReceiverOn(slot, port);
}
void cardApiDtmfReceiverOff(uint8_t slot, uint8_t port) {
  if (isDxt(typeOf(slot))) dxtDtmfReceiverOff(slot, port);
}
void cardApiPcmModeOn(uint8_t slot, uint8_t port) {
  if (isDxt(typeOf(slot))) dxtPcmModeOn(slot, port);
}
void cardApiPcmModeOff(uint8_t slot, uint8_t port) {
  if (isDxt(typeOf(slot))) dxtPcmModeOff(slot, port);
}
void cardApiPcmChanOn(uint8_t slot, uint8_t port) {
  if (isVxt(typeOf(slot))) vxtPcmChanOn(slot, port);
}
void cardApiPcmChanOff(uint8_t slot, uint8_t port) {
  if (isVxt(typeOf(slot))) vxtPcmChanOff(slot, port);
}

void cardApiTrkRelayOn(uint8_t slot, uint8_t port) {
  if (isTrk(typeOf(slot))) trkRelayOn(slot, port);
}
void cardApiTrkRelayOff(uint8_t slot, uint8_t port) {
  if (isTrk(typeOf(slot))) trkRelayOff(slot, port);
}
// A slot without a trunk card also gives 0 here and in the two bit readers below, so 0 alone does
// not prove that the bit is clear.
int cardApiTrkStatusBit(uint8_t slot, uint8_t port) { return isTrk(typeOf(slot)) ? trkGetStatusBit(slot, port) : 0; }
int cardApiTrkStatusBit3(uint8_t slot, uint8_t port) {
  return isTrk(typeOf(slot)) ? trkReadStatusBit3(slot, port) : 0;
}
int cardApiTrkStatusBit1(uint8_t slot, uint8_t port) {
  return isTrk(typeOf(slot)) ? trkReadStatusBit1(slot, port) : 0;
}
void cardApiTrkSetGain(uint8_t slot, uint8_t port, uint8_t gainA, uint8_t gainB, uint8_t gainC) {
  if (isTrk(typeOf(slot))) set_trk_gain_level_4trk(slot, port, gainA, gainB, gainC);
}
