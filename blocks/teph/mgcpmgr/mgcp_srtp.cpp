/*
 * Sets up and modifies calls whose RTP runs under SRTP. QevProcessMgcpSrtpMsg sends a record to
 * the CRCX or the MDCX handler, which updates call_info and passes the DSP work to crcxStream or
 * mdcxRestart; both end in startRtp. Keys travel two ways: from the record straight to the DSP,
 * and into the key table, from which QevSrtpRekey loads them again into a recreated channel. A
 * failed step logs its line and yields -1, which the callers pass up instead of running control
 * fail.
 */
#include "mgcp_srtp.h"

#include <cstdarg>
#include <cstdio>

#include "call_history.h"
#include "call_info.h"
#include "cli/diag.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_build.h"
#include "dspctrl/dsp_ether.h"
#include "dspctrl/mm_detect.h"
#include "dspctrl/mm_dualec.h"
#include "dspctrl/mm_iphdr.h"
#include "dspctrl/mm_signal.h"
#include "dspctrl/mm_srtp.h"
#include "ipc_mail.h"
#include "mgcp_chan.h"
#include "mgcp_conn.h"
#include "mgcp_dump.h"
#include "mgcp_helpers.h"
#include "mgcp_main.h"
#include "srtp_keys.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t RTCP_EN = 7;
constexpr uint8_t RTCP_DIS = 6;
// Offsets into the mailbox record: the local key starts at byte 44 and the remote key follows it
// directly, so a change of MGCP_KEY_LEN moves the second one.
constexpr int LOCAL_KEY_AT = 44;
constexpr int REMOTE_KEY_AT = LOCAL_KEY_AT + MGCP_KEY_LEN;
const char* const CRCX_OP = "QevProcessCrcxSrtpMsg";
const char* const MDCX_OP = "QevProcessMdcxSrtpMsg";

bool chanOk(uint16_t ch) { return ch < uint16_t(qev_max_ch.load()) && ch < QEV_CHANNEL_MAX; }
// Media types 1 to 3 double as the SRTP suite number. The handlers answer 0 for any other value
// and leave the call untouched.
bool suiteOk(uint8_t media) { return media >= 1 && media <= 3; }

// Returns -1 in every case, so a failing step can log and return in one statement. Text beyond 255
// characters is cut. The attribute makes the compiler check the arguments against literal formats.
__attribute__((format(printf, 1, 2))) int stepLine(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s", text);
  return -1;
}

int channelMissing(uint16_t ch, const char* op) {
  return stepLine("%s(): Channel is out of range (%02x)", op, unsigned(ch));
}

void localPorts(QevCallInfo& c, uint16_t ch) {
  QevParaSet set;
  qevParaGet(&set);
  // The step of two leaves the odd neighbour free for RTCP: with a base of 40000, channel 5 gets
  // 40010 and 40011.
  c.local_rtp_port = uint16_t(set.para.localRtpPort + 2 * ch);
  c.local_rtcp_port = uint16_t(c.local_rtp_port + 1);
}

void newVoiceRandom(QevCallInfo& c) {
  uint8_t rnd[4];
  dspRandomBytes(rnd, sizeof rnd);
  // Four random bytes make two 16-bit words, low byte first: 0x34 and 0x12 become 0x1234.
  c.voice_random[0] = uint16_t(rnd[0] | rnd[1] << 8);
  c.voice_random[1] = uint16_t(rnd[2] | rnd[3] << 8);
}

// Both directions' suite and master key; 0, or -1 with the step's line.
int cipherSteps(uint16_t ch, const char* op, uint8_t ls, const uint8_t* lk, uint8_t rs, const uint8_t* rk) {
  // For each direction the option step precedes the key derivation and is given the same suite.
  // The first failure ends the sequence, and what was set before it is not taken back here.
  if (mm_cipher_srtp_opt(ch, SRTP_DIR_LOCAL, 1, ls) != 0)
    return stepLine("%s(): failed to set srtp option - local key", op);
  if (mm_cipher_srtp_key_derivation(ch, SRTP_DIR_LOCAL, lk, ls) != 0)
    return stepLine("%s(): failed to set srtp key derivation - local key", op);
  if (mm_cipher_srtp_opt(ch, SRTP_DIR_REMOTE, 1, rs) != 0)
    return stepLine("%s(): failed to set srtp option\n - remote key", op);
  if (mm_cipher_srtp_key_derivation(ch, SRTP_DIR_REMOTE, rk, rs) != 0)
    return stepLine("%s(): failed to set srtp key derivation - remote key", op);
  return 0;
}

