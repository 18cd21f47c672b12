#include "acom_client.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "adapt/os_adpt.h"
#include "adapt/os_queue.h"
#include "adapt/os_queue_made.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_fwd.h"
#include "dspctrl/dsp_read.h"
#include "sk/SkTime.h"
#include "teph/GtephIpc.h"
#include "ulog/ULog.h"
#include "ulog/ULogLimit.h"

pthread_t qevAcomThread;
std::atomic<int> acomStopGraceMs{ACOM_STOP_GRACE_MS};

namespace {

std::atomic<int> acomStopping{0};

// Records that arrive as block messages wait here for the reader, not on
// the answer queue: a start's answers (three commands for each of 64
// channels, nobody waiting for them yet, but a failure among them counts)
// come in one burst that a 16 KiB queue cannot hold.  A record put into an
// empty inbox rings the reader with an empty message on the queue; the
// reader empties the inbox after every receive, so a ring the full queue
// refused is not missed.
constexpr int ACOM_INBOX_RECORDS = 512;
// A drop's line goes out once in this period, then the drops are counted.
constexpr int64_t ACOM_DROP_LINE_PERIOD_SEC = 60;

struct AcomInbox {
  std::mutex lock;
  uint8_t records[ACOM_INBOX_RECORDS][DSP_RECORD_LEN];
  int head = 0;
  int count = 0;
  ULogLimit dropLines{ACOM_DROP_LINE_PERIOD_SEC, 4};
};
AcomInbox& acomInbox = *new AcomInbox;

// 1 with the oldest record copied to out, 0 when the inbox is empty.
int acomInboxTake(uint8_t* out) {
  std::lock_guard<std::mutex> lock(acomInbox.lock);
  if (acomInbox.count == 0) return 0;
  memcpy(out, acomInbox.records[acomInbox.head], DSP_RECORD_LEN);
  acomInbox.head = (acomInbox.head + 1) % ACOM_INBOX_RECORDS;
  --acomInbox.count;
  return 1;
}

// A reader's run starts with an empty inbox and its own drop line.
void acomInboxClear() {
  std::lock_guard<std::mutex> lock(acomInbox.lock);
  acomInbox.head = acomInbox.count = 0;
  acomInbox.dropLines = ULogLimit(ACOM_DROP_LINE_PERIOD_SEC, 4);
}

// With the inbox's lock held.
void acomDropNoted(const char* why) {
  struct timeval now;
  skTimeNow(&now);
  const char* key = why;
  uint32_t held = 0;
  if (!acomInbox.dropLines.pass(&key, int64_t(now.tv_sec), &held)) return;
  char tail[64] = "";
  if (held != 0) snprintf(tail, sizeof tail, " (%u more since the last line)", held);
  ULOG(ULOG_MIN, ULOG_CAT_APP, "[QEV] DSP record of a block message dropped: %s%s", why, tail);
}

// Creates the queue under key, or opens the one there whoever made it.
// -1 when neither works.
int acomQueueOpen(int key, const char* dir) {
  int qid = acomQueueCreate(key);
  if (qid >= 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[QEV] Success to create %s message queue\n", dir);
    oalQueueMade(qid, key_t(key), 1);
    return qid;
  }
  if (errno != EEXIST) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[QEV] Failed to create %s message queue\n", dir);
    return -1;
  }
  qid = acomQueueGet(key);
  if (qid < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[QEV] Failed to get %s message queue %s\n", dir, strerror(errno));
    return -1;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[QEV] Success to get %s message queue\n", dir);
  return qid;
}

// A failed receive at a stop is the reader's end, not a fault: the block's
// clean stop took the queue, or the API-server block's own stop did just
// before (the stop signal reaches both at once), which shows when the
// block's clean stop follows within the grace.
bool acomLostToStop(int rx, int err) {
  if (oalQueueRemovedAtStop(rx)) return true;
  if (err != EIDRM && err != EINVAL) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(acomStopGraceMs.load());
  for (;;) {
    if (oalCleanStopBegun() || acomStopping.load()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void acomReadLoop(int rx) {
  uint8_t buf[DSP_ACOM_MSG_MAX];
  for (;;) {
    memset(buf, 0, DSP_RECORD_LEN);
    int n = acomQueueReceive(rx, buf, sizeof buf);
    if (n < 0) {
      if (!acomLostToStop(rx, errno)) ULOG(ULOG_MAJ, ULOG_CAT_APP, "[QEV] failed to receive a mesasge queue \n");
      return;
    }
    if (acomStopping.load()) return;
    if (n == int(DSP_RECORD_LEN))
      ReadData(buf);
    else if (n != 0)  // an empty one rings for the inbox
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[QEV] record of %d bytes dropped (not %u)", n, DSP_RECORD_LEN);
    while (!acomStopping.load() && acomInboxTake(buf)) ReadData(buf);
  }
}

void* client_proc(void*) {
  dspOnReaderThread = 1;
  int rx = acomQueueOpen(qevAcomRxKey, "rx");
  if (rx < 0) return nullptr;
  int tx = acomQueueOpen(qevAcomTxKey, "tx");
  if (tx < 0) return nullptr;
  qevAcomRxId = rx;
  dspFwdPacerStart();
  qevYarlRecordSink = acomHandToReader;
  qevAcomTxId = tx;  // last: commands can go out once answers are read
  acomReadLoop(rx);
  // The queue is the API-server block's as much as ours: it stays.
  qevYarlRecordSink = nullptr;
  return nullptr;
}

}  // namespace

void acomHandToReader(const uint8_t* record, uint32_t len) {
  int rx = qevAcomRxId.load();
  bool ring = false;
  {
    std::lock_guard<std::mutex> lock(acomInbox.lock);
    if (rx < 0 || len != DSP_RECORD_LEN) {
      acomDropNoted(rx < 0 ? "the reader's queue is not open" : "not a record");
      return;
    }
    if (acomInbox.count == ACOM_INBOX_RECORDS) {
      acomDropNoted("the reader's inbox is full");
      return;
    }
    memcpy(acomInbox.records[(acomInbox.head + acomInbox.count) % ACOM_INBOX_RECORDS], record, DSP_RECORD_LEN);
    ring = acomInbox.count++ == 0;
  }
  // A full queue refuses the ring, but then the reader has records to
  // receive and looks into the inbox after them.
  if (ring) oalMsgSend(rx, DSP_ACOM_MSG_TYPE, "", 0, IPC_NOWAIT);
}

int start_acom_client() {
  acomStopping = 0;
  acomInboxClear();
  int ret = OAL_task_create(&qevAcomThread, "client_proc", ACOM_PRIO, 0, client_proc, nullptr);
  if (ret != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [CLIE] start_acom_client(): Start client thread ERROR! (%s)", strerror(ret));
    return -1;
  }
  return 0;
}

void acomThreadStop() {
  if (!oalTaskRuns(&qevAcomThread)) return;
  acomStopping = 1;
  int rx = qevAcomRxId.load();
  if (rx >= 0) oalMsgSend(rx, DSP_ACOM_MSG_TYPE, "", 0, IPC_NOWAIT);
  OAL_task_join(&qevAcomThread);
  dspFwdPacerStop();
  qevAcomRxId = -1;
  qevAcomTxId = -1;
}
