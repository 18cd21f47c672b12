#include "dsp_api.h"

#include <openssl/crypto.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "adapt/os_queue.h"
#include "adapt/os_queue_made.h"
#include "teph/GtephMain.h"
#include "ulog/ULog.h"

std::atomic<int32_t> KeepGoing{1};
std::atomic<int32_t> voipReady{0};
std::atomic<int32_t> qev_max_ch{QEV_CHANNEL_MAX};
std::atomic<int32_t> dspChannelCount{0};
std::atomic<int> dspAckWaitMs{DSP_ACK_WAIT_MS};
int qevAcomTxKey = DSP_ACOM_TX_KEY;
int qevAcomRxKey = DSP_ACOM_RX_KEY;
std::atomic<int> qevAcomTxId{-1};
std::atomic<int> qevAcomRxId{-1};
DspChannelRows& dspChannelTable = *new DspChannelRows[1];
std::atomic<int> dspChannelRows{0};
thread_local int dspOnReaderThread = 0;

namespace {

alignas(8) uint8_t dspCmdBuf[QEV_CHANNEL_MAX + 1][DSP_CMD_BUF_SIZE];

// Steps 5 and 6 with the row's lock held (but for the send itself): send,
// then wait on the slot.
int dspSendLocked(DspChannel* pch, std::unique_lock<std::mutex>& lock, const DspCmdMsg& rec, uint32_t chTag) {
  int wait = rec.waitAck != 0 && voipReady.load() == 1 && !dspOnReaderThread;
  pch->pending = wait;
  pch->pendFCode = rec.usFCode;
  pch->answered = 0;
  pch->failed = 0;
  uint8_t wire[DSP_RECORD_LEN];
  dspRecordEncode(rec, wire);
  // A full command queue blocks the send until the API server takes
  // records; it must not block the reader, which frees the answer queue
  // the API server may itself be waiting on.
  lock.unlock();
  int ret = acomQueueSend(qevAcomTxId.load(), wire, DSP_RECORD_LEN);
  lock.lock();
  // Key records pass through here; no copy of one outlives its send.
  OPENSSL_cleanse(wire, sizeof wire);
  if (ret != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] SendData(): Writing command is error(ret=0x%x)", unsigned(ret));
    pch->pending = 0;  // nothing went out, so no answer can come
    return -1;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "%s(): To HOLMA, Msg Sent. Ch(0x%x), Cls(%d), Type(%d), FCode(0x%x)", "SendData",
       rec.chnId, rec.cmdCls, rec.cmdType, rec.usFCode);
  if (!wait) return 0;
  // The deadline is taken with the lock held, so time spent waiting for
  // another sender of this channel does not eat into this command's wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dspAckWaitMs.load());
  bool answered = pch->cond.wait_until(lock, deadline, [pch] { return pch->answered != 0; });
  pch->pending = 0;
  if (!answered) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] SendData(): Ack is not received!(func_code=0x%x, ch=0x%x)", rec.usFCode,
         chTag);
    return -1;
  }
  return pch->failed ? -1 : 0;
}

}  // namespace

DspChannel* get_chn_by_chid(uint32_t chnId) {
  uint16_t id = uint16_t(chnId);
  if (id != DSP_SUPVSR_CHNL && id >= qev_max_ch.load()) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[QEV] get_chn_by_chid(): (%d) input wrong channel !!", int(id));
    return nullptr;
  }
  int rows = dspChannelRows.load();
  for (int i = 0; i < rows; ++i)
    if (dspChannelTable[i].chnId == id) return &dspChannelTable[i];
  return nullptr;
}

int SendData(const DspCmdMsg& rec, uint32_t chTag) {
  if (rec.chnId != DSP_SUPVSR_CHNL && rec.chnId >= qev_max_ch.load()) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " %s(): Channel nummber is error(ch_no=0x%x, Function Code=0x%x)", "SendData",
         rec.chnId, rec.usFCode);
    KeepGoing = 0;
    return -1;
  }
  DspChannel* pch = get_chn_by_chid(rec.chnId);
  if (pch == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[CLIE] SendData(): pch is null(ch_no=0x%x, Function Code=0x%x)", rec.chnId,
         rec.usFCode);
    KeepGoing = 0;
    return -1;
  }
  std::lock_guard<std::mutex> serial(pch->sendLock);
  std::unique_lock<std::mutex> lock(pch->mutex);
  int ret = dspSendLocked(pch, lock, rec, chTag);
  KeepGoing = ret == 0 ? 1 : 0;
  return ret;
}

int dspSendCmd(const DspCmdMsg* rec) { return SendData(*rec, rec->chnId); }

