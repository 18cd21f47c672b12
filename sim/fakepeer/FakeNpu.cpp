#include "FakeNpu.h"

#include <time.h>

#include <cstring>
#include <map>
#include <string>

#include "FakePeer.h"
#include "FakeRecord.h"
#include "FakeRelay.h"
#include "FakeScript.h"
#include "cm/CmBlock.h"
#include "cm/CmCardMsg.h"
#include "cm/CmRelay.h"
#include "cm/CmUtil.h"
#include "cm/CmUtilOams.h"
#include "gen/GenErr.h"
#include "linkpeer/LinkPeer.h"
#include "uswc/USwc.h"
#include "vorn/cardmsg.h"

namespace {

constexpr int32_t FAKE_NPU_POLL_TICKS = 1;  // 10 ms
constexpr double FAKE_NPU_BEAT_SEC = 1.0;

LinkPeer fakeNpuLinks;
// An initialised link: the unit relay that asked, and its link number.
struct FakeNpuLink {
  uint32_t unitRelay;
  uint32_t linkNum;
  uint32_t seq;  // of the last frame sent
};
std::map<int, FakeNpuLink> fakeNpuUp;
int fakeNpuMain = -1;  // the link initialised last: the scripted messages go there
double fakeNpuNextBeat = 0;
bool fakeNpuHeardVorn = false;

double fakeNpuNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

uint32_t fakeNpuBlkId(uint32_t entId) { return (entId >> 8) & 0xFFFF; }

// A link frame as the record shows it: the link's own frames under their
// id, relayed ones as IPCS_rqMsgRelay with the relay header in host order.
void fakeNpuRecord(const char* event, const LinkHead& h, const std::string& body) {
  const uint32_t relay = fakeNpuBlkId(swcOwnEntityID);  // both relays' block id
  bool relayed = fakeNpuBlkId(h.dest) != relay || fakeNpuBlkId(h.src) != relay;
  CeMsgHead head;
  memset(&head, 0, sizeof head);
  head.src = h.src;
  head.dest = h.dest;
  std::string shown = body;
  if (relayed) {
    const GhedMsgHead rh = {h.src, h.dest, h.seq, h.bodyLen, h.msgId, h.linkNum};
    shown.insert(0, reinterpret_cast<const char*>(&rh), sizeof rh);
    head.msgId = IPCS_rqMsgRelay;
  } else {
    head.msgId = h.msgId;
  }
  head.bodyLen = uint32_t(shown.size());
  // The unit block at the other end: the sender of what came in, the
  // destination of what went out.
  uint32_t peer = strcmp(event, "rx") == 0 ? h.src : h.dest;
  fakeRecordMsg(event, head, shown.data(), peer);
}

int fakeNpuSendOn(int conn, uint32_t src, uint32_t dest, uint32_t msgId, const std::string& body) {
  auto up = fakeNpuUp.find(conn);
  if (up == fakeNpuUp.end()) return 0;
  const LinkHead h = {src, dest, ++up->second.seq, uint32_t(body.size()), msgId, up->second.linkNum};
  if (!fakeNpuLinks.sendFrame(conn, h, body)) return 0;
  // A heartbeat a second would bury what the record is read for.
  if (msgId != LINK_HEARTBEAT) fakeNpuRecord("tx", h, body);
  return 1;
}

bool fakeNpuIsLinkCheck(const std::string& inner) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(inner.data());
  return inner.size() >= CARD_HDR_LEN && b[0] == CARD_MSG_FLAG && b[CARD_OFF_CODE] == CARD_TX_LINK_CHECK &&
         b[CARD_OFF_SRC] == CARD_TASK_VORN;
}

// LINK_CHK_ACK of the configuration block back to the line-card block.
void fakeNpuAckLinkCheck(int conn, uint32_t toEntId) {
  uint8_t ack[CARD_HDR_LEN] = {};
  msgHdrBuild(ack, 0, CARD_HDR_LEN);
  ack[CARD_OFF_DST] = CARD_TASK_VORN;
  ack[CARD_OFF_SRC] = CARD_TASK_WIRL;
  ack[CARD_OFF_CODE] = CARD_RX_LINK_CHK_ACK;
  fakeNpuSendOn(conn, fakeEntIdOf("WIRL"), toEntId, 0, std::string(reinterpret_cast<const char*>(ack), sizeof ack));
}

