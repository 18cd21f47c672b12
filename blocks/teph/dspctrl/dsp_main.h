// The DSP control thread: works off, in queue order, the DSP indications
// whose treatment takes further DSP commands (a remote source that moved
// behind NAT, an IP-redirect report, an ICMP redirect for the unit's
// gateway, the pass-through switch for fax tones), and answers liveness
// queries on the RTP packet counters.  Also small helpers for the media
// threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// A DSPQ record: sender id, message id, channel (LE16 at 4), then the
// 260-byte indication record that caused it.
constexpr int DSPQ_REC_LEN = 268;
constexpr int DSPQ_OFF_SENDER = 0;
constexpr int DSPQ_OFF_MSGID = 2;
constexpr int DSPQ_OFF_CH = 4;
constexpr int DSPQ_OFF_RECORD = 8;
constexpr uint8_t DSPQ_SENDER_DSP = 1;

enum DspqMsgId : uint8_t {
  DSPQ_RTPTX_EXIST = 8,
  DSPQ_RTPRX_EXIST = 9,
  DSPQ_SRCHD_CHANGE = 211,
  DSPQ_SPECIAL_PACKET = 212,
  DSPQ_IP_REDIRECT = 213,
  DSPQ_AUTOSWITCH_FAX = 215,
  DSPQ_AUTOSWITCH_MODEM = 216,
  DSPQ_AUTOSWITCH_VOICE = 217,
};

// The liveness results of message ids 8 and 9.
extern std::atomic<int32_t> dspRtpTxAlive;
extern std::atomic<int32_t> dspRtpRxAlive;

void* DSPctrl_main(void*);
// One DSPQ record (DSPQ_REC_LEN bytes).
void DSPctrl_indication_proc(const uint8_t* record);
// record: the embedded indication (260 bytes).
void DSPctrl_srchd_chg_proc(int ch, const uint8_t* record);
void DSPctrl_ip_redirect_proc(int ch, const uint8_t* record);
// frame: an Ethernet frame of len bytes.
void DSPctrl_spec_pkt_ind_proc(const uint8_t* frame, size_t len);

// 0 when the channel's packet count moved since the last check, else -1.
int DSPctrl_rtprx_check(int ch);
int DSPctrl_rtptx_check(int ch);
// 1 when channel ch (or, for -1, any channel) runs voice with a moving
// count, else 0.
int DSPctrl_rtprx_exist(int ch);
int DSPctrl_rtptx_exist(int ch);
// The packet count a statistics answer carries (words 1 and 2, low first).
uint32_t dspStatPacketCount(const uint16_t* ausParam);

// A channel's RTP port (the parameter set's base + 2 ch) and RTCP port.
uint16_t rtcpPortOfRtp(int ch);
uint16_t rtcpPortOfRtcp(int ch);
// Frames per packet for a codec number and a packet time in ms.
uint8_t ptimeToFramesCh(uint8_t codec, uint8_t ptime);
// A gain limited to 18..38; a codec number kept when it is 1-4 or 6-11,
// else 3.
uint8_t dspGainLimit(uint8_t gain);
uint8_t dspCodecOrDefault(uint8_t codec);
