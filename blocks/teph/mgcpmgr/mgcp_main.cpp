#include "mgcp_main.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "adapt/os_adpt.h"
#include "adapt/os_queue_made.h"
#include "adapt/voip_start.h"
#include "call_info.h"
#include "dspctrl/dsp_api.h"
#include "mgcp_srtp.h"
#include "srtp_keys.h"
#include "teph_dtmf_pace.h"
#include "mgcp_conn.h"
#include "mgcp_fax.h"
#include "mgcp_params.h"
#include "mgcp_tone.h"
#include "ulog/ULog.h"

namespace {

uint32_t servedCount[QEV_CHANNEL_MAX];
std::atomic<int> threadServes[QEV_CHANNEL_MAX];

// Marks the channel served for the thread's life; a cancelled thread
// unwinds through the destructor.
struct MgcpServing {
  explicit MgcpServing(int c) : ch(c) { threadServes[ch] = 1; }
  ~MgcpServing() { threadServes[ch] = 0; }
  MgcpServing(const MgcpServing&) = delete;
  MgcpServing& operator=(const MgcpServing&) = delete;
  int ch;
};

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void served(int ch) { __atomic_add_fetch(&servedCount[ch], 1u, __ATOMIC_RELEASE); }

// The channel a record names: the DTMF record carries it in byte 6 alone.
int recordChannel(const uint8_t* rec) { return rec[2] == MGCP_DTMF ? rec[6] : get16(rec + 6); }

// 1 when the record in the slot may be handled by channel ch's thread:
// len bytes of the slot, left bytes of the message from it on, num its
// place in the message.
int recordAccepted(int ch, const uint8_t* buf, int len, int left, int num) {
  uint8_t sender = buf[0];
  int need = len >= 8 ? mgcpRecordLen(buf[2]) : 8;
  // A remainder too short for its record is no record: its bytes past the
  // message's end were never written.
  if ((sender != MGCP_SENDER_IPC && sender != 5) || len < need) {
    ULOG(ULOG_WARN, ULOG_CAT_APP,
         " [MGCPmgr] MGCPmgr_main(%02d): Message sender ID from IPCR is ERROR!(msg=0x%x, ret=%d, num=%d)", ch,
         unsigned(sender), left, num);
    return 0;
  }
  int named = recordChannel(buf);
  if (named != ch) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, " [MGCPmgr] MGCPmgr_main(%02d): record for channel %d refused", ch, named);
    return 0;
  }
  return 1;
}

}  // namespace

int mgcpRecordLen(uint8_t type) {
  switch (type) {
    case MGCP_CRCX:
    case MGCP_DLCX:
    case MGCP_MDCX:
    case MGCP_FAX_START:
    case MGCP_FAX_END: return MGCP_MAIL_LEN;
    case MGCP_TONE_OFF:
    case MGCP_TONE_ON: return MGCP_TONE_LEN;
    case MGCP_DTMF: return MGCP_DTMF_LEN;
    default: return 8;  // refused by the dispatch with its own line
  }
}

MgcpRecord mgcpRecordRead(const uint8_t* rec) {
  MgcpRecord r;
  r.sender = rec[0];
  r.type = rec[2];
  r.ch = get16(rec + 6);
  r.remoteIp = uint32_t(get16(rec + 8)) | uint32_t(get16(rec + 10)) << 16;
  r.rtpPort = get16(rec + 24);
  r.rtcpPort = get16(rec + 26);
  r.codec = rec[28];
  r.mediaType = rec[29];
  r.sendMode = rec[30];
  r.ptime = rec[31];
  r.silence = rec[32];
  r.toRtpGain = rec[33];
  r.toPcmGain = rec[34];
  r.dtmfDetect = rec[36];
  r.dtmfType = rec[37];
  r.nat = rec[38];
  r.ptmng = rec[39];
  return r;
}

int mgcpThreadServes(int ch) { return ch >= 0 && ch < QEV_CHANNEL_MAX ? threadServes[ch].load() : 0; }

uint32_t mgcpServedCount(int ch) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return 0;
  return __atomic_load_n(&servedCount[ch], __ATOMIC_ACQUIRE);
}

