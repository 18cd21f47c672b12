// The link transport: one framed TCP entity with a 24-byte header, its
// listener at the relay's port + 1, the unit side's client connections and
// the binding of accepted connections to link records on the NPU.
#include <arpa/inet.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Hedu.h"
#include "cm/CmUtilFailLog.h"
#include "gen/GenErr.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

SkTCPEntity* g_GhedTcpEntity = nullptr;

namespace {

constexpr uint32_t HEDU_TCP_SLOTS = 20;
constexpr uint32_t HEDU_TCP_BUFF = 81920;
constexpr uint16_t HEDU_TCP_TTL = 10;
// Connections waiting for their link-init, as the messaging listeners
// hold sockets waiting for their handshake: at most this many at once
// and per address.
constexpr size_t HEDU_UNBOUND_MAX = 64;
constexpr size_t HEDU_UNBOUND_PER_ADDR = 8;

// An accepted connection that no link-init has bound yet.
struct HeduUnbound {
  SkTCPConn* conn;
  double deadline;
};
std::vector<HeduUnbound> heduUnbound;

double heduNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void heduForgetUnbound(const SkTCPConn* conn) {
  for (size_t i = 0; i < heduUnbound.size(); ++i) {
    if (heduUnbound[i].conn == conn) {
      heduUnbound.erase(heduUnbound.begin() + long(i));
      return;
    }
  }
}

void heduCloseUnbound(SkTCPConn* conn) {
  heduForgetUnbound(conn);
  skTCPCloseConn(g_GhedTcpEntity, conn);
}

// Whether a system of the system tables with this unit type has this
// address (several systems may share one, as on a bench).
bool heduAddrHasType(uint32_t addrNet, int32_t type) {
  for (int32_t i = 0; i < swcSysCount; ++i) {
    uint32_t a = 0;
    if (swcSysTable[i].sysID == type && heduResolve(swcSysTable[i].sysName, &a) && a == addrNet) return true;
  }
  return false;
}

// Whether an address is that of a system of the system tables.
bool heduPeerIsSystem(uint32_t addrNet) {
  for (int32_t i = 0; i < swcSysCount; ++i) {
    uint32_t a = 0;
    if (heduResolve(swcSysTable[i].sysName, &a) && a == addrNet) return true;
  }
  return false;
}

// The NPU's link record a unit type binds: a GWU link 0, ECU number 1
// link 1; -1 for the types that have none here.
int32_t heduNpuLinkOfType(int32_t type) {
  if (type == HEDU_UNIT_GWU) return IPC_LINK_MAIN;
  if (type == HEDU_UNIT_ECU) return IPC_LINK_MAIN2;
  return -1;
}

uint32_t heduPeerAddrOf(const SkTCPConn* conn) { return conn->mPeerAddr.sin_addr.s_addr; }

// Room for one more unbound connection under a limit, all of them or those
// of the new one's address: the oldest goes, so that a unit reconnecting
// always gets in however many idle connections others keep opening.
void heduUnboundMakeRoom(const SkTCPConn* fresh, bool sameAddr, size_t limit, const char* why) {
  for (;;) {
    size_t count = 0;
    SkTCPConn* oldest = nullptr;
    for (const HeduUnbound& u : heduUnbound) {
      if (sameAddr && heduPeerAddrOf(u.conn) != heduPeerAddrOf(fresh)) continue;
      if (oldest == nullptr) oldest = u.conn;  // the list keeps the order of arrival
      ++count;
    }
    if (count < limit || oldest == nullptr) return;
    if (heduLogPass(ULOG_MIN, "room", heduConnAddr(oldest)))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] connection from %s closed unbound: %s", "gheduTcpHandleStateChanged",
           heduConnAddr(oldest), why);
    heduCloseUnbound(oldest);
  }
}

