// The peer table and the connect rule.
#include <strings.h>

#include <cstring>

#include "cm/CmBlock.h"
#include "cm/CmUtilOams.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

// The block id is bits 8 to 23, just above the instance byte: 0x00123405 gives 0x1234.
uint32_t cmBlockBlkIdOf(uint32_t entId) { return (entId >> 8) & 0xFFFFu; }

// Blocks that serve several ports get one instance byte per row: rows of
// the same block in a row are numbered 0, 1, ...
void cmBlockNumberInstance(int32_t row, uint32_t* prevBlkId, uint32_t* counter) {
  SwcBlkInfo& info = cmBlk.table[row].info;
  uint32_t blkId = cmBlockBlkIdOf(info.entityID);
  // Single-port rows keep the id they were read with, but they still update prevBlkId, so such a
  // row between two rows of another block restarts that block's numbering.
  if (info.portCount > 1) {
    if (blkId == *prevBlkId)
      ++*counter;
    else
      *counter = 0;
    // Only the instance byte changes: three successive rows read as 0x00123400 end as 0x00123400,
    // 0x00123401 and 0x00123402.
    info.entityID = (info.entityID & ~0xFFu) | (*counter & 0xFFu);
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "uSwcGetBlkInfo() [BlkName : %s] endID : %d", cmBlk.def->rowNames[row],
         info.entityID);
  }
  *prevBlkId = blkId;
}

int cmBlockRequest(int32_t row, uint32_t entId, uint16_t port, const char* rowName, const char* traceName) {
  bool failed = false;
  int asked = cmBlockDial(row, entId, "localhost", port, CM_BLK_CONNECT_IPV, &failed);
  if (failed) ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Request Connection Error (%s)", traceName, rowName);
  return asked;
}

}  // namespace

// Stops at the first lookup that fails and returns 0; rows handled before that stay filled in.
int cmBlockInitSysBlkInfo() {
  memset(&cmBlk.ownSys, 0, sizeof cmBlk.ownSys);
  if (!uSwcGetSysInfo(swcCurSysName, &cmBlk.ownSys)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[initSysBlkInfo] uSwcGetSysInfo() Error [SysName : %s]", swcCurSysName);
    return 0;
  }
  if (!uSwcGetBlkInfo(swcOwnBlkName, &cmBlk.ownBlk)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[initSysBlkInfo] uSwcGetBlkInfo(%s) Fail", swcOwnBlkName);
    return 0;
  }
  uint32_t prevBlkId = 0;
  uint32_t counter = 0;
  for (int32_t row = 0; row < cmBlk.def->rowCount; ++row) {
    const char* name = cmBlk.def->rowNames[row];
    if (!uSwcGetBlkInfo(name, &cmBlk.table[row].info)) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "uSwcGetBlkInfo() Error [BlkName : %s]", name);
      return 0;
    }
    // Numbering has to finish before the supervisor's id is taken below, since it may change that
    // row's id.
    cmBlockNumberInstance(row, &prevBlkId, &counter);
  }
  // Log-level changes are taken only from the supervisor's connection.
  if (cmBlk.def->supervisorRow > 0 && cmBlk.def->supervisorRow < cmBlk.def->rowCount)
    cmUtilSetSupervisorEntId(cmBlk.table[cmBlk.def->supervisorRow].info.entityID);
  return 1;
}

// Rows of one block are told apart here only by the instance byte set during initialisation. The
// first match wins.
int32_t cmBlockRowOf(uint32_t entId) {
  for (int32_t row = 0; row < cmBlk.def->rowCount; ++row)
    if (cmBlk.table[row].info.entityID == entId) return row;
  return -1;
}

// Row 0 is the block's own row and is not looked at; the supervisor row does count. A table with
// row 0 alone gives true.
bool cmBlockAllPeersConnected() {
  for (int32_t row = 1; row < cmBlk.def->rowCount; ++row)
    if (cmBlk.table[row].conn == nullptr) return false;
  return true;
}

bool cmBlockShouldConnect(int32_t row) {
  if (row <= 0 || row >= cmBlk.def->rowCount || row == cmBlk.def->supervisorRow) return false;
  const SwcBlkInfo& peer = cmBlk.table[row].info;
  // Only the side with the higher entity id dials, so two peers applying this rule do not both
  // open a connection. An equal id is refused too.
  if (peer.entityID >= cmBlk.table[0].info.entityID) return false;
  return strcasecmp(peer.sysName, swcCurSysName) == 0;
}

int cmBlockConnectPeers(const char* traceName) {
  int requested = 0;
  const SwcBlkInfo& self = cmBlk.table[0].info;
  // The connection to itself is requested only while row 0 carries this process's own entity id.
  if (self.entityID == swcOwnEntityID && !cmBlockVariant().noLoopBack)
    requested += cmBlockRequest(0, swcOwnEntityID, self.ports[0], cmBlk.def->rowNames[0], traceName);
  for (int32_t i = 0; i < cmBlk.def->connectRowCount; ++i) {
    int32_t row = cmBlk.def->connectRows[i];
    if (!cmBlockShouldConnect(row)) continue;
    const SwcBlkInfo& peer = cmBlk.table[row].info;
    requested += cmBlockRequest(row, peer.entityID, peer.ports[0], cmBlk.def->rowNames[row], traceName);
  }
  // The sum of what cmBlockDial returned, not a count of connections already established.
  return requested;
}
