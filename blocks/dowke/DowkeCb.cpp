/*
 * Reacts to what happens on the supervisor's connections to its blocks. Each state change is
 * logged within a limit, then a lost client connection is requested again and its process checked,
 * while one that came up gets a heartbeat request and, when its block is in the table, the startup
 * messages. Losing a connection whose system number is 0 also sends heartbeat requests to the
 * blocks in normal state. Messages with an unknown id are dumped to the log. State changes are
 * handled under a DowkeTableGuard, as they read and write the block table and fill one shared text
 * buffer.
 */
#include "DowkeCb.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "DowkeLogLevel.h"
#include "DowkePriority.h"
#include "DowkeRelay.h"
#include "DowkeService.h"
#include "DowkeSockWatch.h"
#include "DowkeTimeZone.h"
#include "DowkeMsg.h"
#include "DowkeSig.h"
#include "DowkeState.h"
#include "DowkeUtil.h"
#include "ce/CeEntity.h"
#include "cm/CmFuncTrace.h"
#include "gen/GenPool.h"
#include "sk/SkSensor.h"
#include "ulog/ULog.h"

namespace {

constexpr size_t DOWKE_CONN_TEXT_SIZE = 1024;
// Each address is cut to 127 characters, so the two together take at most 254 of the 1024 bytes
// and leave room for the other fields.
constexpr int DOWKE_ADDR_CUT = 127;

// The one description of the connection that changed state.
char dowkeConnText[DOWKE_CONN_TEXT_SIZE];

// The result points into the shared buffer and holds until the next call, so use it at once and
// under the caller's guard. A missing entity prints as 0, a missing sensor as ffffffff.
const char* dowkeConnDescribe(CeConn* conn) {
  char state[CE_CONN_TEXT_SIZE], choice[CE_CONN_TEXT_SIZE];
  char loc[DOWKE_ADDR_CUT + 1], peer[DOWKE_ADDR_CUT + 1];
  snprintf(loc, sizeof loc, "%s", conn->getLocAddrStr());
  snprintf(peer, sizeof peer, "%s", conn->getPeerAddrStr());
  snprintf(dowkeConnText, sizeof dowkeConnText,
           "E(%0x)R(%0x)state(%s)choice(%s)H(%s)P(%d)fd(%d)Loc(%s)Peer(%s) Sensor(%x,%x)",
           conn->entity != nullptr ? conn->entity->entId : 0u, conn->remoteEntId, ceConnStateStr(conn->state, state),
           ceConnChoiceStr(conn->choice, choice), conn->hostName, int(conn->portNum), int(conn->fd), loc, peer,
           conn->mSensorRdFd != nullptr ? unsigned(conn->mSensorRdFd->mId) : 0xFFFFFFFFu,
           conn->mSensorWrFd != nullptr ? unsigned(conn->mSensorWrFd->mId) : 0xFFFFFFFFu);
  return dowkeConnText;
}

void dowkeLogOverflow(CeConn* conn) {
  GenPool* q = conn->OutgoingMsgs;
  if (q == nullptr) return;
  // The last packet's head is read only while the queue holds a packet; an empty queue reports
  // length 0.
  int lastLen = q->mCurPCount > 0 ? int(GenPool::mReadHead(q->mLastPPtr).mLen) : 0;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "CeOVER_FLOW OCCURED QS(%d) RS(%d) RRS(%d) LRS(%d) RBNU(%d) PC(%d) CPS(%d)",
       int(q->mQueueSize), int(q->mRemSpace), int(q->mTailSpace), int(q->mHeadSpace), int(q->mWrapGap),
       int(q->mCurPCount), lastLen);
}

