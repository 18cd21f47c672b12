/*
 * Writes the fixed start of a card message header and checks the length of received messages.
 */
#include "cm/CmCardMsg.h"

#include "gen/GenErr.h"

// Bytes 8 to 11, the tasks and codes, are left to the caller.
void msgHdrBuild(uint8_t* buf, uint16_t port, uint16_t length) {
  buf[0] = CARD_MSG_FLAG;
  buf[1] = CARD_SYS_FLAG;
  cardPut16(buf + CARD_OFF_PORT, port);
  cardPut16(buf + CARD_OFF_LEN, length);
  buf[6] = 0;
  buf[7] = 0;
}

int cardMsgCheck(const uint8_t* msg, size_t avail, uint16_t* len) {
  if (msg == nullptr || avail < CARD_HDR_LEN) {
    genErrSet("card message of %zu bytes is shorter than its %u-byte header", avail, CARD_HDR_LEN);
    return 0;
  }
  uint16_t claimed = cardMsgLen(msg);
  // With 20 bytes received, claims of 12 to 20 pass.
  if (claimed < CARD_HDR_LEN || claimed > avail) {
    genErrSet("card message length %u outside %u..%zu received", claimed, CARD_HDR_LEN, avail);
    return 0;
  }
  *len = claimed;
  return 1;
}
