/*
 * Runs the create, modify and delete of a voice call on one channel, turning a mailbox record into
 * an ordered chain of DSP commands. The shared state is the channel's call_info entry: record
 * fields are stored there first and later steps read them back from it. AudioStartMsg waits for
 * the parameters, recovers a missing channel, and startStream then brings up options, headers,
 * RTCP and RTP. MGCPmgr_AudioModifyMsg compares the record with call_info and does nothing,
 * resends the voice options or runs restartStream. MGCPmgr_AudioStopMsg ends the stream and drops
 * the SRTP keys. dsp_audio_status tells modify and stop whether a stream is there to end.
 */
#include "mgcp_conn.h"

#include <cstring>

#include "call_history.h"
#include "call_info.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"
#include "dspctrl/dsp_ether.h"
#include "dspctrl/mm_channel.h"
#include "dspctrl/mm_detect.h"
#include "dspctrl/mm_dualec.h"
#include "dspctrl/mm_iphdr.h"
#include "dspctrl/mm_options.h"
#include "dspctrl/mm_redirect.h"
#include "dspctrl/mm_signal.h"
#include "dspctrl/mm_srtp.h"
#include "srtp_keys.h"
#include "mgcp_chan.h"
#include "rtcpchk/rtcp_check.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t RTCP_EN = 7;
constexpr uint8_t RTCP_DIS = 6;

// Takes a fresh copy of the parameter set at each call, so a changed setting is seen by the next
// step that asks. Code that needs two fields to agree must take both from one copy, as
// mgcpLoopbackPeer does.
QevDspPara paraNow() {
  QevParaSet set;
  qevParaGet(&set);
  return set.para;
}

// Must pass before call_info or another per-channel array is indexed. The second bound still holds
// the index below the compile-time maximum if the run-time channel count is set higher.
bool chanOk(uint16_t ch) { return ch < uint16_t(qev_max_ch.load()) && ch < QEV_CHANNEL_MAX; }

// Two consecutive ports per channel, RTP first: with a base of 5000, channel 3 gets 5006 and 5007.
// Callers run it before their check for a zero local_rtp_port and before the IP header is built
// from that port.
void localPorts(uint16_t ch) {
  uint16_t base = paraNow().localRtpPort;
  call_info[ch].local_rtp_port = uint16_t(base + 2 * ch);
  call_info[ch].local_rtcp_port = uint16_t(base + 2 * ch + 1);
}

// The release store makes what this thread wrote earlier visible to a thread that reads the flag
// with acquire order.
void callActiveSet(uint16_t ch, uint8_t on) { __atomic_store_n(&qevCallActive[ch], on, __ATOMIC_RELEASE); }

// Control fail after a step's MIN line.
void fail(uint16_t ch) { MGCPmgr_control_fail(ch); }

