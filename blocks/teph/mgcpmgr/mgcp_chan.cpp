/*
 * Drives a voice channel's DSP state through the mm_ commands and records in call_info what has
 * been set up. create_channel_exist, set_parameter_exist and dsp_audio_status tell how far a
 * channel has come: MGCPmgr_channel_clear tears down what they report, and MGCPmgr_recovery builds
 * up what they lack. MGCPmgr_control_fail runs the two in turn under recoveryGuard, and
 * MGCPmgr_THC_start calls it when a command fails. Setup functions such as channelOptionSet and
 * MGCPmgr_Pcm_Setup instead return -1 at the first failing command, without undoing the earlier
 * ones.
 */
#include "mgcp_chan.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "adapt/os_adpt.h"
#include "adapt/voip_start.h"
#include "call_info.h"
#include "cli/diag.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"
#include "dspctrl/dsp_ether.h"
#include "dspctrl/mm_channel.h"
#include "dspctrl/mm_detect.h"
#include "dspctrl/mm_echo.h"
#include "dspctrl/mm_iphdr.h"
#include "dspctrl/mm_options.h"
#include "dspctrl/mm_redirect.h"
#include "dspctrl/mm_rtcp.h"
#include "dspctrl/mm_signal.h"
#include "dspctrl/mm_voice.h"
#include "ipc_mail.h"
#include "ipcw_main.h"
#include "rtcpchk/rtcp_check.h"
#include "ulog/ULog.h"

int mgcpParamsWaitMs = 2000;

namespace {

// MGCPmgr_rtcp_control turns RTCP on for RTCP_EN alone; RTCP_DIS, like any other value, turns it
// off.
constexpr uint8_t RTCP_EN = 7;
constexpr uint8_t RTCP_DIS = 6;
constexpr uint8_t PORT_BLOCK_CODE = 0x24;
constexpr uint8_t RECOVERY_SENDER = 5;
constexpr int GUARD_WAIT_MS = 220;

// Two channels never clear and recover at the same time.  A control fail
// waits for the guard rather than leaving a failed channel as it is.
std::mutex recoveryGuard;

bool chanOk(uint16_t ch) { return ch < uint16_t(qev_max_ch.load()) && ch < QEV_CHANNEL_MAX; }

// A copy of the current settings: a caller that keeps it in a local works with one set throughout,
// and a change shows at the next call.
QevDspPara paraNow() {
  QevParaSet set;
  qevParaGet(&set);
  return set.para;
}

// Run by MGCPmgr_control_fail after a successful recovery, to drop the fax, DTMF, RTCP and
// loopback state of the old channel. Ports, addresses, codec and gains stay. The RTCP count and
// flag go through their accessors because other threads read them.
void resetCallFields(uint16_t ch) {
  QevCallInfo& c = call_info[ch];
  c.dtmf_elapsed_ms = 0;
  c.uc_fax_dest = 0;
  c.cng_by_rfc2833 = 0;
  rtcpRxCounterSet(ch, 0);
  callFlagSet(c.rtcp_enable_flag, 0);
  c.fax_flag = 0;
  c.dtmf_send_req = 0;
  c.dtmf_busy = 0;
  for (auto& d : c.dtmf_ring) d = 0;
  c.dtmf_wr = 0;
  c.dtmf_rd = 0;
  qevTdmLoopback[ch] = 0;
}

// The port-block notice for the call task: the channel cannot be created.
void sendPortBlock(uint16_t ch) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [MGCPmgr] (%d)channel send port block msg to mcp !!", int(ch));
  uint8_t rec[16] = {};
  // The 16 bytes are the 8-byte head, the channel as a little-endian 32-bit word and four zero
  // bytes: channel 5 gives 05 00 00 00 at bytes 8 to 11. A dropped notice is logged and not
  // retried.
  ipcwRecordHead(rec, RECOVERY_SENDER, CARD_TASK_PELVA_ID, PORT_BLOCK_CODE, 0, ch, sizeof rec);
  uint32_t word = ch;
  for (int i = 0; i < 4; ++i) rec[8 + i] = uint8_t(word >> (8 * i));
  if (ipcwPut(rec, sizeof rec) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[MGCPmgr](%02d) MGCPmgr_recovery() : Mail Send Error(MGCP -> SYS)", int(ch));
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[MGCPmgr](%02d) MGCPmgr_recovery() : Mail Send OK !!(MGCP -> SYS)", int(ch));
}

}  // namespace