// An accepted connection: only from an address of a system; it must bind
// within LINK_INIT_TOUT seconds.
void heduAccepted(SkTCPConn* conn) {
  if (!heduPeerIsSystem(heduPeerAddrOf(conn))) {
    if (heduLogPass(ULOG_MIN, "nosystem", heduConnAddr(conn)))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] connection from %s refused: no system of the unit's tables",
           "gheduTcpHandleStateChanged", heduConnAddr(conn));
    skTCPCloseConn(g_GhedTcpEntity, conn);
    return;
  }
  heduUnboundMakeRoom(conn, true, HEDU_UNBOUND_PER_ADDR, "too many connections of this address wait for a link-init");
  heduUnboundMakeRoom(conn, false, HEDU_UNBOUND_MAX, "too many connections wait for a link-init");
  int32_t tout = g_GhedConfig.initTout > 0 ? g_GhedConfig.initTout : 1;
  heduUnbound.push_back({conn, heduNow() + tout});
}

// Why a link-init cannot bind its record; null when it can.  Its link
// number must name a record, and its source must be a unit type that the
// system tables give the connecting address and that uses that link.
const char* heduBindRefusal(const SkTCPConn* conn, const GhedMsgHead& head) {
  if (head.linkNo > 1) return "no such link record";
  int32_t claimed = int32_t(head.srcEntId >> 24);
  if (!heduAddrHasType(heduPeerAddrOf(conn), claimed)) return "the tables give the address another unit type";
  if (heduNpuLinkOfType(claimed) != int32_t(head.linkNo)) return "the unit type uses another link";
  return nullptr;
}

// The record is taken over: its connection goes, and the link is down
// until the new one's link-init brings it up again.
void heduTakeOver(GhedLinkInfo* link, SkTCPConn* conn) {
  SkTCPConn* old = link->tcp_conn;
  char oldAddr[SK_TCP_HOST_SIZE];
  snprintf(oldAddr, sizeof oldAddr, "%s", heduConnAddr(old));
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] link_num=%d taken over: conn of %s replaced by %s", "gheduTcpMsgHandler",
       link->link_num, oldAddr, heduConnAddr(conn));
  skTCPCloseConn(g_GhedTcpEntity, old);
  gheduUtilProcLinkStateChanged(link, 0);
}

// NPU side: the first IPCS_rqIpcLinkInit of a connection that passes the
// checks binds it to the record its link number names, replacing any
// connection the record held.  The bound record, or null when the
// connection stays unbound (the bind wait closes it).
GhedLinkInfo* heduBind(SkTCPConn* conn, const GhedMsgHead& head) {
  static const char FN[] = "gheduTcpMsgHandler";
  const char* why = heduBindRefusal(conn, head);
  if (why != nullptr) {
    if (heduLogPass(ULOG_MAJ, why, heduConnAddr(conn))) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] link_num(%d) error", FN, int(head.linkNo));
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] link-init of system %d from %s for link_num(%d) not bound: %s", FN,
           int(head.srcEntId >> 24), heduConnAddr(conn), int(head.linkNo), why);
    }
    return nullptr;
  }
  GhedLinkInfo* link = &g_GhedLinkInfo[head.linkNo];
  if (link->tcp_conn != nullptr && link->tcp_conn != conn) heduTakeOver(link, conn);
  heduForgetUnbound(conn);
  link->tcp_conn = conn;
  link->systemType = int32_t(head.srcEntId >> 24);
  ULOG(ULOG_WARN, ULOG_CAT_APP,
       "[%s] g_MySystemType=%d, linkInfo->link_num=%d, linkInfo->systemType=%d, conn=%p - msg_id=IPCS_rqIpcLinkInit",
       FN, g_MySystemType, link->link_num, link->systemType, static_cast<void*>(conn));
  return link;
}

// Whether the source of a message is the link's peer system.
bool heduFromPeer(const GhedLinkInfo* link, const GhedMsgHead& head) {
  int32_t sys = int32_t(head.srcEntId >> 24);
  if (heduIsNpu()) return sys == link->systemType;
  return sys == HEDU_UNIT_NPU || sys == HEDU_UNIT_NPU2;
}

}  // namespace

const char* heduConnAddr(const SkTCPConn* conn) {
  static char text[INET_ADDRSTRLEN];
  if (conn == nullptr) return "";
  if (conn->mPeerAddr.sin_addr.s_addr == 0) return conn->mHost;
  inet_ntop(AF_INET, &conn->mPeerAddr.sin_addr, text, sizeof text);
  return text;
}