int dspWake(uint16_t chnId, uint16_t fcode, int failed) {
  DspChannel* pch = get_chn_by_chid(chnId);
  if (pch == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] ReadData(): pch = NULL when giving cond!(chID=%02d, FCode=%04x)", chnId, fcode);
    return 0;
  }
  int woke = 0, other = 0;
  {
    std::lock_guard<std::mutex> lock(pch->mutex);
    if (pch->pending && !pch->answered && pch->pendFCode == fcode) {
      pch->answered = 1;
      pch->failed = failed;
      woke = 1;
    } else {
      other = pch->pending;
    }
  }
  // Woken after the unlock, so the sender does not wake into a held mutex;
  // the rows never go away, and the sender's wait tests its flag.
  if (woke) pch->cond.notify_all();
  if (!woke)
    ULOG(other ? ULOG_MIN : ULOG_DEB1, ULOG_CAT_APP, " [CLIE] ReadData(): answer without a waiting command dropped(ch=0x%x, FCode=0x%04x)",
         chnId, fcode);
  return woke;
}

DspCmdMsg* ast_init(int ch) {
  if (ch < 0 || ch > qev_max_ch.load()) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] (%02d) ast_init(): Error Channel number!", ch);
    return nullptr;
  }
  memset(dspCmdBuf[ch], 0, DSP_CMD_BUF_SIZE);
  return reinterpret_cast<DspCmdMsg*>(dspCmdBuf[ch]);
}

int CheckAck(uint32_t chnId) {
  if (chnId == DSP_SUPVSR_CHNL) return 1;
  int max = qev_max_ch.load();
  if (chnId >= uint32_t(max)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [CLIE] CheckAck(): invalid channel number! (uChnlID = %02d)", int(chnId));
    return 0;
  }
  int result = 0;
  for (int ch = 0; ch < max; ++ch)
    if (uint32_t(callChnId(call_info[ch])) == chnId) result = qevAckState[ch] <= 0 ? 1 : 0;
  return result;
}

int OAL_systype_get() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[OAL] OAL_systype_get() : %s\n", TEPH_BLK_NAME);
  return 1;
}

void OAL_sysinfo_init(uint8_t country) {
  int type = OAL_systype_get();
  int count = 0, maxCh = 0;
  switch (type) {
    case 0: case 1: case 3: count = 64; maxCh = 64; break;
    case 4: count = 32; maxCh = country == 2 ? 23 : 30; break;
    case 5: count = 64; maxCh = country == 2 ? 46 : 60; break;
    default:
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[OAL] MP Card Type is ERROR(value = 0x%02x)\n", unsigned(type));
      return;
  }
  dspChannelCount = count;
  qev_max_ch = maxCh;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[OAL] OAL_sysinfo_init() : qev_max_ch (%d), country(%d)\n", maxCh, country);
  // The rows are fixed objects: a repeated run renames them, it never
  // moves a mutex a sender may hold.
  for (int row = 0; row <= maxCh; ++row) {
    std::lock_guard<std::mutex> lock(dspChannelTable[row].mutex);
    uint16_t id = row == 0 ? DSP_SUPVSR_CHNL : uint16_t(row - 1);
    dspChannelTable[row].chnId = id;
    dspChannelTable[row].vp_chid = id;
  }
  dspChannelRows = maxCh + 1;
}

int acomQueueCreate(int key) { return msgget(key_t(key), IPC_CREAT | IPC_EXCL | OAL_QUEUE_SHARED_MODE); }

int acomQueueGet(int key) {
  char why[OAL_WHY_SIZE];
  int qid = oalQueueOpenSharedExisting(key_t(key), why);
  if (qid < 0) ULOG(ULOG_MAJ, ULOG_CAT_APP, "[QEV] queue 0x%x cannot be used: %s", unsigned(key), why);
  return qid;
}

int acomQueueSend(int qid, const void* data, int len) {
  if (len < 0 || len > DSP_ACOM_MSG_MAX) return -1;
  return oalMsgSend(qid, DSP_ACOM_MSG_TYPE, data, size_t(len), 0);
}

int acomQueueReceive(int qid, void* buf, int len) {
  if (len < 0 || len > DSP_ACOM_MSG_MAX) return -1;
  return int(oalMsgReceive(qid, DSP_ACOM_MSG_TYPE, buf, size_t(len), 0));
}

int acomQueueDelete(int* qid) {
  if (qid == nullptr) return 0;
  if (*qid < 0) return *qid;
  oalQueueUnmade(*qid);
  int ret = msgctl(*qid, IPC_RMID, nullptr);
  *qid = -1;
  return ret;
}