// CRCX steps 10 to 21, after the session check; 0, or -1 after control fail.
int startStream(uint16_t ch, const MgcpRecord& r) {
  // Each failing step logs, runs the control-fail path once and returns -1, so the caller must
  // only stop and not call fail again.
  QevCallInfo& c = call_info[ch];
  int ret = mgcpVoiceOptions(ch);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioStartMsg() : Voice options set is fail(ret=0x%x)", int(ch),
         unsigned(ret));
    return fail(ch), -1;
  }
  // The given_ ports keep what the create named, while takeOverSession later moves only the
  // remote_ ones. The remote fields must be stored before the Ethernet and IP header steps, which
  // take their values from c.
  c.remote_rtp_port = c.given_rtp_port = r.rtpPort;
  c.remote_rtcp_port = c.given_rtcp_port = r.rtcpPort;
  c.remote_ip = r.remoteIp;
  c.nat_mode = r.nat != 0 ? 1 : 0;
  if (c.nat_mode) ULOG(ULOG_DEB1, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioStartMsg() : Mode info is set to NAT.", int(ch));
  if ((ret = mm_set_ether_header_channel(ch, c.remote_ip)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%2d) AudioStartMsg() : mm_set_ether_header_channel is FAIL !(remote_ip[0x%x], ret=0x%x)", int(ch),
         unsigned(c.remote_ip), unsigned(ret));
    return fail(ch), -1;
  }
  if ((ret = mm_set_ip_header(ch, c.remote_ip, c.remote_rtp_port, c.local_rtp_port, 0)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%2d) AudioStartMsg() : IP header set is fail(remote_ip[0x%x], remote_rtp[0x%x], local_rtp[0x%x], "
         "ret=0x%x)",
         int(ch), unsigned(c.remote_ip), unsigned(c.remote_rtp_port), unsigned(c.local_rtp_port), unsigned(ret));
    return fail(ch), -1;
  }
  // RTCP still marked on from earlier is taken down before it is enabled for the new peer.
  if (c.rtcp_enable_flag == QEV_CH_PRESENT && MGCPmgr_rtcp_control(ch, RTCP_DIS) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%2d) AudioStartMsg() :MGCPmgr_rtcp_control() is fail ! (rtcp_flag = RTCP_DIS)",
         int(ch));
    return fail(ch), -1;
  }
  if (MGCPmgr_rtcp_control(ch, RTCP_EN) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%2d) AudioStartMsg() :MGCPmgr_rtcp_control() is fail ! (rtcp_flag = RTCP_EN)",
         int(ch));
    return fail(ch), -1;
  }
  callHistoryPeerSet(c.history_index, c.remote_ip, c.remote_rtp_port);
  if (mm_control_indication(ch, 0) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioStartMsg() : Set fail mm_control_indication)", int(ch));
    return fail(ch), -1;
  }
  if ((ret = mm_set_rtp_tx_seqnum(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioStartMsg() : Set SeqNum(ret = 0x%08x)", int(ch), unsigned(ret));
    return fail(ch), -1;
  }
  // mgcpDtmfSteps reads both fields from call_info, not from the record, so they have to be stored
  // before the call.
  c.dtmf_detect = r.dtmfDetect;
  c.dtmf_type = r.dtmfType;
  mgcpDtmfSteps(ch, "AudioStartMsg");
  if (MGCPmgr_RTP_start(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioStartMsg() : rtp_start() is ERROR !", int(ch));
    return fail(ch), -1;
  }
  // Set only once RTP has started. A later modify uses it to decide whether RTP must be disabled
  // first, and a delete returns early for a voice call without it.
  callFlagSet(c.dsp_audio_status, QEV_CH_PRESENT);
  return 0;
}

// MDCX step 5: takes the record's session over; 1 when something changed.
bool takeOverSession(uint16_t ch, const MgcpRecord& r, bool* modeChanged) {
  // Compares each field before overwriting it, so it must run before MGCPmgr_CodecInfo_set stores
  // the record's codec and send mode. The send mode is reported apart from the result because a
  // change of mode alone needs no restart of the stream.
  QevCallInfo& c = call_info[ch];
  bool changed = false;
  if (c.remote_ip != r.remoteIp) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "[MGCPmgr](%02d) AudioModifyMsg() : modify the IP address([0x%x] -> [0x%x])", int(ch),
         unsigned(c.remote_ip), unsigned(r.remoteIp));
    c.remote_ip = r.remoteIp;
    changed = true;
  }
  if (c.remote_rtp_port != r.rtpPort) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "[MGCPmgr](%02d) AudioModifyMsg() : modify the remote RTP port([0x%x] -> [0x%x])",
         int(ch), unsigned(c.remote_rtp_port), unsigned(r.rtpPort));
    c.remote_rtp_port = r.rtpPort;
    changed = true;
  }
  if (c.remote_rtcp_port != r.rtcpPort) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "[MGCPmgr](%02d) AudioModifyMsg() : modify the remote RTCP port([0x%x] -> [0x%x])",
         int(ch), unsigned(c.remote_rtcp_port), unsigned(r.rtcpPort));
    c.remote_rtcp_port = r.rtcpPort;
    changed = true;
  }
  // The codec is normalised before the comparison. A record with codec 5 maps to 3, so it counts
  // as no change on a call already running codec 3.
  uint8_t codec = mgcpValidCodec(r.codec);
  if (c.rtp_codec != codec) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "[MGCPmgr](%02d) AudioModifyMsg() : modify the codec([0x%x] -> [0x%x])", int(ch),
         unsigned(c.rtp_codec), unsigned(codec));
    c.rtp_codec = c.codec = codec;
    changed = true;
  }
  if (c.dtmf_detect != r.dtmfDetect) {
    c.dtmf_detect = r.dtmfDetect;
    changed = true;
  }
  if (c.dtmf_type != r.dtmfType) {
    c.dtmf_type = r.dtmfType;
    changed = true;
  }
  *modeChanged = c.send_mode != r.sendMode;
  return changed;
}

