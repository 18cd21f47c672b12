/*
 * Takes in the messages that reach the supervisor and sends its own to the blocks. APP_RecvMsg
 * wraps a body in DowkeBody, traces it, checks the sender and then switches on the message id, to
 * a helper here or to a handler of another module. The helpers share state with the rest of the
 * supervisor: blkEntry, and dowkeUpgrading, which holds off restarts while a board upgrade runs.
 * Outgoing messages funnel into FN_SendMsg, which needs a connected block and writes the header.
 * dowkeSendWords builds its body in the shared dowkeSendBuf, so the next call that carries words
 * overwrites it.
 */
#include "DowkeMsg.h"

#include <cstdio>
#include <cstring>

#include "DowkeBody.h"
#include "DowkeConn.h"
#include "DowkeLogLevel.h"
#include "DowkePriority.h"
#include "DowkeRelay.h"
#include "DowkeService.h"
#include "DowkeSockWatch.h"
#include "DowkeTimeZone.h"
#include "DowkeLoader.h"
#include "DowkeSender.h"
#include "DowkeSig.h"
#include "DowkeState.h"
#include "DowkeSync.h"
#include "DowkeTimer.h"
#include "DowkeUtil.h"
#include "ulog/ULog.h"

// A row alone gives a message no effect: APP_RecvMsg picks the action by id, and an id without a
// case there ends in its default branch. The row with the null name and callback closes the table
// and must stay last.
const CeMsgHandler dowkeMsgHandlerTable[] = {
    {"OAMS_nfDataSyncStart", OAMS_nfDataSyncStart, 1, APP_RecvMsg},
    {"OAMS_nfDataSyncEnd", OAMS_nfDataSyncEnd, 1, APP_RecvMsg},
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, APP_RecvMsg},
    {"OAMS_rsSwVer", OAMS_rsSwVer, 1, APP_RecvMsg},
    {"OAMS_nfProcChanged", OAMS_nfProcChanged, 1, APP_RecvMsg},
    {"OAMS_rsLogLevel", OAMS_rsLogLevel, 1, APP_RecvMsg},
    {"OAMS_nfLongTimeProcessing", OAMS_nfLongTimeProcessing, 1, APP_RecvMsg},
    {"OAMS_rqRequestReboot", OAMS_rqRequestReboot, 1, APP_RecvMsg},
    {"OAMS_rqRequestSysDown", OAMS_rqRequestSysDown, 1, APP_RecvMsg},
    {"OAMS_nfGwUpgrade", OAMS_nfGwUpgrade, 1, APP_RecvMsg},
    {"OAMS_nfSocketBusy", OAMS_nfSocketBusy, 1, APP_RecvMsg},
    {"IPCS_nfIpcStatus", IPCS_nfIpcStatus, 1, APP_RecvMsg},
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, APP_RecvMsg},
    {"OAMS_nfNpuRestart", OAMS_nfNpuRestart, 1, APP_RecvMsg},
    {"OAMS_setLogLevel", OAMS_setLogLevel, 1, APP_RecvMsg},
    {"OAMS_rqFactoryReset", OAMS_rqFactoryReset, 1, APP_RecvMsg},
    {"OAMS_rqModeChange", OAMS_rqModeChange, 1, APP_RecvMsg},
    {"OAMS_setServiceStatus", OAMS_setServiceStatus, 1, APP_RecvMsg},
    {"OAMS_nfTimeChange", OAMS_nfTimeChange, 1, APP_RecvMsg},
    {nullptr, 0, 1, nullptr},
};

