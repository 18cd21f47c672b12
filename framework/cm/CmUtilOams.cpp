// The framework's OAMS handlers.
#include "cm/CmUtilOams.h"

#include <cstring>

#include "ce/CeEntity.h"
#include "cm/CmBlock.h"
#include "ulog/ULogCfg.h"
#include "ulog/ULog.h"

namespace {

constexpr char CM_VERSION_TEXT[] = "@(#) KVR block framework 1.0";
constexpr char CM_BUILD_TEXT[] = __DATE__ __TIME__;

uint32_t cmSupervisorEntId = 0;

// The connection a reply goes out on (the own one to a peer the entity
// dials: another accepted under its id must not take the answer), or null (with the handler's failure
// line) when the requester has no connected one.
CeConn* cmUtilReplyConn(CeEntity* entity, CeConn* conn, const char* failLine) {
  uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
  CeConn* reply = conn != nullptr ? cmBlockPeerConn(entity, remote) : nullptr;
  if (reply == nullptr || reply->state != CeCONNECTED) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, failLine, remote);
    return nullptr;
  }
  return reply;
}

// A reply whose header and body bytes up to bodyLen are all zero: nothing
// of the stack goes out.
void cmUtilClearReply(CeMsgBuf* buf, uint32_t msgId, uint32_t bodyLen) {
  memset(&buf->head, 0, sizeof buf->head);
  memset(buf->body, 0, bodyLen);
  buf->head.msgId = msgId;
  buf->head.bodyLen = bodyLen;
}

// The request's first two body words, as far as its body has them.
void cmUtilCopyTwoWords(const CeMsg* msg, char* to) {
  uint32_t have = msg->head.bodyLen < 8 ? msg->head.bodyLen : 8;
  if (have != 0 && msg->body != nullptr) memcpy(to, msg->body, have);
}

}  // namespace

void cmUtilSetSupervisorEntId(uint32_t entId) { cmSupervisorEntId = entId; }

uint32_t cmUtilSupervisorEntId() { return cmSupervisorEntId; }

const char* cmUtilVersionText() { return CM_VERSION_TEXT; }

const char* cmUtilBuildText() { return CM_BUILD_TEXT; }

void cmUtilProcHeartbeat(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  static const char failLine[] = "[cmUtilProcHeartbeat] Send Fail Dest %x\n";
  if (msg == nullptr) return;
  CeConn* reply = cmUtilReplyConn(entity, conn, failLine);
  if (reply == nullptr) return;
  // The echo is zeros anyway: a request longer than this side can write
  // (a supervisor reads more than a block writes) gets the longest echo
  // that goes out, so every request is answered.
  uint32_t bodyLen = msg->head.bodyLen;
  uint32_t most = reply->writeBuffLen > CE_MSG_HEAD_LEN ? reply->writeBuffLen - CE_MSG_HEAD_LEN : 0;
  if (most > CE_MSG_BODY_MAX) most = CE_MSG_BODY_MAX;
  if (bodyLen > most) bodyLen = most;
  CeMsgBuf buf;
  cmUtilClearReply(&buf, msg->head.msgId, bodyLen);  // first body word 0, the rest too
  if (!reply->send(&buf)) ULOG(ULOG_CRIT, ULOG_CAT_APP, failLine, conn->remoteEntId);
}

void cmUtilProcRqLogLevel(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  static const char failLine[] = "[cmUtilProcRqLogLevel] Send Fail Dest %x\n";
  if (msg == nullptr) return;
  CeConn* reply = cmUtilReplyConn(entity, conn, failLine);
  if (reply == nullptr) return;
  CeMsgBuf buf;
  cmUtilClearReply(&buf, OAMS_rsLogLevel, CM_LOGLEVEL_BODY_LEN);
  cmUtilCopyTwoWords(msg, buf.body);
  uint32_t level = uLogCtx.logLev;
  memcpy(buf.body + 8, &level, sizeof level);
  // A peer may ask as often as it likes: its lines once, then counted.
  char tail[64];
  if (ceLineOnce(ULOG_INFO, ULOG_CAT_APP, "rqLogLevel", conn->hostName, conn->remoteEntId, tail, sizeof tail))
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[cmUtilProcRqLogLevel] Send (%d) Sucess Dest %x%s\n", int(level), conn->remoteEntId,
         tail);
  if (!reply->send(&buf) &&
      ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "rqLogLevel fail", conn->hostName, conn->remoteEntId, nullptr, 0))
    ULOG(ULOG_CRIT, ULOG_CAT_APP, failLine, conn->remoteEntId);
}

void cmUtilProcSwVer(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  static const char failLine[] = "[cmUtilProcSwVer] Send Fail Dest %x\n";
  if (msg == nullptr) return;
  CeConn* reply = cmUtilReplyConn(entity, conn, failLine);
  if (reply == nullptr) return;
  CeMsgBuf buf;
  cmUtilClearReply(&buf, OAMS_rsSwVer, CM_SWVER_BODY_LEN);
  cmUtilCopyTwoWords(msg, buf.body);
  snprintf(buf.body + 8, CM_VER_TEXT_SIZE, "%s", CM_VERSION_TEXT);
  snprintf(buf.body + 8 + CM_VER_TEXT_SIZE, CM_VER_TEXT_SIZE, "%s", CM_BUILD_TEXT);
  // A peer may ask as often as it likes: its lines once, then counted.
  char tail[64];
  if (!reply->send(&buf) &&
      ceLineOnce(ULOG_CRIT, ULOG_CAT_APP, "swVer fail", conn->hostName, conn->remoteEntId, nullptr, 0))
    ULOG(ULOG_CRIT, ULOG_CAT_APP, failLine, conn->remoteEntId);
  if (ceLineOnce(ULOG_INFO, ULOG_CAT_APP, "swVer", conn->hostName, conn->remoteEntId, tail, sizeof tail))
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[cmUtilProcSwVer] Send (%s)(%s) Sucess Dest %x%s\n", CM_VERSION_TEXT,
         CM_BUILD_TEXT, conn->remoteEntId, tail);
}

void cmUtilProcChgLogLev(CeMsg* msg, CeEntity*, CeConn* conn) {
  if (msg == nullptr) return;
  if (conn == nullptr || cmSupervisorEntId == 0 || conn->remoteEntId != cmSupervisorEntId) {
    ceMsgSenderRefused(conn, msg->head.msgId, "OAMS_ctChgLogLev", "the supervisor");
    return;
  }
  uint32_t len = msg->head.bodyLen;
  if (len == 0 || msg->body == nullptr) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[cmUtilProcChgLogLev] empty body from %x: nothing changed",
         conn != nullptr ? conn->remoteEntId : 0);
    return;
  }
  // The body is a text; only what lies inside it is taken.
  char text[CM_LOGSET_TEXT_SIZE];
  if (len >= sizeof text) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[cmUtilProcChgLogLev] change text of %u characters from %x cut to %zu",
         unsigned(len), conn != nullptr ? conn->remoteEntId : 0, sizeof text - 1);
    len = sizeof text - 1;
  }
  memcpy(text, msg->body, len);
  text[len] = '\0';
  uLogSet(text, nullptr);
}