// MDCX steps 9 to 19, for a changed session; 0, or -1 after control fail.
int restartStream(uint16_t ch) {
  // Expects takeOverSession and MGCPmgr_CodecInfo_set to have stored the new session, since
  // everything here is built from call_info. As in startStream, a failing step has already run
  // control fail when -1 is returned.
  QevCallInfo& c = call_info[ch];
  int ret;
  // The parameter wait at the start of the modify marks the parameters missing when it times out,
  // and that mark is picked up here.
  if ((c.create_channel_exist == QEV_CH_NONE || c.set_parameter_exist == QEV_CH_NONE) &&
      (ret = MGCPmgr_recovery(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) AudioModifyMsg() : recovery() is fail(create_channel_exist=%x, set_parameter_exist=%x, "
         "ret=0x%x)",
         int(ch), unsigned(c.create_channel_exist), unsigned(c.set_parameter_exist), unsigned(ret));
    return fail(ch), -1;
  }
  // The running stream is disabled before its options and headers are changed. A channel whose
  // qevThcMode is 1, or one with no stream, skips this.
  if (qevThcMode[ch] != 1 && c.dsp_audio_status == QEV_CH_PRESENT) {
    if ((ret = MGCPmgr_rtp_disable(ch)) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioModifyMsg() : RTP end is fail(ret=0x%x)(rtp is enable)",
           int(ch), unsigned(ret));
      return fail(ch), -1;
    }
    // Cleared at once, so that a failure in a later step does not leave the channel marked as
    // streaming.
    callFlagSet(c.dsp_audio_status, QEV_CH_NONE);
  }
  if ((ret = mgcpVoiceOptions(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioModifyMsg() : Voice options set is fail(ret=0x%x)", int(ch),
         unsigned(ret));
    return fail(ch), -1;
  }
  // Read before RTCP_DIS changes the flag; it also selects the log line if the enable fails.
  bool hadRtcp = c.rtcp_enable_flag == QEV_CH_PRESENT;
  if (hadRtcp) MGCPmgr_rtcp_control(ch, RTCP_DIS);  // only marks RTCP off
  if ((ret = MGCPmgr_rtcp_control(ch, RTCP_EN)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         hadRtcp ? " [MGCPmgr](%2d) AudioModifyMsg(() : MGCPmgr_rtcp_control Enable is FAIL !(remote_ip[0x%x], ret=0x%x)"
                 : " [MGCPmgr](%2d) AudioModifyMsg(() : MGCPmgr_rtcp_control is FAIL !(remote_ip[0x%x], ret=0x%x)",
         int(ch), unsigned(c.remote_ip), unsigned(ret));
    return fail(ch), -1;
  }
  if ((ret = mm_set_ether_header_channel(ch, c.remote_ip)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%2d) AudioModifyMsg(() : mm_set_ether_header_channel is FAIL !(remote_ip[0x%x], ret=0x%x)", int(ch),
         unsigned(c.remote_ip), unsigned(ret));
    return fail(ch), -1;
  }
  if ((ret = mm_set_ip_header(ch, c.remote_ip, c.remote_rtp_port, c.local_rtp_port, 0)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%2d) AudioModifyMsg() : IP header set is fail(remote_ip[0x%x], remote_rtp[0x%x], local_rtp[0x%x], "
         "ret=0x%x)",
         int(ch), unsigned(c.remote_ip), unsigned(c.remote_rtp_port), unsigned(c.local_rtp_port), unsigned(ret));
    return fail(ch), -1;
  }
  callHistoryPeerSet(c.history_index, c.remote_ip, c.remote_rtp_port);
  if (mm_control_indication(ch, 0) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioModifyMsg() : Set fail mm_control_indication)", int(ch));
    return fail(ch), -1;
  }
  if ((ret = mm_set_rtp_tx_seqnum(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioModifyMsg() : Set SeqNum(ret = 0x%08x)", int(ch), unsigned(ret));
    return fail(ch), -1;
  }
  mgcpDtmfSteps(ch, "AudioModifyMsg");
  // Sent again only when the fax option is 2 and this call's autoswitch_state is 1. A failure is
  // logged and the restart goes on, unlike the steps around it.
  if (paraNow().faxOption == 2 && c.autoswitch_state == 1 && mm_set_passthru_autoswitch(ch, 1, 5) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[MGCPmgr](%02d) AudioModifyMsg : Set AutoSwitch is FAIL!", int(ch));
  if ((ret = MGCPmgr_RTP_start(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioModifyMsg() : RTP start is fail(ret=0x%x)", int(ch),
         unsigned(ret));
    return fail(ch), -1;
  }
  callFlagSet(c.dsp_audio_status, QEV_CH_PRESENT);
  mgcpLoopbackIfOwn(ch, " [MGCPmgr](%02d) MGCPmgr_AudioModifyMsg() : LOOPBACK Start.");
  return 0;
}

// DLCX step 4 for a voice call; 0, or -1 after control fail.
int stopVoice(uint16_t ch) {
  // RTCP goes off before RTP, and its result is not checked; the other steps end in control fail.
  // The stream is marked stopped as soon as RTP is disabled, before the remaining steps can fail.
  QevCallInfo& c = call_info[ch];
  int ret;
  MGCPmgr_rtcp_control(ch, RTCP_DIS);
  if (MGCPmgr_rtp_disable(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[MGCPmgr](%02d) MGCPmgr_rtp_disable() FAILS in MGCPmgr_AudioStopMsg()!", int(ch));
    return fail(ch), -1;
  }
  callFlagSet(c.dsp_audio_status, QEV_CH_NONE);
  // SRTP off in both directions; the suite only keeps the record well formed.
  if (c.srtp_suite != 0 && (ret = mm_cipher_srtp_opt(ch, 2, 0, SRTP_SUITE_DEFAULT)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) MGCPmgr_AudioStopMsg(): mm_cipher_srtp_opt() is fail  for SRTP. (ret=0x%x)", int(ch),
         unsigned(ret));
    return fail(ch), -1;
  }
  // The flag is cleared before the response is sent, so a failed response is not sent again by a
  // later delete.
  if (c.srchd_changed == 1) {
    c.srchd_changed = 0;
    if (mm_voip_srchdrchng_resp(ch) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_AudioStopMsg(): mm_voip_srchdrchng_resp() FAIL!", int(ch));
      return fail(ch), -1;
    }
  }
  if (paraNow().faxOption == 2 && mm_set_passthru_autoswitch(ch, 0, 1) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_AudioStopMsg() : Set AutoSwitch is FAIL!", int(ch));
    return fail(ch), -1;
  }
  return 0;
}

// DLCX step 3 for a fax call: clear and recreate the channel.
void stopFax(uint16_t ch) {
  // A fax call is not unwound step by step: the channel is cleared and built anew. It returns
  // nothing, so stopCall goes on to its resets even after a failure here.
  QevCallInfo& c = call_info[ch];
  int ret = MGCPmgr_channel_clear(ch);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) MGCPmgr_AudioStopMsg(): MGCPmgr_channel_clear() is fail  for FAX. (ret=0x%x)", int(ch),
         unsigned(ret));
    fail(ch);
    return;
  }
  // The stage and channel id are put back to their starting values after the clear and before
  // MGCPmgr_recovery recreates the channel.
  dspStageSet(ch, 0);
  callChnIdSet(c, ch);
  if ((ret = MGCPmgr_recovery(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) AudioStopMsg() : recovery() is fail(create_channel_exist=%x, set_parameter_exist=%x, "
         "ret=0x%x)",
         int(ch), unsigned(c.create_channel_exist), unsigned(c.set_parameter_exist), unsigned(ret));
    fail(ch);
  }
}

// DLCX of a valid channel.
void stopCall(uint16_t ch) {
  // Activity and history are ended first, so these two are done on whichever path the delete then
  // takes. The resets at the end are reached after a fax stop or a successful voice stop.
  QevCallInfo& c = call_info[ch];
  mgcpParamsWait(ch);
  callActiveSet(ch, 0);
  callHistoryClose(c.history_index);
  if (c.fax_flag) {
    stopFax(ch);
  } else {
    // Covers a repeated delete and a call whose stream never started, where there is no RTP to
    // disable. The return also skips the resets below.
    if (c.dsp_audio_status == QEV_CH_NONE) {
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[MGCPmgr](%d) MGCPmgr_AudioStopMsg() : This channel is already stop.", int(ch));
      return;
    }
    if (stopVoice(ch) != 0) return;
  }
  if (qevTdmLoopback[ch] == 1 && mm_set_tdmloopback(ch, 0, 0) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_AudioStopMsg() : Set tdmloopback is FAIL!", int(ch));
    fail(ch);
    return;
  }
  rtcpRxCounterSet(ch, 0);
  c.fax_flag = 0;
  c.dtmf_elapsed_ms = 0;
  callFlagSet(c.rtcp_enable_flag, 0);
  c.uc_fax_dest = 0;
  c.cng_by_rfc2833 = 0;
  c.dtmf_send_req = 0;
  c.dtmf_busy = 0;
  // The ring and both its indexes are zeroed together; equal indexes leave no digits of this call
  // pending for the next one.
  memset(c.dtmf_ring, 0, sizeof c.dtmf_ring);
  c.dtmf_wr = 0;
  c.dtmf_rd = 0;
  // Falls back to the configured type until the next create stores the one from its record.
  c.dtmf_type = paraNow().dtmfGenType;
  qevThcMode[ch] = 0;
}

}  // namespace

// The loopback of a call towards one of the unit's own RTP ports; best effort.
void mgcpLoopbackIfOwn(uint16_t ch, const char* line) {
  // The result is -1 for a peer outside the unit, and a call to the channel's own port is left
  // alone too. The line argument is used as a format string and must hold exactly one integer
  // conversion, for the channel.
  int peer = mgcpLoopbackPeer(call_info[ch].remote_ip, call_info[ch].remote_rtp_port);
  if (peer < 0 || peer == ch) return;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, line, int(ch));
  if (mm_set_tdmloopback(ch, 1, uint16_t(peer)) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) LOOPBACK to channel %d is FAIL!", int(ch), peer);
}

