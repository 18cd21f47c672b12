/*
 * Sends records to the channel mailboxes without blocking and keeps what does not fit in a deque
 * per channel. mailboxPut first drains the channel's backlog and sends directly only when nothing
 * is left in it, which keeps the records in order; mailboxDrain repeats that drain for every
 * channel. One mutex guards all the deques, and the helpers that touch them expect it to be held.
 */
#include "mail_backlog.h"

#include <openssl/crypto.h>
#include <sys/ipc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#include "adapt/os_adpt.h"
#include "adapt/os_queue.h"
#include "adapt/voip_start.h"
#include "ipc_queue.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

struct MailHeld {
  uint8_t data[OAL_QUEUE_DATA_MAX];
  int len;
};

std::mutex mailLock;
std::deque<MailHeld> mailBacklog[QEV_CHANNEL_MAX];

// Records may carry a call's SRTP keys: a backlog copy is wiped once sent.
void mailForget(std::deque<MailHeld>& q) {
  OPENSSL_cleanse(q.front().data, sizeof q.front().data);
  q.pop_front();
}

// 1 sent, 0 the mailbox is full, -1 any other failure (errno kept).
int mailTry(int qid, const MailHeld& m) {
  if (oalMsgSend(qid, 1, m.data, size_t(m.len), IPC_NOWAIT) == 0) return 1;
  return errno == EAGAIN ? 0 : -1;
}

// With the lock held: the channel's backlog into its mailbox, in order.
void mailDrainLocked(int ch) {
  std::deque<MailHeld>& q = mailBacklog[ch];
  // The mailbox id is loaded again for each record. A full mailbox ends the pass with the rest
  // kept in order; a missing mailbox or another error drops the record with a log line, so that it
  // cannot block those behind it.
  while (!q.empty()) {
    int qid = MGCPQ[ch].load();
    int ret = qid < 0 ? -1 : mailTry(qid, q.front());
    if (ret == 0) return;
    if (ret < 0)
      ULOG(ULOG_MAJ, ULOG_CAT_APP, " [IPC] MGCPQ[%02d]: held record of type %d lost (%s)", ch, int(q.front().data[2]),
           qid < 0 ? "no mailbox" : strerror(errno));
    mailForget(q);
  }
}

}  // namespace

int mailboxPut(int ch, const void* rec, int len) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return -1;
  if (len > OAL_QUEUE_DATA_MAX) len = OAL_QUEUE_DATA_MAX;
  std::lock_guard<std::mutex> lock(mailLock);
  std::deque<MailHeld>& q = mailBacklog[ch];
  mailDrainLocked(ch);
  int qid = MGCPQ[ch].load();
  // A backlog that is not empty after the drain means a full mailbox, so the new record must queue
  // behind the held ones.
  if (q.empty()) {
    if (qid < 0) return qevQueuePut(qid, rec, len, "MGCPQ", ch);
    if (oalMsgSend(qid, 1, rec, size_t(len), IPC_NOWAIT) == 0) return 0;
    if (errno != EAGAIN) return qevQueuePut(qid, rec, len, "MGCPQ", ch);
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(rec);
  if (int(q.size()) >= MAIL_BACKLOG_MAX) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [IPC] MGCPQ[%02d] full and %d records held: record of type %d refused", ch,
         int(q.size()), len > 2 ? int(bytes[2]) : -1);
    return -1;
  }
  // Filled in place, since a local MailHeld would be a second copy of possible keys to wipe. The
  // length clamp above keeps the copy inside data.
  q.emplace_back();
  memcpy(q.back().data, bytes, size_t(len));
  q.back().len = len;
  ULOG(ULOG_WARN, ULOG_CAT_APP, " [IPC] MGCPQ[%02d] full: record of type %d held (%d waiting)", ch,
       len > 2 ? int(bytes[2]) : -1, int(q.size()));
  return 0;
}

void mailboxDrain() {
  std::lock_guard<std::mutex> lock(mailLock);
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) mailDrainLocked(ch);
}

int mailboxHeld(int ch) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) return 0;
  std::lock_guard<std::mutex> lock(mailLock);
  return int(mailBacklog[ch].size());
}

void mailboxReset() {
  std::lock_guard<std::mutex> lock(mailLock);
  for (auto& q : mailBacklog)
    while (!q.empty()) mailForget(q);
}
