/*
 * Switches a channel between a voice and a fax set-up on the DSP when a fax record arrives. Both
 * handlers decode the record, bound its channel number, clear and rebuild the DSP channel, refill
 * codec and local ports in call_info, and only then look at the peer. The stream helpers program
 * the DSP from call_info rather than from the record, so the handlers copy the peer there first. A
 * failing DSP step runs the control-fail path and ends the handler; the closing status flags are
 * written only after the helper has returned true.
 */
#include "mgcp_fax.h"

#include "call_info.h"
#include "cli/diag.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"
#include "dspctrl/dsp_ether.h"
#include "dspctrl/mm_channel.h"
#include "dspctrl/mm_fax.h"
#include "dspctrl/mm_iphdr.h"
#include "dspctrl/mm_options.h"
#include "dspctrl/mm_voice.h"
#include "mgcp_chan.h"
#include "call_history.h"
#include "mgcp_conn.h"
#include "mgcp_srtp.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t FAX_CHANNEL = 1;
constexpr uint8_t RTCP_EN = 7;
constexpr uint8_t RTCP_DIS = 6;

// The format must take the channel first and the result second. Callers return right afterwards,
// so control fail runs once for one failed step.
void failStep(uint16_t ch, const char* fmt, int ret) {
  ULOG(ULOG_MIN, ULOG_CAT_APP, fmt, ch, ret);
  MGCPmgr_control_fail(ch);
}

// The selected traces follow the new DSP channel.
void faxDiagOn(uint16_t ch) {
  const char* path = "CTL_ETH";
  if (qevDiagConf.pkt_trace[ch]) diagPktTrace(ch, 1, path);
  if (qevDiagConf.tdm_trace[ch]) {
    diag_tdm_rx(ch, 1, path);
    diag_tdm_tx(ch, 1, path);
  }
}

// Options, headers and the fax stream; false after a control fail.
bool faxStreamStart(uint16_t ch, QevCallInfo& c) {
  int ret;
  if ((ret = mm_set_voice_options(ch, 1, 1, 1)) != 0) {
    failStep(ch, " [MGCPmgr](%02d) FaxStartMsg(): Voice options set is fail(ret=0x%x)", ret);
    return false;
  }
  if ((ret = mm_set_fax_special_options(ch)) != 0) {
    failStep(ch, " [MGCPmgr](%02d) FaxStartMsg(): Special Fax options set is fail(ret=0x%x)", ret);
    return false;
  }
  if ((ret = mm_set_fax_options(ch)) != 0) {
    failStep(ch, " [MGCPmgr](%02d) FaxStartMsg(): Fax options set is fail(ret=0x%x)", ret);
    return false;
  }
  // The headers are built from the call record, so FaxStartMsg must have stored the peer and the
  // local port before this point.
  if ((ret = mm_set_ether_header_channel(ch, c.remote_ip)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%2d) FaxStartMsg() : mm_set_ether_header_channel() is FAIL !(remote_ip[0x%x], ret=0x%x)", ch,
         c.remote_ip, ret);
    MGCPmgr_control_fail(ch);
    return false;
  }
  if ((ret = mm_set_ip_header(ch, c.remote_ip, c.remote_rtp_port, c.local_rtp_port, 0)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%2d) FaxStartMsg() : IP header set is fail(remote_ip[0x%x], remote_rtp[0x%x], local_rtp[0x%x], "
         "ret=0x%x)",
         ch, c.remote_ip, c.remote_rtp_port, c.local_rtp_port, ret);
    MGCPmgr_control_fail(ch);
    return false;
  }
  // The channel counts as configured from here. FaxStartMsg set the mark to NONE after creating
  // the channel, and an SRTP CRCX that finds NONE runs a recovery first.
  c.set_parameter_exist = QEV_CH_PRESENT;
  if ((ret = mm_enable_foip(ch)) != 0) {
    failStep(ch, " [MGCPmgr](%02d) FaxStartMsg(): mm_enable_foip() is fail(ret=0x%x)", ret);
    return false;
  }
  return true;
}

