#include "dsp_main.h"

#include <cstring>

#include "adapt/os_adpt.h"
#include "adapt/voip_start.h"
#include "cm/CmFuncTrace.h"
#include "dsp_api.h"
#include "dsp_record.h"
#include "mm_dualec.h"
#include "teph_flags.h"
#include "ulog/ULog.h"

std::atomic<int32_t> dspRtpTxAlive{0};
std::atomic<int32_t> dspRtpRxAlive{0};

namespace {

// Where the frame of a special-packet indication starts in its record.
constexpr size_t SPECIAL_FRAME_AT = 14;
constexpr int RECEIVE_RETRY_MS = 100;

void autoSwitch(int ch, uint8_t enable, uint8_t mode) {
  if (mm_set_passthru_autoswitch(uint32_t(ch), enable, mode) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "%s(): failed to set passthrough\n", "DSPctrl_indication_proc");
  else
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "%s(): (%02d) mm_set_passthru_autoswitch is OK. \n", "DSPctrl_indication_proc", ch);
}

// The handlers that act on one channel take only a channel of the table:
// the number comes from the DSP's indication.
bool channelOk(int ch, uint8_t msgId) {
  int max = qev_max_ch.load();
  if (ch >= 0 && ch < max && ch < QEV_CHANNEL_MAX) return true;
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl] (%02d) DSPctrl_indication_proc(): channel out of range (msg id %d)!\n", ch,
       int(msgId));
  return false;
}

// Liveness queries name one channel, or all with 0xffff (-1).
int livenessChannel(uint16_t ch) { return ch == 0xffff ? -1 : int(ch); }

void serveReceived(const uint8_t* buf, int n) {
  int number = 0;
  for (int at = 0; at + DSPQ_REC_LEN <= n; at += DSPQ_REC_LEN, ++number) {
    const uint8_t* rec = buf + at;
    if (rec[DSPQ_OFF_SENDER] == DSPQ_SENDER_DSP)
      DSPctrl_indication_proc(rec);
    else
      ULOG(ULOG_DEB0, ULOG_CAT_APP, " [DSP_MAIN] dspmgr(): Unkown SenderID (%d, num=%d)!\n", int(rec[DSPQ_OFF_SENDER]),
           number);
  }
  if (n % DSPQ_REC_LEN != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_MAIN] dspmgr(): %d trailing bytes of a partial record dropped\n",
         n % DSPQ_REC_LEN);
}

}  // namespace

void DSPctrl_indication_proc(const uint8_t* record) {
  CmFuncTrace trace("DSPctrl_main", __FILE__, __LINE__);
  uint8_t msgId = record[DSPQ_OFF_MSGID];
  int ch = dspGet16(record + DSPQ_OFF_CH);
  const uint8_t* ind = record + DSPQ_OFF_RECORD;
  switch (msgId) {
    case DSPQ_RTPTX_EXIST: dspRtpTxAlive = DSPctrl_rtptx_exist(livenessChannel(uint16_t(ch))); break;
    case DSPQ_RTPRX_EXIST: dspRtpRxAlive = DSPctrl_rtprx_exist(livenessChannel(uint16_t(ch))); break;
    case DSPQ_SRCHD_CHANGE:
      if (channelOk(ch, msgId)) DSPctrl_srchd_chg_proc(ch, ind);
      break;
    case DSPQ_SPECIAL_PACKET: DSPctrl_spec_pkt_ind_proc(ind + SPECIAL_FRAME_AT, DSP_RECORD_LEN - SPECIAL_FRAME_AT); break;
    case DSPQ_IP_REDIRECT:
      if (channelOk(ch, msgId)) DSPctrl_ip_redirect_proc(ch, ind);
      break;
    case DSPQ_AUTOSWITCH_FAX:
      if (channelOk(ch, msgId)) autoSwitch(ch, 1, 5);
      break;
    case DSPQ_AUTOSWITCH_MODEM:
      if (channelOk(ch, msgId)) autoSwitch(ch, 1, 4);
      break;
    case DSPQ_AUTOSWITCH_VOICE:
      if (channelOk(ch, msgId)) autoSwitch(ch, 0, 4);
      break;
    default:
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] (%02d) DSPctrl_indication_proc(): Unknown Message ID (0x%04x)!\n", ch,
           unsigned(msgId));
      break;
  }
}

void* DSPctrl_main(void*) {
  CmFuncTrace trace("DSPctrl_main", __FILE__, __LINE__);
  // A queue message holds whole records; more than one fits only in a
  // longer message than the queues carry, so one message is read at a time.
  uint8_t buf[OAL_QUEUE_DATA_MAX];
  for (;;) {
    int qid = DSPQ.load();
    if (qid < 0) return nullptr;  // nothing to serve without the queue
    memset(buf, 0, sizeof buf);
    int n = OAL_queue_receive(qid, buf, int(sizeof buf), 0);
    if (n <= 0) {
      // A queue removed under the thread must not turn this into a spin.
      taskDelay(RECEIVE_RETRY_MS);
      continue;
    }
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [DSPctrl_main] SenderId(%d), MsgId(%d)\n", int(buf[DSPQ_OFF_SENDER]),
         int(buf[DSPQ_OFF_MSGID]));
    if (qevCardStartWaitGet()) {
      ULOG(ULOG_DEB0, ULOG_CAT_APP, " [DSPctrl_main] Don't Receive Config DB yet.. SenderId(%d), MsgId(%d)\n",
           int(buf[DSPQ_OFF_SENDER]), int(buf[DSPQ_OFF_MSGID]));
      continue;
    }
    serveReceived(buf, n);
  }
}
