#include "voip_start.h"

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "adapt/os_adpt.h"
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

int voipChannels() {
  int n = qev_max_ch.load();
  return n < 0 ? 0 : n > QEV_CHANNEL_MAX ? QEV_CHANNEL_MAX : n;
}

void voipQueueOne(std::atomic<int>* id, const char* name) {
  taskDelay(10);
  int qid = OAL_queue_create();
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
  if (!oalTaskRuns(h)) return;
  OAL_task_cancel(h);
  OAL_task_join(h);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "%s", line);
}

void voipDeleteQueue(std::atomic<int>* id) {
  taskDelay(10);
  int qid = id->exchange(-1);
  if (qid >= 0) OAL_queue_delete(qid);
}

}  // namespace

VoipThreadEntries voipEntries = {IPCW_main, CFG_main, DSPctrl_main, MGCPmgr_main, RTCP_pkt_check};

void voipQueuesCreate() {
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " Start VoIP Part...");
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " Create VoIP Msg Queue...");
  voipQueueOne(&DSPQ, "DSPQ");
  voipQueueOne(&IPCW, "IPCW");
  voipQueueOne(&CFGQ, "CFGQ");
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
  if (voipThreadOne(&qevRtcpThread, "RTCP_pkt_check", VOIP_PRIO_RTCP, voipEntries.rtcp, nullptr, nullptr,
                    "[VOIP] Create RTCP thread ERROR!(%s)")) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[VOIP] (p = %d) RTCP thread creation OK!", VOIP_PRIO_RTCP);
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[VOIP] priority max = %d, min = %d", sched_get_priority_max(SCHED_FIFO),
         sched_get_priority_min(SCHED_FIFO));
  }
}

void voipThreadsDelete() {
  voipJoinOne(&qevRtcpThread, " [VOIP] RTCP Thread Deleted!");
  taskDelay(100);
  int n = 0;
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

void voipQueuesDelete() {
  voipDeleteQueue(&DSPQ);
  voipDeleteQueue(&IPCW);
  voipDeleteQueue(&CFGQ);
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) voipDeleteQueue(&MGCPQ[ch]);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [VOIP] VOIP messages queues are deleted!");
}

void voipStart() {
  voipQueuesCreate();
  voipThreadsCreate();
}

void voipStop() {
  voipThreadsDelete();
  taskDelay(1000);
  voipQueuesDelete();
}

int OAL_voip_start() {
  voipStart();
  return 0;
}

int OAL_voip_stop() {
  voipStop();
  return 0;
}
