// The card-message dispatcher: every card message addressed to the block
// is traced, its port checked and handed to the service of its code.
#pragma once

#include <cstdint>

// Receive trace switch of the debug command line (MSGR / MSGO): every card
// message received is also printed to the debug client.
extern uint8_t msgRxTrace;

// A card message whose length (the length field, already checked against
// what arrived) is `len`.  While the bring-up of its slot runs, a message
// other than CARD_START (which begins the card over at once) and the link
// check's answer waits until the bring-up ends (card_hold.h).
void cb_rqVORNMsg(const uint8_t* msg, uint16_t len);
// A message that passed the port check, served now: the held ones.
void cardMsgServe(const uint8_t* msg, uint16_t len);

// TULQ_PARAM byte 15 to the country dialling code.
uint16_t countryByteToCode(uint8_t countryByte);

// Slot services of the core.
void CardStartMsgSrv(const uint8_t* msg, uint16_t len);
void SlotStatusReqMsgSrv(const uint8_t* msg, uint16_t len);
void SlotPowerStsMsgSrv(const uint8_t* msg, uint16_t len);
void CallClearMsgSrv(const uint8_t* msg, uint16_t len);
void FanSpeedMsgSrv(const uint8_t* msg, uint16_t len);
void TulqParamMsgSrv(const uint8_t* msg, uint16_t len);
