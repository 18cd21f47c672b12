/*
 * Carries control messages between supervisors through the relay block. Outgoing ones go through
 * sendMsgtoExt, which puts a relay header in front of the body. Incoming ones reach
 * dowkeMsgRelayHandler, which reads that header, checks connection and source, and only then lets
 * dowkeRelayDispatch act on the message id. dowkeIpcStatusHandler answers a link-up report with
 * the clock on the NPU and with log levels and service status elsewhere. Both handlers depend on
 * dowkeOwnRelayConn to tell the supervisor's own connection from others.
 */
#include "DowkeRelay.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "DowkeBody.h"
#include "DowkeConn.h"
#include "DowkeLogLevel.h"
#include "DowkeMsg.h"
#include "DowkeService.h"
#include "DowkeState.h"
#include "DowkeTimeZone.h"
#include "DowkeUtil.h"
#include "ce/CeConn.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmRelay.h"
#include "cm/CmUtil.h"
#include "ulog/ULog.h"

namespace {

constexpr char DOWKE_RELAY[] = "dowkeMsgRelayHandler";
constexpr char DOWKE_SEND_EXT[] = "sendMsgtoExt";

// Blocks whose relayed requests a supervisor carries out: the supervisors
// of the other units and the configuration block.
const char* const DOWKE_RELAY_SENDERS[] = {"GZUV", "EZUV", "DOWKE", "WIRL", "ZURID", "ZIZAV"};

const char* dowkeBlkNameOf(uint32_t entId) { return uSwcBlkID2Name(int32_t((entId >> 8) & 0xFFFF)); }

// On the NPU the request is passed over and counts as handled, hence 1. Reaching the line after
// RebootSystem means the reboot failed and gives 0, as does a board that is upgrading.
int dowkeRelayReboot(int mode, const char* what, const char* reason) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] NPU -> GWU/ECU (%s)", DOWKE_RELAY, what);
  if (dowkeIsNpu()) return 1;
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be restarted [board is upgrading]", DOWKE_RELAY);
    return 0;
  }
  RebootSystem(mode, reason);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Fail : reboot system", DOWKE_RELAY);
  return 0;
}

// Unlike the reboot there is no NPU test here, and a refusal during an upgrade is not reported to
// the caller: the dispatcher returns 1 either way.
void dowkeRelayFactoryReset() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] KVR/CMU -> CMU/GWU/SLOT/EXP (rqFactoryReset)", DOWKE_RELAY);
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be initialized [board is upgrading]", DOWKE_RELAY);
    return;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[FactoryReset] Initializing System");
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[FactoryReset] System Command : %s", "cli F");
  const char* argv[] = {"cli", "F", nullptr};
  dowkeRunProgram(argv);
}

void dowkeRelayModeChange(const DowkeBody& inner) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] KVR/CMU -> VPU (rqModeChange)", DOWKE_RELAY);
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be changed [board is upgrading]", DOWKE_RELAY);
    return;
  }
  int mode = int(inner.word(0));
  if (mode == 1 || mode == 2)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[ModeChange] Not Support Mode(%d)", mode);
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[ModeChange] Unknown Mode(%d)", mode);
}

// Only the reboot and restart requests pass on a result; for the rest, an unknown id included, the
// return is 1.
int dowkeRelayDispatch(uint32_t id, const DowkeBody& inner) {
  switch (id) {
    case OAMS_rqRequestReboot:
      return dowkeRelayReboot(DOWKE_REBOOT, "rqRequestReboot", "NPU requested board reboot.");
    case OAMS_nfNpuRestart:
      return dowkeRelayReboot(DOWKE_RESTART, "nfNpuRestart", "NPU requested board restart.");
    case OAMS_rqFactoryReset:
      dowkeRelayFactoryReset();
      break;
    case OAMS_rqModeChange:
      dowkeRelayModeChange(inner);
      break;
    case OAMS_nfTimeChange:
      // The NPU hands out the time itself in dowkeNpuLinkUp and so does not take it from others.
      if (dowkeIsNpu()) break;
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] NPU -> GWU/ECU (OAMS_nfTimeChange)", DOWKE_RELAY);
      dowkeApplyTimeChange(inner.data, inner.len, DOWKE_RELAY);
      break;
    case OAMS_setLogLevel:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] NPU -> NPU/GWU/SLOT/EXP (OAMS_setLogLevel)", DOWKE_RELAY);
      dowkeRecvLogLevelInfo(inner.data, inner.len);
      dowkeSendLogLevelInfo();
      break;
    case OAMS_nfLogLevel:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] GWU/SLOT/EXP -> NPU (OAMS_nfLogLevel)", DOWKE_RELAY);
      dowkeMergeLogLevelInfo(inner.data, inner.len);
      dowkeSendLogLevelInfo();
      break;
    case OAMS_setServiceStatus:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] NPU -> NPU/GWU/SLOT/EXP (OAMS_setServiceStatus)", DOWKE_RELAY);
      dowkeSetServiceStatusInfo(inner.data, inner.len);
      // The set starts or stops the service in a child it does not wait for; the pause of one
      // millisecond gives that child some time before the process list is read.
      usleep(1000);
      dowkeGetServiceStatusInfo();
      break;
    case OAMS_nfServiceStatus:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] GWU/SLOT/EXP -> NPU (OAMS_nfServiceStatus)", DOWKE_RELAY);
      dowkeMergeServiceStatusInfo(inner.data, inner.len);
      dowkeGetServiceStatusInfo();
      break;
    default:
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] Unknown msg_id (0x%08x)", DOWKE_RELAY, id);
      break;
  }
  return 1;
}