// A relayed message from the link to the NPU block with the destination's
// block id, as the NPU relay hands it: the relay header, then the body.
void fakeNpuDeliver(const LinkFrame& f) {
  CeConn* to = nullptr;
  for (int32_t row = 1; row < cmBlk.def->rowCount && to == nullptr; ++row)
    if (row != cmBlk.def->supervisorRow && fakeNpuBlkId(cmBlk.table[row].info.entityID) == fakeNpuBlkId(f.head.dest))
      to = cmBlk.table[row].conn;
  if (to == nullptr || f.body.size() > CE_MSG_BODY_MAX - CM_RELAY_HEAD_LEN) {
    fakeRecordNote("undelivered", uSwcBlkID2Name(int32_t(fakeNpuBlkId(f.head.dest))));
    return;
  }
  static uint8_t body[CE_MSG_BODY_MAX];
  const GhedMsgHead h = {f.head.src, f.head.dest, f.head.seq, f.head.bodyLen, f.head.msgId, f.head.linkNum};
  memcpy(body, &h, sizeof h);
  memcpy(body + CM_RELAY_HEAD_LEN, f.body.data(), f.body.size());
  fakeSend(to, IPCS_rqMsgRelay, body, uint32_t(CM_RELAY_HEAD_LEN + f.body.size()));
}

void fakeNpuOnFrame(int conn, const LinkFrame& f) {
  if (f.head.msgId == LINK_RQ_INIT && fakeNpuBlkId(f.head.dest) == fakeNpuBlkId(swcOwnEntityID)) {
    fakeNpuRecord("rx", f.head, f.body);
    fakeNpuUp[conn] = {f.head.src, f.head.linkNum, 0};
    fakeNpuMain = conn;
    fakeNpuSendOn(conn, swcOwnEntityID, f.head.src, LINK_RS_INIT, "");
    return;
  }
  if (f.head.msgId == LINK_HEARTBEAT && fakeNpuBlkId(f.head.dest) == fakeNpuBlkId(swcOwnEntityID)) return;
  fakeNpuRecord("rx", f.head, f.body);
  if (fakeNpuBlkId(f.head.dest) == fakeNpuBlkId(swcOwnEntityID)) return;  // nothing else of the link's own
  if (fakeAckOn && fakeNpuIsLinkCheck(f.body)) fakeNpuAckLinkCheck(conn, f.head.src);
  fakeNpuDeliver(f);
  if (!fakeNpuHeardVorn && f.head.src == cmUtilGetBlkEntID("DEREZ", 0)) {
    fakeNpuHeardVorn = true;
    fakeScriptStart();
  }
}

void fakeNpuBeat() {
  double now = fakeNpuNow();
  if (now < fakeNpuNextBeat) return;
  fakeNpuNextBeat = now + FAKE_NPU_BEAT_SEC;
  for (const auto& [conn, link] : fakeNpuUp) fakeNpuSendOn(conn, swcOwnEntityID, link.unitRelay, LINK_HEARTBEAT, "");
}

int32_t fakeNpuPoll(SkPTmCbInfo*) {
  while (fakeNpuLinks.tryAccept() >= 0) {
  }
  for (int conn : fakeNpuLinks.conns()) {
    LinkFrame f;
    while (fakeNpuLinks.tryRead(conn, &f)) fakeNpuOnFrame(conn, f);
    if (fakeNpuLinks.peerClosed(conn)) {
      fakeNpuUp.erase(conn);
      if (fakeNpuMain == conn) fakeNpuMain = -1;
      fakeNpuLinks.close(conn);
      fakeRecordNote("link-closed", "");
    }
  }
  fakeNpuBeat();
  return 1;
}

}  // namespace

bool fakeIsNpuRelay() { return fakeRole != nullptr && strcmp(fakeRole->name, "NHEDU") == 0; }

int fakeNpuStart() {
  uint16_t port = uint16_t(swcOwnPort + 1);
  if (!fakeNpuLinks.listen(swcCurSysName, port)) {
    fakeRecordNote("exit", "no link listener at " + std::string(swcCurSysName) + ":" + std::to_string(port));
    return 0;
  }
  return skPTmSet(fakeTimer, FAKE_NPU_POLL_TICKS, 0, nullptr, nullptr, 0, fakeNpuPoll, nullptr) != 0;
}

void fakeNpuOnBlockMsg(CeMsg* msg, CeConn* conn) {
  fakeRecordMsg("rx", msg->head, msg->body, conn->remoteEntId);
  GhedMsgHead h;
  if (!cmRelayHeadRead(msg->body, msg->head.bodyLen, &h)) {
    fakeRecordNote("bad-relay", genErrText);
    return;
  }
  const uint8_t* inner = reinterpret_cast<const uint8_t*>(msg->body) + CM_RELAY_HEAD_LEN;
  if (!fakeNpuSend(h.srcEntId, h.dstEntId, h.msgId, inner, h.bodyLen)) fakeRecordNote("unsent", "no link is up");
}

int fakeNpuSend(uint32_t srcEntId, uint32_t dstEntId, uint32_t innerMsgId, const uint8_t* inner, uint32_t innerLen) {
  if (fakeNpuMain < 0) return 0;
  return fakeNpuSendOn(fakeNpuMain, srcEntId, dstEntId, innerMsgId,
                       std::string(reinterpret_cast<const char*>(inner), innerLen));
}
