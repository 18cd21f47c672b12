// Block messages through the relay: a local block's IPCS_rqMsgRelay out on
// a link (the NPU rewrites generic destinations for the peer's unit type),
// a link message to the local block its destination names, the
// supervisor's messages for the sub-boards, and the trace of each.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Hedu.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"
#include "cm/CmUtil.h"
#include "gen/GenErr.h"
#include "ulog/ULog.h"
#include "ulog/ULogLimit.h"
#include "uswc/USwc.h"

uint32_t heduGenericDest[HEDU_GEN_COUNT];
HeduRelayCounts heduRelayCounts;

namespace {

constexpr uint32_t OAMS_rqRequestReboot = 0x0100000B;
constexpr uint32_t OAMS_nfTimeChange = 0x03000009;
constexpr uint32_t OAMS_setLogLevel = 0x03000020;
constexpr uint32_t OAMS_setServiceStatus = 0x03000022;
constexpr uint32_t HEDU_DUMP_MAX = 1024;
// Lines outsiders can repeat: once per key and this period, then counted.
constexpr int64_t HEDU_LIMIT_SEC = 60;
constexpr size_t HEDU_LIMIT_KEYS = 64;
// A sender's refused link number is logged once per sender and message id.
constexpr int64_t HEDU_ONCE_SEC = INT64_C(1) << 40;

const char* const HEDU_GEN_NAMES[HEDU_GEN_COUNT] = {"GVORN", "GTEPH", "P1KALF", "GZUV", "GHEDU"};

int64_t heduNowSec() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec);
}

uint32_t heduBlkId(uint32_t entId) { return (entId >> 8) & 0xFFFF; }

// The new destination of a generic one for a peer type; null: unchanged.
// Notes name the blocks a unit type does not have.
const char* heduRewriteName(int32_t gen, int32_t peer, int32_t linkNum) {
  static const char FN[] = "SetDstBlk";
  switch (gen) {
    case HEDU_GEN_VORN:
      if (peer == HEDU_UNIT_ECU) return "DEREZ";
      if (peer == HEDU_UNIT_PRU1 || peer == HEDU_UNIT_PRU2 || peer == HEDU_UNIT_VPU || peer == HEDU_UNIT_VPU2)
        ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] VORN is not exist in PRU/VPU - link_num=%d", FN, linkNum);
      return nullptr;
    case HEDU_GEN_TEPH:
      if (peer == HEDU_UNIT_ECU) return "ETEPH";
      if (peer == HEDU_UNIT_PRU1) return "P1TEPH";
      if (peer == HEDU_UNIT_PRU2) return "P2TEPH";
      if (peer == HEDU_UNIT_VPU) ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] TEPH is not exist in VPU - link_num=%d", FN, linkNum);
      if (peer == HEDU_UNIT_VPU2)
        ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] TEPH is not exist in VPU2 - link_num=%d", FN, linkNum);
      return nullptr;
    case HEDU_GEN_KALF:
      if (peer == HEDU_UNIT_PRU2) return "P2KALF";
      if (peer == HEDU_UNIT_GWU || peer == HEDU_UNIT_ECU || peer == HEDU_UNIT_VPU || peer == HEDU_UNIT_VPU2)
        ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] KALF is not exist in GWU/ECU/VPU - link_num=%d", FN, linkNum);
      return nullptr;
    case HEDU_GEN_ZUV:
    case HEDU_GEN_HEDU: {
      static const char* const ZUV[] = {"EZUV", "P1ZUV", "P2ZUV", "VZUV", "V2ZUV"};
      static const char* const HEDU[] = {"EHEDU", "P1HEDU", "P2HEDU", "VHEDU", "V2HEDU"};
      const char* const* names = gen == HEDU_GEN_ZUV ? ZUV : HEDU;
      switch (peer) {
        case HEDU_UNIT_ECU: return names[0];
        case HEDU_UNIT_PRU1: return names[1];
        case HEDU_UNIT_PRU2: return names[2];
        case HEDU_UNIT_VPU: return names[3];
        case HEDU_UNIT_VPU2: return names[4];
        default: return nullptr;
      }
    }
    default:
      return nullptr;
  }
}