int recordCipherSteps(uint16_t ch, const char* op, const uint8_t* rec) {
  uint8_t media = rec[29];
  // The record has one suite byte for both directions; only the keys differ.
  return cipherSteps(ch, op, media, rec + LOCAL_KEY_AT, media, rec + REMOTE_KEY_AT);
}

// The three RTCP failure lines of one operation, each with (op, ch).
struct RtcpLines {
  const char* disWasOn;
  const char* enWasOn;
  const char* enWasOff;
};

int rtcpOn(uint16_t ch, const char* op, const RtcpLines& lines) {
  // RTCP that is already on is switched off and on again. Each of the three possible failures has
  // its own text, so the log tells which command failed and in which state.
  if (call_info[ch].rtcp_enable_flag == QEV_CH_PRESENT) {
    if (MGCPmgr_rtcp_control(ch, RTCP_DIS) != 0) return stepLine(lines.disWasOn, op, unsigned(ch));
    if (MGCPmgr_rtcp_control(ch, RTCP_EN) != 0) return stepLine(lines.enWasOn, op, unsigned(ch));
    return 0;
  }
  if (MGCPmgr_rtcp_control(ch, RTCP_EN) != 0) return stepLine(lines.enWasOff, op, unsigned(ch));
  return 0;
}

// The call's Ethernet and RTP IP headers.  A set-up stops at the first
// failure; a modify logs a failure and tries the next header, since the
// call runs on and the next answer from the peer may mend the first.
int headers(uint16_t ch, const char* op, bool goOn) {
  QevCallInfo& c = call_info[ch];
  if (mm_set_ether_header_channel(ch, c.remote_ip) != 0) {
    stepLine("%s():failed to set ether header channel", op);
    if (!goOn) return -1;
  }
  if (mm_set_ip_header(ch, c.remote_ip, c.remote_rtp_port, c.local_rtp_port, 0) != 0) {
    stepLine("%s(): failed to set ip header channel", op);
    if (!goOn) return -1;
  }
  // With goOn set this is the only way out, so the result says nothing about failed headers and
  // mdcxRestart does not look at it.
  return 0;
}

// The common tail: DTMF options, RTP start, loopback; 0 or -1.
int startRtp(uint16_t ch, const char* op) {
  QevCallInfo& c = call_info[ch];
  callHistoryPeerSet(c.history_index, c.remote_ip, c.remote_rtp_port);
  // The DTMF type is read from the call record, so callers must have stored the new one before
  // they get here.
  if (mm_config_dtmf_options(ch, c.dtmf_type) != 0) return stepLine("%s(): failed to set  dtmf control", op);
  if (MGCPmgr_RTP_start(ch) != 0) return stepLine("%s():failed to start RTP", op);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): MDCX_SRTP is OK", op);
  // Set only once RTP runs. mdcxRestart relies on this flag to know whether there is a stream to
  // stop.
  callFlagSet(c.dsp_audio_status, QEV_CH_PRESENT);
  return 0;
}

// The format must take the operation, channel, address and port in this order.
void sessionMissing(const char* fmt, const char* op, uint16_t ch, const MgcpRecord& r) {
  ULOG(ULOG_DEB3, ULOG_CAT_APP, fmt, op, int(ch), unsigned(r.remoteIp), int(r.rtpPort));
}

const RtcpLines CRCX_RTCP = {"%s(): (%02x) RTCP_DIS fail ! (rtcp_flag = RTCP_ENABLE)",
                             "%s(): (%02x) RTCP_EN fail ! (rtcp_flag = RTCP_ENABLE)",
                             "%s(): (%02x) RTCP_EN fail ! (rtcp_flag = RTCP_DISABLE)"};
