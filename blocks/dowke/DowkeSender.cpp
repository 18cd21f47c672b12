#include "DowkeSender.h"

#include "DowkeBody.h"
#include "DowkeMsg.h"
#include "DowkeState.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

// mOnceLogged bit of a connection that brought a heartbeat answer.
constexpr uint32_t DOWKE_ONCE_FOREIGN_HEARTBEAT = 1u;
constexpr char DOWKE_OWN_CONN[] = "a block of the unit on the supervisor's connection to it";

bool dowkeIsControlRow(uint32_t msgId) {
  switch (msgId) {
    case OAMS_rqRequestReboot:
    case OAMS_rqRequestSysDown:
    case OAMS_rqFactoryReset:
    case OAMS_rqModeChange:
    case OAMS_nfNpuRestart:
    case OAMS_nfGwUpgrade:
    case OAMS_nfTimeChange:
    case OAMS_setLogLevel:
    case OAMS_setServiceStatus:
      return true;
    default:
      return false;
  }
}

const char* dowkeMsgName(uint32_t msgId) {
  for (const CeMsgHandler* row = dowkeMsgHandlerTable; row->msgName != nullptr; ++row)
    if (row->msgId == msgId) return row->msgName;
  return "message";
}

// The load entry of the block at the other end of a connection the
// supervisor opened; the sender's system byte is the own one, as for the
// heartbeat lookup.
bool dowkeOwnBlockConn(const CeConn* conn, int32_t* i, int32_t* k) {
  if (conn == nullptr || conn->choice != CeClient) return false;
  uint32_t entId = (conn->remoteEntId & 0x00FFFFFFu) | (uint32_t(swcCurSysID) << 24);
  return FN_FindEntryByEnt(entId, i, k) != 0;
}

}  // namespace

int dowkeSenderAllowed(const CeMsg* msg, CeConn* conn) {
  uint32_t msgId = msg->head.msgId;
  if (msgId == OAMS_rqHeartbeat) {
    // An unknown block on an own connection keeps its lookup line.
    if (conn != nullptr && conn->choice == CeClient) return 1;
    if (conn != nullptr && !(conn->mOnceLogged & DOWKE_ONCE_FOREIGN_HEARTBEAT)) {
      conn->mOnceLogged |= DOWKE_ONCE_FOREIGN_HEARTBEAT;
      ULOG(ULOG_MIN, ULOG_CAT_APP,
           "[APP_RecvMsg] heartbeat answer of entId(%x) from %s on a connection the supervisor did not open: dropped",
           conn->remoteEntId, conn->hostName);
    }
    return 0;
  }
  int32_t i = 0, k = 0;
  if (msgId == OAMS_rsLogLevel) {
    // A block reports its own level only.
    DowkeBody b = DowkeBody::of(msg);
    if (dowkeOwnBlockConn(conn, &i, &k) && int32_t(b.word(0)) == i && int32_t(b.word(1)) == k) return 1;
    ceMsgSenderRefused(conn, msgId, "OAMS_rsLogLevel", "the block of the entry it names");
    return 0;
  }
  if (!dowkeIsControlRow(msgId) || dowkeOwnBlockConn(conn, &i, &k)) return 1;
  ceMsgSenderRefused(conn, msgId, dowkeMsgName(msgId), DOWKE_OWN_CONN);
  return 0;
}

int dowkeRxLinesDue(const CeConn* conn, const char* kind, uint32_t msgId, char* tail, size_t tailCap) {
  if (tail != nullptr && tailCap != 0) tail[0] = '\0';
  if (conn != nullptr && conn->choice == CeClient) return 1;
  return ceMsgNoteOnce(kind, conn != nullptr ? conn->remoteEntId : 0, msgId, tail, tailCap);
}