// The DTMF steps shared by CRCX and MDCX: failures are only logged.
void mgcpDtmfSteps(uint16_t ch, const char* op) {
  // Detection is switched on only for the value 1; other values just log. The DTMF options below
  // are sent in both cases.
  if (call_info[ch].dtmf_detect == 1) {
    if (mm_ip_dtmf_control(ch) != 0)
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) %s : Set IP Side DTMF Detection is FAIL!", int(ch), op);
  } else {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_MAIN](%02d) CRCX : IP Side DTMF flag is Disable!(DetFlag : %d)", int(ch),
         int(call_info[ch].dtmf_detect));
  }
  if (mm_config_dtmf_options(ch, call_info[ch].dtmf_type) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[MGCPmgr](%02d) %s : Set Dtmf Option is FAIL!", int(ch), op);
}

// Accepts 1 to 4 and 6 to 11; 0, 5 and anything from 12 up become 3.
uint8_t mgcpValidCodec(uint8_t codec) { return (codec >= 1 && codec <= 4) || (codec >= 6 && codec <= 11) ? codec : 3; }

// Divides the packet time by the codec's step of 30, 10 or 20 ms, rounding down, with at least one
// frame and at most 60 ms in total. For codec 3, 40 gives 2 and 50 also gives 2, while 10 gives 1
// and 90 is capped at 3. Codecs without a case get one frame whatever the time.
uint8_t mgcpFramesOf(uint8_t codec, int p) {
  switch (codec) {
    case 2:
    case 5: return uint8_t(p > 60 ? 2 : p >= 30 ? p / 30 : 1);
    case 1:
    case 10:
    case 11: return uint8_t(p > 60 ? 6 : p >= 10 ? p / 10 : 1);
    case 3:
    case 4: return uint8_t(p > 60 ? 3 : p >= 20 ? p / 20 : 1);
    default: return 1;
  }
}