int gheduTcpInit() {
  static const char FN[] = "gheduTcpInit";
  if (g_GhedTcpEntity != nullptr) return 1;
  uint16_t port = uint16_t(swcOwnPort + 1);
  g_GhedTcpEntity = new SkTCPEntity(SK_TCP_TYPE_OWNER, gheduTcpMsgHandler, gheduTcpHandleStateChanged, 0,
                                    HEDU_TCP_SLOTS, HEDU_TCP_SLOTS, HEDU_TCP_BUFF, HEDU_TCP_BUFF, HEDU_TCP_TTL,
                                    gheduTcpHeadHandler, HEDU_HEAD_LEN, 0, 0, HEDU_MAX_BODY, nullptr, nullptr);
  // Anyone at a unit's address can open connections: their 160 KB of
  // buffers each live only as long as they do.
  g_GhedTcpEntity->mSetBuffersOnDemand();
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Bind OK (%s:%d)", FN, swcCurSysName, int(port));
  // The unit's inter-unit address only: the system name.
  char bindAddr[INET_ADDRSTRLEN] = {};
  if (!heduResolveText(swcCurSysName, bindAddr, sizeof bindAddr) ||
      g_GhedTcpEntity->mRequestServer(bindAddr, port, 0, 0, 0, 0, SK_TCP_IPV_4) == nullptr)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] link listener on %s:%d failed", FN, swcCurSysName, int(port));
  if (gheduTimerStart(&g_GhedLinkInfo[IPC_LINK_MAIN], GHED_TIMER_IDX_LINK_SETUP, 1) < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] gheduTimerStart(GHED_TIMER_IDX_LINK_SETUP) - error", FN);
    cmUtilInitFailLog("gheduTimerStart(GHED_TIMER_IDX_LINK_SETUP) - error");
    return 0;
  }
  return 1;
}

int gheduTcpConnect(GhedLinkInfo* link) {
  static const char FN[] = "gheduTcpConnect";
  if (heduIsNpu() || link->tcp_conn != nullptr) return 1;
  if (link->init_dead > 0) {
    --link->init_dead;
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] linkInfo->link_num=%d, linkInfo->init_dead = %d", FN, link->link_num,
         link->init_dead);
    return 1;
  }
  SwcBlkInfo npu;
  uint16_t port = uint16_t(swcOwnPort + 1);
  if (uSwcGetBlkInfo("NHEDU", &npu) && npu.ports[0] != 0) port = uint16_t(npu.ports[0] + 1);
  const char* host = link->link_num == IPC_LINK_MAIN2 ? heduHosts.secondary : heduHosts.primary;
  char addr[INET_ADDRSTRLEN] = {};
  char local[INET_ADDRSTRLEN] = {};
  if (heduResolveText(host, addr, sizeof addr)) {
    heduResolveText(swcCurSysName, local, sizeof local);
    // One attempt: a refused or unanswered connect ends as cancelled, and
    // the link waits its LINK_INIT_DEAD ticks like after any loss (the
    // transport's retry count 0 would retry without end instead).
    link->tcp_conn = g_GhedTcpEntity->mRequestConnection(addr, port, local[0] != '\0' ? local : nullptr, 1, 0, 1, 100,
                                                         20, 0, 0, SK_TCP_IPV_4);
  }
  if (link->tcp_conn == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo->link_num=%d, linkInfo->tcp_conn == NULL (%s)", FN, link->link_num,
         host);
    heduHostReset(link->link_num);
    return 1;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] linkInfo->link_num=%d, linkInfo->tcp_conn=%p (%s:%d)", FN, link->link_num,
       static_cast<void*>(link->tcp_conn), host, int(port));
  return 1;
}

void gheduTcpDisconnect(GhedLinkInfo* link) {
  if (link == nullptr || link->tcp_conn == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo=%p, linkInfo->tcp_conn=%p", "gheduTcpDisconnect",
         static_cast<void*>(link), link != nullptr ? static_cast<void*>(link->tcp_conn) : nullptr);
    return;
  }
  skTCPCloseConn(g_GhedTcpEntity, link->tcp_conn);
  gheduUtilProcLinkStateChanged(link, 0);
}