// A connection the supervisor asked for was lost: ask again, and find out
// whether the block behind it has ended.
void dowkeOnClientLost(CeEntity* entity, CeConn* conn) {
  uint32_t remote = conn->remoteEntId;
  // A failed request is only logged: the process check and the heartbeats below still have to run.
  if (entity->requestConnection(remote, conn->hostName, conn->portNum, nullptr, 0, 0, uint32_t(swcIpVersion)) ==
      nullptr)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[ceEntityStateChanged] requestConnection() failed");
  int32_t i = 0, k = 0;
  if (FN_FindEntryByEnt(remote, &i, &k)) {
    const BlkEntry& e = blkEntry[i][k];
    // The indexes are valid only after a successful lookup. An entry that counts as up but whose
    // process is gone is handled here like a child's exit, without waiting for the signal.
    if (e.mStatus > STATUS_DOWN && e.mPid != 0 && !dowkeProcessAlive(e.mPid)) FN_SigChildHandle(e.mPid);
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[ceEntityStateChanged] requestConnection RemoteEntID[%x] Host[%s] P[%d]", remote,
       conn->hostName, int(conn->portNum));
  entity->printConns();
  if ((remote >> 24) == 0) FN_CheckConnHeartbeat();
}

// Whom a connection line is limited for: the peer, and for a block of this
// unit its run.  A peer that repeats a line within one run is counted, yet
// every start of a block writes its lines anew, however soon it came.
std::string dowkeLineWho(const CeConn* conn) {
  // The host name alone is the key for a peer outside the table. For a block with mRuns 3 on host
  // gw the key is "gw run 3", so a changed run count makes a new key.
  int32_t i = 0, k = 0;
  if (!FN_FindEntryByEnt(conn->remoteEntId, &i, &k)) return conn->hostName;
  return std::string(conn->hostName) + " run " + std::to_string(blkEntry[i][k].mRuns);
}

void dowkeOnClientUp(CeConn* conn) {
  uint32_t remote = conn->remoteEntId;
  int32_t i = 0, k = 0;
  bool known = FN_FindEntryByEnt(remote, &i, &k) != 0;
  if (known) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Send OAMS_rqHeartbeat Dest %s", dowkeLoad(i, k).command);
    dowkeSendWords(OAMS_rqHeartbeat, remote, nullptr, 0);
  }
  // An entity id holds the system in its top byte, the block in the middle two and the instance in
  // the lowest: 0x01020304 is system 1, block 0x0203, instance 4.
  const char* name = uSwcBlkID2Name(int32_t((remote >> 8) & 0xFFFF));
  if (name[0] != '\0' && strcasecmp(name, "DOWKE") != 0) {
    // A peer that connects and closes without end: once per peer and run, then counted.
    char tail[64];
    const std::string who = dowkeLineWho(conn);
    if (ceLineOnce(ULOG_MAJ, ULOG_CAT_APP, "block connected", who.c_str(), remote, tail, sizeof tail))
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[ceEntityStateChanged] %s connected%s", name, tail);
    if (!known) {
      if (ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "block not found", who.c_str(), remote, tail, sizeof tail))
        ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Block Not Found !!! entId(%x) from %s%s", "ceEntityStateChanged", remote,
             conn->hostName, tail);
    } else {
      // Sent outside the line limit, so a block that reconnects gets its startup messages even
      // when the log line about it is held back.
      FN_SendStartupInfo(i, k);
      blkEntry[i][k].mBlkLoaded = 1;
    }
  }
  // The configuration block learns the log levels and service status.
  if (strcasecmp(name, "ZURID") == 0 || strcasecmp(name, "ZIZAV") == 0) {
    dowkeSendLogLevelInfo();
    dowkeGetServiceStatusInfo();
  }
}

}  // namespace

