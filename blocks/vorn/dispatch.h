// The card-message dispatcher: every card message addressed to the block
// is traced, its port checked and handed to the service of its code.
#pragma once

#include <cstdint>

// Receive trace switch of the debug command line (MSGR / MSGO): every card
// message received is also printed to the debug client.
extern uint8_t msgRxTrace;

// A card message whose length (the length field, already checked against
// what arrived) is `len`.  While the bring-up of its slot runs, a message
// waits until the bring-up ends (card_hold.h), unless its result is known
// now: the link check's answer, a CARD_START that moves the slot (it ends
// the bring-up, cardStartEndsBringUp) and an in-service kind for a slot
// not in SERVICE (refused now, as it would be after the bring-up, which
// never ends in SERVICE).
void cb_rqVORNMsg(const uint8_t* msg, uint16_t len);
// A message that passed the port check, served now: the held ones.
void cardMsgServe(const uint8_t* msg, uint16_t len);

// TULQ_PARAM byte 15 to the country dialling code.
uint16_t countryByteToCode(uint8_t countryByte);

// Slot services of the core.
void CardStartMsgSrv(const uint8_t* msg, uint16_t len);
// Whether the CARD_START moves the slot's state, and so ends a bring-up in
// progress: block and power down always, start, restart and power reset
// unless all slots are held in reset (then they leave the state as it is).
bool cardStartEndsBringUp(const uint8_t* msg);
void SlotStatusReqMsgSrv(const uint8_t* msg, uint16_t len);
void SlotPowerStsMsgSrv(const uint8_t* msg, uint16_t len);
void CallClearMsgSrv(const uint8_t* msg, uint16_t len);
void FanSpeedMsgSrv(const uint8_t* msg, uint16_t len);
void TulqParamMsgSrv(const uint8_t* msg, uint16_t len);