int32_t gheduTcpHeadHandler(const void* head) {
  if (head == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] headBuff == NULL", "gheduTcpHeadHandler");
    return 0;
  }
  // The transport hands its read buffer: the header is converted in place,
  // so the message handler finds it in host order.
  uint8_t* bytes = static_cast<uint8_t*>(const_cast<void*>(head));
  GhedMsgHead h;
  heduHeadFromWire(bytes, &h);
  memcpy(bytes, &h, sizeof h);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] bodyLen = %d", "gheduTcpHeadHandler", int(h.bodyLen));
  return int32_t(h.bodyLen);
}

void gheduTcpMsgHandler(SkTCPEntity*, SkTCPConn* conn, SkTCPMsg* msg) {
  static const char FN[] = "gheduTcpMsgHandler";
  if (conn == nullptr || msg == nullptr || msg->mReadLen < HEDU_HEAD_LEN) return;
  GhedMsgHead head;
  memcpy(&head, msg->mReadBuff, sizeof head);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(msg->mReadBuff);
  uint32_t len = HEDU_HEAD_LEN + head.bodyLen;
  if (uint64_t(len) > msg->mReadLen) return;
  GhedLinkInfo* link = nullptr;
  for (GhedLinkInfo& l : g_GhedLinkInfo)
    if (l.tcp_conn == conn) link = &l;
  if (link == nullptr) {
    if (!heduIsNpu() || head.msgId != IPCS_rqIpcLinkInit) {
      if (heduLogPass(ULOG_WARN, "unbound", heduConnAddr(conn)))
        ULOG(ULOG_WARN, ULOG_CAT_APP,
             "[%s] g_MySystemType=%d, linkInfo == NULL, rx_msg->head.link_num=%d, conn=%p - msg_id=0x%08x", FN,
             g_MySystemType, int(head.linkNo), static_cast<void*>(conn), head.msgId);
      return;
    }
    link = heduBind(conn, head);
    if (link == nullptr) return;
  }
  if (!heduFromPeer(link, head)) {
    char key[16];
    snprintf(key, sizeof key, "link %d", link->link_num);
    if (heduLogPass(ULOG_MIN, "notpeer", key))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] link_num=%d: msg_id=0x%08x from system %d dropped: the peer is system %d",
           FN, link->link_num, head.msgId, int(head.srcEntId >> 24), heduIsNpu() ? link->systemType : -1);
    return;
  }
  if (heduMaltro.on && heduMaltroRx(link, bytes, len, conn) != HEDU_MALTRO_PASS) return;
  gheduUtilProcGhedLinkRxMsg(link, bytes, len, conn);
}

void gheduTcpHandleStateChanged(SkTCPEntity*, SkTCPConn* conn, int32_t state) {
  static const char FN[] = "gheduTcpHandleStateChanged";
  if (conn == nullptr) return;
  char stateText[SK_TCP_STATE_TEXT_SIZE];
  char choiceText[SK_TCP_CHOICE_TEXT_SIZE];
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] State(%s) Choice(%s) Host(%s) Port(%d) Peer(%s) FD(%d)", FN,
       skTCPStateStr(state, stateText), skTCPChoiceStr(conn->mChoice, choiceText), conn->mHost, int(conn->mPort),
       heduConnAddr(conn), conn->mFd);
  if (state == skTCPStateCONNECTED) {
    if (conn->mChoice == SK_TCP_CHOICE_GCLIENT) {
      heduAccepted(conn);
      return;
    }
    if (heduIsNpu()) return;
    GhedLinkInfo* link = gheduUtilFindLinkInfo(conn);
    if (link == nullptr) {
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] skTCPStateCONNECTED - gheduUtilFindLinkInfo() fail : linkInfo == NULL, conn=%p",
           FN, static_cast<void*>(conn));
      return;
    }
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] skTCPStateCONNECTED - gheduUtilFindLinkInfo() succ : link_num=%d, conn=%p", FN,
         link->link_num, static_cast<void*>(conn));
    gheduUtilProcLinkStateChanged(link, 1);
    return;
  }
  if (state != skTCPStateCLOSE && state != skTCPStateABORT && state != skTCPStateCANCEL) return;
  heduForgetUnbound(conn);
  GhedLinkInfo* link = nullptr;
  for (GhedLinkInfo& l : g_GhedLinkInfo)
    if (l.tcp_conn == conn) link = &l;
  if (link == nullptr) {
    // Accepted connections that never bound end here.
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] state=%d - gheduUtilFindLinkInfo() fail : linkInfo == NULL, conn=%p", FN,
         int(state), static_cast<void*>(conn));
    return;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] state=%d - gheduUtilFindLinkInfo() succ : link_num=%d, conn=%p", FN, int(state),
       link->link_num, static_cast<void*>(conn));
  heduHostReset(link->link_num);
  gheduUtilProcLinkStateChanged(link, 0);
}

