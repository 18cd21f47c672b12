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

void TswMsgSrv(const uint8_t*, uint16_t) { absentService("TswMsgSrv"); }
void ToneMsgSrv(const uint8_t*, uint16_t) { absentService("ToneMsgSrv"); }
void SliMsgSrv(const uint8_t*, uint16_t) { absentService("SliMsgSrv"); }
void TrkMsgSrv(const uint8_t*, uint16_t) { absentService("TrkMsgSrv"); }
void DtmfSendMsgSrv(const uint8_t*, uint16_t) { absentService("DtmfSendMsgSrv"); }
void TrkDialpulseSendMsgSrv(const uint8_t*, uint16_t) { absentService("TrkDialpulseSendMsgSrv"); }
void TrkLoopTestMsgSrv(const uint8_t*, uint16_t) { absentService("TrkLoopTestMsgSrv"); }
void RingParamMsgSrv(const uint8_t*, uint16_t) { absentService("RingParamMsgSrv"); }
void ToneParaMsgSrv(const uint8_t*, uint16_t) { absentService("ToneParaMsgSrv"); }
void TrkPortParamMsgSrv(const uint8_t*, uint16_t) { absentService("TrkPortParamMsgSrv"); }
void SliPortParamMsgSrv(const uint8_t*, uint16_t) { absentService("SliPortParamMsgSrv"); }

void applyCountryCode(uint16_t) {}

// Nothing reaches the DSP: the parameters are not in force.
int mm_cp_set_country_code_params(uint16_t, uint16_t, uint16_t, uint16_t, uint8_t, uint8_t) { return -1; }

uint16_t cardApiPortCount(uint8_t) { return 0; }

void sliPortMarkRestart(uint8_t, uint8_t) {}
void sliReportHookOnIfOffHook(uint8_t, uint8_t) {}
void sliPortRelease(uint8_t, uint8_t) {}
void sliPortSetBlocked(uint8_t, uint8_t) {}
void cardApiLineModeDisabled(uint8_t, uint8_t) {}
void sliPortReset(uint8_t, uint8_t) {}
void cardApiLineModeStandby(uint8_t, uint8_t) {}

void dspChResetAll() {}
void sliReleaseAll() {}
void trkPortClearAll() {}
void tswClearAll() {}

void vornServicesStart() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[vornServicesStart] no line, trunk or DSP service in this block: none started");
}

void cb_YARLMsgRx(CeMsg* msg, CeEntity*, CeConn*) {
  if (msg == nullptr) return;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[cb_YARLMsgRx] DSP record dropped: no DSP service in this block");
}
