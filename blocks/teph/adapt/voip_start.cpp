/*
 * Brings the voice part up and down: message queues first, then the worker threads that use them,
 * and the reverse at the stop. Queue ids and thread handles are globals, the ids atomic because
 * several threads read them while a start, reopen or stop changes them. Queue keys follow from the
 * order of creation, so the creation order in voipQueuesCreate and the slot numbers in
 * voipQueuesReopen have to change together. A failed creation is logged and leaves the rest of the
 * start running; voipQueuesUsable tells afterwards whether calls can be carried.
 */
#include "voip_start.h"

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "adapt/os_adpt.h"
#include "adapt/os_queue.h"
#include "adapt/os_queue_made.h"
#include "config/cfg_main.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_main.h"
#include "ipcw_main.h"
#include "mgcpmgr/mgcp_chan.h"
#include "mgcpmgr/mgcp_main.h"
#include "rtcpchk/rtcp_check.h"
#include "ulog/ULog.h"

std::atomic<int> DSPQ{-1};
std::atomic<int> IPCW{-1};
std::atomic<int> CFGQ{-1};
std::atomic<int> MGCPQ[QEV_CHANNEL_MAX];
pthread_t qevIpcwThread, qevCfgThread, qevDspCtrlThread, qevRtcpThread;
pthread_t qevMgcpThread[QEV_CHANNEL_MAX];

namespace {

// Channel queue ids start out as "none" (0 would name a real queue).
struct VoipQueueIdsInit {
  VoipQueueIdsInit() {
    for (auto& id : MGCPQ) id = -1;
  }
} voipQueueIdsInit;

// The key of the first queue of the voice start: the others follow it in
// the order they are created (DSPQ, IPCW, CFGQ, the channels).
key_t voipKeyBase = -1;

// The configured channel count held within 0 to QEV_CHANNEL_MAX, so a loop up to it stays inside
// MGCPQ and qevMgcpThread whatever was configured.
int voipChannels() {
  int n = qev_max_ch.load();
  return n < 0 ? 0 : n > QEV_CHANNEL_MAX ? QEV_CHANNEL_MAX : n;
}

void voipQueueOne(std::atomic<int>* id, const char* name, int shared) {
  taskDelay(10);
  int qid = shared ? oalQueueCreateShared() : OAL_queue_create();
  *id = qid;
  if (qid >= 0)
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [VOIP] QUEUE(%s) create OK !", name);
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [VOIP] QUEUE(%s) create ERROR !(%s)", name, strerror(errno));
}

// One worker thread with its creation lines; 1 when it runs.
int voipThreadOne(pthread_t* h, const char* tag, int prio, void* (*entry)(void*), void* arg, const char* okLine,
                  const char* errLine) {
  int ret = OAL_task_create(h, tag, prio, OAL_TASK_STACK, entry, arg);
  if (ret != 0) {
    // errLine is itself the format and has to hold exactly one %s for the error text, while okLine
    // is printed as plain text.
    if (errLine != nullptr) ULOG(ULOG_MAJ, ULOG_CAT_APP, errLine, strerror(ret));
    return 0;
  }
  if (okLine != nullptr) ULOG(ULOG_DEB0, ULOG_CAT_APP, "%s", okLine);
  return 1;
}

void voipMgcpThreads() {
  int n = voipChannels(), made = 0;
  taskDelay(50);
  for (int ch = 0; ch < n; ++ch) {
    char tag[16];
    snprintf(tag, sizeof tag, "%02d", ch);
    // The channel number travels inside the pointer argument; the address of ch would show a new
    // thread whatever value the loop had reached by then.
    int ret = OAL_task_create(&qevMgcpThread[ch], tag, VOIP_PRIO_MGCP, OAL_TASK_STACK, voipEntries.mgcp,
                              reinterpret_cast<void*>(intptr_t(ch)));
    if (ret == 0)
      ++made;
    else
      ULOG(ULOG_MAJ, ULOG_CAT_APP, " [VOIP][%02d] Create MGCP channel Thread Error! (%s)", ch, strerror(ret));
    taskDelay(10);
  }
  if (made == n)
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "\n [VOIP] MGCP threads (%d) are created!", made);
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "\n [VOIP] MGCP threads (%d) are creation ERROR!", made);
}