void MGCPmgr_msg_proc(uint8_t* rec) {
  int ch = get16(rec + 6);
  uint8_t type = rec[2], media = rec[29];
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [IPCR] MGCPmgr_msg_proc!!! : ch_no[%02d], msgId(%02x), mediaType(%d)", ch,
       unsigned(type), int(media));
  if (ch >= qev_max_ch.load() || ch >= QEV_CHANNEL_MAX) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, " [MGCPmgr] mDSP_MGCMsgProc(): Channel number is error!(ch_no=0x%x)", unsigned(ch));
    return;
  }
  QevDecryptSrtpKey(rec);
  if (media >= 1 && media <= 3 && (type == MGCP_CRCX || type == MGCP_MDCX)) {
    if (QevProcessMgcpSrtpMsg(rec) < 0)
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [IPCR] MGCPmgr_msg_proc!!! : failed to process srtp mesage!(ch_no=0x%x)",
           unsigned(ch));
    return;
  }
  switch (type) {
    case MGCP_CRCX:
      if (call_info[ch].dsp_audio_status != QEV_CH_NONE) {
        uint8_t stop[MGCP_MAIL_LEN] = {};
        stop[0] = MGCP_SENDER_IPC;
        stop[2] = MGCP_DLCX;
        stop[6] = rec[6];
        stop[7] = rec[7];
        MGCPmgr_AudioStopMsg(stop);
      }
      AudioStartMsg(rec);
      break;
    case MGCP_DLCX:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s(): Receive DLCX message! Call AudioStopMsg()!", "MGCPmgr_msg_proc");
      MGCPmgr_AudioStopMsg(rec);
      call_info[ch].rtp_start_ms = 0;
      break;
    case MGCP_MDCX:
      if (call_info[ch].foip_mode == 1) break;
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s(): Receive MDCX message! Call AudioModifyMsg()!", "MGCPmgr_msg_proc");
      MGCPmgr_AudioModifyMsg(rec);
      break;
    case MGCP_FAX_START:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s(): Receive FAX_START message!!", "MGCPmgr_msg_proc");
      FaxStartMsg(rec);
      break;
    case MGCP_FAX_END:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s(): Receive FAX_END message!!", "MGCPmgr_msg_proc");
      FaxStopMsg(rec);
      break;
    case MGCP_TONE_OFF:
    case MGCP_TONE_ON:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s(): Receive TONEON/TONEOFF message!!", "MGCPmgr_msg_proc");
      MGCPmgr_ToneMsg(rec);
      break;
    case MGCP_DTMF:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s(): Receive DTMF_SEND message!!", "MGCPmgr_msg_proc");
      MGCPmgr_DtmfSendMsg(rec);
      break;
    default:
      ULOG(ULOG_WARN, ULOG_CAT_APP, " [MGCPmgr](%02d) mDSP_MGCMsgProc(): Message is not defined(msg=0x%x)", ch,
           unsigned(type));
  }
}

namespace {

void mgcpServeRecord(int ch, const uint8_t* slot, int len, int left, int num) {
  if (!recordAccepted(ch, slot, len, left, num)) return;
  // Fields past a short record's end read as zero, never as stale bytes.
  uint8_t rec[MGCP_MAIL_LEN] = {};
  memcpy(rec, slot, size_t(len < MGCP_MAIL_LEN ? len : MGCP_MAIL_LEN));
  MGCPmgr_msg_proc(rec);
  OPENSSL_cleanse(rec, sizeof rec);
}

}  // namespace

void mgcpServe(int ch, uint8_t* buf, int len) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] MGCPmgr_main!!! : SenderId[%02d], ch_no(%02x)", len > 0 ? int(buf[0]) : -1,
       unsigned(ch));
  if (len >= 3 && buf[0] == MGCP_SENDER_TEPH && buf[2] == MGCP_DTMF_PACE) {
    mgcpDtmfPaceServe(ch, buf, len);  // the send timer's step of this channel's DTMF
  } else if (len >= 3 && buf[0] == MGCP_SENDER_TEPH && buf[2] == MGCP_NTE) {
    mgcpNteServe(ch, buf, len);  // the reader's fax calling-tone event
  } else if (len >= 3 && buf[0] == MGCP_SENDER_TEPH && buf[2] == MGCP_PARA_APPLY) {
    mgcpParaServe(ch, buf, len);  // a download's share of this channel
  } else {
    // A message may carry several records, one per slot, in order.
    for (int off = 0, num = 0; off < len; off += MGCP_MAIL_SLOT, ++num) {
      int left = len - off;
      mgcpServeRecord(ch, buf + off, left < MGCP_MAIL_SLOT ? left : MGCP_MAIL_SLOT, left, num);
    }
    // No copy keeps the call's keys past its handling.
    OPENSSL_cleanse(buf, size_t(len));
  }
  served(ch);
}

void* MGCPmgr_main(void* arg) {
  int ch = int(reinterpret_cast<intptr_t>(arg));
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return nullptr;
  MgcpServing serving(ch);
  uint8_t buf[OAL_QUEUE_DATA_MAX];
  for (;;) {
    memset(buf, 0xFF, sizeof buf);
    const int qid = MGCPQ[ch].load();
    int got = OAL_queue_receive(qid, buf, sizeof buf, 0);
    if (got < 0 && oalQueueRemovedAtStop(qid)) {
      // The clean stop took the queue: the thread waits for the process
      // to end, without a line, as the other receivers do; ending it here
      // would leave a finished thread that nobody joins.
      taskDelay(1000);
      continue;
    }
    if (got < 0) {
      ULOG(ULOG_WARN, ULOG_CAT_APP, " [MGCPmgr] MGCPmgr_main(%02d): Receive message ERROR! (ret = 0x%x, %s)", ch,
           unsigned(got), strerror(errno));
      taskDelay(1000);
      continue;
    }
    if (got == 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [MGCPmgr] MGCPmgr_main(%02d): Receive message NULL! (ret = 0x%x, %s)", ch,
           unsigned(got), strerror(errno));
      taskDelay(10);
      continue;
    }
    mgcpServe(ch, buf, got);
  }
  return nullptr;
}
