// The card messages of the configuration block WIRL (task 0x20) and the
// call block PELVA (task 0x22) as the media-gateway block receives them,
// and the relay's report of its links between the units.
#pragma once

#include <cstdint>

// The media-gateway block's task in card messages.
constexpr uint8_t CARD_TASK_TEPH = 0x31;

// Codes of WIRL ...
constexpr uint8_t QEV_DSP_PARA = 16;
constexpr uint8_t QEV_ALIVE_REQ = 17;
constexpr uint8_t QEV_TONE_PARA = 19;
constexpr uint8_t QEV_CALL_CLEAR = 22;
// ... and of PELVA.
constexpr uint8_t QEV_MGCP = 18;
constexpr uint8_t QEV_TONE = 20;
constexpr uint8_t QEV_DTMF = 21;

// 1 while the relay reports its links between the units down (0 at start:
// nothing is known to be down).
extern uint32_t qevIpcLinkDown;

// IPCS_nfIpcStatus body: word 0 is 1 (links up) or 0 (down); other values
// and bodies without the word change nothing.
void qevRcvIpcStatusCheck(const uint8_t* body, uint32_t len);

// The card-message dispatcher: a card message of `avail` received bytes.
// One whose length field does not lie within what arrived, or whose body is
// shorter than its code needs, is dropped with a log line.
// sender: the entity id of the connection it came over (0 for none), for
// the line of a malformed one.
void qevRcvIpcMsgHandle(const uint8_t* msg, uint32_t avail, uint32_t sender = 0);
