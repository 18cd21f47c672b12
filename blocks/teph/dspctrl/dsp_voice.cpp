// The reader's part for records of the voice channels.
#include <arpa/inet.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "dsp_api.h"
#include "dsp_fwd.h"
#include "dsp_read.h"
#include "mgcpmgr/call_info.h"
#include "mgcpmgr/mgcp_tone.h"
#include "rtcpchk/rtcp_check.h"
#include "teph_dtmf_pace.h"
#include "ulog/ULog.h"

namespace {

// Turns the command type of a statistics answer into its column in dspStatAnswers, in the order
// given at DSP_STAT_KINDS; -1 means the type is not kept.
int dspStatKind(uint8_t type) {
  switch (type) {
    case 5: return 0;
    case 8: return 1;
    case 9: return 2;
    case 14: return 3;
    default: return -1;
  }
}

// Each answer overwrites the last one of its kind for the channel. Other types and channel numbers
// outside the call table are dropped without a log line.
void dspKeepStatistics(const DspCmdMsg& r, int n) {
  int kind = dspStatKind(r.cmdType);
  if (kind < 0 || n < 0 || n >= QEV_CHANNEL_MAX) return;
  dspStatAnswers[n][kind].rec = r;
  dspStatAnswers[n][kind].valid = 1;
}

void dspHexHead(const uint8_t* raw, char* out, size_t size) {
  size_t at = 0;
  // Each byte takes three characters, and the bound keeps room for them and the terminating zero.
  // The 32 bytes need 97 characters, so the caller's 128 hold them all.
  for (int i = 0; i < 32 && at + 4 < size; ++i) at += size_t(snprintf(out + at, size - at, "%02x ", raw[i]));
}

// Tells the call side about fax tones; codes not listed are only logged. Both V8 answer tones send
// the same value 1 as a fax start, while the T.38 time-out sends 2.
void dspToneDetected(const DspCmdMsg& r, int n, uint32_t time) {
  uint16_t p1 = r.ausParam[1];
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): An Tone is detected (Time = 0x%x, Tone = 0x%02x) ", n, time,
       p1);
  switch (p1) {
    case 0x22:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): Fax Start Detected! Send FAX_START_FLAG to MCP! ", n);
      fax_ind_msg(n, 1);
      break;
    case 0x31:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): T38 Timed-out Detected! Send FAX_END_FLAG to MCP! ", n);
      fax_ind_msg(n, 2);
      break;
    case 0x20:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): T30 CNG Start Detected! Send FAX_CNG_FLAG to MCP! ", n);
      fax_cng_msg(n);
      // The NTE is only posted here: this runs on the reader thread, which would have to read the
      // very answer it was waiting for.
      if (n < QEV_CHANNEL_MAX && call_info[n].uc_fax_dest == 1) {
        ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): DST Terminal is UC Solution for FAX. Send NTE!  ", n);
        mgcpNtePost(n);  // sent by the channel's media thread, which can wait for its answer
      }
      break;
    case 0x12:
    case 0x13:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): V8 %s Detected! Send FAX_ANSam to MCP! ", n,
           p1 == 0x12 ? "ANSam" : "ANSam without Phase");
      fax_ind_msg(n, 1);
      break;
    default:
      break;
  }
}

// Takes the loss and jitter of a received report into the call record. lossAt and jitterAt are
// byte offsets in the raw record, because SR and RR hold these fields at different places.
// Channels without RTCP enabled ignore the report altogether.
void dspRtcpReport(const uint8_t* raw, int n, int lossAt, int jitterAt, const char* what) {
  QevCallInfo& ci = call_info[n];
  if (callFlag(ci.rtcp_enable_flag) != QEV_CH_PRESENT) return;
  rtcpRxRestart(n);
  ci.rtcp_fraction_lost = raw[lossAt];
  ci.rtcp_jitter = dspGet32(raw + jitterAt);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): RTCP_IND_%s ", n, what);
}

// Passes on a DTMF digit from the IP side, but only on channels with dtmf_detect set to 1 and only
// once the stream has run for more than 200 ms.
void dspIpSideEvent(const DspCmdMsg& r, int n, uint32_t time) {
  uint16_t p1 = r.ausParam[1];
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): An Event is detected (Time = 0x%x, Tone = 0x%02x) ", n, time,
       p1);
  QevCallInfo& ci = call_info[n];
  if (ci.dtmf_detect != 1 || p1 == 0xFF) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Milliseconds cut to 32 bits, to match rtp_start_ms; the value wraps and can be negative.
  int32_t now = int32_t(int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
  ULOG(ULOG_DEB1, ULOG_CAT_APP,
       " [CLIE](%02d) ReadData(): IP Side DTMF Detection Time Info. (call_info time = %d, cur_time = %d) ", n,
       ci.rtp_start_ms, now);
  // The unsigned difference stays right across the wrap: a start of 2147483600 and a now of
  // -2147483396 give 300, which passes. Exactly 200 is still too early. The last argument 1 marks
  // the IP side; event 0x8017 passes 0.
  if (uint32_t(now) - uint32_t(ci.rtp_start_ms) > 200u)
    dtmf_ind_msg(n, p1, 1);
  else
    ULOG(ULOG_DEB1, ULOG_CAT_APP,
         " [CLIE](%02d) ReadData(): IP Side DTMF is detected, but Setup Time Over!(call_info time = %d, cur_time = %d) ",
         n, ci.rtp_start_ms, now);
}