namespace {

constexpr char DOWKE_RX[] = "APP_RecvMsg";
constexpr size_t DOWKE_REASON_SIZE = 256;  // 255 characters of a reboot reason
// Width in bytes of each of the two text fields in an OAMS_rsSwVer body.
constexpr uint32_t DOWKE_SWVER_TEXT = 256;

// The block id sits in bits 8-23 of an entity id: 0x00002305 gives 0x23. An entity id of 0, used
// when there is no connection, looks up block id 0.
const char* dowkeBlkNameOf(uint32_t entId) { return uSwcBlkID2Name(int32_t((entId >> 8) & 0xFFFF)); }

void dowkeOnReboot(const DowkeBody& b) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] KVR/CMU -> NPU/GWU/SLOT/EXP (rqRequestReboot)", DOWKE_RX);
  // OAMS_nfGwUpgrade sets and clears this flag. While it is set the request is dropped, not
  // postponed, so the peer has to ask again after the upgrade.
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be restarted [board is upgrading]", DOWKE_RX);
    return;
  }
  char reason[DOWKE_REASON_SIZE];
  // The reason text starts at byte 4, behind the body's first word.
  b.text(4, reason, sizeof reason);
  RebootSystem(DOWKE_REBOOT, reason);
  // Reached only when RebootSystem returns, which counts as a failed reboot.
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Fail : reboot system", DOWKE_RX);
}

void dowkeOnFactoryReset() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] KVR/CMU -> CMU/GWU/SLOT/EXP (rqFactoryReset)", DOWKE_RX);
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be initialized [board is upgrading]", DOWKE_RX);
    return;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[FactoryReset] Initializing System");
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[FactoryReset] System Command : %s", "cli F");
  // Program name and argument are separate strings, and the null pointer marks the end of the
  // list.
  const char* argv[] = {"cli", "F", nullptr};
  dowkeRunProgram(argv);
}

void dowkeOnModeChange(const DowkeBody& b) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] KVR/CMU -> VPU (rqModeChange)", DOWKE_RX);
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be changed [board is upgrading]", DOWKE_RX);
    return;
  }
  // No mode is switched here: 1 and 2 are reported as unsupported, any other value as unknown.
  int mode = int(b.word(0));
  if (mode == 1 || mode == 2)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[ModeChange] Not Support Mode(%d)", mode);
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[ModeChange] Unknown Mode(%d)", mode);
}

void dowkeOnNpuRestart() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] KVR/CMU/NPU -> NPU/GWU/SLOT/EXP (nfNpuRestart)", DOWKE_RX);
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be restarted [board is upgrading]", DOWKE_RX);
    return;
  }
  // Follows the same path as dowkeOnReboot, but with DOWKE_RESTART and a fixed reason, since
  // nothing is read from the body.
  RebootSystem(DOWKE_RESTART, "KVR/CMU/BLOCK requested board restart.");
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Fail : reboot system", DOWKE_RX);
}

// Body layout: two words in bytes 0-7, the version in bytes 8-263 and the date in bytes 264-519.
// The buffers are one byte larger than the fields, so a field filled to its full 256 bytes still
// leaves room for the NUL.
void dowkeOnSwVer(const DowkeBody& b) {
  char version[DOWKE_SWVER_TEXT + 1];
  char date[DOWKE_SWVER_TEXT + 1];
  b.text(8, version, sizeof version, DOWKE_SWVER_TEXT);
  b.text(8 + DOWKE_SWVER_TEXT, date, sizeof date, DOWKE_SWVER_TEXT);
  dowkeGetSwVer(int32_t(b.word(0)), int32_t(b.word(1)), version, date);
}

void dowkeOnLogLevel(const DowkeBody& b) {
  int32_t i = int32_t(b.word(0));
  int32_t k = int32_t(b.word(1));
  // Section and entry numbers come from the peer, so they must pass this check before they index
  // blkEntry.
  if (!dowkeEntryExists(i, k)) return;
  blkEntry[i][k].mLogLevelMask = b.word(2);
  // Called after the mask is stored, so that the new value is in the table when the levels are
  // sent on.
  dowkeSendLogLevelInfo();
}

