/*
 * Plays the unit relay: it wraps inner messages in a relay header, passes them between connected
 * blocks, reports the link state and acknowledges link checks. What it sends as a relay message
 * goes through fakeRelayDeliver, which numbers it and calls fakeSend. The last link state and the
 * cards still waiting are kept here, and fakeRelayConnected replays them when a block connects.
 * fakeOnRelay also serves the other roles, which only record the message, apart from WIRL, which
 * passes it on to fakeWirlOnCard.
 */
#include "FakeRelay.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FakeCall.h"
#include "FakePeer.h"
#include "FakeRecord.h"
#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "gen/GenErr.h"
#include "uswc/USwc.h"
#include "vorn/cardmsg.h"

int fakeAckOn = 1;

namespace {

uint32_t fakeSeqNo = 0;

// The blocks of the relay's own unit, which it tells the link state.
const char* const FAKE_LOCAL_BLOCKS[] = {"DEREZ", "ETEPH", "EZUV", "GFAROX"};
constexpr uint32_t FAKE_LINK_NEVER = 255;  // no state reported yet
uint32_t fakeLinkState = FAKE_LINK_NEVER;

struct FakeHeldCard {
  std::string toBlk;
  uint32_t srcEntId;
  std::vector<uint8_t> bytes;
};
// Cards for all blocks share this queue in the order they were scripted.
std::deque<FakeHeldCard> fakeHeldCards;

bool fakeIsLocal(const char* blk) {
  for (const char* local : FAKE_LOCAL_BLOCKS)
    if (strcmp(local, blk) == 0) return true;
  return false;
}

int fakeStatusTo(CeConn* conn) {
  const uint32_t body[2] = {fakeLinkState, 0};  // state, link number
  return fakeSend(conn, IPCS_nfIpcStatus, body, sizeof body);
}

bool fakeIsLinkCheck(const uint8_t* inner, uint32_t len) {
  // The length test comes first because the other tests read inside the card header.
  return len >= CARD_HDR_LEN && inner[0] == CARD_MSG_FLAG && inner[CARD_OFF_CODE] == CARD_TX_LINK_CHECK &&
         inner[CARD_OFF_SRC] == CARD_TASK_VORN;
}

// LINK_CHK_ACK from the configuration block back to the sender.
void fakeAckLinkCheck(uint32_t toEntId) {
  uint8_t ack[CARD_HDR_LEN] = {};
  msgHdrBuild(ack, 0, CARD_HDR_LEN);
  ack[CARD_OFF_DST] = CARD_TASK_VORN;
  ack[CARD_OFF_SRC] = CARD_TASK_WIRL;
  ack[CARD_OFF_CODE] = CARD_RX_LINK_CHK_ACK;
  int32_t row = cmBlockRowOf(toEntId);
  if (row < 0) return;
  // WIRL is named only as the source, so the answer goes out even when WIRL itself is not
  // connected.
  fakeRelayDeliver(fakeRole->rows[row], fakeEntIdOf("WIRL"), 0, ack, sizeof ack);
}

}  // namespace

int fakeRelayDeliver(const char* toBlk, uint32_t srcEntId, uint32_t innerMsgId, const uint8_t* inner,
                     uint32_t innerLen) {
  CeConn* to = fakeConnOf(toBlk);
  if (to == nullptr || innerLen > CE_MSG_BODY_MAX - CM_RELAY_HEAD_LEN) {
    fakeRecordNote("undelivered", toBlk);
    return 0;
  }
  static uint8_t body[CE_MSG_BODY_MAX];
  // One counter numbers the messages to all blocks, starting at 1. A number is used up even if the
  // send then fails.
  GhedMsgHead h = {srcEntId, to->remoteEntId, ++fakeSeqNo, innerLen, innerMsgId, 0};
  memcpy(body, &h, sizeof h);
  if (innerLen != 0) memcpy(body + CM_RELAY_HEAD_LEN, inner, innerLen);
  return fakeSend(to, IPCS_rqMsgRelay, body, innerLen + CM_RELAY_HEAD_LEN);
}