// Milliseconds cut to 32 bits, which wrap after about 49.7 days and may be negative. Two values
// must be compared through mgcpMsSince, not directly.
int32_t mgcpMonoMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int32_t(uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000));
}

// The unsigned subtraction keeps the result right across the wrap: start 2147483632 and now
// -2147483632 give 32 ms. Spans beyond about 24.8 days come out negative.
int32_t mgcpMsSince(int32_t start) { return int32_t(uint32_t(mgcpMonoMs()) - uint32_t(start)); }

int mgcpParamsWait(uint16_t ch) {
  // Bounded by the time that passed, not by polls counted: a loaded
  // machine's polls oversleep.
  int32_t start = mgcpMonoMs();
  while (!mgcpParamsReadyGet(ch)) {
    int32_t waited = mgcpMsSince(start);
    if (waited >= mgcpParamsWaitMs) {
      ULOG(ULOG_WARN, ULOG_CAT_APP, " [MGCPmgr](%02d) parameters not ready after %d ms: applied again", int(ch),
           waited);
      // Marks the parameters as missing, so that MGCPmgr_recovery applies them again even though
      // the channel exists.
      call_info[ch].set_parameter_exist = QEV_CH_NONE;
      return 0;
    }
    taskDelay(10);
  }
  return 1;
}

int channel_paraset(uint16_t ch) {
  int ret = mm_ec_control(ch, 1, 1);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) PARAM : Set EC_CONTROL is fail(ret=0x%x)", int(ch), unsigned(ret));
    return -1;
  }
  ret = mm_enable_echo_cancelor(ch, paraNow().echoCancel, 1);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) PARAM : Set EC is fail(ret=0x%x)", int(ch), unsigned(ret));
    return -1;
  }
  return 0;
}

int MGCPmgr_device_paraset(uint16_t ch) {
  if (!chanOk(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] MGCPmgr_device_paraset(): Channel number is error!(ch_no=0x%x)",
         unsigned(ch));
    return -1;
  }
  // These are reset before the commands, so they are cleared even when a command fails.
  // set_parameter_exist is set only after success, so a channel without parameters stays open to
  // the next recovery.
  qevAckState[ch] = 0;
  rtcpRxCounterSet(ch, 0);
  call_info[ch].srchd_changed = 0;
  if (channel_paraset(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] device_paraset(): channel_paraset() is FAIL !(ch_no=0x%x)",
         unsigned(ch));
    return -1;
  }
  call_info[ch].set_parameter_exist = QEV_CH_PRESENT;
  return 0;
}

int channelOptionSet(uint16_t ch, uint8_t ptmng) {
  if (!chanOk(ch)) return -1;
  QevDspPara para = paraNow();
  QevCallInfo& c = call_info[ch];
  // An idle channel takes the gains from the settings; one with audio keeps those in its record,
  // so setting the options again during a call does not undo them.
  bool idle = c.dsp_audio_status == QEV_CH_NONE;
  uint8_t in = idle ? para.toRtpGain : c.to_rtp_gain;
  uint8_t out = idle ? para.toPcmGain : c.to_pcm_gain;
  int ret = mm_set_dgain(ch, in, out);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) PARAM : Digital gain is fail(In=%d, out=%d, ret=0x%x)", int(ch),
         int(in), int(out), unsigned(ret));
    return -1;
  }
  c.to_rtp_gain = in;
  c.to_pcm_gain = out;
  if ((ret = mm_set_EC_dgain(ch, idle ? para.ecGain : c.ec_gain)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) PARAM : Echo cancelor Digital gain is fail(Echo Enable option=%x, ret=0x%x)", int(ch),
         unsigned(para.echoCancel), unsigned(ret));
    return -1;
  }
  if (mm_tone_indication_control(ch, 1, 1, 0) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) PARAM : ERROR! Set Tone Ind Options !", int(ch));
    return -1;
  }
  if ((ret = mm_set_rpph_params(ch, para.minJitter, para.minJitter, para.maxJitter)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) PARAM : mm_set_rpph_params() is fail(jb_init=%d, jb_min=%d, jb_max=%d ret=0x%x)", int(ch),
         int(para.minJitter), int(para.minJitter), int(para.maxJitter), unsigned(ret));
    return -1;
  }
  if (mm_voip_ptmng(ch, ptmng) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) PARAM: VOIP PTMNG option enable is fail !", int(ch));
    return -1;
  }
  if (mm_config_dtmf_detpara(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) PARAM : ERROR! Set DTMF Detector Parameter!", int(ch));
    return -1;
  }
  if (mm_config_dtmf_dettune(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) PARAM : ERROR! Set DTMF Detector Tune!", int(ch));
    return -1;
  }
  if (mm_config_rfc2833_tone_play(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) PARAM : ERROR! Set RFC Tone Play!", int(ch));
    return -1;
  }
  return 0;
}

