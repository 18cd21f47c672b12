// What the block answers while the trunk modules are not part of it: the
// answers of a slot without a trunk card.  Each module, once built,
// replaces its part here.
#include "ulog/ULog.h"
#include "vornsvc.h"

namespace {

void absentService(const char* name) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] no card service in this block: message dropped", name);
}

}  // namespace

void TrkMsgSrv(const uint8_t*, uint16_t) { absentService("TrkMsgSrv"); }
void TrkDialpulseSendMsgSrv(const uint8_t*, uint16_t) { absentService("TrkDialpulseSendMsgSrv"); }
void TrkLoopTestMsgSrv(const uint8_t*, uint16_t) { absentService("TrkLoopTestMsgSrv"); }
void TrkPortParamMsgSrv(const uint8_t*, uint16_t) { absentService("TrkPortParamMsgSrv"); }

void trkPortClearAll() {}