// NPU side: a block's message names a link outside 0-1.  The supervisor
// writes -1 for its reports, so the line goes out once per sender and
// message id; later ones are only counted.
void heduBadLinkNum(const GhedMsgHead& head) {
  static ULogLimit once(HEDU_ONCE_SEC, HEDU_LIMIT_KEYS);
  ++heduRelayCounts.badLinkNum;
  char keyText[40];
  snprintf(keyText, sizeof keyText, "%08x/%08x", head.srcEntId, head.msgId);
  const char* key = keyText;
  uint32_t held = 0;
  if (once.pass(&key, heduNowSec(), &held))
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] link_num(%d) error", "cb_rqIPCMsgRelay", int(head.linkNo));
}

// The link a local block's message goes out on; null when it is dropped.
GhedLinkInfo* heduChooseLink(GhedMsgHead* head) {
  if (!heduIsNpu()) {
    GhedLinkInfo* main = &g_GhedLinkInfo[IPC_LINK_MAIN];
    return main->connected == 1 ? main : &g_GhedLinkInfo[IPC_LINK_MAIN2];
  }
  if (head->linkNo > 1) {
    heduBadLinkNum(*head);
    return nullptr;
  }
  GhedLinkInfo* link = &g_GhedLinkInfo[head->linkNo];
  SetDstBlk(link, &head->dstEntId);
  return link;
}

void heduHexText(std::string* out, const uint8_t* data, uint32_t len) {
  static const char digits[] = "0123456789ABCDEF";
  out->reserve(size_t(len) * 3);
  for (uint32_t i = 0; i < len; ++i) {
    out->push_back(' ');
    out->push_back(digits[data[i] >> 4]);
    out->push_back(digits[data[i] & 0xF]);
  }
}

// A link message too long for the local connection it is for: dropped
// before anything is copied.
void heduTooLong(const GhedMsgHead& head, uint32_t len, const char* blk, uint32_t room) {
  static ULogLimit limit(HEDU_LIMIT_SEC, HEDU_LIMIT_KEYS);
  ++heduRelayCounts.tooLong;
  const char* key = blk;
  uint32_t held = 0;
  if (limit.pass(&key, heduNowSec(), &held))
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "[%s] msg_id=0x%08x of %u bytes for %s dropped: the connection carries %u (%u dropped in all, %u since the "
         "last line)",
         "gheduUtilProcGhedLinkRxMsg", head.msgId, len, blk, room, heduRelayCounts.tooLong, held);
}

void heduSubBoardOne(const CeMsg* msg, const char* name, int32_t index, uint32_t level, CeConn* conn) {
  static const char FN[] = "sendToSubBoard";
  GhedLinkInfo* link = &g_GhedLinkInfo[index];
  if (link->connected != 1) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] %s : not connected (link_num=%d, conn=%d)", FN, name, int(index),
         conn != nullptr ? conn->fd : -1);
    return;
  }
  GhedMsgHead head = {msg->head.src, heduGenericDest[HEDU_GEN_ZUV], 0, msg->head.bodyLen, msg->head.msgId,
                      uint32_t(index)};
  SetDstBlk(link, &head.dstEntId);
  gheduUtilSendMsgToGhedLink(link, &head, msg->body, 0);
  ULOG(level, ULOG_CAT_APP, "[%s] %s [%s:0x%08x] -> [%s:0x%08x(%d)]", FN, name, heduBlkName(head.srcEntId),
       head.srcEntId, heduBlkName(head.dstEntId), head.dstEntId, int(index));
}

}  // namespace

const char* heduBlkName(uint32_t entId) { return uSwcBlkID2Name(int32_t(heduBlkId(entId))); }

void heduRelayInit() {
  for (int32_t i = 0; i < HEDU_GEN_COUNT; ++i) heduGenericDest[i] = cmUtilGetBlkEntID(HEDU_GEN_NAMES[i], 0);
  memset(&heduRelayCounts, 0, sizeof heduRelayCounts);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Entity ID >> GVORN [%d], GTEPH [%d], P1KALF [%d], GZUV [%d], GHEDU [%d]",
       "gheduDataInit", int(heduGenericDest[0]), int(heduGenericDest[1]), int(heduGenericDest[2]),
       int(heduGenericDest[3]), int(heduGenericDest[4]));
}

