// Driver functions of the 4-trunk card (card type 0xF9) and the 4-port line
// card (card type 0xF8) that the card-type dispatch layer calls.  Their
// drivers live in their own files; until a driver is built its functions
// are stubs that do nothing and give the failure value.
#pragma once

#include <cstddef>
#include <cstdint>

// 4-trunk card.
uint16_t trkPortCount();
void trkRelayOn(uint8_t slot, uint8_t channel);   // loop relay released (line open)
void trkRelayOff(uint8_t slot, uint8_t channel);  // loop closed
int trkGetStatusBit(uint8_t slot, uint8_t port);
int trkReadStatusBit3(uint8_t slot, uint8_t channel);
int trkReadStatusBit1(uint8_t slot, uint8_t channel);
// 1 on success, 2 on failure.
int init_4trk(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam);
int recovery_4trk(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam);
// 1 and a fault text (at most cap bytes with its end) when a channel reports a fault, else 0.
int trkGetCfCiStatus(uint8_t slot, char* text, size_t cap);
void TrkChipEtcvalInit4trk();
void trkSelectCoefTable(uint16_t countryCode);
void set_trk_gain_level_4trk(uint8_t slot, uint8_t port, uint8_t gainA, uint8_t gainB, uint8_t gainC);
void trkNop();

// 4-port line card.
uint16_t dxtPortCount();
// 1 on success, 2 on failure.
int dxtSlotInit(uint8_t slot, uint8_t pcmLaw, uint8_t firstTs);
// 1 and a fault text (at most cap bytes with its end), else 0.
int dxtReadEvents(uint8_t slot, char* text, size_t cap);
void dxtLineModeActive(uint8_t slot, uint8_t port);
void dxtLineModeStandby(uint8_t slot, uint8_t port);
void dxtLineModeDisabled(uint8_t slot, uint8_t port);
void dxtLineModeRingBurst(uint8_t slot, uint8_t port);
void dxtLineModePrs(uint8_t slot, uint8_t port);
int dxtIsLoopClosed(uint8_t slot, uint8_t port);
int dxtPopDtmfDigit(uint8_t slot, uint8_t port, uint32_t* digit);
int dxtTakeEventFlag(uint8_t slot, uint8_t port);
int dxtGetPortStatus(uint8_t slot, uint8_t port);
void dxtSetGainLevel(uint8_t slot, uint8_t port, uint32_t txLevel, uint32_t rxLevel);
void SliNormalMwStart4sli(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs);
void dxtMwStop(uint8_t slot, uint8_t port);
void dxtCidSend(uint8_t slot, uint8_t port, uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num,
                uint8_t nameLen, const uint8_t* name);
int dxtCidSmStop(uint8_t slot, uint8_t port);
void dxtCidFlagSet(uint8_t slot, uint8_t port);
void dxtCidFlagClear(uint8_t slot, uint8_t port);
void dxtDtmfGenData(uint8_t slot, uint8_t port, uint32_t freq1, uint32_t freq2);
void dxtDtmfGenCtrl(uint8_t slot, uint8_t port);
void dxtDtmfReceiverOn(uint8_t slot, uint8_t port);
void dxtDtmfReceiverOff(uint8_t slot, uint8_t port);
void dxtPcmModeOn(uint8_t slot, uint8_t port);
void dxtPcmModeOff(uint8_t slot, uint8_t port);
// Country selection, table reset and event poll of the 4-port card; the
// dispatch layer does not reach them, the slot and start-up code does.
void dxtSelectBbd(uint16_t countryCode);
void dxtTablesInit();
void dxtTimerStart();
