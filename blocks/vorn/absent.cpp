// What the block answers while the card, line, trunk, time-slot, tone and
// DSP modules are not part of it: the answers of a slot
// without a card.  Each module, once built, replaces its part here.
#include "ulog/ULog.h"
#include "vornsvc.h"

namespace {

void absentService(const char* name) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] no card service in this block: message dropped", name);
}

}  // namespace

void SliMsgSrv(const uint8_t*, uint16_t) { absentService("SliMsgSrv"); }
void TrkMsgSrv(const uint8_t*, uint16_t) { absentService("TrkMsgSrv"); }
void TrkDialpulseSendMsgSrv(const uint8_t*, uint16_t) { absentService("TrkDialpulseSendMsgSrv"); }
void TrkLoopTestMsgSrv(const uint8_t*, uint16_t) { absentService("TrkLoopTestMsgSrv"); }
void RingParamMsgSrv(const uint8_t*, uint16_t) { absentService("RingParamMsgSrv"); }
void TrkPortParamMsgSrv(const uint8_t*, uint16_t) { absentService("TrkPortParamMsgSrv"); }
void SliPortParamMsgSrv(const uint8_t*, uint16_t) { absentService("SliPortParamMsgSrv"); }

void applyCountryCode(uint16_t) {}

void sliPortMarkRestart(uint8_t, uint8_t) {}
void sliReportHookOnIfOffHook(uint8_t, uint8_t) {}
void sliPortRelease(uint8_t, uint8_t) {}
void sliPortSetBlocked(uint8_t, uint8_t) {}
void sliPortReset(uint8_t, uint8_t) {}

void sliReleaseAll() {}
void trkPortClearAll() {}

void vornServicesStart() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[vornServicesStart] no line or trunk service in this block: none started");
}
