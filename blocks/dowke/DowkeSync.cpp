/*
 * Handles what a block reports about its own progress and answers how far the blocks have come up.
 * Both message handlers turn the sender's remote entity id into a section and entry index and
 * change that record in blkEntry. The timer code reads the same record: mLongTimeProc bars the
 * stop of a silent block, and mBlkLoaded decides whether missed heartbeats count. The loaded
 * checks share one table scan that stops at the first entry whose mBlkLoaded is 0.
 */
#include "DowkeSync.h"

#include <cstring>

#include "DowkeBody.h"
#include "DowkeMsg.h"
#include "DowkeSender.h"
#include "DowkeState.h"
#include "DowkeTimer.h"
#include "DowkeUtil.h"
#include "cm/CmFuncTrace.h"
#include "ulog/ULog.h"

namespace {

// The block id sits in bits 8 to 23 of the entity id: 0x05001234 gives 0x0012.
const char* dowkeEntryBlkName(int32_t i, int32_t k) {
  return uSwcBlkID2Name(int32_t((dowkeLoad(i, k).blk.entityID >> 8) & 0xFFFF));
}

// The first entry, in table order, of that severity that is not loaded.
bool dowkeFirstUnloaded(int severity, int32_t* i, int32_t* k) {
  for (int32_t s = 0; s < MAX_SECTION; ++s) {
    for (int32_t e = 0; e < dowkeEntryCount(s); ++e) {
      // A negative severity matches every entry, which is how dowkeCheckAllBlockLoaded scans the
      // whole table.
      if (severity >= 0 && dowkeLoad(s, e).severity != severity) continue;
      if (blkEntry[s][e].mBlkLoaded != 0) continue;
      *i = s;
      *k = e;
      return true;
    }
  }
  return false;
}

}  // namespace

void ProcBlockLongTimeProcessing(CeMsg* msg, CeEntity*, CeConn* conn) {
  CmFuncTrace trace("ProcBlockLongTimeProcessing", __FILE__, __LINE__);
  uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
  const char* name = uSwcBlkID2Name(int32_t((remote >> 8) & 0xFFFF));
  char tail[64];
  // This governs logging only; the status below is recorded whether or not a line is due.
  bool lines = dowkeRxLinesDue(conn, "long time", OAMS_nfLongTimeProcessing, tail, sizeof tail) != 0;
  if (lines) ULOG(ULOG_INFO, ULOG_CAT_APP, "[ProcBlockLongTimeProcessing] Receive from [%s]%s", name, tail);
  int32_t i = 0, k = 0;
  if (!FN_FindEntryByEnt(remote, &i, &k)) {
    if (lines) ULOG(ULOG_MAJ, ULOG_CAT_APP, "[ProcBlockLongTimeProcessing] [%s] 0x%x is no load entry", name, remote);
    return;
  }
  int32_t status = int32_t(DowkeBody::of(msg).word(0));
  if (lines)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[ProcBlockLongTimeProcessing] [%s] Long time processing status[%d]", name, status);
  // dowkeOnHeartbeatWait tells the values apart: 1 holds the miss count at 0, another non-zero
  // value lets it grow but still prevents the stop, and 0 restores normal supervision.
  blkEntry[i][k].mLongTimeProc = status;
}

int dataSyncHandler(CeMsg* msg, CeEntity*, CeConn* conn) {
  CmFuncTrace trace("dataSyncHandler", __FILE__, __LINE__);
  char tail[64];
  bool lines = dowkeRxLinesDue(conn, "data sync", msg != nullptr ? msg->head.msgId : 0, tail, sizeof tail) != 0;
  if (msg == nullptr || msg->head.msgId != OAMS_nfDataSyncEnd) {
    if (lines) ULOG(ULOG_CRIT, ULOG_CAT_APP, "[dataSyncHandler] System is Stand Alone !!%s", tail);
    return 0;
  }
  int32_t i = 0, k = 0;
  if (conn == nullptr || !FN_FindEntryByEnt(conn->remoteEntId, &i, &k)) {
    if (lines)
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[dataSyncHandler] sectionId[%d] or blockId[%d] not found%s", -1000, -1000, tail);
    return 0;
  }
  // Tested before the entry is marked, so the loop below runs for the report that completes the
  // table and not for later repeats.
  if (dowkeCheckAllBlockLoaded(0)) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[dataSyncHandler] All Block Already Loaded");
    return 1;
  }
  blkEntry[i][k].mBlkLoaded = 1;
  if (dowkeCheckAllBlockLoaded(1)) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[dataSyncHandler] Now All Block Loaded");
    for (int32_t s = 0; s < MAX_SECTION; ++s)
      for (int32_t e = 0; e < dowkeEntryCount(s); ++e) dowkeSetBlkInfoToRmbShm(s, e);
  }
  return 1;
}

// Name and entity id must both match. STATUS_DOWN for an unknown block differs from that of an
// entry that is down only by the log line.
int32_t dowkeGetBlockStatus(const char* blkName, uint32_t entId) {
  for (int32_t i = 0; blkName != nullptr && i < MAX_SECTION; ++i) {
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) {
      const SwcLoadInfo& load = dowkeLoad(i, k);
      if (load.blk.entityID != entId || strcmp(load.blk.blkName, blkName) != 0) continue;
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[dowkeGetBlockStatus] Block[%s] Status is %d", blkName, blkEntry[i][k].mStatus);
      return blkEntry[i][k].mStatus;
    }
  }
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "[dowkeGetBlockStatus] Block Name [%s] not found", blkName != nullptr ? blkName : "");
  return STATUS_DOWN;
}

int dowkeCheckCriBlockLoaded(int verbose) {
  int32_t i = 0, k = 0;
  if (!dowkeFirstUnloaded(SWC_SEV_CRI, &i, &k)) return 1;
  if (verbose)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[dowkeCheckCriBlockNotLoaded] Critical Block(%s) is Not Loaded",
         dowkeEntryBlkName(i, k));
  return 0;
}

int dowkeCheckMajBlockLoaded(int) {
  int32_t i = 0, k = 0;
  return dowkeFirstUnloaded(SWC_SEV_MAJ, &i, &k) ? 0 : 1;
}

int dowkeCheckAllBlockLoaded(int verbose) {
  int32_t i = 0, k = 0;
  if (dowkeFirstUnloaded(-1, &i, &k)) {
    if (verbose)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[dowkeCheckAllBlockLoaded] Block(%s) State is not loaded",
           dowkeEntryBlkName(i, k));
    return 0;
  }
  // Logged even when verbose is 0; an empty table also counts as loaded.
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[dowkeCheckAllBlockLoaded] All Block Loaded");
  return 1;
}

int dowkeSetNormBlock(uint32_t entId) {
  for (int32_t i = 0; i < MAX_SECTION; ++i) {
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) {
      if (dowkeLoad(i, k).blk.entityID != entId) continue;
      BlkEntry& e = blkEntry[i][k];
      // Much as after a heartbeat answer, but a new wait is armed at once instead of at the next
      // cycle tick.
      e.mCheckCnt = 0;
      CancelTimer(i, k, TM_HEARTBEAT_WAIT);
      e.mTimer[TM_HEARTBEAT_WAIT] = StartTimer(i, k, dowkeLoad(i, k).heartbeat, TM_HEARTBEAT_WAIT, 2);
      e.mStatus = STATUS_NORMAL;
      break;
    }
  }
  return 1;
}