const RtcpLines MDCX_RTCP = {"%s(): (%02x) RTCP_ENABLE - MGCPmgr_rtcp_control() is fail ! (rtcp_flag = RTCP_DIS)",
                             "%s(): (%02x) RTCP_ENABLE - MGCPmgr_rtcp_control() is fail ! (rtcp_flag = RTCP_EN)",
                             "%s(): (%02x) RTCP_DISABLE - MGCPmgr_rtcp_control() is fail ! (rtcp_flag = RTCP_EN)"};

// CRCX steps 7 to 15 once the session is known; 0 or -1.
int crcxStream(uint16_t ch, const uint8_t* rec, const MgcpRecord& r) {
  QevCallInfo& c = call_info[ch];
  if (mgcpVoiceOptions(ch) != 0) return stepLine("%s(): ch(%02d) failed to set voice option", CRCX_OP, int(ch));
  // The peer has to be in the call record before the headers step, which reads it from there.
  c.remote_ip = r.remoteIp;
  c.remote_rtp_port = c.given_rtp_port = r.rtpPort;
  c.remote_rtcp_port = c.given_rtcp_port = r.rtcpPort;
  c.nat_mode = r.nat != 0 ? 1 : 0;
  if (mm_control_indication(ch, 0) != 0)
    return stepLine("%s(): ch(%02d) failed to control indication", CRCX_OP, int(ch));
  if (mm_set_rtp_tx_seqnum(ch) != 0) return stepLine("%s(): ch(%02d) failed to set tx seq", CRCX_OP, int(ch));
  srtpMsgDump(rec);
  // Keys go in before headers, RTCP and the RTP start, so the stream starts with its ciphers set.
  if (recordCipherSteps(ch, CRCX_OP, rec) != 0) return -1;
  if (headers(ch, CRCX_OP, false) != 0 || rtcpOn(ch, CRCX_OP, CRCX_RTCP) != 0) return -1;
  c.dtmf_type = r.dtmfType;
  return startRtp(ch, CRCX_OP);
}

// Stores the call's keys and suite; 1 when they changed, 0 when not, -1
// with the line (taking op) when the key table refused them.
int keysStored(uint16_t ch, const uint8_t* rec, const char* line, const char* op) {
  uint8_t media = rec[29];
  int ret = QevUpdateSrtpKeyInfo(ch, 1, media, rec + LOCAL_KEY_AT, media, rec + REMOTE_KEY_AT);
  if (ret < 0) return stepLine(line, op);
  // Stored only after the table took the keys. A suite other than 0 is what makes FAX_END load the
  // keys again into the recreated voice channel.
  call_info[ch].srtp_suite = media;
  return ret;
}

// MDCX steps 8 to 17, the full set-up; 0 or -1.
int mdcxRestart(uint16_t ch, const uint8_t* rec, const MgcpRecord& r) {
  QevCallInfo& c = call_info[ch];
  srtpMsgDump(rec);
  QevParaSet set;
  qevParaGet(&set);
  // The DSP gets this command only when the configured fax option and the call's own state both
  // ask for it; CRCX resets that state to 0.
  if (set.para.faxOption == 2 && c.autoswitch_state == 1 && mm_set_passthru_autoswitch(ch, 1, 5) != 0)
    return stepLine(" %s(): Set AutoSwitch is ERROR!", MDCX_OP);
  MGCPmgr_CodecInfo_set(r, ch);
  c.nat_mode = r.nat != 0 ? 1 : 0;
  // A running stream is stopped before its options and keys change. Clearing the flag at once
  // means that, if a later step fails, the next MDCX does not try to stop RTP a second time.
  if (c.dsp_audio_status == QEV_CH_PRESENT) {
    if (MGCPmgr_rtp_disable(ch) != 0) return stepLine("%s(): failed to stop rtp", MDCX_OP);
    callFlagSet(c.dsp_audio_status, QEV_CH_NONE);
  }
  if (mgcpVoiceOptions(ch) != 0) return stepLine("%s(): failed to set voice option", MDCX_OP);
  if (mm_control_indication(ch, 0) != 0) return stepLine("%s(): failed to control indication", MDCX_OP);
  if (mm_set_rtp_tx_seqnum(ch) != 0) return stepLine("%s():failed to set SEQ", MDCX_OP);
  if (recordCipherSteps(ch, MDCX_OP, rec) != 0) return -1;
  c.given_rtp_port = r.rtpPort;
  c.given_rtcp_port = r.rtcpPort;
  headers(ch, MDCX_OP, true);
  if (rtcpOn(ch, MDCX_OP, MDCX_RTCP) != 0) return -1;
  return startRtp(ch, MDCX_OP);
}

