// The voice start: the block's internal queues and its worker threads.
#pragma once

#include <pthread.h>

#include <atomic>

#include "mgcpmgr/call_info.h"

// Queue ids (-1 while a queue does not exist).
extern std::atomic<int> DSPQ;
extern std::atomic<int> IPCW;
extern std::atomic<int> CFGQ;
extern std::atomic<int> MGCPQ[QEV_CHANNEL_MAX];

// Thread handles (a cleared handle: the thread does not run).
extern pthread_t qevIpcwThread, qevCfgThread, qevDspCtrlThread, qevRtcpThread;
extern pthread_t qevMgcpThread[QEV_CHANNEL_MAX];

// The bodies the voice start runs; each is replaced by its service when
// that is built.  The media threads get their channel number (as intptr_t).
struct VoipThreadEntries {
  void* (*ipcw)(void*);
  void* (*cfg)(void*);
  void* (*dspctrl)(void*);
  void* (*mgcp)(void*);
  void* (*rtcp)(void*);
};
extern VoipThreadEntries voipEntries;

constexpr int VOIP_PRIO_IPCW = 47;
constexpr int VOIP_PRIO_CFG = 49;
constexpr int VOIP_PRIO_DSPCTRL = 50;
constexpr int VOIP_PRIO_MGCP = 48;
constexpr int VOIP_PRIO_RTCP = 46;

void voipStart();
// 1 when every queue a call needs is open: the block's own, each channel's
// and the two of the API-server block.  Each one missing is logged.
int voipQueuesUsable();
// Tries again, under their keys, the queues of the voice start that could
// not be used (a repeated initialisation run).
void voipQueuesReopen();
void voipStop();
void voipQueuesCreate();
void voipThreadsCreate();
void voipThreadsDelete();
void voipQueuesDelete();
int OAL_voip_start();
int OAL_voip_stop();