// The body holds the event, section and entry words, then the block name at byte 12. The lines
// argument silences only the log; the status in blkEntry changes either way.
void dowkeOnProcChanged(const DowkeBody& b, bool lines) {
  char name[SWC_BLK_NAME_SIZE];
  b.text(12, name, sizeof name);
  int32_t i = int32_t(b.word(1));
  int32_t k = int32_t(b.word(2));
  // An unknown section and entry pair still gets its log line, but leaves the table alone.
  bool known = dowkeEntryExists(i, k);
  switch (b.word(0)) {
    case 1:
      if (lines) ULOG(ULOG_INFO, ULOG_CAT_APP, "[APP_RecvMsg] Process Changed : Remote Process[%s] UP", name);
      if (known) blkEntry[i][k].mRemoteStatus = REMOTE_STATUS_UP;
      break;
    case 0:
      if (known) blkEntry[i][k].mRemoteStatus = REMOTE_STATUS_DOWN;
      if (lines) ULOG(ULOG_INFO, ULOG_CAT_APP, "[APP_RecvMsg] Process Changed : Remote Process[%s] DOWN", name);
      break;
    default:
      if (lines) ULOG(ULOG_INFO, ULOG_CAT_APP, "[APP_RecvMsg] Process Changed : Unknown Message Type ");
      break;
  }
}

// Only 1 starts an upgrade; any other value ends it, and with that reboot, restart, factory reset
// and mode change requests are accepted again.
void dowkeOnGwUpgrade(const DowkeBody& b) {
  if (b.word(0) == 1) {
    dowkeUpgrading = 1;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board Upgrad : START", DOWKE_RX);
  } else {
    dowkeUpgrading = 0;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board Upgrad : END", DOWKE_RX);
  }
}

}  // namespace

void APP_RecvMsg(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  if (msg == nullptr) return;
  // Lives until the function returns, so the handlers called from the switch all run while it is
  // held.
  DowkeTableGuard guard;
  uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
  const char* peer = dowkeBlkNameOf(remote);
  DowkeBody b = DowkeBody::of(msg);
  // The trace and the lines of the handlers below: see dowkeRxLinesDue.
  char tail[64];
  bool lines = dowkeRxLinesDue(conn, "received", msg->head.msgId, tail, sizeof tail) != 0;
  if (lines) FN_TraceMsg(msg->head.msgId, b.len, b.data, DOWKE_MSG_RX, peer);
  if (lines && tail[0] != '\0')
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] msgId(%x) from entId(%x) at %s%s", DOWKE_RX, msg->head.msgId, remote,
         conn != nullptr ? conn->hostName : "", tail);
  // Nothing above this line acts on the message, so a refused one can show up in the trace but
  // changes no state. A new action belongs below it.
  if (!dowkeSenderAllowed(msg, conn)) return;
  switch (msg->head.msgId) {
    case OAMS_rqHeartbeat:
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "RX OAMS_rqHeartbeat 0x%x [%s]", remote, peer);
      dowkeHeartbeatAnswer(remote);
      break;
    case OAMS_rqRequestReboot:
      dowkeOnReboot(b);
      break;
    case OAMS_rqRequestSysDown:
      FN_SysDown();
    case OAMS_rqFactoryReset:
      dowkeOnFactoryReset();
      break;
    case OAMS_rqModeChange:
      dowkeOnModeChange(b);
      break;
    case IPCS_rqMsgRelay:
      dowkeMsgRelayHandler(msg, entity, conn);
      break;
    case OAMS_rsSwVer:
      dowkeOnSwVer(b);
      break;
    case OAMS_rsLogLevel:
      dowkeOnLogLevel(b);
      break;
    case OAMS_nfDataSyncStart:
    case OAMS_nfDataSyncEnd:
      dataSyncHandler(msg, entity, conn);
      break;
    case OAMS_nfProcChanged:
      dowkeOnProcChanged(b, lines);
      break;
    case OAMS_nfTimeChange:
      // Units other than the NPU drop the time change without a log line.
      if (!dowkeIsNpu()) break;
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] WIRL -> ZUV (OAMS_nfTimeChange)", DOWKE_RX);
      dowkeApplyTimeChange(b.data, b.len, DOWKE_RX);
      break;
    case OAMS_nfLongTimeProcessing:
      ProcBlockLongTimeProcessing(msg, entity, conn);
      break;
    case OAMS_nfSocketBusy:
      ProcSocketBusy(msg, entity, conn);
      break;
    case OAMS_nfNpuRestart:
      dowkeOnNpuRestart();
      break;
    case OAMS_nfGwUpgrade:
      dowkeOnGwUpgrade(b);
      break;
    case OAMS_setLogLevel:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] NPU -> NPU/GWU/SLOT/EXP (OAMS_setLogLevel)", DOWKE_RX);
      dowkeRecvLogLevelInfo(b.data, b.len);
      break;
    case OAMS_setServiceStatus:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] NPU -> NPU/GWU/SLOT/EXP (OAMS_setServiceStatus)", DOWKE_RX);
      dowkeSetServiceStatusInfo(b.data, b.len);
      break;
    case IPCS_nfIpcStatus:
      dowkeIpcStatusHandler(msg, entity, conn);
      break;
    default:
      break;
  }
}