void SetDstBlk(const GhedLinkInfo* link, uint32_t* dest) {
  static const char FN[] = "SetDstBlk";
  if (link == nullptr || dest == nullptr) return;
  int32_t gen = -1;
  for (int32_t i = 0; i < HEDU_GEN_COUNT && gen < 0; ++i)
    if (*dest == heduGenericDest[i] && heduGenericDest[i] != 0) gen = i;
  if (gen < 0) return;
  if (link->systemType == -1) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] invalid Peer System Type - link_num=%d", FN, link->link_num);
    return;
  }
  const char* name = heduRewriteName(gen, link->systemType, link->link_num);
  if (name == nullptr) return;
  uint32_t old = *dest;
  *dest = cmUtilGetBlkEntID(name, 0);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] [%s] => peer:%d, [%s]", FN, heduBlkName(old), link->systemType, name);
}

void dumpHeduMsg(int ok, const void* msg, uint32_t len, uint32_t src, uint32_t dest) {
  static const char FN[] = "dumpHeduMsg";
  if (len > HEDU_DUMP_MAX) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] Message Length Error (Len=%d > 1024) [%s] -> [%s]", FN, int(len),
         heduBlkName(src), heduBlkName(dest));
    return;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Message OK (Len=%d) [%s] -> [%s]", FN, int(len), heduBlkName(src),
       heduBlkName(dest));
  uint32_t level = ok ? ULOG_DEB3 : ULOG_MAJ;
  // The text costs three bytes a byte: built only when its line is written.
  if (!ULOG_ON(level, ULOG_CAT_APP)) return;
  std::string hex;
  if (len > HEDU_HEAD_LEN) heduHexText(&hex, static_cast<const uint8_t*>(msg) + HEDU_HEAD_LEN, len - HEDU_HEAD_LEN);
  ULOG(level, ULOG_CAT_APP, "[%s] %s", FN, hex.c_str());
}

int heduRelaySendOut(GhedLinkInfo* link, uint8_t* msg, uint32_t len) {
  static const char FN[] = "cb_rqIPCMsgRelay";
  GhedMsgHead head;
  memcpy(&head, msg, sizeof head);
  head.seqNo = ++link->seq_tx;
  // Converted in place: the buffer is the received message's, sent once.
  heduHeadToWire(head, msg);
  bool up = link->connected == 1;
  SkTCPConn* conn = up ? link->tcp_conn : link->tcp_conn_fo;
  const char* slot = up ? "" : "_fo";
  if (conn == nullptr) {
    // Every relayed message meets this while the link is down: once per
    // link and sender, then counted.
    char who[32];
    snprintf(who, sizeof who, "link %d%s", link->link_num, slot);
    char tail[64];
    if (ceLineOnce(ULOG_WARN, ULOG_CAT_APP, "relay no conn", who, head.srcEntId, tail, sizeof tail)) {
      ULOG(ULOG_WARN, ULOG_CAT_APP,
           up ? "[%s] linkInfo->tcp_conn == NULL - error : link_num=%d, linkInfo->connected=%d%s"
              : "[%s] linkInfo->tcp_conn_fo == NULL - error : link_num=%d, linkInfo->connected=%d%s",
           FN, link->link_num, int(link->connected), tail);
      dumpHeduMsg(0, msg, len, head.srcEntId, head.dstEntId);
    }
    return 0;
  }
  int ok = conn->mSend(msg, len);
  if (ok) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] conn%s->mSend() [%s:0x%08x] => [%s:0x%08x(%d)] - success : msg_id=0x%08x, len=%d",
         FN, slot, heduBlkName(head.srcEntId), head.srcEntId, heduBlkName(head.dstEntId), head.dstEntId,
         link->link_num, head.msgId, int(head.bodyLen));
    dumpHeduMsg(ok, msg, len, head.srcEntId, head.dstEntId);
    return 1;
  }
  // A peer that stops reading fails every message: once a minute, counted.
  char key[16];
  snprintf(key, sizeof key, "link %d", link->link_num);
  if (heduLogPass(ULOG_MAJ, "linksend", key)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "[%s] conn%s->mSend() [%s:0x%08x] => [%s:0x%08x(%d)] - error(%s) : msg_id=0x%08x, len=%d", FN, slot,
         heduBlkName(head.srcEntId), head.srcEntId, heduBlkName(head.dstEntId), head.dstEntId, link->link_num,
         genErrText, head.msgId, int(head.bodyLen));
    dumpHeduMsg(ok, msg, len, head.srcEntId, head.dstEntId);
  }
  return 0;
}