void voipJoinOne(pthread_t* h, const char* line) {
  // A thread that never started is passed over, so a stop also works after a start that succeeded
  // only in part.
  if (!oalTaskRuns(h)) return;
  OAL_task_cancel(h);
  OAL_task_join(h);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "%s", line);
}

void voipDeleteQueue(std::atomic<int>* id) {
  taskDelay(10);
  // The id is swapped for -1 before the queue goes, so a thread that reads it later finds no queue
  // instead of a deleted one, and a second call deletes nothing.
  int qid = id->exchange(-1);
  if (qid >= 0) OAL_queue_delete(qid);
}

}  // namespace

VoipThreadEntries voipEntries = {IPCW_main, CFG_main, DSPctrl_main, MGCPmgr_main, RTCP_pkt_check};

void voipQueuesCreate() {
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " Start VoIP Part...");
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " Create VoIP Msg Queue...");
  // Taken before the first creation, so that DSPQ is slot 0. voipQueuesReopen rebuilds every key
  // as this base plus a slot, which fixes the order of the creations below.
  voipKeyBase = oalQueueKey;
  voipQueueOne(&DSPQ, "DSPQ", 0);
  voipQueueOne(&IPCW, "IPCW", 0);
  // Parameter downloads come from writers outside the block.
  voipQueueOne(&CFGQ, "CFGQ", 1);
  int n = voipChannels();
  for (int ch = 0; ch < n; ++ch) {
    taskDelay(ch == 0 ? 10 : 20);
    int qid = OAL_queue_create();
    MGCPQ[ch] = qid;
    if (qid >= 0)
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[VOIP] Queue(ch_no = %02d) create OK !", ch);
    else
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[VOIP] Queue(ch_no = %02d, %s) creation ERROR!!", ch, strerror(errno));
  }
  if (n > 0) taskDelay(20);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "\n");
}

// The queues have to exist already, since the workers find them through the global ids. A thread
// that fails to start is logged and the next one is tried.
void voipThreadsCreate() {
  taskDelay(50);
  voipThreadOne(&qevIpcwThread, "IPCW_main", VOIP_PRIO_IPCW, voipEntries.ipcw, nullptr,
                " [VOIP] IPC write thread creation OK!", " [VOIP] Create IPCW thread ERROR!(%s)");
  taskDelay(50);
  voipThreadOne(&qevCfgThread, "CFG_main", VOIP_PRIO_CFG, voipEntries.cfg, nullptr, " [VOIP] CONFIG thread creation OK!",
                " [VOIP] Create CONFIG thread ERROR!(%s)");
  taskDelay(50);
  voipThreadOne(&qevDspCtrlThread, "DSPctrl_main", VOIP_PRIO_DSPCTRL, voipEntries.dspctrl, nullptr,
                " [VOIP] DSPctrl thread creation OK!", " [VOIP] Create DSPctrl thread ERROR!(%s)");
  voipMgcpThreads();
  taskDelay(40);
  // No success line is passed here, because the block below logs its own with the priority.
  if (voipThreadOne(&qevRtcpThread, "RTCP_pkt_check", VOIP_PRIO_RTCP, voipEntries.rtcp, nullptr, nullptr,
                    "[VOIP] Create RTCP thread ERROR!(%s)")) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[VOIP] (p = %d) RTCP thread creation OK!", VOIP_PRIO_RTCP);
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[VOIP] priority max = %d, min = %d", sched_get_priority_max(SCHED_FIFO),
         sched_get_priority_min(SCHED_FIFO));
  }
}

// Ends the workers in the reverse order of voipThreadsCreate, each one joined before the next is
// cancelled.
void voipThreadsDelete() {
  voipJoinOne(&qevRtcpThread, " [VOIP] RTCP Thread Deleted!");
  taskDelay(100);
  int n = 0;
  // Goes over every possible channel, not just voipChannels(), so threads made under a larger
  // channel count are ended too.
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    if (!oalTaskRuns(&qevMgcpThread[ch])) continue;
    OAL_task_cancel(&qevMgcpThread[ch]);
    OAL_task_join(&qevMgcpThread[ch]);
    ++n;
    taskDelay(100);
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "\n [VOIP] MGCP threads (%d) are deleted!", n);
  taskDelay(100);
  voipJoinOne(&qevDspCtrlThread, " [VOIP] DSP Control Thread Deleted!");
  taskDelay(100);
  voipJoinOne(&qevCfgThread, " [VOIP] Config Thread Deleted!");
  taskDelay(100);
  voipJoinOne(&qevIpcwThread, " [VOIP] IPC Write Thread Deleted!");
}

