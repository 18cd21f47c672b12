// The peers a block dials: which of their connections count.
#include "cm/CmBlock.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

bool cmBlockDialsId(uint32_t entId) {
  if (cmBlk.entity != nullptr && cmBlk.entity->findOwnConn(entId) != nullptr) return true;
  int32_t row = cmBlk.def != nullptr ? cmBlockRowOf(entId) : -1;
  return row >= 0 && cmBlk.table[row].dialled;
}

}  // namespace

bool cmBlockConnCounts(const CeConn* conn) {
  if (conn == nullptr) return false;
  return conn->choice != CeGServer || !cmBlockDialsId(conn->remoteEntId);
}

int cmBlockMsgGate(const CeMsg* msg, CeEntity*, CeConn* conn) {
  if (msg == nullptr || conn == nullptr || cmBlockConnCounts(conn)) return 1;
  // Anyone who can be accepted could send these without end.
  uint32_t remote = conn->remoteEntId;
  char tail[64] = "";
  if (ceMsgNoteOnce("not own conn", remote, msg->head.msgId, tail, sizeof tail))
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "[ceEntityHandleMsg] msg_id (0x%08x) from [%s:0x%x] at %s dropped: not the block's own connection to that "
         "peer%s",
         msg->head.msgId, uSwcBlkID2Name(int32_t((remote >> 8) & 0xFFFF)), remote, conn->hostName, tail);
  return 0;
}

CeConn* cmBlockPeerConn(CeEntity* entity, uint32_t entId) {
  if (entity == nullptr) return nullptr;
  CeConn* own = entity->findOwnConn(entId);
  return own != nullptr ? own : entity->findConn(entId);
}

bool cmBlockRowAccepts(int32_t row, const CeConn* conn) {
  if (row < 0 || !cmBlockConnCounts(conn)) return false;
  // A row may stand for a block of any instance (the relay's rows go by
  // block name): an accepted id the block never dialled must not take a
  // row it dials either.
  return conn->choice != CeGServer || !cmBlk.table[row].dialled;
}

int cmBlockRowTake(int32_t row, CeConn* conn) {
  if (!cmBlockRowAccepts(row, conn)) return 0;
  cmBlk.table[row].conn = conn;
  return 1;
}

int cmBlockDial(int32_t row, uint32_t entId, const char* host, uint16_t port, uint32_t ipvMode, bool* failed) {
  if (failed != nullptr) *failed = false;
  if (cmBlk.entity == nullptr || cmBlk.entity->findOwnConn(entId) != nullptr) return 0;
  if (cmBlk.entity->requestConnection(entId, host, port, swcCurSysName, 0, 0, ipvMode) == nullptr) {
    if (failed != nullptr) *failed = true;
    return 0;
  }
  cmBlockRowDialling(row);
  return 1;
}

void cmBlockRowDialling(int32_t row) {
  if (cmBlk.def == nullptr || row < 0 || row >= cmBlk.def->rowCount) return;
  BlkTableEntry& r = cmBlk.table[row];
  r.dialled = 1;
  if (r.conn == nullptr || cmBlockConnCounts(r.conn)) return;
  r.conn = nullptr;
  if (cmBlk.def->rowDown != nullptr) cmBlk.def->rowDown(row);
}