// The codec is stored first because the frame count is worked out from the validated number, not
// from the record's. It only fills call_info; mgcpVoiceOptions or a stream start has to follow for
// the DSP to be told.
void MGCPmgr_CodecInfo_set(const MgcpRecord& r, uint16_t ch) {
  QevCallInfo& c = call_info[ch];
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "MGCPmgr_CodecInfo_set : 1 ch_id = %d, codec = %d, frame = %d, sendMode = %d", int(ch),
       int(r.codec), int(r.ptime), int(r.sendMode));
  c.codec = c.rtp_codec = mgcpValidCodec(r.codec);
  c.silence = r.silence;
  c.multi_frame = mgcpFramesOf(c.codec, r.ptime);
  // Keeps both gains within 18 to 38: 10 becomes 18, 32 stays and 50 becomes 38.
  auto clamp = [](uint8_t g) { return uint8_t(g < 18 ? 18 : g > 38 ? 38 : g); };
  c.to_rtp_gain = clamp(r.toRtpGain);
  c.to_pcm_gain = clamp(r.toPcmGain);
  c.send_mode = r.sendMode;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "MGCPmgr_CodecInfo_set : 2 ch_id = %d, multiframe = %d, codec = %d", int(ch),
       int(c.multi_frame), int(c.codec));
}