// Meant to run after voipThreadsDelete, when no worker waits on these queues any more. It covers
// all channel slots for the same reason as the thread loop.
void voipQueuesDelete() {
  voipDeleteQueue(&DSPQ);
  voipDeleteQueue(&IPCW);
  voipDeleteQueue(&CFGQ);
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) voipDeleteQueue(&MGCPQ[ch]);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [VOIP] VOIP messages queues are deleted!");
}

namespace {

// A queue that could not be used at the voice start, tried again under its
// key: a leftover of another user may have gone meanwhile.
void voipQueueReopen(std::atomic<int>* id, int slot, int shared) {
  // An open queue keeps its id, which makes a repeated call harmless to running threads. A base
  // still at -1 means voipQueuesCreate has not run, so there is no key to try.
  if (id->load() >= 0 || voipKeyBase < 0) return;
  key_t key = voipKeyBase + slot;
  char why[OAL_WHY_SIZE];
  int created = 0;
  int qid = shared ? oalQueueOpenShared(key, &created, why) : oalQueueOpen(key, &created, why);
  if (qid < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [VOIP] queue 0x%x still unusable: %s", unsigned(key), why);
    return;
  }
  // Only a queue created here is noted for removal; an opened one belongs to its maker. Noting
  // comes before the id is published, and it also clears the mark of an earlier clean stop.
  if (created) oalQueueMade(qid, key, shared);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " [VOIP] queue 0x%x %s", unsigned(key), created ? "created" : "opened");
  *id = qid;
}

}  // namespace

void voipQueuesReopen() {
  voipQueueReopen(&DSPQ, 0, 0);
  voipQueueReopen(&IPCW, 1, 0);
  voipQueueReopen(&CFGQ, 2, 1);
  int n = voipChannels();
  // The channels follow the three fixed queues: channel 0 has slot 3, and channel 2 has slot 5, so
  // its key is voipKeyBase + 5.
  for (int ch = 0; ch < n; ++ch) voipQueueReopen(&MGCPQ[ch], 3 + ch, 0);
}

// Checks every queue even after one has failed, so that a single run logs all that are unusable.
int voipQueuesUsable() {
  int good = 1;
  auto check = [&good](int qid, const char* name, int ch) {
    // This text stands as the reason for a negative id, where oalQueueUsable is not asked;
    // otherwise that call supplies the reason.
    char why[OAL_WHY_SIZE] = "not open";
    if (qid >= 0 && oalQueueUsable(qid, why)) return;
    good = 0;
    // A negative ch marks a queue that belongs to no single channel and is logged by its name.
    if (ch < 0)
      ULOG(ULOG_MAJ, ULOG_CAT_APP, " [VOIP] QUEUE(%s) cannot be used (%s): no call can be carried", name, why);
    else
      ULOG(ULOG_MAJ, ULOG_CAT_APP, " [VOIP] Queue(ch_no = %02d) cannot be used (%s): the channel carries no call", ch,
           why);
  };
  check(DSPQ.load(), "DSPQ", -1);
  check(IPCW.load(), "IPCW", -1);
  check(CFGQ.load(), "CFGQ", -1);
  int n = voipChannels();
  for (int ch = 0; ch < n; ++ch) check(MGCPQ[ch].load(), "MGCPQ", ch);
  check(qevAcomTxId.load(), "HOLMA command", -1);
  check(qevAcomRxId.load(), "HOLMA answer", -1);
  return good;
}

void voipStart() {
  voipQueuesCreate();
  voipThreadsCreate();
}

void voipStop() {
  // Threads go first: deleting a queue under a running worker would make its pending send or
  // receive fail.
  voipThreadsDelete();
  taskDelay(1000);
  voipQueuesDelete();
}

// The result is 0 even when a queue or thread failed, as voipStart reports nothing back;
// voipQueuesUsable gives the state of the queues.
int OAL_voip_start() {
  voipStart();
  return 0;
}

int OAL_voip_stop() {
  voipStop();
  return 0;
}