int MGCPmgr_Pcm_Setup(uint16_t ch) {
  if (!chanOk(ch)) return -1;
  QevDspPara para = paraNow();
  QevCallInfo& c = call_info[ch];
  // pcmType 0 selects codec 11 and any other value 10, which mgcpPayloadCode turns into payload
  // codes 8 and 0. The codec must be stored before MGCPmgr_RTP_start below, which reads it from
  // the record.
  c.rtp_codec = c.codec = para.pcmType == 0 ? 11 : 10;
  c.multi_frame = 2;
  int ret = mm_set_voice_options(ch, 0, 1, 0);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_Pcm_Setup() : Voice options set is fail(ret=0x%x)", int(ch),
         unsigned(ret));
    return -1;
  }
  if ((ret = mm_set_rpph_params(ch, para.minJitter, para.minJitter, para.maxJitter)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) MGCPmgr_Pcm_Setup() : mm_set_rpph_params is fail(jb_init=%d, jb_min=%d, jb_max=%d ret=0x%x)",
         int(ch), int(para.minJitter), int(para.minJitter), int(para.maxJitter), unsigned(ret));
    return -1;
  }
  const char* failed = nullptr;
  if (mm_set_dgain(ch, 32, 32) != 0)
    failed = "mm_set_dgain";
  else if (mm_voip_ptmng(ch, 101) != 0)
    failed = "mm_voip_ptmng";
  else if (MGCPmgr_RTP_start(ch) != 0)
    failed = "MGCPmgr_RTP_start";
  if (failed == nullptr) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_Pcm_Setup() : %s is fail", int(ch), failed);
  return -1;
}

// Only rtpCodec 1 depends on pcmType: 8 for pcmType 0, otherwise 0. Codecs 2 and 5 share code 4,
// and a value not listed, 0 included, gives 18 rather than an error.
uint16_t mgcpPayloadCode(uint8_t rtpCodec, uint8_t pcmType) {
  switch (rtpCodec) {
    case 1: return pcmType != 0 ? 0 : 8;
    case 2:
    case 5: return 4;
    case 7: return 2;
    case 8: return 48;
    case 9: return 49;
    case 10: return 0;
    case 11: return 8;
    default: return 18;
  }
}

int MGCPmgr_RTP_start(uint16_t ch) {
  if (!chanOk(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] RTP_start(): Channel number is error(ch_no=0x%x)", unsigned(ch));
    return -1;
  }
  uint16_t code = mgcpPayloadCode(call_info[ch].rtp_codec, paraNow().pcmType);
  call_info[ch].rtp_start_ms = mgcpMonoMs();
  int ret = mm_enable_rtp(ch, code);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) RTP_start() : mm_enable_rtp() is fail(codec=%x, ret=0x%x)", int(ch),
         unsigned(code), unsigned(ret));
    return -1;
  }
  qevRtpRxCount[ch][0] = qevRtpRxCount[ch][1] = 0;
  qevRtpTxCount[ch][0] = qevRtpTxCount[ch][1] = 0;
  return 0;
}

int MGCPmgr_rtp_disable(uint16_t ch) {
  if (!chanOk(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] MGCPmgr_rtp_disable(): Channel number is error(ch_no=0x%x)",
         unsigned(ch));
    return -1;
  }
  int ret = mm_disable_rtp(ch);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_rtp_disable(): mm_disable_rtp() is fail(ret=0x%x)", int(ch),
         unsigned(ret));
    return -1;
  }
  // MGCPmgr_THC_start on a peer channel redirects to this one while the flag is 1, so it is
  // dropped together with the RTP path. After a failed command it stays as it was.
  qevThcMode[ch] = 0;
  return 0;
}

