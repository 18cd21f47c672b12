// Stand-ins for the 4-port line card driver until it is built: no register
// traffic, the failure value everywhere.
#include "card_pending.h"

// The count is a plain constant, not a failure value: cardApiPortCount hands on the 4, so loops
// still visit ports 0 to 3 and end in the empty functions below.
uint16_t dxtPortCount() { return 4; }
// Bring-up results use 1 for success and 2 for failure (INIT_FAIL in card_api.cpp), so 0 would not
// be read as a failure here.
int dxtSlotInit(uint8_t, uint8_t, uint8_t) { return 2; }
// 0 stands for no fault, and text stays unwritten.
int dxtReadEvents(uint8_t, char*, size_t) { return 0; }
void dxtLineModeActive(uint8_t, uint8_t) {}
void dxtLineModeStandby(uint8_t, uint8_t) {}
void dxtLineModeDisabled(uint8_t, uint8_t) {}
void dxtLineModeRingBurst(uint8_t, uint8_t) {}
void dxtLineModePrs(uint8_t, uint8_t) {}
int dxtIsLoopClosed(uint8_t, uint8_t) { return 0; }
// The 0 tells the caller that there is no digit; *digit is not touched.
int dxtPopDtmfDigit(uint8_t, uint8_t, uint32_t*) { return 0; }
int dxtTakeEventFlag(uint8_t, uint8_t) { return 0; }
int dxtGetPortStatus(uint8_t, uint8_t) { return 0; }
void dxtSetGainLevel(uint8_t, uint8_t, uint32_t, uint32_t) {}
void SliNormalMwStart4sli(uint8_t, uint8_t, uint32_t, uint32_t) {}
void dxtMwStop(uint8_t, uint8_t) {}
void dxtCidSend(uint8_t, uint8_t, uint8_t, const uint8_t*, uint8_t, const uint8_t*, uint8_t, const uint8_t*) {}
int dxtCidSmStop(uint8_t, uint8_t) { return 0; }
void dxtCidFlagSet(uint8_t, uint8_t) {}
void dxtCidFlagClear(uint8_t, uint8_t) {}
void dxtDtmfGenData(uint8_t, uint8_t, uint32_t, uint32_t) {}
void dxtDtmfGenCtrl(uint8_t, uint8_t) {}
void dxtDtmfReceiverOn(uint8_t, uint8_t) {}
void dxtDtmfReceiverOff(uint8_t, uint8_t) {}
void dxtPcmModeOn(uint8_t, uint8_t) {}
void dxtPcmModeOff(uint8_t, uint8_t) {}
void dxtSelectBbd(uint16_t) {}
void dxtTablesInit() {}
void dxtTimerStart() {}
