/*
 * Fills the parameter snapshot with the unit's own addresses and, for a full reset, the default
 * DSP values and tones. Both setters pack the addresses in a local struct and pass it with an edit
 * function to qevParaEdit, which runs it on a copy under the writer lock and swaps the result in.
 */
#include "dsp_para.h"

#include <cstring>

#include "config/cfg_para.h"

namespace {

const QevToneSpec QEV_DEFAULT_TONES[QEV_TONE_COUNT] = {
    {350, 440, 1000, 250, 1000, 250, 0, 0},  {480, 620, 500, 500, 500, 500, 0, 0},
    {480, 620, 250, 250, 250, 250, 0, 0},    {350, 440, 100, 100, 100, 100, 0, 0},
    {350, 620, 1000, 250, 1000, 250, 0, 0},  {350, 440, 1000, 2000, 1000, 2000, 0, 0},
    {440, 480, 1000, 3000, 1000, 3000, 0, 0}, {350, 440, 50, 550, 50, 50, 0, 0},
    {400, 400, 250, 250, 250, 250, 0, 0},    {400, 400, 250, 200, 0, 0, 0, 0},
    {350, 440, 500, 100, 0, 0, 0, 0},        {350, 440, 300, 100, 300, 300, 0, 0},
};

// Stops at the first zero on time, so a later segment behind a gap is not counted: on times 250,
// 0, 300 give 1.
uint8_t qevCadenceCount(const QevToneSpec& s) {
  if (s.on1 == 0) return 0;
  if (s.on2 == 0) return 1;
  if (s.on3 == 0) return 2;
  return 3;
}

}  // namespace

// All three segments are written, also those past the cadence count; the reserved bytes stay as
// they were.
void qevToneSet(QevTone* tone, const QevToneSpec& spec) {
  const uint16_t on[QEV_TONE_SEGMENTS] = {spec.on1, spec.on2, spec.on3};
  const uint16_t off[QEV_TONE_SEGMENTS] = {spec.off1, spec.off2, spec.off3};
  tone->marker = QEV_TONE_MARKER;
  tone->cadenceCount = qevCadenceCount(spec);
  for (int i = 0; i < QEV_TONE_SEGMENTS; ++i)
    tone->seg[i] = {spec.freq1, QEV_TONE_LEVEL, spec.freq2, QEV_TONE_LEVEL, on[i], off[i]};
}

namespace {

struct DspParaOwnAddr {
  uint32_t ip, netmask, gateway;
};

// Used by both edits, so the addresses and the two flags are set together.
void ownAddrPut(QevDspPara* p, const DspParaOwnAddr& a) {
  p->ownIp = a.ip;
  p->ownNetmask = a.netmask;
  p->ownGateway = a.gateway;
  p->faxFlag = 1;
  p->voiceFlag = 0;
}

void ownAddrEdit(QevParaSet* set, void* user) { ownAddrPut(&set->para, *static_cast<DspParaOwnAddr*>(user)); }

// The defaults, keeping only the DTMF generation type of the set in place.
void defaultsEdit(QevParaSet* set, void* user) {
  // Starting from zero clears the fields not named below, such as the codec, QoS and VLAN ones.
  // The DTMF type has to be read here, before the old set is overwritten.
  QevDspPara p = {};
  p.dtmfGenType = set->para.dtmfGenType;
  p.fxoDtmfTime = 600;
  p.localRtpPort = 30000;
  p.publicRtpPort = 30000;
  p.g711Frames = 20;
  p.g729Frames = 20;
  p.g723Frames = 30;
  p.echoCancel = 1;
  p.ecGain = 32;
  p.ecTailLen = 64;
  p.toRtpGain = 32;
  p.toPcmGain = 32;
  p.minJitter = 30;
  p.maxJitter = 150;
  p.jitterAdpPrd = 1;
  p.jitterDelLen = 250;
  p.faxEcm = 1;
  p.faxRetry = 3;
  p.rtcpLossPrd = 5;
  ownAddrPut(&p, *static_cast<DspParaOwnAddr*>(user));
  set->para = p;
  for (int i = 0; i < QEV_TONE_COUNT; ++i) qevToneSet(&set->tone.tone[i], QEV_DEFAULT_TONES[i]);
}

}  // namespace

void qevDspParaSetOwnAddr(uint32_t ip, uint32_t netmask, uint32_t gateway) {
  DspParaOwnAddr a = {ip, netmask, gateway};
  qevParaEdit(ownAddrEdit, &a);
}

void setDefaultDspPara(uint32_t ip, uint32_t netmask, uint32_t gateway) {
  DspParaOwnAddr a = {ip, netmask, gateway};
  qevParaEdit(defaultsEdit, &a);
}
