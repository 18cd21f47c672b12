/*
 * Turns DSP events into records for the IPCW and DSPQ queues. Each event function checks the
 * channel, then drops the event or builds a record on its stack; dspFwdSend copies that into the
 * channel's lane, or sends it directly when the pacer is not taking records. The pacer thread
 * takes due records out in order of arrival and sends them. One mutex guards the lanes, counters
 * and flags, and the pacer releases it during each queue send.
 */
#include "dsp_fwd.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "adapt/os_adpt.h"
#include "adapt/voip_start.h"
#include "cli/debug.h"
#include "config/cfg_para.h"
#include "dsp_api.h"
#include "dsp_record.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"


namespace {

struct DspFwdItem {
  uint64_t seq;  // order of arrival over all lanes
  int qid;
  std::vector<uint8_t> data;
  int pause;
};

using DspFwdClock = std::chrono::steady_clock;

// One lane a channel: its records keep their order, and a pause holds up
// only the lane it was taken on.
struct DspFwdLane {
  std::deque<DspFwdItem> items;
  DspFwdClock::time_point readyAt{};
};

struct DspFwdPacer {
  std::mutex mutex;
  std::condition_variable cond;
  DspFwdLane lanes[QEV_CHANNEL_MAX];
  // Sum of the items in all lanes, so the thread can tell that nothing waits without a scan.
  int queued = 0;
  uint64_t seq = 0;
  std::thread thread;
  bool running = false;
  bool stop = false;
};
// Never destroyed: SIGINT, SIGTERM and SIGHUP end the block with exit()
// while the pacer thread may still run, and destroying a thread object that
// was never joined aborts the process.
DspFwdPacer& pacer = *new DspFwdPacer;

// Under the lock: the lane whose next record may go now (-1 for none) and,
// when none may, the earliest time one will.
int dspFwdDueLane(DspFwdClock::time_point now, DspFwdClock::time_point* next) {
  // Among the ready lanes the one with the oldest front record wins: with seq 7 at the front of
  // lane 0 and 5 at the front of lane 3, lane 3 goes first. A lane still pausing is passed over
  // whatever its seq. With records queued and a result of -1, next is a real time, set by a
  // pausing lane.
  int due = -1;
  *next = DspFwdClock::time_point::max();
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    const DspFwdLane& lane = pacer.lanes[ch];
    if (lane.items.empty()) continue;
    if (lane.readyAt <= now) {
      if (due < 0 || lane.items.front().seq < pacer.lanes[due].items.front().seq) due = ch;  // arrival order
    } else if (lane.readyAt < *next) {
      *next = lane.readyAt;
    }
  }
  return due;
}

void dspFwdPacerBody() {
  std::unique_lock<std::mutex> lock(pacer.mutex);
  for (;;) {
    // Stop is looked at only when nothing is queued, so the thread ends after the last record has
    // gone.
    if (pacer.queued == 0) {
      if (pacer.stop) return;
      pacer.cond.wait(lock);
      continue;
    }
    DspFwdClock::time_point next;
    int ch = dspFwdDueLane(DspFwdClock::now(), &next);
    if (ch < 0) {
      // Stopping sends what is left without its pauses.
      if (!pacer.stop) pacer.cond.wait_until(lock, next);
      // A record sent while stopping can start its lane's pause again, so the pauses are cleared
      // each time no lane is due.
      if (pacer.stop)
        for (DspFwdLane& lane : pacer.lanes) lane.readyAt = DspFwdClock::time_point{};
      continue;
    }
    DspFwdLane& lane = pacer.lanes[ch];
    DspFwdItem item = std::move(lane.items.front());
    lane.items.pop_front();
    --pacer.queued;
    // The send runs unlocked so that it does not hold up dspFwdSend. The item has been moved out
    // and the lanes array never changes size, so item and lane stay usable.
    lock.unlock();
    OAL_queue_send(item.qid, item.data.data(), int(item.data.size()));
    lock.lock();
    // The pause counts from the end of the send: after a digit sent at 0 ms, one queued at 30 ms
    // leaves at 100 ms or later.
    if (item.pause) lane.readyAt = DspFwdClock::now() + std::chrono::milliseconds(DSP_FWD_PAUSE_MS);
  }
}

// Event codes passed by the callers: 1 tone, 2 TDM-side digit, 3 fax indication, 4 IP-side digit,
// 5 end of digit sending, 6 fax CNG. Bytes not set here stay 0.
void dspIpcwRecord(uint8_t rec[IPCW_RECORD_LEN], int ch, uint8_t event, uint8_t value) {
  memset(rec, 0, IPCW_RECORD_LEN);
  rec[0] = 1;     // sender: the DSP event forwarders
  rec[1] = 0x22;  // the call block's task
  rec[2] = 0x22;  // event report
  dspPut16(rec + 4, uint16_t(ch));
  dspPut16(rec + 6, IPCW_RECORD_LEN);
  rec[8] = event;
  rec[9] = value;
}