void cb_rqIPCMsgRelay(CeMsg* msg, CeEntity*, CeConn* conn) {
  static const char FN[] = "cb_rqIPCMsgRelay";
  if (msg == nullptr || msg->head.bodyLen == 0 || msg->body == nullptr) return;
  GhedMsgHead head;
  if (!cmRelayHeadRead(msg->body, msg->head.bodyLen, &head) || head.bodyLen > HEDU_MAX_BODY) {
    // The link is framed by the inner length alone: a body that does not
    // hold what its header announces would desynchronise the peer.
    ++heduRelayCounts.refusedHead;
    // A peer can send these without end: one line per sender, then counted.
    char tail[64] = "";
    if (ceMsgNoteOnce("relay", conn != nullptr ? conn->remoteEntId : 0, msg->head.msgId, tail, sizeof tail))
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] msg from 0x%08x dropped: %s%s", FN, msg->head.src,
           head.bodyLen > HEDU_MAX_BODY ? "inner body above 65000 bytes" : genErrText, tail);
    return;
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(msg->body);
  if (head.bodyLen >= 2 && bytes[HEDU_HEAD_LEN] == 0x7E && bytes[HEDU_HEAD_LEN + 1] == 0x80)
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] msgFlag=0x7E, sysFlag=0x80", FN);
  GhedLinkInfo* link = heduChooseLink(&head);
  if (link == nullptr) return;
  memcpy(bytes, &head, sizeof head);
  // Extra bytes behind the inner body are not the peer's to read.
  uint32_t len = HEDU_HEAD_LEN + head.bodyLen;
  if (heduMaltro.on && heduMaltroTxRelay(link, bytes, len) != HEDU_MALTRO_PASS) return;
  heduRelaySendOut(link, bytes, len);
}

int gheduUtilSendMsgToEntity(CeConn* conn, uint32_t msgId, const void* data, uint32_t len) {
  static const char FN[] = "gheduUtilSendMsgToEntity";
  if (conn == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] Conn(%p) is NULL", FN, static_cast<void*>(conn));
    return 0;
  }
  // The framework sends header and body from their own places: the body is
  // never copied into a relay buffer.
  CeMsgHead head;
  memset(&head, 0, sizeof head);
  head.bodyLen = data != nullptr ? len : 0;
  head.msgId = msgId;
  head.src = swcOwnEntityID;
  head.dest = conn->remoteEntId;
  uint32_t peer = conn->remoteEntId;
  if (!conn->sendBody(&head, data)) {
    // A block that stops reading fails every message sent to it.
    if (heduLogPass(ULOG_MAJ, "send", heduBlkName(peer)))
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Send Message to [%s:0x%08x] - error(%s) : msg_id=0x%08x, len=%d", FN,
           heduBlkName(peer), peer, genErrText, msgId, int(len));
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] Send Message to [%s:0x%08x] - success : msg_id=0x%08x, len=%d", FN,
       heduBlkName(peer), peer, msgId, int(len));
  return 1;
}

int gheduUtilSendMsgToBlock(uint32_t row, uint32_t msgId, const void* data, uint32_t len) {
  static const char FN[] = "gheduUtilSendMsgToBlock";
  if (row > 4) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] block(%d) error", FN, int(row));
    return 0;
  }
  if (cmBlk.table[row].conn == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] %s Conn is NULL", FN, cmBlk.table[row].info.blkName);
    return 0;
  }
  return gheduUtilSendMsgToEntity(cmBlk.table[row].conn, msgId, data, len);
}

