#include "DowkeConn.h"

#include "DowkeMsg.h"
#include "DowkeState.h"
#include "ce/CeEntity.h"
#include "ulog/ULog.h"

void dowkeConnectBlock(int32_t i, int32_t k) {
  const SwcLoadInfo& load = dowkeLoad(i, k);
  uint32_t entId = load.blk.entityID;
  int32_t instance = int32_t(entId & 0xFF);
  // Only an own connection counts: another program accepted under the
  // block's id must not keep the supervisor from its block.
  CeConn* conn = dowkeEntity != nullptr ? dowkeEntity->findOwnConn(entId) : nullptr;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[CreateConn] %d %s", instance, load.blk.blkName);
  if (conn != nullptr || dowkeEntity == nullptr) return;
  // The block listens on the port of its instance.
  if (instance >= load.blk.portCount) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[CreateConn] %s instance %d has no port (%d ports)", load.blk.blkName, instance,
         load.blk.portCount);
    return;
  }
  dowkeEntity->requestConnection(entId, "localhost", load.blk.ports[instance], nullptr, 0, 0, uint32_t(swcIpVersion));
}

void dowkeDisconnectBlock(int32_t i, int32_t k) {
  if (dowkeEntity == nullptr) return;
  dowkeEntity->printConns();
  CeConn* conn = dowkeEntity->findOwnConn(dowkeLoad(i, k).blk.entityID);
  if (conn != nullptr) {
    conn->notify = 0;
    dowkeEntity->requestDisConn(conn);
  }
  dowkeEntity->printConns();
}

CeConn* dowkeBlockConn(uint32_t entId) {
  if (dowkeEntity == nullptr) return nullptr;
  int32_t i = 0, k = 0;
  // Whoever has the access code can be accepted under a block's id, and
  // would otherwise take the block's heartbeats and reports.
  if (FN_FindEntryByEnt(entId, &i, &k)) return dowkeEntity->findOwnConn(entId);
  return dowkeEntity->findConn(entId);
}
