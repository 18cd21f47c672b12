// RTP liveness: a channel is alive while its packet counts move.  The
// counts come from the DSP's packet statistics answers, which the reader
// keeps per channel; each check asks for a fresh one first.
#include "dsp_api.h"
#include "dsp_main.h"
#include "dsp_read.h"
#include "mgcpmgr/call_info.h"
#include "mm_pktstat.h"
#include "ulog/ULog.h"

namespace {

constexpr int STAT_SENT = 1;
constexpr int STAT_RECEIVED = 2;

struct Direction {
  const char* name;
  int8_t (*request)(uint32_t);
  int kind;
  uint32_t (*counts)[2];  // [0] the previous check's, [1] the current
  const char* rangeLine;
  const char* requestLine;
};

const Direction RX = {"DSPctrl_rtprx_exist", mm_voip_packet_rx_statistics, STAT_RECEIVED, qevRtpRxCount,
                      "[DSPctrl] DSPctrl_rtprx_check(): Channel no Error(ch_no=%d) \n",
                      " [DSPctrl](%02d) DSPctrl_rtprx_check(): Request VoIP_PKTRX statistics ERROR!\n"};
const Direction TX = {"DSPctrl_rtptx_exist", mm_voip_packet_tx_statistics, STAT_SENT, qevRtpTxCount,
                      "[DSPctrl] DSPctrl_rtptx_check(): Channel no Error(ch_no=%d) \n",
                      " [DSPctrl](%02d) DSPctrl_rtptx_check(): Request VoIP_PKTTX statistics ERROR!\n"};

int channels() {
  int max = qev_max_ch.load();
  return max > QEV_CHANNEL_MAX ? QEV_CHANNEL_MAX : max;
}

int check(const Direction& d, int ch) {
  if (ch < 0 || ch >= channels()) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, d.rangeLine, ch);
    return -1;
  }
  if (d.request(uint32_t(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, d.requestLine, ch);
    return -1;
  }
  // The answer was stored before the request's wait ended.
  const DspStatAnswer& answer = dspStatAnswers[ch][d.kind];
  uint32_t* counts = d.counts[ch];
  if (answer.valid) counts[1] = dspStatPacketCount(answer.rec.ausParam);
  if (counts[1] == counts[0]) return -1;
  counts[0] = counts[1];
  return 0;
}

bool alive(const Direction& d, int ch) {
  return callFlag(call_info[ch].dsp_audio_status) == QEV_CH_PRESENT && check(d, ch) == 0;
}

int exist(const Direction& d, int ch) {
  if (ch == -1) {
    for (int c = 0; c < channels(); ++c)
      if (alive(d, c)) return 1;
    return 0;
  }
  if (ch < 0 || ch >= channels()) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSPctrl] %s(): Invalid channel ID (ch_no = %02d)\n", d.name, ch);
    return 0;
  }
  return alive(d, ch) ? 1 : 0;
}

}  // namespace

uint32_t dspStatPacketCount(const uint16_t* ausParam) { return uint32_t(ausParam[1]) | (uint32_t(ausParam[2]) << 16); }

int DSPctrl_rtprx_check(int ch) { return check(RX, ch); }
int DSPctrl_rtptx_check(int ch) { return check(TX, ch); }
int DSPctrl_rtprx_exist(int ch) { return exist(RX, ch); }
int DSPctrl_rtptx_exist(int ch) { return exist(TX, ch); }