void heduUnboundSweep() {
  double now = heduNow();
  std::vector<SkTCPConn*> late;
  for (const HeduUnbound& u : heduUnbound)
    if (u.deadline <= now) late.push_back(u.conn);
  for (SkTCPConn* conn : late) {
    if (heduLogPass(ULOG_MIN, "bindwait", heduConnAddr(conn)))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] connection from %s closed: no link-init within %d s", "heduUnboundSweep",
           heduConnAddr(conn), g_GhedConfig.initTout);
    heduCloseUnbound(conn);
  }
  heduLogSweep();
}

int gheduUtilSendMsgToGhedLink(GhedLinkInfo* link, const GhedMsgHead* head, const void* body, int mainOnly) {
  static const char FN[] = "gheduUtilSendMsgToGhedLink";
  if (link == nullptr || head == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo=%p, msg_body=%p", FN, static_cast<void*>(link),
         static_cast<const void*>(head));
    return 0;
  }
  int fo = !mainOnly && link->connected == 0;
  if (fo) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] link_num=%d, linkInfo->tcp_conn_fo == NULL", FN, link->link_num);
    return 0;
  }
  if (head->bodyLen > HEDU_MAX_BODY || (head->bodyLen != 0 && body == nullptr)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] link_num=%d, bodyLen(%u) refused", FN, link->link_num, head->bodyLen);
    return 0;
  }
  if (heduMaltro.on) {
    int fate = heduMaltroTxOwn(link, head, body, fo);
    if (fate != HEDU_MALTRO_PASS) return fate == HEDU_MALTRO_DELAYED ? 1 : 0;
  }
  return heduSendOwn(link, head, body, link->tcp_conn);
}

int heduSendOwn(GhedLinkInfo* link, const GhedMsgHead* head, const void* body, SkTCPConn* conn) {
  static const char FN[] = "gheduUtilSendMsgToGhedLink";
  // The wire copy carries the sequence number; the caller's header stays
  // in host order, so a buffer is never sent converted twice.
  GhedMsgHead out = *head;
  out.seqNo = ++link->seq_tx;
  static std::vector<uint8_t> wire;
  wire.resize(HEDU_HEAD_LEN + out.bodyLen);
  heduHeadToWire(out, wire.data());
  if (out.bodyLen != 0) memcpy(wire.data() + HEDU_HEAD_LEN, body, out.bodyLen);
  if (conn == nullptr) genErrSet("no connection");
  int ok = conn != nullptr && conn->mSend(wire.data(), uint32_t(wire.size()));
  char key[16];
  snprintf(key, sizeof key, "link %d", link->link_num);
  if (ok)
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] conn->mSend() [%s:0x%08x] => [%s:0x%08x(%d)] - success : msg_id=0x%08x, len=%d",
         FN, uSwcBlkID2Name(int32_t((out.srcEntId >> 8) & 0xFFFF)), out.srcEntId,
         uSwcBlkID2Name(int32_t((out.dstEntId >> 8) & 0xFFFF)), out.dstEntId, link->link_num, out.msgId,
         int(out.bodyLen));
  else if (heduLogPass(ULOG_MAJ, "linksend", key))
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] conn->mSend() [%s:0x%08x] => [%s:0x%08x(%d)] - error(%s) : msg_id=0x%08x, len=%d",
         FN, uSwcBlkID2Name(int32_t((out.srcEntId >> 8) & 0xFFFF)), out.srcEntId,
         uSwcBlkID2Name(int32_t((out.dstEntId >> 8) & 0xFFFF)), out.dstEntId, link->link_num, genErrText,
         out.msgId, int(out.bodyLen));
  return ok ? 1 : 0;
}