void dowkeNpuLinkUp(CeConn* conn, uint32_t status, uint32_t link) {
  constexpr char rx[] = "APP_RecvMsg";
  if (link != 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] IPCS_nfIpcStatus : linknum(%d) >= MAX_LINK_NUM", rx, int(link));
    return;
  }
  if (status != CM_IPC_LINK_UP || dowkeSendBuf == nullptr) return;
  // Three words make a 12-byte body: zero, dowkePrevTime as 32 bits and the time zone index.
  uint32_t words[3] = {0, uint32_t(dowkePrevTime), uint32_t(dowkeTimeZoneIdx)};
  memcpy(dowkeSendBuf->body, words, sizeof words);
  if (!sendMsgtoExt(conn, dowkeSendBuf->body, sizeof words, OAMS_nfTimeChange, cmUtilGetBlkEntID("GZUV", 0), 0))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Message Send Fail (OAMS_nfTimeChange, GZUV)", rx);
}

}  // namespace

CeConn* dowkeRelayConn() {
  uint32_t relay = cmUtilGetBlkEntID("EHEDU", 0);
  return relay != 0 ? dowkeBlockConn(relay) : nullptr;
}

// An id of 0 means the relay block is unknown; without that test a connection whose remote id is 0
// would match it. CeClient marks a connection the supervisor opened.
bool dowkeOwnRelayConn(const CeConn* conn) {
  uint32_t relay = cmUtilGetBlkEntID("EHEDU", 0);
  return conn != nullptr && relay != 0 && conn->choice == CeClient && conn->remoteEntId == relay;
}

// The connection is judged first, then the block name behind the source id of the relay header,
// without regard to case.
bool dowkeRelaySenderOk(CeConn* conn, uint32_t srcEntId) {
  if (!dowkeOwnRelayConn(conn)) return false;
  const char* name = dowkeBlkNameOf(srcEntId);
  for (const char* sender : DOWKE_RELAY_SENDERS)
    if (strcasecmp(name, sender) == 0) return true;
  return false;
}

int sendMsgtoExt(CeConn* conn, const void* body, uint32_t len, uint32_t msgId, uint32_t dest, uint32_t link) {
  if (conn == nullptr) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] connection is null", DOWKE_SEND_EXT);
    return 0;
  }
  // A message without a body is allowed: null passes when len is 0, and nothing is copied below.
  if (body == nullptr && len != 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] msg is null", DOWKE_SEND_EXT);
    return 0;
  }
  if (dest == 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] dst is 0", DOWKE_SEND_EXT);
    return 0;
  }
  // Bounds the copy below, as the relay header and len bytes must fit one message body.
  if (len > DOWKE_RELAY_INNER_MAX) return 0;
  // A buffer of its own: callers build the inner body in the shared one.
  std::unique_ptr<CeMsgBuf> buf(new CeMsgBuf);
  memset(&buf->head, 0, sizeof buf->head);
  buf->head.bodyLen = len + CM_RELAY_HEAD_LEN;
  buf->head.msgId = IPCS_rqMsgRelay;
  buf->head.src = swcOwnEntityID;
  // The outer header is addressed to the block at the other end of conn; the final receiver, dest,
  // stands only in the relay header.
  buf->head.dest = conn->remoteEntId;
  GhedMsgHead relay{swcOwnEntityID, dest, 0, len, msgId, link};
  memcpy(buf->body, &relay, sizeof relay);
  // The body goes in at CM_RELAY_HEAD_LEN, the offset at which dowkeMsgRelayHandler takes it out
  // again.
  if (len > 0) memcpy(buf->body + CM_RELAY_HEAD_LEN, body, len);
  FN_TraceMsg(msgId, len, body, DOWKE_MSG_TX, dowkeBlkNameOf(dest));
  if (conn->send(buf.get())) return 1;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] send() error(%s)", DOWKE_SEND_EXT, strerror(errno));
  return 0;
}