int fakeRelayStatus(uint32_t status) {
  // Stored before sending, so a block that connects later gets the same state. A missing block
  // does not count as a failure, and one failed send does not stop the rest.
  fakeLinkState = status;
  int all = 1;
  for (const char* blk : FAKE_LOCAL_BLOCKS) {
    CeConn* conn = fakeConnOf(blk);
    if (conn != nullptr && !fakeStatusTo(conn)) all = 0;
  }
  return all;
}

void fakeRelayConnected(CeConn* conn) {
  int32_t row = cmBlockRowOf(conn->remoteEntId);
  // Row 0 is the relay itself and a negative row is an unknown peer; a connection the table does
  // not hold is ignored too.
  if (row <= 0 || cmBlk.table[row].conn != conn) return;
  const char* blk = fakeRole->rows[row];
  if (fakeIsLocal(blk) && fakeLinkState != FAKE_LINK_NEVER) fakeStatusTo(conn);
  std::deque<FakeHeldCard> still;
  // Cards for other blocks and cards that fail to go out stay, in order. With a for DEREZ, b for
  // ETEPH and c for DEREZ, a connecting DEREZ gets a and c, and b stays.
  for (const FakeHeldCard& c : fakeHeldCards) {
    if (c.toBlk != blk || !fakeRelayDeliver(blk, c.srcEntId, 0, c.bytes.data(), uint32_t(c.bytes.size())))
      still.push_back(c);
  }
  fakeHeldCards.swap(still);
}

int fakeRelayConnectFarox() {
  if (!fakeIsRelay()) return 0;
  for (int32_t row = 1; row < fakeRole->rowCount; ++row) {
    if (strcmp(fakeRole->rows[row], "GFAROX") != 0) continue;
    const SwcBlkInfo& farox = cmBlk.table[row].info;
    // As the relay block: from then on only its own connection is the
    // maintenance block's.
    return cmBlockDial(row, farox.entityID, "localhost", farox.ports[0], CM_BLK_CONNECT_IPV, nullptr);
  }
  return 0;
}

void fakeRelayCard(const char* toBlk, uint32_t srcEntId, const uint8_t* card, uint32_t len) {
  // Testing the connection first avoids an "undelivered" note for a block that is merely absent. A
  // held card is tried again only when fakeRelayConnected runs for its block.
  if (fakeConnOf(toBlk) != nullptr && fakeRelayDeliver(toBlk, srcEntId, 0, card, len)) return;
  fakeHeldCards.push_back({toBlk, srcEntId, std::vector<uint8_t>(card, card + len)});
  fakeRecordNote("held", std::string("card message waits for ") + toBlk);
}

void fakeOnRelay(CeMsg* msg, CeEntity*, CeConn* conn) {
  if (msg == nullptr || conn == nullptr) return;
  fakeRecordMsg("rx", msg->head, msg->body, conn->remoteEntId);
  const uint8_t* body = reinterpret_cast<const uint8_t*>(msg->body);
  GhedMsgHead h;
  if (!fakeIsRelay()) {
    // The configuration block answers the media-gateway block's start.
    if (strcmp(fakeRole->name, "WIRL") == 0 && cmRelayHeadRead(body, msg->head.bodyLen, &h))
      fakeWirlOnCard(body + CM_RELAY_HEAD_LEN, h.bodyLen);
    return;
  }
  if (!cmRelayHeadRead(body, msg->head.bodyLen, &h)) {
    fakeRecordNote("bad-relay", genErrText);
    return;
  }
  const uint8_t* inner = body + CM_RELAY_HEAD_LEN;
  // An acknowledged link check is not consumed: it is still forwarded below if its destination is
  // connected.
  if (fakeAckOn && fakeIsLinkCheck(inner, h.bodyLen)) fakeAckLinkCheck(conn->remoteEntId);
  int32_t row = cmBlockRowOf(h.dstEntId);
  // Forwarding keeps the original source and inner message id but takes a new sequence number.
  // Comparing with conn stops a message from going back to the block that sent it.
  if (row > 0 && cmBlk.table[row].conn != nullptr && cmBlk.table[row].conn != conn)
    fakeRelayDeliver(fakeRole->rows[row], h.srcEntId, h.msgId, inner, h.bodyLen);
}