// A null buf skips the connection lookup and ends in the same logged failure as a missing or
// unconnected block or a body over CE_MSG_BODY_MAX. The header is written only after these checks,
// so a failed call leaves the buffer as it was.
int FN_SendMsg(uint32_t msgId, CeMsgBuf* buf, uint32_t bodyLen, uint32_t destEntId) {
  const char* dest = dowkeBlkNameOf(destEntId);
  CeConn* conn = buf != nullptr ? dowkeBlockConn(destEntId) : nullptr;
  if (conn == nullptr || conn->state != CeCONNECTED || bodyLen > CE_MSG_BODY_MAX) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Send Fail Dest[%s] MsgId[%x]", dest, msgId);
    return 0;
  }
  // Header words the supervisor does not set go out as 0.
  memset(&buf->head, 0, sizeof buf->head);
  buf->head.bodyLen = bodyLen;
  buf->head.msgId = msgId;
  buf->head.src = swcOwnEntityID;
  buf->head.dest = destEntId;
  // Traced before the send, so a traced message is not proof that the connection accepted it.
  FN_TraceMsg(msgId, bodyLen, buf->body, DOWKE_MSG_TX, dest);
  return conn->send(buf) ? 1 : 0;
}

int dowkeSendWords(uint32_t msgId, uint32_t destEntId, const uint32_t* words, uint32_t count) {
  // The count is tested before it is multiplied by 4, so neither the product nor the copy can
  // exceed the body. On failure the null buffer makes FN_SendMsg log the message and return 0.
  if (dowkeSendBuf == nullptr || count > CE_MSG_BODY_MAX / 4) return FN_SendMsg(msgId, nullptr, 0, destEntId);
  if (count > 0 && words != nullptr) memcpy(dowkeSendBuf->body, words, count * 4);
  return FN_SendMsg(msgId, dowkeSendBuf, count * 4, destEntId);
}

// One failed block does not stop the round; it only turns the result to 0. An empty table yields
// 1. The same buffer serves every entry, because FN_SendMsg rewrites just the header with the next
// destination.
int FN_BroadcastMsg(uint32_t msgId, CeMsgBuf* buf, uint32_t bodyLen) {
  int all = 1;
  for (int32_t i = 0; i < MAX_SECTION; ++i)
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k)
      if (FN_SendMsg(msgId, buf, bodyLen, dowkeLoad(i, k).blk.entityID) != 1) all = 0;
  return all;
}

int APP_SendMsg(uint32_t msgId, CeMsgBuf* buf, uint32_t bodyLen, const char* blkName) {
  if (buf == nullptr || blkName == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "<%s()> invalid parameter (sndmsg=%p, blk_name=%p)", "APP_SendMsg",
         static_cast<void*>(buf), static_cast<const void*>(blkName));
    return 0;
  }
  // An id of 0 stands for a name that was not found, so it must not reach FN_SendMsg.
  uint32_t entId = FN_GetEntIdByName(blkName);
  if (entId == 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "<%s()> Entity ID(%s) Not Found", "APP_SendMsg", blkName);
    return 0;
  }
  return FN_SendMsg(msgId, buf, bodyLen, entId);
}
