// The two parameter sets the configuration block WIRL downloads to the
// media-gateway block: the DSP parameters and the table of 12 call-progress
// tones.  Both live for the whole process, start zero and have no lock: the
// configuration side and the start-up sequencer write them, the other
// threads read single fields.  16-bit values are in host (little-endian)
// order.
#pragma once

#include <cstddef>
#include <cstdint>

struct QevDspPara {
  uint8_t paraByte0;      // carried from the download
  uint8_t countryCode;    // chooses the channel count
  uint8_t pcmType;        // 0 A-law, 1 mu-law
  uint8_t faxOption;      // 0 T.38, 1 pass-through
  uint8_t dtmfGenType;    // 0 out of band, 1 RFC 2833, 2 in voice
  uint8_t reserved5;      // not written by the downloads
  uint16_t fxoDtmfTime;   // ms
  uint16_t localRtpPort;  // 10000 .. 60000
  uint16_t publicRtpPort;
  uint8_t defaultCodec;   // DSP codec code
  uint8_t g711Frames;     // packet times, as frames
  uint8_t g729Frames;
  uint8_t g723Frames;
  uint8_t echoCancel;     // 0 off, 1 on
  uint8_t dualFilterEc;   // 0 off, 1 8TRK, 2 8TRK2, 3 DTRK
  uint8_t ecGain;         // 18 .. 38
  uint8_t ecTailLen;      // 8 .. 128 ms
  uint8_t ecNlpTune;      // 0 normal, 1 EC, 2 double talk
  uint8_t silenceSupp;
  uint8_t toRtpGain;      // 18 .. 38
  uint8_t toPcmGain;      // 18 .. 38
  uint8_t minJitter;
  uint8_t maxJitter;
  uint8_t jitterAdpPrd;   // 1 .. 10 s
  uint8_t jitterDelLen;
  uint8_t faxEcm;
  uint8_t faxRetry;       // 0 .. 3
  uint8_t rtcpLossPrd;    // s
  uint8_t qos;
  uint8_t vlanUse;        // never downloaded
  uint8_t vlanPriority;
  uint16_t vlanId;
  uint8_t reserved36[4];  // not written
  uint32_t ownIp;         // host order; from the eth0 interface
  uint32_t ownNetmask;
  uint32_t ownGateway;
  uint8_t faxFlag;        // read by the fax commands
  uint8_t voiceFlag;      // read by the voice-options command
};
// A changed download is found by comparing this many leading bytes.
constexpr size_t QEV_DSP_PARA_CMP_LEN = 40;
static_assert(offsetof(QevDspPara, fxoDtmfTime) == 6 && offsetof(QevDspPara, defaultCodec) == 12 &&
                  offsetof(QevDspPara, vlanId) == 34 && offsetof(QevDspPara, ownIp) == QEV_DSP_PARA_CMP_LEN &&
                  offsetof(QevDspPara, voiceFlag) == 53,
              "the parameter set keeps the download's layout");

constexpr int QEV_TONE_COUNT = 12;
constexpr int QEV_TONE_SEGMENTS = 3;
constexpr uint8_t QEV_TONE_MARKER = 0xFF;
constexpr uint16_t QEV_TONE_LEVEL = 182;

struct QevToneSegment {
  uint16_t freq1;  // Hz
  uint16_t level1;
  uint16_t freq2;  // Hz
  uint16_t level2;
  uint16_t onMs;
  uint16_t offMs;
};

struct QevTone {
  uint8_t marker;        // QEV_TONE_MARKER
  uint8_t cadenceCount;  // segments before the first with on time 0
  uint8_t reserved[2];
  QevToneSegment seg[QEV_TONE_SEGMENTS];
};
static_assert(sizeof(QevTone) == 40, "a tone is 40 bytes");

struct QevToneTable {
  QevTone tone[QEV_TONE_COUNT];
};
static_assert(sizeof(QevToneTable) == 480, "the tone table is compared as 480 bytes");

// One tone as the downloads give it: two frequencies and three on/off pairs.
struct QevToneSpec {
  uint16_t freq1, freq2;
  uint16_t on1, off1, on2, off2, on3, off3;
};

// Fills a tone entry: the marker, the cadence count, the two frequencies at
// the fixed level in every segment, and each segment's on and off times.
void qevToneSet(QevTone* tone, const QevToneSpec& spec);
// The unit's own address, netmask and gateway (host order), with the fax
// flag set and the voice flag cleared.
void qevDspParaSetOwnAddr(uint32_t ip, uint32_t netmask, uint32_t gateway);
// The default parameter set (the DTMF generation type kept) with the given
// own addresses, and the default tone table.
void setDefaultDspPara(uint32_t ip, uint32_t netmask, uint32_t gateway);