// Checks run from the header to the connection to the source, and each failure drops the message
// with 0. The received message is traced only after the last of them.
int dowkeMsgRelayHandler(CeMsg* msg, CeEntity*, CeConn* conn) {
  CmFuncTrace trace(DOWKE_RELAY, __FILE__, __LINE__);
  DowkeBody b = DowkeBody::of(msg);
  GhedMsgHead head{};
  uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
  if (b.data == nullptr || !cmRelayHeadRead(b.data, b.len, &head)) {
    // A peer can send these without end: one line per sender, then counted.
    char tail[64] = "";
    if (ceMsgNoteOnce("relay", remote, IPCS_rqMsgRelay, tail, sizeof tail))
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] relayed message of %u bytes dropped: %s%s", DOWKE_RELAY, b.len, genErrText,
           tail);
    return 0;
  }
  // A view into the data of b, not a copy, so it must not outlive the message.
  DowkeBody inner{b.data + CM_RELAY_HEAD_LEN, head.bodyLen};
  // dowkeRelaySenderOk would refuse this case too; it is taken out beforehand so that the log
  // names the connection, not the source, as the reason.
  if (conn != nullptr && remote == cmUtilGetBlkEntID("EHEDU", 0) && !dowkeOwnRelayConn(conn)) {
    // Whoever has the access code can present the relay's id; only the
    // connection the supervisor opened to the relay block carries its
    // requests.  One line per sender, then counted.
    char tail[64] = "";
    if (ceMsgNoteOnce("relay conn", remote, IPCS_rqMsgRelay, tail, sizeof tail))
      ULOG(ULOG_MAJ, ULOG_CAT_APP,
           "[%s] msg_id (0x%08x) from [%s] at %s dropped: not the supervisor's connection to the relay block%s",
           DOWKE_RELAY, head.msgId, dowkeBlkNameOf(remote), conn->hostName, tail);
    return 0;
  }
  if (!dowkeRelaySenderOk(conn, head.srcEntId)) {
    // Not traced, and one line per sender, then counted: any connected
    // block could otherwise write lines without end.
    char tail[64] = "";
    if (ceMsgNoteOnce("relay sender", remote, IPCS_rqMsgRelay, tail, sizeof tail))
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] msg_id (0x%08x) from 0x%08x [%s] over [%s] dropped: not a relayed request%s",
           DOWKE_RELAY, head.msgId, head.srcEntId, dowkeBlkNameOf(head.srcEntId), dowkeBlkNameOf(remote), tail);
    return 0;
  }
  FN_TraceMsg(head.msgId, inner.len, inner.data, DOWKE_MSG_RX, dowkeBlkNameOf(remote));
  return dowkeRelayDispatch(head.msgId, inner);
}

void dowkeIpcStatusHandler(CeMsg* msg, CeEntity*, CeConn* conn) {
  DowkeBody b = DowkeBody::of(msg);
  uint32_t status = b.word(0);
  uint32_t link = b.word(1);
  if (!dowkeOwnRelayConn(conn)) {
    // Nothing is reported or scanned for it, and one line per sender,
    // then counted: anyone accepted under the relay's id could send these
    // without end.
    uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
    char tail[64] = "";
    if (ceMsgNoteOnce("sender", remote, IPCS_nfIpcStatus, tail, sizeof tail))
      ULOG(ULOG_MAJ, ULOG_CAT_APP,
           "[APP_RecvMsg] IPCS_nfIpcStatus from [%s] at %s dropped: not the supervisor's connection to the relay "
           "block%s",
           dowkeBlkNameOf(remote), conn != nullptr ? conn->hostName : "", tail);
    return;
  }
  if (dowkeIsNpu()) {
    dowkeNpuLinkUp(conn, status, link);
    return;
  }
  // Only a link that came up calls for a report; this unit's log levels and service status then go
  // out without being asked for.
  if (status != CM_IPC_LINK_UP) return;
  dowkeSendLogLevelInfo();
  dowkeGetServiceStatusInfo();
}