GhedLinkInfo* gheduUtilFindLinkInfo(SkTCPConn* conn) {
  for (GhedLinkInfo& l : g_GhedLinkInfo)
    if (l.tcp_conn == conn) return &l;
  ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] not found link_num - conn=%p", "gheduUtilFindLinkInfo", static_cast<void*>(conn));
  return nullptr;
}

int gheduUtilGetConnFd(GhedLinkInfo* link) {
  if (link == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", "gheduUtilGetConnFd");
    return -1;
  }
  if (link->tcp_conn == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo->tcp_conn == NULL", "gheduUtilGetConnFd");
    return -1;
  }
  return link->tcp_conn->mFd;
}

int gheduUtilProcGhedLinkRxMsg(GhedLinkInfo* link, const uint8_t* msg, uint32_t len, SkTCPConn* conn) {
  static const char FN[] = "gheduUtilProcGhedLinkRxMsg";
  if (link == nullptr || msg == nullptr || len < HEDU_HEAD_LEN) return 0;
  GhedMsgHead headCopy;
  memcpy(&headCopy, msg, sizeof headCopy);
  if (uint64_t(headCopy.bodyLen) + HEDU_HEAD_LEN > len) return 0;
  const GhedMsgHead* head = &headCopy;
  const uint8_t* body = msg + HEDU_HEAD_LEN;
  link->seq_rx = head->seqNo;
  if (link->seq_rx != link->seq_rx_old + 1 && link->seq_rx_old != 0)
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] RX MSG SEQ - error : link_num=%d, new=%d, old=%d", FN, link->link_num,
         int(link->seq_rx), int(link->seq_rx_old));
  link->seq_rx_old = link->seq_rx;
  if (((head->dstEntId >> 8) & 0xFFFF) != uint32_t(swcOwnBlkID)) return heduDeliverToBlock(link, head, msg, len);
  switch (head->msgId) {
    case OAMS_rqHeartbeat:
      return 1;
    case IPCS_rqIpcLinkInit:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] RX IPCS_rqIpcLinkInit (link_num=%d, seq=%u)", FN, link->link_num,
           head->seqNo);
      if (heduIsNpu()) link->tcp_conn = conn;
      return gheduUtilProcLinkInit(link, head);
    case IPCS_rsIpcLinkInit:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] RX IPCS_rsIpcLinkInit (link_num=%d, seq=%u)", FN, link->link_num,
           head->seqNo);
      return gheduUtilProcLinkInit(link, head);
    case IPCS_rsGwuallIpaddr:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] RX  IPCS_rsGwuallIpaddr(link_num=%d, seq=%u)", FN, link->link_num,
           head->seqNo);
      return gheduUtilProcGwuIpQuery(link, head, body);
    default:
      return 0;
  }
}

void gheduTcpTerm() {
  if (g_GhedTcpEntity == nullptr) return;
  SkTCPConnArray* array = g_GhedTcpEntity->mConnArray;
  for (uint32_t i = 0; array != nullptr && i < array->mMaxEleNum; ++i) {
    SkTCPConnArray::Ele* ele = array->mArray[i];
    if (ele != nullptr && ele->mUsed && ele->mValue.mEntity != nullptr) skTCPCloseConn(g_GhedTcpEntity, &ele->mValue);
  }
  delete g_GhedTcpEntity;
  g_GhedTcpEntity = nullptr;
  heduUnbound.clear();
  for (GhedLinkInfo& l : g_GhedLinkInfo) l.tcp_conn = nullptr;
}