int MGCPmgr_rtcp_control(uint16_t ch, uint8_t flag) {
  if (!chanOk(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] MGCPmgr_rtcp_control(): Channel number is error(ch_no=0x%x)",
         unsigned(ch));
    return -1;
  }
  QevCallInfo& c = call_info[ch];
  // Turning off only clears the flag; no DSP command is sent on this path.
  if (flag != RTCP_EN) {
    callFlagSet(c.rtcp_enable_flag, QEV_CH_NONE);
    return 0;
  }
  if (c.remote_ip == 0 || c.remote_rtcp_port == 0 || c.local_rtcp_port == 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) MGCPmgr_rtcp_control(): Info is not exist(remote_ip[0x%x] == NULL || remote_rtcp_port[0x%x] "
         "== NULL || local_rtcp_port[0x%x] == NULL)",
         int(ch), unsigned(c.remote_ip), unsigned(c.remote_rtcp_port), unsigned(c.local_rtcp_port));
    return -1;
  }
  int ret = mm_set_ip_header(ch, c.remote_ip, c.remote_rtcp_port, c.local_rtcp_port, 1);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) MGCPmgr_rtcp_control() : mm_set_ip_header() is fail(remote_ip[0x%x], remote_rtcp[0x%x], "
         "local_rtcp[0x%x], ret=0x%x)",
         int(ch), unsigned(c.remote_ip), unsigned(c.remote_rtcp_port), unsigned(c.local_rtcp_port), unsigned(ret));
    return -1;
  }
  if ((ret = mm_granularity_rtcp(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) MGCPmgr_rtcp_control(): mm_granularity_rtcp() is fail(rtcp_flag=%x, rtcp_enable_flag=%x, "
         "ret=0x%x)",
         int(ch), unsigned(flag), unsigned(c.rtcp_enable_flag), unsigned(ret));
    return -1;
  }
  if ((ret = mm_ntp_timestamp_rtcp(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%2d) MGCPmgr_rtcp_control() : mm_ntp_timestamp_rtcp() is fail(rtcp_flag=%x, rtcp_enable_flag=%x, "
         "ret=%x)",
         int(ch), unsigned(flag), unsigned(c.rtcp_enable_flag), unsigned(ret));
    return -1;
  }
  // Switched on last, once the IP header, granularity and NTP time stamp are set; the flag follows
  // only after all four commands have succeeded.
  if ((ret = mm_control_rtcp(ch, RTCP_EN)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) MGCPmgr_rtcp_control(): mm_control_rtcp() is fail(rtcp_flag=%x, rtcp_enable_flag=%x, "
         "ret=0x%x)",
         int(ch), unsigned(flag), unsigned(c.rtcp_enable_flag), unsigned(ret));
    return -1;
  }
  callFlagSet(c.rtcp_enable_flag, QEV_CH_PRESENT);
  return 0;
}

// Undoes the setup in the order RTCP, RTP, channel. A failing step returns with
// create_channel_exist and set_parameter_exist unchanged, so they go on describing a channel that
// was not destroyed. A channel that is already clear also gives -1, so the result alone does not
// mean a DSP error.
int MGCPmgr_channel_clear(uint16_t ch) {
  if (!chanOk(ch)) return -1;
  QevCallInfo& c = call_info[ch];
  if (c.create_channel_exist == QEV_CH_NONE && c.set_parameter_exist == QEV_CH_NONE) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_channel_clear(): This channel is already clear.(ret=0x%x)",
         int(ch), 0u);
    return -1;
  }
  if (c.dsp_audio_status == QEV_CH_PRESENT) {
    int ret;
    if (c.rtcp_enable_flag == QEV_CH_PRESENT && (ret = MGCPmgr_rtcp_control(ch, RTCP_DIS)) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_channel_clear(): MGCPmgr_rtcp_control() is fail(ret=0x%x)",
           int(ch), unsigned(ret));
      return -1;
    }
    // A channel in the IP redirect state skips the RTP disable command but is still destroyed
    // below.
    if (c.create_channel_exist != QEV_CH_IP_REDIRECT && (ret = MGCPmgr_rtp_disable(ch)) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_channel_clear(): MGCPmgr_rtp_disable() is fail(ret=0x%x)",
           int(ch), unsigned(ret));
      return -1;
    }
    // Cleared before the destroy, so a clear repeated after a failed destroy skips the audio steps
    // already done.
    callFlagSet(c.dsp_audio_status, QEV_CH_NONE);
  }
  if ((c.create_channel_exist == QEV_CH_PRESENT || c.create_channel_exist == QEV_CH_IP_REDIRECT) &&
      mm_destroy_channel(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[MGCPmgr](%02d) MGCPmgr_channel_clear(): mm_destroy_channel fail.", int(ch));
    return -1;
  }
  c.create_channel_exist = QEV_CH_NONE;
  c.set_parameter_exist = QEV_CH_NONE;
  return 0;
}