// The highest of the three bits wins: 0x6 gives the Baudot text although the passthrough bit is
// set too. With none of them set the text is the one for voice.
const char* dspAutoSwitchText(uint16_t p1) {
  if (p1 & 0x4) return "Swtitch to Baudot";
  if (p1 & 0x2) return "Switch to Passthrough";
  if (p1 & 0x1) return "Swtich to MPT";
  return "Switch to Voice";
}

// Logs the new source and hands the whole raw record on. The offsets agree with
// DSPctrl_srchd_chg_proc: 32 is the IP header at 20 plus 12 for the source address, 40 the UDP
// source port. Header length and protocol are not checked here, but there.
void dspSourceChanged(const uint8_t* raw, int n, uint16_t flag) {
  char addr[INET_ADDRSTRLEN];
  struct in_addr in;
  memcpy(&in.s_addr, raw + 32, 4);  // network order on the wire
  inet_ntop(AF_INET, &in, addr, sizeof addr);
  unsigned port = (unsigned(raw[40]) << 8) | raw[41];
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): Receive a VoIP_SRCHDRCHNG indication!(flag=0x%x, %s:%d) ", n,
       flag, addr, int(port));
  srchd_ind_msg(n, raw);
}

// Indications that need nothing but a log line. The text is itself the format string and gets only
// the channel, so a new row must have exactly one integer conversion. A code not in the table
// passes without a trace.
void dspSimpleIndication(uint16_t fcode, int n) {
  static const struct {
    uint16_t fcode;
    const char* text;
  } LINES[] = {
      {0x030B, " [CLIE](%02d) ReadData(): Receive a IP_REDIRECT_SRCHDRCHG_IND indication! "},
      {0x800E, " [CLIE](%02d) ReadData(): An SSRCCHG Indication is detected"},
      {0x801F, " [CLIE](%02d) ReadData(): NTE Transmission Complete Indication"},
      {0x8020, " [CLIE](%02d) ReadData(): NTE Message Received Indication"},
      {0x8210, " [CLIE](%02d) ReadData(): Receive a CIPHER_SRTP_KEY_SOFT_LIMIT indication! "},
      {0x8211, " [CLIE](%02d) ReadData(): Receive a CIPHER_SRTP_KEY_HARD_LIMIT indication! "},
      {0x8212, " [CLIE](%02d) ReadData(): Receive a CIPHER_SRTP_MASTER_KEY_MISSING indication! "},
      {0x9041, " [CLIE](%02d) ReadData(): IP Side RFC2833 DTMF Received Indication"},
  };
  for (const auto& row : LINES)
    if (row.fcode == fcode) ULOG(ULOG_DEB1, ULOG_CAT_APP, row.text, n);
}

}  // namespace

// Acts on one unsolicited record of a voice channel. The caller must pass an n that is valid for
// call_info, as the record is referenced before the code is looked at.
void dspReadIndication(const DspCmdMsg& r, const uint8_t* raw, int n) {
  uint16_t p1 = r.ausParam[1], p2 = r.ausParam[2];
  // The time comes low word first: p2 0x5678 with a third word of 1 gives 0x15678. Only some
  // indications carry it; for others p2 has another meaning.
  uint32_t time = uint32_t(p2) + 65536u * r.ausParam[3];
  QevCallInfo& ci = call_info[n];
  switch (r.usFCode) {
    case 0x800D: dspToneDetected(r, n, time); break;
    case 0x8010:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): Tone Generation Complete (Cause:%d, Surce:%d)", n, p1, p2);
      // Cleared before the next batch is started, so that a state set for that batch is not wiped.
      ci.tone_state = 0;
      dspDtmfGenDone(n);  // the paced DTMF digits go on with the next batch
      break;
    case 0x8011:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE] (%02d) ReadData: Receive a FAXSTATE indication.(0x%04X) ", n, p1);
      break;
    case 0x8017:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): An Event is detected (Time = 0x%x, Event = 0x%02x) ", n,
           time, p1);
      // Three codes go out as call progress tones and 0 to 15 as DTMF digits; anything else, such
      // as 0x20, ends with the log line.
      if (p1 == 0x33 || p1 == 0x34 || p1 == 0x51) cptone_ind_msg(n, p1);
      else if (p1 <= 15) dtmf_ind_msg(n, p1, 0);
      break;
    case 0x802F:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): An Non Tone Voice is detected (Time = 0x%x, Event = 0x%02x)",
           n, time, p1);
      if (p1 <= 1) cptone_ind_msg(n, p1);
      break;
    case 0x803D:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): Recieve a CND_DONE indication.(Reason Value: %d) ", n, p1);
      break;
    case 0x80A2:
      if (callFlag(ci.rtcp_enable_flag) == QEV_CH_PRESENT)
        ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): RTCP_IND_XR ", n);
      break;
    // The SR offsets lie 20 bytes behind the RR ones, which matches the sender information an SR
    // has ahead of its report block.
    case 0x80A5: dspRtcpReport(raw, n, 40, 48, "SR"); break;
    case 0x80A6: dspRtcpReport(raw, n, 20, 28, "RR"); break;
    case 0x80A7:
    case 0x80A8:
    case 0x80AA:
      // These packets carry no loss or jitter, so only the receive supervision is restarted.
      if (callFlag(ci.rtcp_enable_flag) == QEV_CH_PRESENT) {
        rtcpRxRestart(n);
        ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): RTCP_IND_CNAME/BYE/APP", n);
      }
      break;
    // The bits are independent except for the switch target: 0x1A reads as NLP on, redundancy on
    // and a switch to passthrough.
    case 0x80BF:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): PASSTHRU_AUTOSWITCH_IND(param =%04x), (%s, %s, %s)", n, p1,
           (p1 & 0x10) ? "NLP on" : "NLP off", (p1 & 0x8) ? "Redundancy On" : "Redundancy Off", dspAutoSwitchText(p1));
      break;
    case 0x80D6:
      // The reason fills the first field, its code the second.
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): AUTO_EC_OFF(%s, %s)", n,
           p1 == 2 ? "DTMF detected on IP Side" : p1 == 1 ? "V.32 handshaking is detected" : "EC is back on",
           p1 == 2 ? "2" : p1 == 1 ? "1" : "0");
      break;
    // Here p2 holds the change flags, not the low half of a time.
    case 0x8700: dspSourceChanged(raw, n, p2); break;
    case 0x9042: dspIpSideEvent(r, n, time); break;
    default: dspSimpleIndication(r.usFCode, n); break;
  }
}