// Mode 1 turns on sending only, 2 receiving only and 3 both; any other value turns both off.
// send_mode must already be stored for the channel.
int mgcpVoiceOptions(uint16_t ch) {
  uint8_t mode = call_info[ch].send_mode;
  uint8_t send = mode == 1 || mode == 3 ? 1 : 0;
  uint8_t recv = mode == 2 || mode == 3 ? 1 : 0;
  return mm_set_voice_options(ch, send, recv, 0);
}

// With a base of 5000 and 8 channels, ports 5000 to 5015 match. Port 5007 gives (5007 - 5000) / 2
// = 3, so the odd RTCP port leads to the same channel as its RTP port. A zero address is refused
// even if the unit's own address is still zero.
int mgcpLoopbackPeer(uint32_t remoteIp, uint16_t remotePort) {
  QevDspPara para = paraNow();
  int max = qev_max_ch.load();
  if (remoteIp == 0 || remoteIp != para.ownIp) return -1;
  int base = para.localRtpPort;
  if (remotePort < base || remotePort >= base + 2 * max) return -1;
  int peer = (remotePort - base) / 2;
  return peer < max && peer < QEV_CHANNEL_MAX ? peer : -1;
}

void AudioStartMsg(const uint8_t* rec) {
  MgcpRecord r = mgcpRecordRead(rec);
  uint16_t ch = r.ch;
  if (!chanOk(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioStartMsg() : Wrong ch_id (ch_id = %d)", int(ch), int(ch));
    return;
  }
  QevCallInfo& c = call_info[ch];
  // Must come before the recovery check, because a timed-out wait marks the parameters missing and
  // the check then applies them again.
  mgcpParamsWait(ch);
  callActiveSet(ch, 1);
  c.foip_mode = 0;
  c.history_index = callHistoryOpen(ch);
  c.autoswitch_state = 0;
  int ret;
  if ((c.create_channel_exist == QEV_CH_NONE || c.set_parameter_exist == QEV_CH_NONE) &&
      (ret = MGCPmgr_recovery(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) AudioStartMsg() : recovery() is fail(create_channel_exist=%x, set_parameter_exist=%x, "
         "ret=0x%x)",
         int(ch), unsigned(c.create_channel_exist), unsigned(c.set_parameter_exist), unsigned(ret));
    fail(ch);
    return;
  }
  // The old peer is wiped before the record is checked, so a create refused for lack of session
  // data leaves no stale address behind.
  c.remote_rtp_port = c.remote_rtcp_port = 0;
  c.remote_ip = 0;
  uint8_t rnd[4];
  dspRandomBytes(rnd, sizeof rnd);
  // Four random bytes make two 16-bit values, low byte first: 0x34 and 0x12 give 0x1234. They are
  // drawn anew for each create that gets this far.
  c.voice_random[0] = uint16_t(rnd[0] | rnd[1] << 8);
  c.voice_random[1] = uint16_t(rnd[2] | rnd[3] << 8);
  c.ptmng_option = r.ptmng;
  channelOptionSet(ch, r.ptmng);
  MGCPmgr_CodecInfo_set(r, ch);
  localPorts(ch);
  // Without a remote address, a remote RTP port and a local port no stream can be built. This is
  // not treated as a channel failure, so control fail is not run.
  if (r.remoteIp == 0 || r.rtpPort == 0 || c.local_rtp_port == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) AudioStartMsg() : Session Info is Not Exist ! remote_ip_addr(%08x), remote_rtp_port(%d)",
         int(ch), unsigned(r.remoteIp), int(r.rtpPort));
    // No call runs: its history entry ends and the channel is not busy.
    callHistoryClose(c.history_index);
    callActiveSet(ch, 0);
    return;
  }
  // startStream has already logged and run control fail, so there is nothing left to do but leave.
  if (startStream(ch, r) != 0) return;
  mgcpLoopbackIfOwn(ch, " [MGCPmgr](%02d) AudioStartMsg() : LOOPBACK Start.");
}

