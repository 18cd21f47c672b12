// The block's messaging entity and its two hooks.
#include "cm/CmBlock.h"
#include "cm/CmUtilPeers.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

// Sets up the block's messaging entity and keeps the peer table's connections in step with that
// entity's state changes. cmBlockInitEntity installs the hooks before it opens a listener, so the
// first connection to come up is already seen. From then on cmBlockStateChanged logs a change and
// hands it on: a connected connection may take the row of its remote id, while a destroyed one is
// dialled again if the block was its client, and its row passes to another connection of that peer
// where one qualifies. The row code reads the global cmBlk, so cmBlockReset has to run first.
uint32_t cmSysIdOf(uint32_t entId) { return entId >> 24; }
// An entity id holds the system id in its top 8 bits, the block id in the next 16, and the low
// byte is left over: 0x05012302 gives system 5, block 0x0123 and low byte 2.
uint32_t cmBlkIdOf(uint32_t entId) { return (entId >> 8) & 0xFFFFu; }

void cmBlockLogState(CeEntity* entity, CeConn* conn, uint32_t state) {
  // Tested up front so that the name lookups and text building below cost nothing while DEB2 is
  // off.
  if (!ULOG_ON(ULOG_DEB2, ULOG_CAT_APP)) return;
  char stateText[CE_CONN_TEXT_SIZE];
  char choiceText[CE_CONN_TEXT_SIZE];
  // The address texts share one buffer: take a copy of the first.
  char locAddr[128];
  snprintf(locAddr, sizeof locAddr, "%s", conn->getLocAddrStr());
  uint32_t remote = conn->remoteEntId;
  ULOG(ULOG_DEB2, ULOG_CAT_APP,
       "CeConn STATE CHANGED [state=%s][choice=%s][L_entID=0x%x][L_sys=%s(%d)][L_addr=%s][R_entID=0x%x][R_sys=%s(%d)]"
       "[R_blk=%s(%d)][R_addr=%s]",
       ceConnStateStr(state, stateText), ceConnChoiceStr(conn->choice, choiceText), entity->entId, swcCurSysName,
       swcCurSysID, locAddr, remote, uSwcSysID2Name(int32_t(cmSysIdOf(remote))), int(cmSysIdOf(remote)),
       uSwcBlkID2Name(int32_t(cmBlkIdOf(remote))), int(cmBlkIdOf(remote)), conn->getPeerAddrStr());
}

void cmBlockConnected(CeConn* conn) {
  int32_t row = cmBlockRowOf(conn->remoteEntId);
  // An id outside the table gives row -1, which cmBlockRowTake refuses, so rowNames below is not
  // indexed with it.
  if (!cmBlockRowTake(row, conn)) return;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[ceEntityStateChanged] %s(%d) Connected", cmBlk.def->rowNames[row],
       int(conn->remoteEntId & 0xFFu));
}

void cmBlockDestroyed(CeEntity* entity, CeConn* conn) {
  // Only a connection the block opened as client is dialled again; an accepted one is left for its
  // peer to reopen. This comes before the row lookup, so a client connection to an id outside the
  // table is retried too.
  if (conn->choice == CeClient) {
    entity->requestConnection(conn->remoteEntId, conn->hostName, conn->portNum,
                              conn->localHostName[0] != '\0' ? conn->localHostName : nullptr, 0, 0,
                              uint32_t(swcIpVersion));
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[ceEntityStateChanged] Retry Request Connection");
  }
  int32_t row = cmBlockRowOf(conn->remoteEntId);
  if (row < 0) return;
  // rowDown is called only when the row ends up empty; a connection that is replaced at once, or
  // that the row did not hold, does not trigger it.
  if (cmBlockRowConnEnded(row, conn) && cmBlk.def->rowDown != nullptr) cmBlk.def->rowDown(row);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[ceEntityStateChanged] %s(%d) Conn DESTROYED ", cmBlk.def->rowNames[row],
       int(conn->remoteEntId & 0xFFu));
}

}  // namespace

