/*
 * Makes one non-blocking attempt to queue a record and turns a failure into a log line and -1.
 */
#include "ipc_queue.h"

#include <sys/msg.h>

#include <cerrno>
#include <cstring>

#include "adapt/os_adpt.h"
#include "adapt/os_queue.h"
#include "ulog/ULog.h"

int qevQueuePut(int qid, const void* data, int len, const char* name, int index) {
  if (qid < 0) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, " [IPC] %s[%02d] does not exist: record of %d bytes dropped", name, index, len);
    return -1;
  }
  // An overlong record is cut to the queue's limit and still counts as queued.
  if (len > OAL_QUEUE_DATA_MAX) len = OAL_QUEUE_DATA_MAX;
  if (oalMsgSend(qid, 1, data, size_t(len), IPC_NOWAIT) == 0) return 0;
  // Saved at once, since later calls may change errno.
  int err = errno;
  ULOG(ULOG_WARN, ULOG_CAT_APP, " [IPC] %s[%02d] send failed (%s): record of %d bytes dropped", name, index,
       err == EAGAIN ? "queue full" : strerror(err), len);
  return -1;
}
