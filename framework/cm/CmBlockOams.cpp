// What the skeleton answers and opens for the supervisor: the software
// version, the first timer service, and the count of handlers in progress
// with the guard of the block's timer callbacks.
#include <cstdlib>
#include <cstring>

#include "cm/CmBlock.h"
#include "ulog/ULog.h"

uint32_t handlerNestCount = 0;

namespace {

constexpr uint32_t CM_SWVER_TEXT_SIZE = 256;
constexpr uint32_t CM_SWVER_BODY = 8 + 2 * CM_SWVER_TEXT_SIZE;

// A text into a 256-byte field, its last byte forced to 0.
void cmBlockPutVerText(char* field, const char* text) {
  strncpy(field, text != nullptr ? text : "", CM_SWVER_TEXT_SIZE);
  field[CM_SWVER_TEXT_SIZE - 1] = '\0';
}

}  // namespace

CmHandlerNest::CmHandlerNest(const char* traceName) {
  if (handlerNestCount > 0) {
    if (traceName != nullptr)
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "(%s) Timer called during doing another timer.", traceName);
    else
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "Timer called during doing another timer.");
  }
  ++handlerNestCount;
}

CmHandlerNest::~CmHandlerNest() { --handlerNestCount; }

int cmBlockTimerInfoOk(const SkPTmCbInfo* info) {
  if (info != nullptr) return 1;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "skPTm is NULL");
  return 0;
}

int32_t cmBlockTimerRun(const SkPTmCbInfo* info, void (*body)(void* user), void* user) {
  CmHandlerNest nest;
  if (!cmBlockTimerInfoOk(info)) return 0;
  body(user);
  return 1;
}

void cmBlockProcSwVer(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  static const char failLine[] = "[procSwVer] Send Fail Dest %x\n";
  if (msg == nullptr || entity == nullptr || conn == nullptr) return;
  uint32_t requester = conn->remoteEntId;
  CeConn* reply = cmBlockPeerConn(entity, requester);
  if (reply == nullptr || reply->state != CeCONNECTED) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, failLine, requester);
    return;
  }
  static CeMsgBuf buf;
  memset(&buf.head, 0, sizeof buf.head);
  memset(buf.body, 0, CM_SWVER_BODY);
  buf.head.msgId = OAMS_rsSwVer;
  buf.head.bodyLen = CM_SWVER_BODY;
  // The two request words go back as they came, as far as the request has them.
  uint32_t words = msg->head.bodyLen < 8 ? msg->head.bodyLen : 8;
  if (words != 0 && msg->body != nullptr) memcpy(buf.body, msg->body, words);
  cmBlockPutVerText(buf.body + 8, cmBlk.def->verText);
  cmBlockPutVerText(buf.body + 8 + CM_SWVER_TEXT_SIZE, cmBlk.def->buildText);
  if (!reply->send(&buf)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, failLine, requester);
    return;
  }
  uint32_t level = cmBlockVariant().swVerLevel != 0 ? cmBlockVariant().swVerLevel : uint32_t(ULOG_DEB2);
  ULOG(level, ULOG_CAT_APP, "[procSwVer] Send (%s)(%s) Sucess Dest %x\n", cmBlk.def->verText, cmBlk.def->buildText,
       requester);
}

SkPTmEntity* cmBlockOpenFirstTimer(SkPTmUnit unit, uint32_t maxTimers, const char* errLine) {
  if (cmBlk.firstTimer != nullptr) return cmBlk.firstTimer;
  cmBlk.firstTimer = skPTmOpen(unit, maxTimers, 0, 0, -1, -1, 0);
  if (cmBlk.firstTimer == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", errLine);
    exit(1);
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[initTimer] skPTmOpen() SUCCESS");
  return cmBlk.firstTimer;
}