// FAX_END steps 8 to 12 once the peer is known; false after a control fail.
bool voiceStreamStart(uint16_t ch, QevCallInfo& c) {
  int ret;
  if ((ret = mm_set_ether_header_channel(ch, c.remote_ip)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%2d) FAX_END : Ether header set is fail(remote_ip[0x%x], ret=0x%x)", ch,
         c.remote_ip, ret);
    MGCPmgr_control_fail(ch);
    return false;
  }
  if ((ret = mm_set_ip_header(ch, c.remote_ip, c.remote_rtp_port, c.local_rtp_port, 0)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%2d) FAX_END : IP header set is fail(remote_ip[0x%x], remote_rtp[0x%x], local_rtp[0x%x], ret=0x%x)",
         ch, c.remote_ip, c.remote_rtp_port, c.local_rtp_port, ret);
    MGCPmgr_control_fail(ch);
    return false;
  }
  // RTCP that is already marked enabled is switched off before it is enabled again: with the flag
  // present the DSP gets 6 and then 7, otherwise only 7.
  if (c.rtcp_enable_flag == QEV_CH_PRESENT && MGCPmgr_rtcp_control(ch, RTCP_DIS) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%2d) FAX_END : MGCPmgr_rtcp_control() is fail ! (rtcp_flag = RTCP_DIS)",
         ch);
    MGCPmgr_control_fail(ch);
    return false;
  }
  if (MGCPmgr_rtcp_control(ch, RTCP_EN) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%2d) FAX_END :MGCPmgr_rtcp_control() is fail ! (rtcp_flag = RTCP_EN)", ch);
    MGCPmgr_control_fail(ch);
    return false;
  }
  callHistoryPeerSet(c.history_index, c.remote_ip, c.remote_rtp_port);
  // The recreated voice channel knows nothing of the call's SRTP.
  if (c.srtp_suite != 0 && QevSrtpRekey(ch, "FaxStopMsg") != 0) {
    MGCPmgr_control_fail(ch);
    return false;
  }
  mgcpDtmfSteps(ch, "FAX_END");
  if ((ret = MGCPmgr_RTP_start(ch)) != 0) {
    failStep(ch, " [MGCPmgr](%02d) FAX_END : Start RTP is FAIL!(ret=0x%x)", ret);
    return false;
  }
  return true;
}

}  // namespace