// MDCX step 4: takes a changed peer over; true when it changed.
bool peerTaken(QevCallInfo& c, const MgcpRecord& r) {
  // The comparison must come before the stores below. Moving the RTP port from 5004 to 5006 gives
  // true; repeating the same peer gives false.
  bool changed = r.remoteIp != c.remote_ip || r.rtpPort != c.remote_rtp_port || r.rtcpPort != c.remote_rtcp_port;
  c.remote_ip = r.remoteIp;
  c.remote_rtp_port = r.rtpPort;
  c.remote_rtcp_port = r.rtcpPort;
  return changed;
}

}  // namespace

int QevProcessMgcpSrtpMsg(const uint8_t* rec) {
  const char* op = "QevProcessMgcpSrtpMsg";
  MgcpRecord r = mgcpRecordRead(rec);
  if (!chanOk(r.ch)) return channelMissing(r.ch, op);
  // An unsupported suite is no error: the caller sees 0, and the call is not marked as an SRTP
  // call.
  if (!suiteOk(r.mediaType)) return 0;
  call_info[r.ch].srtp_call = 1;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [IPCR] QevProcessMgcpSrtpMsg !!! : ch_no[%02d], msgId(%02x), mediaType(%d)",
       int(r.ch), unsigned(r.type), int(r.mediaType));
  if (r.type == MGCP_CRCX) {
    if (QevProcessCrcxSrtpMsg(rec) < 0) return stepLine("%s() : failed to process crcx", op);
    return 0;
  }
  if (r.type == MGCP_MDCX) {
    if (QevProcessMdcxSrtpMsg(rec) < 0) return stepLine("%s() : failed to process mdcx", op);
    return 0;
  }
  return stepLine("%s(): Unknown message", op);
}

int QevProcessCrcxSrtpMsg(const uint8_t* rec) {
  MgcpRecord r = mgcpRecordRead(rec);
  uint16_t ch = r.ch;
  if (!chanOk(ch)) return channelMissing(ch, CRCX_OP);
  if (!suiteOk(r.mediaType)) return 0;
  QevCallInfo& c = call_info[ch];
  mgcpParamsWait(ch);
  // Stored with release order for readers on other threads. The branch for a missing session below
  // takes it back.
  __atomic_store_n(&qevCallActive[ch], uint8_t(1), __ATOMIC_RELEASE);
  c.foip_mode = 0;
  c.history_index = callHistoryOpen(ch);
  c.autoswitch_state = 0;
  // Recovery runs when either the channel or its parameters are missing; a fully set channel is
  // used as it is.
  if ((c.create_channel_exist == QEV_CH_NONE || c.set_parameter_exist == QEV_CH_NONE) && MGCPmgr_recovery(ch) != 0)
    return stepLine("%s(): failed to recovery a channel", CRCX_OP);
  // The former peer is wiped first, so a CRCX without session data does not leave an old address
  // in the record.
  c.remote_ip = 0;
  c.remote_rtp_port = c.remote_rtcp_port = 0;
  newVoiceRandom(c);
  if (qevDiagConf.srtp_trace[ch]) diagSrtpTrace(ch, 1, "CTL_ETH");
  // The mode shown is the channel-load word (nothing sets it, so it reads 0).
  ULOG(ULOG_DEB3, ULOG_CAT_APP, " %s(): ch(%02d) mode(%d) ! type(%d)", CRCX_OP, int(ch), int(mgcpChannelLoadOf(ch)),
       int(r.mediaType));
  channelOptionSet(ch, r.ptmng);
  MGCPmgr_CodecInfo_set(r, ch);
  localPorts(c, ch);
  if (r.remoteIp == 0 || r.rtpPort == 0 || c.local_rtp_port == 0) {
    sessionMissing(
        " %s(): ch(%02d) AudioStartMsg() : Session Info is Not Exist ! remote_ip_addr(%08x), remote_rtp_port(%d)",
        CRCX_OP, ch, r);
    // No call runs: its history entry ends and the channel is not busy.
    callHistoryClose(c.history_index);
    __atomic_store_n(&qevCallActive[ch], uint8_t(0), __ATOMIC_RELEASE);
    return -1;
  }
  // A failed step leaves the channel as far as it got: no control fail,
  // no notice to the call task (the caller logs the failure).
  if (crcxStream(ch, rec, r) != 0) return -1;
  // The DSP took its keys straight from the record, so the table is filled after the stream has
  // started. A refusal here returns -1 with RTP already running.
  if (keysStored(ch, rec, "%s(): failed to update the srpt information", CRCX_OP) < 0) return -1;
  mgcpLoopbackIfOwn(ch, " [MGCPmgr](%02d) FaxStopMsg() : LOOPBACK Start.");
  return 0;
}

