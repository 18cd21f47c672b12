/*
 * Sends the RTCP setup commands and the status and statistics queries of a voice channel. Requests
 * without a computed parameter are described by a Request and go through sendRequest, while
 * mm_control_rtcp and mm_granularity_rtcp build their own records because they fill in parameter
 * words. A return of 0 only tells that the exchange succeeded; no statistics are handed back to
 * the caller.
 */
#include "mm_rtcp.h"

#include "config/cfg_para.h"
#include "dsp_build.h"
#include "ulog/ULog.h"

namespace {

constexpr uint16_t RTCP_ENABLE_WORD = 0x04BF;
constexpr uint16_t RTCP_MODE_WORD = 0x0082;
constexpr uint8_t RTCP_FLAG_ENABLE = 7;

// The requests differ only in their header, one optional zero word, their
// stage and their failure line, which takes the channel and the outcome
// (or the outcome alone).
struct Request {
  const char* name;
  // length is the record length in bytes: 8 means no parameter word, and each word adds 2. It goes
  // to dspChanInit with cls, type and fcode.
  uint8_t length, cls, type;
  uint16_t fcode;
  uint8_t stage;
  const char* failure;
  // Has to agree with the placeholders in failure: true for a channel and an outcome, false for
  // the outcome alone. The compiler can't check this, as the format string is only known at run
  // time.
  bool failureHasChannel;
};

int8_t sendRequest(uint32_t ch, const Request& q) {
  DspCmdMsg rec;
  // A refused channel returns here without the request's failure line, which reports failed sends
  // only.
  if (dspChanInit(&rec, ch, q.length, q.cls, q.type, q.fcode) != 0) return -1;
  dspTraceName(q.name);
  int result = dspChanSend(&rec, ch, q.stage);
  if (result == 0) return 0;
  if (q.failureHasChannel)
    ULOG(ULOG_MIN, ULOG_CAT_APP, q.failure, int(dspChanNo(ch)), dspOutcome(result));
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, q.failure, dspOutcome(result));
  return -1;
}

uint16_t reportPeriod() {
  uint8_t period = qevDspParaNow().rtcpLossPrd;
  // Both limits are included: 2 and 10 are used as they are, while 0, 1 and 11 all give 5.
  return period >= 2 && period <= 10 ? period : 5;
}

}  // namespace

int8_t mm_control_rtcp(uint32_t ch, uint8_t rtcp_flag) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, 2, 0, 0x80A0) != 0) return -1;
  // Only the exact value 7 enables; it is not tested as a bit mask, so 15 also sends the mode
  // word.
  bool enable = rtcp_flag == RTCP_FLAG_ENABLE;
  rec.ausParam[1] = enable ? RTCP_ENABLE_WORD : RTCP_MODE_WORD;
  dspTraceName("mm_control_rtcp");
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "ch_no = %d, rtcp_flag = %d", int(dspChanNo(ch)), int(rtcp_flag));
  // The stage number follows the choice made above, so the two forms of the command are told apart
  // when sending.
  int result = dspChanSend(&rec, ch, enable ? 12 : 14);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP,
       " [DSP_API](%2d) mm_control_rtcp()  Function : Fail to Control RTCP (rtcp_flag=%x, KeepGoing=%x)",
       int(dspChanNo(ch)), unsigned(rtcp_flag), dspOutcome(result));
  return -1;
}

int8_t mm_granularity_rtcp(uint32_t ch) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 12, 2, 0, 0x80AC) != 0) return -1;
  // Read from the current parameter set on each call, so a changed period reaches the DSP only
  // when this command is sent again.
  rec.ausParam[1] = reportPeriod();
  rec.ausParam[2] = 1;
  dspTraceName("mm_granularity_rtcp");
  int result = dspChanSend(&rec, ch, 13);
  if (result == 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) mm_granularity_rtcp()  Function : Fail to Control RTCP ( KeepGoing=%x)",
       int(dspChanNo(ch)), dspOutcome(result));
  return -1;
}

int8_t mm_ntp_timestamp_rtcp(uint32_t ch) {
  return sendRequest(ch, {"mm_ntp_timestamp_rtcp", 16, 2, 0, 0x80AB, 15,
                          " [DSP_API](%2d) mm_ntp_timestamp_rtcp()  Function : Fail to Control RTCP ( KeepGoing=%x)",
                          true});
}

int8_t mm_rtcp_query(uint32_t ch) {
  return sendRequest(ch, {"mm_rtcp_query", 10, 2, 1, 0x800C, 15,
                          " [DSP_API](2%d) mm_rtcp_query()  Function : Fail to RTCP Query(KeepGoing=%x)", true});
}

int8_t mm_vocoder_status(uint32_t ch) {
  return sendRequest(ch, {"mm_vocoder_status", 10, 2, 1, 0x80AF, 15,
                          " [DSP_API] mm_vocoder_status()  Function : Fail to RTCP Query(KeepGoing=%x)", false});
}

int8_t mm_rtcp_statistics(uint32_t ch) {
  return sendRequest(ch, {"mm_rtcp_statistics", 8, 1, 5, 0x0000, 15,
                          " [DSP_API](%02d) mm_rtcp_statistics()  Function : Fail to RTCP Statistics(KeepGoing=%x)",
                          true});
}

int8_t mm_voiceinfo_statistics(uint32_t ch) {
  return sendRequest(
      ch, {"mm_voiceinfo_statistics", 10, 1, 14, 0x0000, 15,
           " [DSP_API](%02d) mm_voiceinfo_statistics()  Function : Fail to VoiceInfo statistic (KeepGoing=%x)", true});
}

int8_t mm_ip_statistics(uint32_t ch) {
  // The IP and ICMP queries use class 5 and are told apart by type, 32 or 33, with function code
  // 0.
  return sendRequest(ch, {"mm_ip_statistics", 10, 5, 32, 0x0000, 15,
                          " [DSP_API](2%d) mm_ip_statistics()  Function : Fail to IP Statistics(KeepGoing=%x)", true});
}

int8_t mm_icmp_statistics(uint32_t ch) {
  return sendRequest(ch, {"mm_icmp_statistics", 10, 5, 33, 0x0000, 16,
                          " [DSP_API](2%d) mm_icmp_statistics()  Function : Fail to ICMP Statistics(KeepGoing=%x)",
                          true});
}
