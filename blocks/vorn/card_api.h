// The card operations the line and trunk services are written against.
// Each reads the card type of the slot and calls the matching chip driver:
// the VXT driver for the 20- and 40-port line cards, the DXT driver for the
// 4-port line card, the trunk driver for the 4-trunk card.  A card type
// without such a function gets no call and the value in the comment.
// The layer keeps no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// Classification and counts (0 for any other card type).
int cardApiIsTrunkCard(uint8_t slot);
int cardApiIsSliCard(uint8_t slot);
int cardApiIsVxtCard(uint8_t slot);
int cardApiIsVxtCard2(uint8_t slot);
uint16_t cardApiPortCount(uint8_t slot);
uint16_t cardApiTrkPortCount(uint8_t slot);
// The PCM time slot of a port of the slot: port for the 20/40-port cards,
// 2 x port on the 4-port and 4-trunk cards (both take two slots a channel),
// on top of the slot's first time slot.  Every path that switches a port's
// time slot (driver, tones, DTMF, TSW, detection) takes it from here.
uint8_t cardApiPortTimeSlot(uint8_t slot, uint8_t port);

// Slot bring-up, recovery and card-wide settings.
// A line card comes up in steps of a few hundred milliseconds at most, so
// the block's loop runs between them: start (non-zero) begins the card over
// from chip 0, dropping a bring-up in progress.  1 success; 2 failure (any
// card type without line ports, the trunk card included);
// VORN_INIT_MORE while the bring-up goes on.
int cardApiInitSlotStep(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam, uint32_t hookOnMs, uint32_t hookOffMs,
                        uint32_t flashMinMs, uint32_t flashMaxMs, int start);
int cardApiTrkInit(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam);      // 2 when not a trunk card
int cardApiTrkRecovery(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam);  // 2 when not a trunk card
void cardApiTrkChipInit();
void cardApiTrkSelectCoef(uint16_t countryCode);
void cardApiBbdSelect(uint16_t countryCode);
void cardApiCountrySet();
void cardApiTimerStart();
void cardApiNop(uint32_t a, uint32_t b);
// 1 and a fault text in text (cap bytes) when the card reports a fault.
int cardApiReadEvents(uint8_t slot, char* text, size_t cap);
int cardApiTrkCfCiStatus(uint8_t slot, char* text, size_t cap);

// Line port operations (20/40-port and 4-port line cards).
void cardApiLineModeActive(uint8_t slot, uint8_t port);
void cardApiLineModeStandby(uint8_t slot, uint8_t port);
void cardApiLineModeDisabled(uint8_t slot, uint8_t port);
void cardApiLineModeRingBurst(uint8_t slot, uint8_t port);
void cardApiLineModePrs(uint8_t slot, uint8_t port);
int cardApiIsLoopClosed(uint8_t slot, uint8_t port);
// 0 on the 4-port card: its hook state comes from the port service's own
// detection over cardApiIsLoopClosed.
int cardApiIsOffHook(uint8_t slot, uint8_t port);
int cardApiTakeFlash(uint8_t slot, uint8_t port);
void cardApiHookDiscriminatorSet(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs, uint32_t flashMinMs,
                                 uint32_t flashMaxMs);
int cardApiPopDtmfDigit(uint8_t slot, uint8_t port, uint32_t* digit);
int cardApiTakeEventFlag(uint8_t slot, uint8_t port);
int cardApiGetPortStatus(uint8_t slot, uint8_t port);
void cardApiGainLevelSet(uint8_t slot, uint8_t port, uint32_t level1, uint32_t level2);
void cardApiMwStart(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs);
void cardApiMwStop(uint8_t slot, uint8_t port);
void cardApiCidSend(uint8_t slot, uint8_t port, uint8_t dateLen, const uint8_t* date, uint8_t numberLen,
                    const uint8_t* number, uint8_t nameLen, const uint8_t* name);
void cardApiCidSmStop(uint8_t slot, uint8_t port);
void cardApiCidDisable(uint8_t slot, uint8_t port);
void cardApiCidEnable(uint8_t slot, uint8_t port);
// Both drivers take the level from their own tables; levelDb is kept for the
// callers' sake.
void cardApiDtmfGenData(uint8_t slot, uint8_t port, uint32_t freq1Hz, uint32_t freq2Hz, int32_t levelDb);
void cardApiDtmfGenCtrl(uint8_t slot, uint8_t port);
void cardApiDtmfReceiverOn(uint8_t slot, uint8_t port);
void cardApiDtmfReceiverOff(uint8_t slot, uint8_t port);
void cardApiPcmModeOn(uint8_t slot, uint8_t port);
void cardApiPcmModeOff(uint8_t slot, uint8_t port);
void cardApiPcmChanOn(uint8_t slot, uint8_t port);
void cardApiPcmChanOff(uint8_t slot, uint8_t port);

// Trunk port operations (4-trunk card).
void cardApiTrkRelayOn(uint8_t slot, uint8_t port);
void cardApiTrkRelayOff(uint8_t slot, uint8_t port);
int cardApiTrkStatusBit(uint8_t slot, uint8_t port);
int cardApiTrkStatusBit3(uint8_t slot, uint8_t port);
int cardApiTrkStatusBit1(uint8_t slot, uint8_t port);
void cardApiTrkSetGain(uint8_t slot, uint8_t port, uint8_t gainA, uint8_t gainB, uint8_t gainC);
