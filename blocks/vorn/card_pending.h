// Driver functions of the 4-trunk card (card type 0xF9) and the 4-port line
// card (card type 0xF8) that the card-type dispatch layer calls.  Their
// drivers live in their own files; until a driver is built its functions
// are stubs that do nothing and give the failure value.  The 4-port card's
// DXT driver is built: its headers declare what the layer calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dxt.h"
#include "dxt_bbd.h"
#include "dxt_cid.h"
#include "dxt_event.h"
#include "dxt_feature.h"
#include "dxt_init.h"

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