// Brings up what the flags show as missing and returns 0 when nothing is. Creating the channel
// resets the parameter flag, so a new channel goes through the second stage as well.
int MGCPmgr_recovery(uint16_t ch) {
  if (!chanOk(ch)) return -1;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_recovery(): start", int(ch));
  QevCallInfo& c = call_info[ch];
  if (c.create_channel_exist == QEV_CH_NONE) {
    // The id is set before the create command, since the DSP reader matches answers by chn_id and
    // may have to do so while the creation is still running.
    callChnIdSet(c, ch);
    int ret = mm_create_channel(ch, 0);
    if (ret != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_recovery(): mm_create_channel() is fail(ret=0x%x)", int(ch),
           unsigned(ret));
      sendPortBlock(ch);
      return -1;
    }
    c.foip_mode = 0;
    c.set_parameter_exist = QEV_CH_NONE;
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) mm_create_channel() OK in MGCPmgr_recovery()!", int(ch));
    diagChannelReactivate(ch);  // its selected traces, switched on again
  }
  if (c.set_parameter_exist == QEV_CH_NONE) {
    dspStageSet(ch, 1);
    if (MGCPmgr_device_paraset(ch) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[MGCPmgr](%02d) MGCPmgr_device_paraset() FAILS in MGCPmgr_recovery()!", int(ch));
      taskDelay(100);
      return -1;
    }
    c.set_parameter_exist = QEV_CH_PRESENT;
    // Lets a thread waiting in mgcpParamsWait go on, so it comes only after the parameters were
    // accepted.
    mgcpParamsReadySet(ch, 1);
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "[MGCPmgr](%02d) MGCPmgr_device_paraset() OK in MGCPmgr_recovery()!", int(ch));
  }
  return 0;
}

void MGCPmgr_control_fail(uint16_t ch) {
  if (!chanOk(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] MGCPmgr_control_fail(): Channel number is error!(ch_no=0x%x)",
         unsigned(ch));
    return;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_control_fail(): Start.", int(ch));
  // Retries every 10 ms, 22 times for the 220 ms, then warns and blocks until the guard is free.
  // The mutex is not recursive and is released by hand, so the code up to the unlock must neither
  // return early nor call this function again.
  bool taken = recoveryGuard.try_lock();
  for (int waited = 0; !taken && waited < GUARD_WAIT_MS; waited += 10) {
    taskDelay(10);
    taken = recoveryGuard.try_lock();
  }
  if (!taken) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, " [MGCPmgr] (%02d) MGCPmgr_control_fail(): still waiting for the recovery guard",
         int(ch));
    recoveryGuard.lock();
  }
  // The result is ignored because an already clear channel gives -1 too; MGCPmgr_recovery decides
  // from the flags what is left to do.
  MGCPmgr_channel_clear(ch);
  if (MGCPmgr_recovery(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[QEV_MGCP] MGCPmgr_control_fail() : MGCPmgr Recovery is FAIL!");
  } else {
    resetCallFields(ch);
  }
  recoveryGuard.unlock();
}

