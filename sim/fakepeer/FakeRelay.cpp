#include "FakeRelay.h"

#include <cstring>

#include "FakePeer.h"
#include "FakeRecord.h"
#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "gen/GenErr.h"
#include "vorn/cardmsg.h"

int fakeAckOn = 1;

namespace {

uint32_t fakeSeqNo = 0;
const char* const FAKE_STATUS_READERS[] = {"DEREZ", "ETEPH"};
bool fakeStatusKnown = false;
uint32_t fakeLastStatus = 0;

bool fakeIsLinkCheck(const uint8_t* inner, uint32_t len) {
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
  GhedMsgHead h = {srcEntId, to->remoteEntId, ++fakeSeqNo, innerLen, innerMsgId, 0};
  memcpy(body, &h, sizeof h);
  if (innerLen != 0) memcpy(body + CM_RELAY_HEAD_LEN, inner, innerLen);
  return fakeSend(to, IPCS_rqMsgRelay, body, innerLen + CM_RELAY_HEAD_LEN);
}

int fakeRelayStatus(uint32_t status) {
  fakeStatusKnown = true;
  fakeLastStatus = status;
  int sent = 0;
  for (const char* blk : FAKE_STATUS_READERS)
    if (fakeSend(fakeConnOf(blk), IPCS_nfIpcStatus, &status, sizeof status)) sent = 1;
  return sent;
}

void fakeRelayPeerUp(CeConn* conn) {
  if (!fakeIsRelay() || !fakeStatusKnown || conn == nullptr) return;
  for (const char* blk : FAKE_STATUS_READERS)
    if (fakeConnOf(blk) == conn) fakeSend(conn, IPCS_nfIpcStatus, &fakeLastStatus, sizeof fakeLastStatus);
}

void fakeOnRelay(CeMsg* msg, CeEntity*, CeConn* conn) {
  if (msg == nullptr || conn == nullptr) return;
  fakeRecordMsg("rx", msg->head, msg->body, conn->remoteEntId);
  if (!fakeIsRelay()) return;
  const uint8_t* body = reinterpret_cast<const uint8_t*>(msg->body);
  GhedMsgHead h;
  if (!cmRelayHeadRead(body, msg->head.bodyLen, &h)) {
    fakeRecordNote("bad-relay", genErrText);
    return;
  }
  const uint8_t* inner = body + CM_RELAY_HEAD_LEN;
  if (fakeAckOn && fakeIsLinkCheck(inner, h.bodyLen)) fakeAckLinkCheck(conn->remoteEntId);
  int32_t row = cmBlockRowOf(h.dstEntId);
  if (row > 0 && cmBlk.table[row].conn != nullptr && cmBlk.table[row].conn != conn)
    fakeRelayDeliver(fakeRole->rows[row], h.srcEntId, h.msgId, inner, h.bodyLen);
}
