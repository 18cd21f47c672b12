// The per-channel call records of the media-gateway block: one record per
// voice channel in `call_info`, beside a few per-channel side tables.  The
// media threads keep the state of the channel's call here, the DSP command
// builders the command stage; the other threads read and write single
// fields.  No lock: each field has one writer per phase of a call, and the
// two flags other threads poll are read and written atomically (below).
#pragma once

#include <cstdint>

constexpr int QEV_CHANNEL_MAX = 64;
constexpr int QEV_DTMF_RING_SIZE = 20;
constexpr int QEV_DIAG_PATH_SIZE = 10;

// dsp_audio_status, create_channel_exist, set_parameter_exist,
// rtcp_enable_flag.
constexpr int32_t QEV_CH_NONE = 0;
constexpr int32_t QEV_CH_PRESENT = 2;
constexpr int32_t QEV_CH_IP_REDIRECT = 7;  // create_channel_exist only

struct QevCallInfo {
  int32_t dsp_audio_status;
  int32_t create_channel_exist;
  int32_t set_parameter_exist;
  uint8_t codec;
  uint8_t silence;
  uint8_t multi_frame;
  uint8_t to_rtp_gain;
  uint8_t to_pcm_gain;
  uint8_t ec_gain;
  uint8_t send_mode;  // 0 inactive, 1 send only, 2 receive only, 3 both
  uint16_t local_rtp_port;
  uint16_t remote_rtp_port;
  uint16_t local_rtcp_port;
  uint16_t remote_rtcp_port;
  uint16_t given_rtp_port;
  uint16_t given_rtcp_port;
  uint16_t redirect_rtp_port;
  uint16_t redirect_rtcp_port;
  int32_t history_index;
  uint32_t remote_ip;       // host order
  uint8_t remote_ip6[16];   // peer IPv6 address
  uint8_t rtp_codec;
  uint8_t fax_flag;
  uint8_t current_state;    // command stage of the last DSP command
  int32_t chn_id;           // DSP channel id; the reader scans every channel's (callChnId*)
  int32_t rtcp_enable_flag;
  uint16_t voice_random[2];
  uint16_t audio_enabled;
  uint16_t remote_ip6_valid;
  uint16_t foip_mode;
  uint16_t nat_mode;
  uint16_t srchd_changed;
  uint16_t diag_on;
  uint16_t rtcp_rx_counter;  // 0: no report expected; else 1 + seconds since the last (rtcpRxCounter*)
  uint32_t rtcp_fraction_lost;
  uint32_t rtcp_jitter;
  char diag_path[QEV_DIAG_PATH_SIZE];
  uint16_t mgcp_flag;        // cleared for each MGCP message
  uint8_t block_flag;
  uint8_t srtp_suite;
  int32_t params_ready;
  uint8_t uc_fax_dest;
  uint8_t cng_by_rfc2833;
  uint8_t dtmf_detect;
  uint8_t dtmf_type;
  int32_t rtp_start_ms;
  uint8_t autoswitch_state;
  uint8_t srtp_call;
  uint8_t dtmf_busy;
  uint8_t dtmf_ring[QEV_DTMF_RING_SIZE];
  uint8_t dtmf_wr;
  uint8_t dtmf_rd;
  int32_t dtmf_elapsed_ms;
  uint8_t dtmf_send_req;
  uint8_t tone_state;        // 0 none, 1 during a call, 2 over a path set up for it
  uint8_t ptmng_option;
};

extern QevCallInfo call_info[QEV_CHANNEL_MAX];

// dsp_audio_status and rtcp_enable_flag are set by the channel's MGCP
// thread and read by the DSP reader, the RTCP check and the mail threads:
// every access to them goes through these two.
inline int32_t callFlag(const int32_t& flag) { return __atomic_load_n(&flag, __ATOMIC_RELAXED); }
inline void callFlagSet(int32_t& flag, int32_t value) { __atomic_store_n(&flag, value, __ATOMIC_RELAXED); }
// chn_id likewise: the reader compares it for every answer of any channel
// while a channel's thread creates or recovers its channel.
inline int32_t callChnId(const QevCallInfo& c) { return __atomic_load_n(&c.chn_id, __ATOMIC_RELAXED); }
inline void callChnIdSet(QevCallInfo& c, int32_t id) { __atomic_store_n(&c.chn_id, id, __ATOMIC_RELAXED); }

// Side tables, one element per channel.
extern uint8_t qevCallActive[QEV_CHANNEL_MAX];   // set at CRCX, cleared at DLCX
extern uint8_t qevThcMode[QEV_CHANNEL_MAX];      // 1 in THC mode
extern uint8_t qevTdmLoopback[QEV_CHANNEL_MAX];  // 1 while a local loopback is set
extern uint32_t qevRtpRxCount[QEV_CHANNEL_MAX][2];
extern uint32_t qevRtpTxCount[QEV_CHANNEL_MAX][2];
extern int32_t qevAckState[QEV_CHANNEL_MAX];

// A whole record cleared (its DSP channel id set to chnId) or copied while
// other threads run: the fields they access atomically (the two flags, the
// channel id, the command stage, the parameters-ready flag and the RTCP
// count) are taken one by one, atomically, the rest as bytes.
void callInfoClear(int ch, int32_t chnId);
void callInfoCopy(int ch, QevCallInfo* out);

// Clears one channel's record and its side-table elements.  0, or -1 (with
// a log line) for a channel outside the table.
int callInfoReset(int ch);
// Clears every record and the side tables.
void callInfoResetAll();