void dspIpcwSend(int ch, uint8_t event, uint8_t value, int pause) {
  uint8_t rec[IPCW_RECORD_LEN];
  dspIpcwRecord(rec, ch, event, value);
  dspFwdSend(ch, IPCW.load(), rec, IPCW_RECORD_LEN, pause, "IPCW");
}

void dspDspqSend(int ch, uint8_t msgId, const uint8_t* record) {
  uint8_t rec[DSPQ_RECORD_LEN];
  memset(rec, 0, sizeof rec);
  rec[0] = 1;
  rec[2] = msgId;
  dspPut16(rec + 4, uint16_t(ch));
  // The DSP record follows an eight-byte head, so DSP_RECORD_LEN may be at most 268 - 8 = 260, and
  // record must point to that many readable bytes as DSP_RECORD_LEN says.
  memcpy(rec + 8, record, DSP_RECORD_LEN);
  dspFwdSend(ch, DSPQ.load(), rec, DSPQ_RECORD_LEN, 0, "DSPQ");
}

// line is used as the format string and must take exactly one int, the channel.
bool dspFwdChannelOk(int ch, const char* line) {
  if (ch >= 0 && ch < qev_max_ch.load() && ch < QEV_CHANNEL_MAX) return true;
  ULOG(ULOG_MIN, ULOG_CAT_APP, line, ch);
  return false;
}

}  // namespace

void dspFwdPacerStart() {
  std::lock_guard<std::mutex> lock(pacer.mutex);
  if (pacer.running) return;
  pacer.stop = false;
  pacer.running = true;
  pacer.thread = std::thread(dspFwdPacerBody);
}

void dspFwdPacerStop() {
  {
    std::lock_guard<std::mutex> lock(pacer.mutex);
    if (!pacer.running) return;
    pacer.stop = true;
  }
  pacer.cond.notify_all();
  // Joined without the lock, which the thread needs to send what is left. The pacer thread itself
  // must not call this function.
  pacer.thread.join();
  std::lock_guard<std::mutex> lock(pacer.mutex);
  pacer.running = false;
}

void dspFwdSend(int ch, int qid, const void* data, int len, int pause, const char* queueName) {
  if (qid < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_CMD] no %s queue: record of %d bytes dropped", queueName, len);
    return;
  }
  if (ch >= 0 && ch < QEV_CHANNEL_MAX) {
    std::lock_guard<std::mutex> lock(pacer.mutex);
    // Once stop is set, new records skip the lanes and go out directly, without pauses, though the
    // thread may still be emptying its lanes.
    if (pacer.running && !pacer.stop) {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      pacer.lanes[ch].items.push_back({pacer.seq++, qid, std::vector<uint8_t>(p, p + len), pause});
      ++pacer.queued;
      pacer.cond.notify_one();
      return;
    }
  }
  OAL_queue_send(qid, data, len);
}

char dspDtmfChar(int digit) {
  if (digit >= 0 && digit <= 9) return char('0' + digit);
  if (digit == 10) return '*';
  if (digit == 11) return '#';
  // Codes 12 to 15 give 'A' to 'D' (12 + 53 = 65), and 37 gives 'Z'.
  return char(digit + 53);
}

void cptone_ind_msg(int ch, int tone) {
  if (!dspFwdChannelOk(ch, "[DSP_CMD] cptone_ind_msg(): Channel no Error(ch_no=%d)")) return;
  uint8_t value;
  switch (tone) {
    case 0x33: value = 4; break;
    case 0x34: value = 5; break;
    case 0x51: value = 6; break;
    case 0: case 1: value = 7; break;
    default:
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[DSP_CMD](%02d) cptone_ind_msg(): Wrong CP tone: 0x%02x", ch, unsigned(tone));
      return;
  }
  dspIpcwSend(ch, 1, value, 1);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[DSP_CMD](%02d) cptone_ind_msg(): Mail Send OK (%d)!!(DSP -> IPCW)", ch, value);
}