// A second connection that presents the peer's id goes first while it
// lasts; its end must not leave the row deaf to the peer's own connection,
// and a peer that reconnected before its old connection went away keeps
// its new one.  A peer the block dials has only the block's connection.
int cmBlockRowConnEnded(int32_t row, CeConn* conn) {
  BlkTableEntry& r = cmBlk.table[row];
  // The row has already moved on: if the peer reconnected as B before its old connection A ended,
  // the row holds B and the end of A changes nothing.
  if (r.conn != conn) return 0;
  CeConn* next = cmBlk.entity != nullptr ? cmBlk.entity->findConnected(conn->remoteEntId) : nullptr;
  if (next != nullptr && !cmBlockRowAccepts(row, next)) {
    // findConnected may return an accepted connection that this row must not take, while the
    // block's own one is up behind it. The own connection may also still be dialling, for instance
    // the retry cmBlockDestroyed has just requested, so it counts only once it is CeCONNECTED.
    next = cmBlk.entity->findOwnConn(conn->remoteEntId);
    if (next != nullptr && next->state != CeCONNECTED) next = nullptr;
  }
  r.conn = next;
  return r.conn == nullptr ? 1 : 0;
}

// On failure the entity stays in cmBlk.entity; cmBlockStart then goes through cmBlockFail, which
// deletes it.
int cmBlockInitEntity() {
  cmBlk.entity =
      new CeEntity(swcOwnEntityID, uint32_t(swcCurSysID), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                   CM_BLK_GROW_SIZE);
  cmBlk.entity->stateChangedFn = cmBlockStateChanged;
  cmBlk.entity->unknownMsgFn = cmBlockUnknownMsg;
  cmBlk.entity->msgGateFn = cmBlockMsgGate;
  cmUtilSetKnownPeers(cmBlk.entity);
  uint32_t ipv = uint32_t(swcIpVersion);
  if (cmBlk.entity->serverInitialize("localhost", swcOwnPort, 0, ipv) == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[initEntity] serverInitialize() Error [Host : localhost][Port : %d]", swcOwnPort);
    return 0;
  }
  if (cmBlk.entity->serverInitialize(swcCurSysName, swcOwnPort, 0, ipv) == nullptr) {
    const char* name = cmBlockVariant().entityName != nullptr ? cmBlockVariant().entityName : cmBlk.def->mainName;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s::initEntity >. serverInitialize() Error [Host: %s][Port : %d]", name,
         swcCurSysName, swcOwnPort);
    return 0;
  }
  return 1;
}

void cmBlockStateChanged(CeEntity* entity, CeConn* conn, uint32_t state) {
  if (conn == nullptr) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[ceEntityStateChanged] Conn is NULL");
    return;
  }
  cmBlockLogState(entity, conn, state);
  switch (state) {
    case CeCONNECTED:
      cmBlockConnected(conn);
      break;
    case CeDESTROYED:
      cmBlockDestroyed(entity, conn);
      break;
    // Known states that move no row, listed so that they do not reach the MAJ line of the default
    // case.
    case CeINITIALIZED:
    case CeOVER_FLOW:
    case CeLISTENING:
      break;
    default:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[ceEntityStateChanged] Invalid CeConn State Changed [State = %d]", int(state));
      break;
  }
}

void cmBlockUnknownMsg(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  (void)entity;
  // The level is tested before ceMsgNoteOnce, so a message that arrives while DEB0 is off does not
  // use up the one line its sender and id get.
  if (msg == nullptr || !ULOG_ON(ULOG_DEB0, ULOG_CAT_APP)) return;
  uint32_t peer = conn != nullptr ? conn->remoteEntId : 0;
  // Once per sender and id, then counted: a peer must not fill the log.
  char tail[64] = "";
  if (!ceMsgNoteOnce("unknown", peer, msg->head.msgId, tail, sizeof tail)) return;
  const char* peerAddr = conn != nullptr ? conn->getPeerAddrStr() : "";
  const char* name = cmBlockVariant().unknownName != nullptr ? cmBlockVariant().unknownName : cmBlk.def->className;
  ULOG(ULOG_DEB0, ULOG_CAT_APP,
       "<%s::ceEntityHandleUnknownMsg()> Unknown Msg received [msgID = 0x%x][src = 0x%x][dest = 0x%x][param1 = %d]"
       "[param2 = %d][bodyLen = %d][peerSys = %s(%d)][peerBlk = %s(%d)][peerAddr = %s]%s",
       name, msg->head.msgId, msg->head.src, msg->head.dest, int(msg->head.param1),
       int(msg->head.param2), int(msg->head.bodyLen), uSwcSysID2Name(int32_t(cmSysIdOf(peer))),
       int(cmSysIdOf(peer)), uSwcBlkID2Name(int32_t(cmBlkIdOf(peer))), int(cmBlkIdOf(peer)), peerAddr, tail);
}