// Sorts a voice record by class and type, and tells the caller through the return value how to end
// the sender's wait. In answers p1 is the result, with 0 for success.
DspWake dspReadVoice(const DspCmdMsg& r, const uint8_t* raw, int n) {
  uint16_t p1 = r.ausParam[1];
  switch (r.cmdCls) {
    case 1:
      // Stored before the wake is returned, so a sender that goes on finds its answer in
      // dspStatAnswers.
      dspKeepStatistics(r, n);
      return DSP_WAKE_OK;
    case 2:
      // Type 3 is an indication: it answers no command, so waking a sender would end the wait for
      // a different record.
      if (r.cmdType == 3) {
        dspReadIndication(r, raw, n);
        return DSP_NO_WAKE;
      }
      if (r.cmdType == 2 && p1 != 0) {
        char hex[128] = "";
        dspHexHead(raw, hex, sizeof hex);
        ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): Function code [0x%04X] is fail(result=0x%x) ", n,
             r.usFCode, p1);
        ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE](%02d) %s", n, hex);
        return DSP_WAKE_FAIL;
      }
      return DSP_WAKE_OK;
    case 5:
      // The answer of an IP or ICMP statistics request: its sender waits
      // for it, and a wait that runs out counts as a failure.
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): statistics answer (type %d)", n, r.cmdType);
      return DSP_WAKE_OK;
    case 0xC1:
      if (r.cmdType == 0x75 && r.usFCode == 0)
        ULOG(ULOG_CRIT, ULOG_CAT_APP,
             " [CLIE] (%02d)ReadData: Alert Ind!(Type=0x%04x, CPU=0x%02x, Ch=0x%04x, UID=0x%04x ) ", n, p1,
             r.ausParam[2] & 0xFF, r.ausParam[3], r.ausParam[4]);
      if (r.cmdType == 0x79 && p1 != 0) {
        ULOG(ULOG_MIN, ULOG_CAT_APP,
             " [DSP_CMD] (%02d)ReadData: Open Diagnostices ERROR!(Function Code [0x%04x] result = 0x%x) ", n, r.usFCode,
             p1);
        return DSP_WAKE_FAIL;
      }
      return DSP_WAKE_OK;
    case 0xC2:
      if (r.cmdType == 0x79) {
        if (p1 == 0) return DSP_WAKE_OK;
        ULOG(ULOG_MIN, ULOG_CAT_APP,
             " [CLIE] (%02d)ReadData: Open Diagnostices ERROR!(Function Code [0x%04x] result = 0x%x) ", n, r.usFCode, p1);
        return DSP_WAKE_FAIL;
      }
      // Types other than 0x79 and 0x75 are logged as unknown but still count as a good answer.
      if (r.cmdType != 0x75)
        ULOG(ULOG_INFO, ULOG_CAT_APP,
             " [CLIE] (%02d)ReadData: Open Diagnostices !Unknown Function Code [0x%04x] result = 0x%x ", n, r.usFCode,
             p1);
      return DSP_WAKE_OK;
    default:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CLIE](%02d) ReadData(): ERROR Unknown CmdCls(=%d) (ch_no=0x%x, vp_chid=0x%x)", n,
           r.cmdCls, n, r.chnId);
      // A record of an unknown class cannot be tied to a command, so no wait is ended by it.
      return DSP_NO_WAKE;
  }
}
