#include "acom_client.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "adapt/os_adpt.h"
#include "adapt/os_queue.h"
#include "adapt/os_queue_made.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_fwd.h"
#include "dspctrl/dsp_read.h"
#include "teph/GtephIpc.h"
#include "ulog/ULog.h"

pthread_t qevAcomThread;

namespace {

std::atomic<int> acomStopping{0};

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

void acomReadLoop(int rx) {
  uint8_t buf[DSP_ACOM_MSG_MAX];
  for (;;) {
    memset(buf, 0, DSP_RECORD_LEN);
    int n = acomQueueReceive(rx, buf, sizeof buf);
    if (n < 0) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[QEV] failed to receive a mesasge queue \n");
      return;
    }
    if (acomStopping.load()) return;
    if (n != int(DSP_RECORD_LEN)) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[QEV] record of %d bytes dropped (not %u)", n, DSP_RECORD_LEN);
      continue;
    }
    ReadData(buf);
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
  if (rx < 0 || oalMsgSend(rx, DSP_ACOM_MSG_TYPE, record, len, IPC_NOWAIT) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[QEV] DSP record of a block message dropped: the reader's queue is %s",
         rx < 0 ? "not open" : strerror(errno));
}

int start_acom_client() {
  acomStopping = 0;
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