void MGCPmgr_AudioModifyMsg(const uint8_t* rec) {
  MgcpRecord r = mgcpRecordRead(rec);
  uint16_t ch = r.ch;
  if (!chanOk(ch)) return;
  QevCallInfo& c = call_info[ch];
  mgcpParamsWait(ch);
  // The option is sent only when it differs from the stored one. This happens before the session
  // check, so it applies even if the record carries no session.
  if (r.ptmng != c.ptmng_option) {
    c.ptmng_option = r.ptmng;
    if (mm_voip_ptmng(ch, r.ptmng) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioModifyMsg : VOIP PTMNG option enable is fail !", int(ch));
      fail(ch);
      return;
    }
  }
  callHistoryModify(c.history_index);
  localPorts(ch);
  // A modify without session data leaves the running stream and the stored peer as they are.
  if (r.remoteIp == 0 || r.rtpPort == 0 || c.local_rtp_port == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP,
         " [MGCPmgr](%02d) AudioModifyMsg() : Network option is not exist(remote_ip[0x%x], remote_rtp[0x%x], "
         "local_rtp[0x%x])",
         int(ch), unsigned(r.remoteIp), unsigned(r.rtpPort), unsigned(c.local_rtp_port));
    return;
  }
  bool modeChanged = false;
  // The order matters: MGCPmgr_CodecInfo_set overwrites rtp_codec and send_mode, and run first it
  // would hide a change of codec or mode.
  bool changed = takeOverSession(ch, r, &modeChanged);
  MGCPmgr_CodecInfo_set(r, ch);
  c.nat_mode = r.nat != 0 ? 1 : 0;
  // Only the direction changed, so the stream keeps running and just the voice options are sent,
  // from the send_mode stored above. If the session changed as well, restartStream sends them as
  // part of its steps.
  if (!changed && modeChanged) {
    int ret = mgcpVoiceOptions(ch);
    if (ret != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioModifyMsg() : Voice options set is fail(ret=0x%x)", int(ch),
           unsigned(ret));
      fail(ch);
    }
    return;
  }
  if (!changed) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [MGCPmgr](%02d) AudioModifyMsg() : No Change the Session & Codec & Mode Info.",
         int(ch));
    return;
  }
  restartStream(ch);
}

void MGCPmgr_AudioStopMsg(const uint8_t* rec) {
  // The channel is taken straight from bytes 6 and 7, low byte first, so a caller can pass a
  // record with nothing else filled in.
  uint16_t ch = uint16_t(rec[6] | rec[7] << 8);
  if (!chanOk(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] DLCX : Wrong ch_id (ch_id = %d)", int(ch));
    return;
  }
  // stopCall returns nothing and may leave early, which is why the key clearing stands here and
  // not among its resets.
  stopCall(ch);
  // Whatever path the delete took, the call's keys go with it.
  call_info[ch].srtp_suite = 0;
  if (QevClearSrtpKeyInfo(ch) < 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " %s(): failed to clear the srtp key info", "MGCPmgr_AudioStopMsg");
}

void mgcpRecordBuild(uint8_t rec[MGCP_MAIL_LEN], uint8_t type, uint16_t ch, uint32_t ip, uint16_t rtp, uint16_t rtcp,
                     uint8_t codec, uint8_t sendMode, uint8_t ptime) {
  // Bytes not set below stay zero. Multi-byte fields go in low byte first: an ip of 0x11223344 is
  // stored as 44 33 22 11 from byte 8.
  memset(rec, 0, MGCP_MAIL_LEN);
  rec[0] = MGCP_SENDER_IPC;
  rec[2] = type;
  rec[6] = uint8_t(ch);
  rec[7] = uint8_t(ch >> 8);
  for (int i = 0; i < 4; ++i) rec[8 + i] = uint8_t(ip >> (8 * i));
  rec[24] = uint8_t(rtp);
  rec[25] = uint8_t(rtp >> 8);
  rec[26] = uint8_t(rtcp);
  rec[27] = uint8_t(rtcp >> 8);
  rec[28] = codec;
  rec[30] = sendMode;
  rec[31] = ptime;
  rec[33] = 32;
  rec[34] = 32;
}