int heduDeliverToBlock(GhedLinkInfo* link, const GhedMsgHead* head, const uint8_t* msg, uint32_t len) {
  static const char FN[] = "gheduUtilProcGhedLinkRxMsg";
  CeConn* conn = nullptr;
  for (int32_t row = HEDU_ROW_ZUV; row < HEDU_ROW_COUNT && conn == nullptr; ++row) {
    if (heduBlkId(cmBlk.table[row].info.entityID) != heduBlkId(head->dstEntId)) continue;
    conn = cmBlk.table[row].conn;
    break;
  }
  if (conn == nullptr) {
    // A peer can name a block that is not connected in every frame.
    if (heduLogPass(ULOG_WARN, "noconn", heduBlkName(head->dstEntId)))
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] %s Conn is NULL", FN, heduBlkName(head->dstEntId));
    return 0;
  }
  uint64_t room = conn->writeBuffLen > CE_MSG_HEAD_LEN ? conn->writeBuffLen - CE_MSG_HEAD_LEN : 0;
  if (room > CE_MSG_BODY_MAX) room = CE_MSG_BODY_MAX;
  if (len > room) {
    heduTooLong(*head, len, heduBlkName(head->dstEntId), uint32_t(room));
    return 0;
  }
  int ok = gheduUtilSendMsgToEntity(conn, IPCS_rqMsgRelay, msg, len);
  if (ok) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP,
         "[%s] gheduUtilSendMsgToEntity() [%s:0x%08x(%d)] => [%s:0x%08x] - success : msg_id=0x%08x, len=%d", FN,
         heduBlkName(head->srcEntId), head->srcEntId, link->link_num, heduBlkName(head->dstEntId), head->dstEntId,
         head->msgId, int(head->bodyLen));
    dumpHeduMsg(ok, msg, len, head->srcEntId, head->dstEntId);
    return 1;
  }
  if (heduLogPass(ULOG_MAJ, "deliver", heduBlkName(head->dstEntId))) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "[%s] gheduUtilSendMsgToEntity() [%s:0x%08x(%d)] => [%s:0x%08x] - error : msg_id=0x%08x, len=%d", FN,
         heduBlkName(head->srcEntId), head->srcEntId, link->link_num, heduBlkName(head->dstEntId), head->dstEntId,
         head->msgId, int(head->bodyLen));
    dumpHeduMsg(ok, msg, len, head->srcEntId, head->dstEntId);
  }
  return 0;
}

void sendToSubBoard(CeMsg* msg, CeEntity*, CeConn* conn) {
  static const char FN[] = "sendToSubBoard";
  if (msg == nullptr) return;
  const char* name = nullptr;
  uint32_t level = ULOG_INFO;
  switch (msg->head.msgId) {
    case OAMS_rqRequestReboot: name = "OAMS_rqRequestReboot"; level = ULOG_MAJ; break;
    case OAMS_nfTimeChange: name = "OAMS_nfTimeChange"; break;
    case OAMS_setLogLevel: name = "OAMS_setLogLevel"; break;
    case OAMS_setServiceStatus: name = "OAMS_setServiceStatus"; break;
    case OAMS_nfNpuRestart: {
      int32_t index = -1;
      if (msg->head.bodyLen >= 4 && msg->body != nullptr) memcpy(&index, msg->body, 4);
      if (index < 0 || index > 1) {
        ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] link_num(%d) error", FN, int(index));
        return;
      }
      heduSubBoardOne(msg, "OAMS_nfNpuRestart", index, ULOG_MAJ, conn);
      return;
    }
    default:
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] Unknown msgID(0x%08x) [%s:0x%08x]", FN, msg->head.msgId,
           heduBlkName(msg->head.src), msg->head.src);
      return;
  }
  for (int32_t index = IPC_LINK_MAIN; index < HEDU_LINKS; ++index) heduSubBoardOne(msg, name, index, level, conn);
}