void FaxStopMsg(const uint8_t* rec) {
  MgcpRecord r = mgcpRecordRead(rec);
  uint16_t ch = r.ch;
  // Two limits apply: QEV_CHANNEL_MAX bounds the call_info array, and qev_max_ch is the number of
  // channels in use at run time.
  if (ch >= QEV_CHANNEL_MAX || ch >= uint16_t(qev_max_ch.load())) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] FAX_END : ERROR! Channel Number (ch_no = %d)", ch);
    return;
  }
  QevCallInfo& c = call_info[ch];
  // A channel that is already gone is only logged. The handler goes on, because the recovery below
  // is needed in either case.
  if (c.create_channel_exist != QEV_CH_NONE) {
    if (MGCPmgr_channel_clear(ch) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) FAX_END : Channel Clear is FAIL!", ch);
      MGCPmgr_control_fail(ch);
      return;
    }
  } else {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[MGCPmgr](%02d) FAX_END : Chnnel is already Destroy!", ch);
  }
  if (MGCPmgr_recovery(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) FAX_END : Channel Recovery is FAIL!", ch);
    MGCPmgr_control_fail(ch);
    return;
  }
  QevParaSet set;
  qevParaGet(&set);
  // Each channel owns a pair of ports, RTP first and RTCP right after it: with a base of 30000,
  // channel 3 gets 30006 and 30007.
  c.local_rtp_port = uint16_t(set.para.localRtpPort + 2 * ch);
  c.local_rtcp_port = uint16_t(c.local_rtp_port + 1);
  // Leaving fax mode lets MDCX records through again; MGCPmgr_msg_proc and the SRTP modify skip
  // them while this is 1.
  c.foip_mode = 0;
  MGCPmgr_CodecInfo_set(r, ch);
  int ret = mgcpVoiceOptions(ch);
  if (ret != 0) {
    failStep(ch, " [MGCPmgr](%02d) FAX_END : Voice options set is fail(ret=0x%x)", ret);
    return;
  }
  // The voice options are set by now, but without a complete peer this handler programs no
  // headers, RTCP or RTP. That is no DSP failure, so control fail is not run.
  if (r.rtpPort == 0 || r.remoteIp == 0 || r.rtcpPort == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP,
         " [MGCPmgr](%02d) FAX_END : Network option is not Exist!(remote_ip[0x%x], remote_rtp[%d], remote_rtcp[%d])", ch,
         r.remoteIp, r.rtpPort, r.rtcpPort);
    return;
  }
  c.remote_rtp_port = r.rtpPort;
  c.remote_rtcp_port = r.rtcpPort;
  c.remote_ip = r.remoteIp;
  if (!voiceStreamStart(ch, c)) return;
  callFlagSet(c.dsp_audio_status, QEV_CH_PRESENT);
  c.fax_flag = 0;
  mgcpLoopbackIfOwn(ch, " [MGCPmgr](%02d) FaxStopMsg() : LOOPBACK Start.");
}

void FaxStartMsg(const uint8_t* rec) {
  MgcpRecord r = mgcpRecordRead(rec);
  uint16_t ch = r.ch;
  if (ch >= QEV_CHANNEL_MAX || ch >= uint16_t(qev_max_ch.load())) return;
  QevCallInfo& c = call_info[ch];
  mgcpParamsWait(ch);
  // Later MDCX records for this channel are skipped from here on, until FAX_END or an SRTP CRCX
  // puts the mode back to 0.
  c.foip_mode = 1;
  if (MGCPmgr_channel_clear(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) FaxStartMsg(): MGCPmgr_channel_clear is FAIL!", ch);
    MGCPmgr_control_fail(ch);
    return;
  }
  dspStageSet(ch, 1);
  callChnIdSet(c, ch);
  int ret = mm_create_channel(ch, FAX_CHANNEL);
  if (ret != 0) {
    failStep(ch, " [MGCPmgr](%02d) FaxStartMsg(): mm_create_channel() is fail(ret=0x%x)", ret);
    return;
  }
  // The channel has just been created and holds no options or headers yet; faxStreamStart sets the
  // mark once they are accepted.
  c.set_parameter_exist = QEV_CH_NONE;
  faxDiagOn(ch);
  MGCPmgr_CodecInfo_set(r, ch);
  QevParaSet set;
  qevParaGet(&set);
  c.local_rtp_port = uint16_t(set.para.localRtpPort + 2 * ch);
  c.local_rtcp_port = uint16_t(c.local_rtp_port + 1);
  // A zero remote RTCP port is accepted here, unlike in FAX_END. The local port is tested because
  // the 16-bit sum can wrap: a base of 65534 on channel 1 gives 65536, which is stored as 0.
  if (r.rtpPort == 0 || r.remoteIp == 0 || c.local_rtp_port == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [MGCPmgr](%02d) FaxStartMsg() : Session Info is Not Exist !", ch);
    return;
  }
  c.remote_rtp_port = r.rtpPort;
  c.remote_rtcp_port = r.rtcpPort;
  c.remote_ip = r.remoteIp;
  if (!faxStreamStart(ch, c)) return;
  // These marks follow the start of the stream, so an early return above does not announce a fax
  // that is not running.
  c.fax_flag = 1;
  callFlagSet(c.dsp_audio_status, QEV_CH_PRESENT);
  c.nat_mode = r.nat ? 1 : 0;
}
