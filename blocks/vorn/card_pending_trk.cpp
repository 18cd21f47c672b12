// Stand-ins for the 4-trunk card driver until it is built: no register
// traffic, the failure value everywhere.
#include "card_pending.h"

uint16_t trkPortCount() { return 4; }
void trkRelayOn(uint8_t, uint8_t) {}
void trkRelayOff(uint8_t, uint8_t) {}
int trkGetStatusBit(uint8_t, uint8_t) { return 0; }
int trkReadStatusBit3(uint8_t, uint8_t) { return 0; }
int trkReadStatusBit1(uint8_t, uint8_t) { return 0; }
int init_4trk(uint8_t, uint8_t, uint8_t) { return 2; }
int recovery_4trk(uint8_t, uint8_t, uint8_t) { return 2; }
int trkGetCfCiStatus(uint8_t, char*, size_t) { return 0; }
void TrkChipEtcvalInit4trk() {}
void trkSelectCoefTable(uint16_t) {}
void set_trk_gain_level_4trk(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void trkNop() {}
