/*
 * Runs the configuration thread: CFG_main takes records off CFGQ and cfgRecordServe sorts them by
 * sender. A record from the block itself triggers a parameter re-send, while one from WIRL goes
 * through CFG_db_download into the parameter store. Once both sets have been received, the
 * parameters are marked ready and the card start wait is ended. The announcements to WIRL are
 * built and sent on the caller's thread, apart from this loop.
 */
#include "cfg_main.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "GtephIpc.h"
#include "adapt/os_adpt.h"
#include "adapt/voip_start.h"
#include "cm/CmCardMsg.h"
#include "config/cfg_convert.h"
#include "config/cfg_para.h"
#include "dspctrl/dsp_api.h"
#include "ipc_main.h"
#include "mgcpmgr/mgcp_params.h"
#include "ipc_queue.h"
#include "teph_flags.h"
#include "ulog/ULog.h"


namespace {

constexpr uint8_t CFG_CODE_START = 0x20;
constexpr uint8_t CFG_CODE_ACTIVE = 0x25;
constexpr int CFG_ANNOUNCE_LEN = 44;
constexpr char CFG_OWN_VERSION[] = "1.0.0.0";
constexpr int CFG_RX_PAUSE_MS = 100;

// Set by cfgResendRequest and taken by the thread with an exchange, so several requests collapse
// into one re-send.
std::atomic<int> cfgResendPending{0};

int cfgAnnounce(uint8_t code, const char* fn) {
  uint8_t msg[CFG_ANNOUNCE_LEN];
  cfgAnnounceBuild(code, msg);
  uint32_t ip = qevOwnIf.ipAddr;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "  [%s] ip_addr(%d.%d.%d.%d)!\n", fn, int(ip >> 24), int(ip >> 16 & 0xFF),
       int(ip >> 8 & 0xFF), int(ip & 0xFF));
  return sendMsgtoWirl(msg, CFG_ANNOUNCE_LEN);
}

}  // namespace

void cfgResendRequest() {
  // Set before the wake-up is queued; the other way round, the thread could take the record, find
  // nothing pending and lose the request.
  cfgResendPending = 1;
  uint8_t wake[CFG_RECORD_HEAD] = {CFG_SENDER_TEPH, 0, CFG_MSG_RESEND, 0, 0, 0, 0, 0};
  // If the put fails the flag stays set, so the next wake-up record that gets through also serves
  // this request.
  if (qevQueuePut(CFGQ.load(), wake, sizeof wake, "CFGQ", 0) != 0)
    ULOG(ULOG_WARN, ULOG_CAT_APP, " [CFG] parameter re-send waits for the next request");
}

void cfgResendNow() {
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG] CFG_db_download : Updating ...\n");
  SetParameters();
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG] CFG_db_download : Update OK!\n");
}

uint32_t CFG_db_download(const uint8_t* rec, int len) {
  // Read before len is checked, so the caller must pass at least the head; cfgRecordServe drops
  // shorter records first.
  uint8_t db = rec[3];
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [CFG_db_download]: SubId(0x%02x) qev_ok(%d)\n", db, int(qevParaRxFlags.load()));
  // Data bytes needed behind the 8-byte head: a DSP set needs 40 bytes in all, a tone table 200.
  // Zero marks an unknown database.
  uint32_t need = db == CFG_DB_DSP_PARA ? QEV_DSP_PARA_BODY_LEN : db == CFG_DB_TONE_PARA ? QEV_TONE_PARA_BODY_LEN : 0;
  if (need == 0) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "Invalid DB number(%d)", db);
  } else if (len < CFG_RECORD_HEAD + int(need)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CFG] download record of db %d has %d bytes, not %d: dropped", db, len,
         CFG_RECORD_HEAD + int(need));
  } else if (db == CFG_DB_DSP_PARA) {
    qevDspParaApply(rec + CFG_RECORD_HEAD, QEV_FORM_DOWNLOAD);
  } else {
    qevToneParaApply(rec + CFG_RECORD_HEAD, QEV_FORM_DOWNLOAD);
  }
  return qevParaRxFlags.load();
}

void cfgRecordServe(const uint8_t* rec, int len) {
  if (len <= 0) return;
  if (len < CFG_RECORD_HEAD) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CFG] record of %d bytes dropped", len);
    return;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [CFG_main] SenderId(%d), MsgId(%d)\n", rec[0], rec[2]);
  if (rec[0] == CFG_SENDER_TEPH && rec[2] == CFG_MSG_RESEND) {
    // Only the block's own request counts; a stray wake-up finds none.
    if (cfgResendPending.exchange(0) != 0) cfgResendNow();
    return;
  }
  if (rec[0] != CFG_SENDER_WIRL) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG] SenderId:%d Skipped!\n", rec[0]);
    return;
  }
  if (rec[2] != CFG_MSG_PARA) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG] Unkown CFG msg id: %d Skipped!\n", rec[2]);
    return;
  }
  uint32_t ret = CFG_db_download(rec, len);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [CFG_main] CFG_PARA_MSG ret(%d)\n", int(ret));
  // The flags accumulate over records, so the two sets may come in either order and the second one
  // completes the pair. Later WIRL records with this message id pass here again and repeat both
  // calls.
  if ((ret & QEV_RX_BOTH) == QEV_RX_BOTH) {
    qevParaReadySet(1);
    qevCardStartWaitSet(0);
  }
}

void* CFG_main(void*) {
  uint8_t rec[CFG_RECORD_MAX];
  for (;;) {
    int n = OAL_queue_receive(CFGQ.load(), rec, sizeof rec, 0);
    if (n < 0) {
      ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG] Q pend err(=%d), (=%s)\n", errno, strerror(errno));
      taskDelay(CFG_RX_PAUSE_MS);  // a removed queue must not spin the thread
      continue;
    }
    cfgRecordServe(rec, n);
  }
  return nullptr;
}

void cfgAnnounceBuild(uint8_t code, uint8_t out[44]) {
  // Clearing first matters: body bytes not written below go out as 0, and the version text gets
  // its terminator this way, as only its 7 characters are copied.
  memset(out, 0, CFG_ANNOUNCE_LEN);
  msgHdrBuild(out, 0, CFG_ANNOUNCE_LEN);
  out[CARD_OFF_DST] = CARD_TASK_WIRL;
  out[CARD_OFF_SRC] = CARD_TASK_TEPH;
  out[CARD_OFF_CODE] = code;
  uint8_t* body = out + CARD_HDR_LEN;
  memcpy(body + 2, CFG_OWN_VERSION, sizeof CFG_OWN_VERSION - 1);
  memcpy(body + 20, qevOwnIf.mac, sizeof qevOwnIf.mac);
  uint32_t ip = qevOwnIf.ipAddr;
  body[26] = uint8_t(ip >> 24);
  body[27] = uint8_t(ip >> 16);
  body[28] = uint8_t(ip >> 8);
  body[29] = uint8_t(ip);
}

int cfgSendQevStartMsg() {
  int ret = cfgAnnounce(CFG_CODE_START, "cfgSendQevStartMsg");
  // Cleared whatever the send returned, so a failed start announcement also leaves the parameters
  // not ready.
  qevParaReadySet(0);
  return ret;
}

int cfgSendQevActiveMsg() { return cfgAnnounce(CFG_CODE_ACTIVE, "cfgSendQevActiveMsg"); }
