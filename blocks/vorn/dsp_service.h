// The DSP channels the block borrows from the DSP block: one record per
// channel, the tone table and tone-detection settings, the builders of the
// 260-byte command records, the 50 ms channel service and the handler of
// the DSP block's answers and indications.
#pragma once

#include <cstdint>

#include "sk/SkPTm.h"

constexpr uint16_t DSP_CH_COUNT = 82;      // channel records 0..81
constexpr uint16_t DSP_CMD_BUF_COUNT = 83;  // command buffers 0..82
constexpr uint8_t DSP_TONE_COUNT = 12;
constexpr uint8_t DSP_DIGIT_RING = 20;
constexpr uint8_t DSP_BATCH_MAX = 4;
constexpr uint16_t DSP_SUPERVISOR_CH = 0xFFFF;

enum DspChState : uint32_t { DSP_CH_IDLE = 0, DSP_CH_CONNECTING = 1, DSP_CH_CONNECTED = 2, DSP_CH_DISCONNECTING = 3 };

struct DspChRec {
  uint32_t state;
  uint16_t port;
  uint8_t dtmfSendReq;
  uint8_t dtmfBatchOn;
  uint8_t restoreTs;
  uint8_t digitRing[DSP_DIGIT_RING];
  uint8_t digitWr;
  uint8_t digitRd;
  uint32_t dtmfElapsed;
  uint8_t toneGenReq;
  uint8_t toneGenOn;
  uint8_t toneIdx;
  uint8_t toneGenStopReq;
  uint8_t cidDetReq;
  uint8_t cidDetOn;
  uint8_t cidDetStopReq;
  uint8_t connPending;
  uint8_t connAck;
  uint8_t discPending;
  uint8_t discAck;
  uint8_t toneDetReq;
  uint8_t toneDetOn;
  uint8_t toneDetStopReq;
  uint32_t lastBusyEvTime;
  uint32_t lastNuEvTime;
  uint32_t handshakeMs;  // time the pending connect or disconnect has waited
  uint8_t handshakeFailed;  // its answer carried a non-zero result
};

struct ToneSegment {
  uint16_t freq1, level1, freq2, level2, onTime, offTime;
};
struct ToneCadenceEntry {
  uint8_t kind;
  uint8_t count;
  ToneSegment seg[3];
};

extern DspChRec dspCh[DSP_CH_COUNT];
extern ToneCadenceEntry toneTable[DSP_TONE_COUNT];
// The tone-detection parameters, echo-canceller settings and voice option
// are TULQ_PARAM's (tulqParam); dspServiceInit gives them their defaults.
// How long a connect or disconnect waits for its answer before the channel
// is given back (a setting; tests shorten it).
extern uint32_t dspHandshakeTimeoutMs;

// ---- builders: 0 when the record went to the transmit path, -1 when it
// was refused or the arguments name nothing ----
uint8_t* ast_init(uint16_t ch);
int mm_set_voice_options(uint16_t ch, uint8_t option, uint8_t flag);
int mm_enable_echo_cancelor(uint16_t ch, uint8_t on);
int mm_enable_dual_echo_cancelor(uint16_t ch);
int mm_set_rpph_params(uint16_t ch, uint16_t a, uint16_t b, uint16_t c);
int mm_set_dgain(uint16_t ch, uint8_t gainA, uint8_t gainB);
int mm_set_contry_code(uint16_t ch, uint16_t code);
int mm_tone_indication_control(uint16_t ch, uint8_t on);
int mm_config_dtmf_options(uint16_t ch);
int mm_enable_rtp(uint16_t ch, uint8_t codec);
int mm_disable_rtp(uint16_t ch);
int mm_destroy_channel(uint16_t ch);
int r2_tone_send(uint16_t ch, const uint8_t* digits, uint8_t count);
int r2_tone_stop(uint16_t ch);
int mm_cptone_generation(uint16_t ch, uint8_t toneIdx);
int mm_cid_detect_control(uint16_t ch, uint8_t mode, uint8_t on);
int mm_cid_detect_set_params(uint16_t ch, uint8_t standard);
int EnableCIDDetection(uint16_t ch, uint8_t mode, uint8_t standard, uint8_t on);
int mm_setup_ch_for_VORN(uint16_t ch);
int mm_cptone_test(uint16_t ch, uint8_t toneIdx);
int CreateConnection(uint16_t ch);
// mm_cp_set_country_code_params is declared with the card services.

// ---- the service ----
void dspServiceInit();
void dspServiceTimerStart();
int32_t dsp_10ms_timer(SkPTmCbInfo* info);
void dspChannelService(uint32_t step);
void dspReqToneDetStart(uint16_t ch, uint16_t port);
void dspReqToneDetStop(uint16_t ch);
void dspReqCidDetStart(uint16_t ch, uint16_t port);
void dspReqCidDetStop(uint16_t ch);

// ---- answers and indications ----
void dspCpToneEventCheck(uint16_t ch, uint8_t event, uint32_t time);
void CndRxMsgProc(uint16_t ch, const uint8_t* record);