void ceEntityStateChanged(CeEntity* entity, CeConn* conn, uint32_t state) {
  CmFuncTrace trace("ceEntityStateChanged", __FILE__, __LINE__);
  if (entity == nullptr || conn == nullptr) return;
  // Taken before the first log line, because dowkeLineWho already reads the block table, and held
  // until the return, through the handlers below.
  DowkeTableGuard guard;
  // Once per peer, run and state, then counted: a peer can change it without end.
  char kind[32];
  snprintf(kind, sizeof kind, "state %u", unsigned(state));
  char tail[64];
  if (ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, kind, dowkeLineWho(conn).c_str(), conn->remoteEntId, tail, sizeof tail))
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Connection State Changed :  Block[%s] Contents[%s]%s",
         uSwcBlkID2Name(int32_t((conn->remoteEntId >> 8) & 0xFFFF)), dowkeConnDescribe(conn), tail);
  // Overflow is told by the state argument, while the branches below go by conn->state. Without
  // this return, an overflow on a client connection that is still up would count as a new connect
  // and send the startup messages again.
  if (state == CeOVER_FLOW) {
    dowkeLogOverflow(conn);
    return;
  }
  // Connections with another choice than CeClient are logged above and need nothing more here.
  if (conn->state == CeDESTROYED && conn->choice == CeClient)
    dowkeOnClientLost(entity, conn);
  else if (conn->state == CeCONNECTED && conn->choice == CeClient)
    dowkeOnClientUp(conn);
}

// Both indexes must name an existing entry, as they are not checked. The startup notice goes
// first, with mFirstLoad in its first word; the two requests carry the entry's position as their
// body. The result is that of the last send.
int FN_SendStartupInfo(int32_t i, int32_t k) {
  uint32_t dest = dowkeLoad(i, k).blk.entityID;
  const uint32_t startup[2] = {uint32_t(blkEntry[i][k].mFirstLoad), 0};
  const uint32_t where[2] = {uint32_t(i), uint32_t(k)};
  dowkeSendWords(OAMS_nfStartup, dest, startup, 2);
  dowkeSendWords(OAMS_rqSwVer, dest, where, 2);
  return dowkeSendWords(OAMS_rqLogLevel, dest, where, 2);
}

// Entries in another state than STATUS_NORMAL are passed over. The request carries one word, 1,
// whereas the one sent on connect has an empty body.
void FN_CheckConnHeartbeat() {
  const uint32_t check = 1;
  for (int32_t i = 0; i < MAX_SECTION; ++i) {
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) {
      if (blkEntry[i][k].mStatus != STATUS_NORMAL) continue;
      const SwcLoadInfo& load = dowkeLoad(i, k);
      dowkeSendWords(OAMS_rqHeartbeat, load.blk.entityID, &check, 1);
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "Send OAMS_rqHeartbeat for Connection Checking. Dest[%s]", load.command);
    }
  }
}

void ceEntityHandleUnknownMsg(CeMsg* msg, CeEntity*, CeConn* conn) {
  if (msg == nullptr) return;
  // Without a connection the sender counts as 0, so such messages share one limit per message id.
  uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
  // Once per sender and id, then counted: a peer must not fill the log.
  char tail[64] = "";
  // The limit is decided once for the whole block of lines, so a dump is written complete or left
  // out.
  if (!ceMsgNoteOnce("unknown", remote, msg->head.msgId, tail, sizeof tail)) return;
  const char* blk = uSwcBlkID2Name(int32_t((remote >> 8) & 0xFFFF));
  char state[CE_CONN_TEXT_SIZE];
  ULOG(ULOG_WARN, ULOG_CAT_APP, "--------------------------------------------------");
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| Unknown Message Recieved ");
  if (tail[0] != '\0') ULOG(ULOG_WARN, ULOG_CAT_APP, "|%s", tail);
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| From Block[%s] System[%s] Instance[%d]", blk[0] != '\0' ? blk : "Unknown",
       uSwcSysID2Name(int32_t(remote >> 24)), int(remote & 0xFF));
  ULOG(ULOG_WARN, ULOG_CAT_APP, "|------------------------------------------------");
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| Message ID       = %08x", msg->head.msgId);
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| Source           = %08x", msg->head.src);
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| Destination      = %08x", msg->head.dest);
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| Body Length      = %d", int(msg->head.bodyLen));
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| Param 1          = %d", int(msg->head.param1));
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| Param 2          = %d", int(msg->head.param2));
  // A message without a connection is shown with the state CeDESTROYED.
  ULOG(ULOG_WARN, ULOG_CAT_APP, "| State            = %s",
       ceConnStateStr(conn != nullptr ? conn->state : CeDESTROYED, state));
  ULOG(ULOG_WARN, ULOG_CAT_APP, "--------------------------------------------------\n");
}