void dtmf_ind_msg(int ch, int digit, int ipSide) {
  if (!dspFwdChannelOk(ch, "[DSP_CMD] dtmf_ind_msg(): Channel no Error(ch_no=%d)")) return;
  char c = dspDtmfChar(digit);
  const QevCallInfo& ci = call_info[ch];
  if (digit == 37 && ci.cng_by_rfc2833 == 1) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_CMD](%02d) dtmf_ind_msg(): FAX CNG is sent to IPDWO by Ind Msg!", ch);
  } else if (ipSide && ci.dtmf_detect == 1) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_CMD](%02d) dtmf_ind_msg(): RFC 2833 Detection Evnet is send to Call Task!",
         ch);
  } else {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_CMD](%02d) dtmf_ind_msg(): DTMF message! (type = %d, digit = '%c')", ch,
         qevDspParaNow().dtmfGenType, c);
    // Only a TDM-side digit that reaches this branch can be dropped, when dtmf_type is not 0.
    // IP-side digits are forwarded whichever branch they take, and code 37 with cng_by_rfc2833 at
    // 1 skips the test.
    if (!ipSide && ci.dtmf_type != 0) {
      ULOG(ULOG_DEB1, ULOG_CAT_APP,
           " [DSP_CMD](%02d) dtmf_ind_msg(): DTMF Type is not Outband, is not sent to Signal Module.", ch);
      return;
    }
  }
  if (ipSide)
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_CMD](%02d) dtmf_ind_msg(): IP Side DTMF is detected! (digit = '%c')", ch, c);
  else
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_CMD](%02d) dtmf_ind_msg(): TDM Side DTMF is detected! (digit = '%c')", ch, c);
  dspIpcwSend(ch, ipSide ? 4 : 2, uint8_t(c), 1);
  if (dbgDtmfTraceGet() == 1)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[DSP_CMD](%02d) dtmf_ind_msg(): Mail Send OK (%d)!!(DSP -> IPCW)", ch, int(c));
}

void fax_cng_msg(int ch) {
  if (!dspFwdChannelOk(ch, "[DSP_MAIN] fax_cng_msg(): Channel no Error(ch_no=%d)")) return;
  // No pause follows a fax event, but it still waits out one left by an earlier record of its
  // lane.
  dspIpcwSend(ch, 6, 0, 0);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[DSP_MAIN](%02d) fax_cng_msg(): Mail Send OK!!(DSP -> IPCW)", ch);
}

void fax_ind_msg(int ch, int kind) {
  if (!dspFwdChannelOk(ch, "[DSP_MAIN] fax_ind_msg(): Channel no Error(ch_no=%d)")) return;
  dspIpcwSend(ch, 3, uint8_t(kind), 0);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[DSP_MAIN](%02d) fax_ind_msg(): Mail Send OK (%d)!!(DSP -> IPCW)", ch, kind);
}

void dtmf_send_end_msg(int ch) {
  if (!dspFwdChannelOk(ch, "[DSP_CMD] dtmf_send_end_msg(): Channel no Error(ch_no=%d)")) return;
  dspIpcwSend(ch, 5, 0, 1);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[DSP_CMD](%02d) dtmf_send_end_msg(): Mail Send OK !!(DSP -> IPCW)", ch);
}

void srchd_ind_msg(int ch, const uint8_t* record) {
  if (!dspFwdChannelOk(ch, "[DSP_API] srchd_ind_msg(): Channel no Error(ch_no=%d)")) return;
  // Set ahead of the nat_mode test, so the change is noted even when no record is forwarded.
  call_info[ch].srchd_changed = 1;
  if (call_info[ch].nat_mode == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%02d) srchd_ind_msg(): nat_mode is 0 (=%d)", ch, call_info[ch].nat_mode);
    return;
  }
  dspDspqSend(ch, 211, record);
}

void AutoSwitchEventMsg(int ch, const uint8_t* record) {
  if (!dspFwdChannelOk(ch, "[DSP_API] AutoSwitchEventMsg(): Channel no Error(ch_no=%d)")) return;
  QevCallInfo& ci = call_info[ch];
  // Once a tone has set the state to 1, later records are ignored while it stays non-zero.
  if (ci.autoswitch_state != 0 || dspGet16(record + DSP_OFF_FCODE) != 0x800D) return;
  uint16_t tone = dspGet16(record + DSP_OFF_PARAM + 2);
  uint8_t msgId;
  if (tone == 0x20 || tone == 0x22 || tone == 0x12 || tone == 0x13) {
    ci.autoswitch_state = 1;
    msgId = 215;
  } else if (tone == 0x31) {
    ci.autoswitch_state = 0;
    msgId = 217;
  } else {
    return;
  }
  // Only the message depends on the fax option and codec; the state above has been set either way.
  if (qevDspParaNow().faxOption == 2 && (ci.codec == 1 || ci.codec == 10 || ci.codec == 11)) dspDspqSend(ch, msgId, record);
}