void MGCPmgr_THC_start(uint16_t ch) {
  if (!chanOk(ch)) return;
  QevCallInfo& c = call_info[ch];
  QevDspPara para = paraNow();
  // Derives the peer's channel from its port, two ports to a channel: base 30000 and remote port
  // 30006 give 3. A port below the base wraps to a large number, 29998 to 32767, which the range
  // test below rejects.
  uint16_t peer = uint16_t(uint16_t(c.remote_rtp_port - para.localRtpPort) / 2);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "MGCPmgr_THC_start : rtp_peer_port(%d), rtpPort(%d), peer_id(0x%02x)",
       int(c.remote_rtp_port), int(para.localRtpPort), unsigned(peer));
  int ret = mm_enable_voice(ch, para.pcmType == 0 ? 8 : 0);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%2d) THC_start() : mm_enable_voice() is FAIL ! (ret=0x%x)", int(ch),
         unsigned(ret));
    MGCPmgr_control_fail(ch);
    return;
  }
  if ((ret = mm_enable_thc_mode(ch)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%2d) THC_start() : mm_enable_thc_mode() is FAIL !(ret=0x%x)", int(ch),
         unsigned(ret));
    MGCPmgr_control_fail(ch);
    return;
  }
  // Set before the peer is looked at, so that when two channels start one after the other, the
  // later one finds the flag of the first and makes the redirect.
  qevThcMode[ch] = 1;
  if (peer < QEV_CHANNEL_MAX && qevThcMode[peer] == 1) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "Re-direct both channel to THC mode");
    if ((ret = mm_thc_redirect_rx(ch, peer)) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%2d) THC_start() : mm_thc_redirect_rx() is FAIL !(peer_id = %2d, ret=0x%x)",
           int(ch), int(peer), unsigned(ret));
      MGCPmgr_control_fail(ch);
      return;
    }
  }
  // Reached only when every command succeeded; MGCPmgr_channel_clear stops the audio only of a
  // channel marked this way.
  callFlagSet(c.dsp_audio_status, QEV_CH_PRESENT);
}

int MGCPmgr_echo_canceler_set(uint16_t ch) {
  if (channel_paraset(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) MGCPmgr_echo_canceler_set : ERROR!", int(ch));
    return -1;
  }
  // The result is not passed on: a refused option is logged by channelOptionSet, and the return
  // value speaks for the echo canceller alone.
  channelOptionSet(ch, 101);
  return 0;
}

int ipredirect_msg(const uint8_t* rec) {
  uint16_t ch = uint16_t(rec[6] | rec[7] << 8);
  if (!chanOk(ch)) return -1;
  // The channel is destroyed first and created again with 2, where MGCPmgr_recovery passes 0. A
  // failure in a later step returns -1 and leaves the channel as far as it got.
  if (mm_destroy_channel(ch) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) ipredirect_msg(): Channel destroy is ERROR!", int(ch));
    return -1;
  }
  if (mm_create_channel(ch, 2) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) ipredirect_msg(): IP Rediect Channel creation is ERROR!", int(ch));
    return -1;
  }
  QevCallInfo& c = call_info[ch];
  // Each channel gets its own pair, even for RTP and odd for RTCP: channel 5 uses 40010 and 40011,
  // channel 63 uses 40126 and 40127.
  c.redirect_rtp_port = uint16_t(40000 + 2 * ch);
  c.redirect_rtcp_port = uint16_t(40001 + 2 * ch);
  if (mm_ip_redirect_init(ch, c.redirect_rtp_port, c.redirect_rtcp_port) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP,
         " [MGCPmgr](%02d) ipredirect_msg(): IP Rediect Channel initialization is ERROR! (port: %d,%d)", int(ch),
         int(c.redirect_rtp_port), int(c.redirect_rtcp_port));
    return -1;
  }
  for (uint16_t port : {c.redirect_rtp_port, c.redirect_rtcp_port}) {
    if (mm_ip_redirect_set_layer3_hdr(ch, 0, 0, port) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) ipredirect_msg(): Setting layer3 is ERROR! (0x%08x:%d, %d)",
           int(ch), 0u, 0, int(port));
      return -1;
    }
    if (mm_ip_redirect_set_layer2_hdr(ch, 0, port) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr](%02d) ipredirect_msg(): Setting layer2 is ERROR! (0x%08x, %d)", int(ch),
           0u, int(port));
      return -1;
    }
  }
  return 0;
}