int QevProcessMdcxSrtpMsg(const uint8_t* rec) {
  MgcpRecord r = mgcpRecordRead(rec);
  uint16_t ch = r.ch;
  if (!chanOk(ch)) return channelMissing(ch, MDCX_OP);
  if (!suiteOk(r.mediaType)) return 0;
  QevCallInfo& c = call_info[ch];
  mgcpParamsWait(ch);
  callHistoryModify(c.history_index);
  // A fax channel has no voice stream to modify, so the record counts as handled and neither peer
  // nor keys are taken from it.
  if (c.foip_mode == 1) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "%s(): Channel is Fax Mode and SRTP_MDCX is skipped", MDCX_OP);
    return 0;
  }
  localPorts(c, ch);
  // Leaving before peerTaken keeps the known peer and lets the call run on. CRCX treats the same
  // lack as a failure, because it has no earlier session to fall back on.
  if (r.rtpPort == 0 || r.remoteIp == 0 || c.local_rtp_port == 0) {
    sessionMissing(
        " %s(): (%02d) AudioStartMsg() : Session Info is Not Exist ! remote_ip_addr(%08x), remote_rtp_port(%d)",
        MDCX_OP, ch, r);
    return 0;
  }
  bool changed = peerTaken(c, r);
  newVoiceRandom(c);
  // Stored ahead of the DSP work, unlike in CRCX, because the answer whether the keys changed
  // helps to choose between the short way and the restart below.
  int keysChanged = keysStored(ch, rec, "%s(): failed to update the srtp information", MDCX_OP);
  if (keysChanged < 0) return -1;
  uint8_t codec = mgcpValidCodec(r.codec);
  if (codec != c.rtp_codec) {
    c.rtp_codec = c.codec = codec;
    changed = true;
  }
  bool modeChanged = r.sendMode != c.send_mode;
  c.send_mode = r.sendMode;
  // The short way is for a new send mode alone: if sendMode goes from 3 to 1 while peer, keys,
  // codec and DTMF type stay, only the voice options are set and RTP is not interrupted. Any other
  // change takes the full restart, and so does an MDCX that repeats the current values. A new DTMF
  // type enters the first branch and so rules out the short way.
  if (r.dtmfType != c.dtmf_type) {
    c.dtmf_type = r.dtmfType;
  } else if (!changed && keysChanged == 0 && modeChanged) {
    if (mgcpVoiceOptions(ch) != 0) return stepLine("%s(): failed to set voice option", MDCX_OP);
    return 0;
  }
  if (mdcxRestart(ch, rec, r) != 0) return -1;
  mgcpLoopbackIfOwn(ch, " [MGCPmgr](%02d) FaxStopMsg() : LOOPBACK Start.");
  return 0;
}

int QevSrtpRekey(uint16_t ch, const char* op) {
  const SrtpKeyInfo* e = QevSrtpKeyInfo(ch);
  // Keys are usable only while their entry is in state 1. Otherwise the caller gets -1, which
  // FAX_END turns into a control fail instead of starting RTP without keys.
  if (e == nullptr || e->state != 1) return stepLine("%s(): no srtp keys of the call to set", op);
  // The table holds a suite for each direction, so both are passed on separately here.
  return cipherSteps(ch, op, e->localSuite, e->localKey, e->remoteSuite, e->remoteKey);
}
