#include "teph_seq.h"

#include <cstring>
#include <thread>

#include "adapt/os_adpt.h"
#include "config/cfg_main.h"
#include "config/dsp_para.h"
#include "dspctrl/dsp_api.h"
#include "dspctrl/dsp_vpinit.h"
#include "foip_ring.h"
#include "ipc_alive.h"
#include "ipc_mail.h"
#include "ipc_main.h"
#include "mail_backlog.h"
#include "mgcpmgr/call_info.h"
#include "teph_dtmf_pace.h"
#include "teph_durations.h"
#include "teph_flags.h"
#include "teph_restart.h"
#include "ulog/ULog.h"

SkPTmEntity* tephTimer = nullptr;
std::atomic<int32_t> qevStartPhase{1};
int32_t qevActivePending = 1;
TephSeqCounts tephSeq = {};

namespace {

constexpr uint32_t TEPH_TIMERS = 10;
constexpr int32_t TEPH_MAIN_TICKS = 10;  // 100 ms of 10 ms
constexpr int32_t TEPH_SEND_TICKS = 5;   // 50 ms
constexpr uint32_t TEPH_RESEND_EVERY = 5;
constexpr uint32_t TEPH_RESEND_AT = 4;

// The start-up worker: 0 idle, 1 running, 2 ended (its thread still to be
// joined).
std::atomic<int> tephInitState{0};
// Never destroyed while it may run: a process that ends during a run
// must not find a joinable thread among its statics.
std::thread* tephInitThread = nullptr;

// Two records that tephStart clears and nothing reads (kept for the
// interface's own layout of the block).
QevIfRecord qevEthIf, qevSpareIf[2];

void tephInitCollect() {
  if (tephInitThread != nullptr) {
    tephInitThread->join();
    delete tephInitThread;
    tephInitThread = nullptr;
  }
  tephInitState = 0;
}

void tephInitLaunch() {
  tephInitState = 1;
  tephInitThread = new std::thread([] {
    DSPctrl_VP_init();
    tephInitState = 2;
  });
}

// The card start wait: the start announcement again until both parameter
// sets are in place.
void tephCardStartWaitPass() {
  if (qevStartPhase.load() || qevParaReadyGet()) return;
  ++tephSeq.resendPhase;
  if (tephSeq.resendPhase % TEPH_RESEND_EVERY != TEPH_RESEND_AT) return;
  if (tephSeq.resendCount <= TEPH_RESEND_LIMIT) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Send CFG_QevStartMsg again");
    ++tephSeq.resendCount;
    cfgSendQevStartMsg();
    return;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Didn't Receive QEV_DSP_PARA message over 6000 times");
  qevParaReadySet(1);
  qevCardStartWaitSet(0);
}

// 1 when the voice part is ready; otherwise the initialisation is started,
// or collected when it ended.  A third run that ended NOT ready dumps the
// media processor's core and reboots the board, once.
int tephVoipPass() {
  int state = tephInitState.load();
  if (state == 2) {
    // A run that ended is joined, ready or not.
    tephInitCollect();
    if (voipReady.load()) return 1;
    ++tephSeq.initFails;
  } else if (voipReady.load()) {
    return 1;
  } else if (state == 1) {
    return 0;
  }
  if (tephSeq.initFails >= TEPH_INIT_FAIL_LIMIT) {
    if (tephSeq.rebooted) return 0;
    tephSeq.rebooted = 1;
    tephMspCoreDump();
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "DSPctrl_VP_init Fail 3 times... MSP coredump created.");
    tephRestart(1);
    return 0;
  }
  // The ring is the event loop's own: it is emptied here, not by the
  // worker, before the first run.
  if (tephSeq.initFails == 0) qevFoipReset();
  tephInitLaunch();
  return 0;
}

}  // namespace

int tephInitRunning() { return tephInitState.load() == 1; }

void tephInitJoin() { tephInitCollect(); }

void tephSeqReset() {
  tephInitCollect();
  tephSeq = TephSeqCounts{};
  qevStartPhase = 1;
  qevActivePending = 1;
  qevSecondsCount = 0;
}

int initTimer() {
  tephDurationsLoad();
  tephTimer = skPTmOpen(SK_PTM_10MSEC, TEPH_TIMERS, 0, 0, -1, -1, 0);
  if (tephTimer == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[initTimer] skPTmOpen(SkPTmUnit10MSEC) Error");
    exit(1);
  }
  tephSeq.nextIfTick = tephDur.startTicks;
  if (skPTmSet(tephTimer, TEPH_MAIN_TICKS, 0, nullptr, nullptr, 0, tephMainTimer, nullptr) == 0 ||
      skPTmSet(tephTimer, TEPH_SEND_TICKS, 0, nullptr, nullptr, 0, dspMsgSendManager, nullptr) == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[initTimer] tephTimer skPTmSet() Error ");
    return 0;
  }
  return 1;
}

int32_t tephMainTimer(SkPTmCbInfo*) {
  if (tephTimer == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "tephMainTimer >> skPTm is NULL");
    return 0;
  }
  // Records held back for a full channel mailbox go in as room comes.
  mailboxDrain();
  if (qevStartPhase.load()) {
    if (tephSeq.mainTicks == 0) ULOG(ULOG_DEB0, ULOG_CAT_APP, "tephMainTimer start !!!");
    if (tephSeq.mainTicks == tephSeq.nextIfTick) tephStart();
  }
  uint32_t before = tephSeq.mainTicks++;
  if (before % tephDur.passTicks == 0) tephMainCheck();
  return 1;
}

int tephStart() {
  if (tephSeq.ifTries == 0) {
    qevOwnIf = QevIfRecord{};
    qevEthIf = QevIfRecord{};
    memset(qevSpareIf, 0, sizeof qevSpareIf);
    strcpy(qevOwnIf.name, "qev");
  }
  int ret = OAL_if_config(&qevEthIf, tephDur.ifName);
  if (ret != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, " [QEV_MAIN] Get eth0 info error (%d)!! (ret = %d)\n", int(tephSeq.ifTries), ret);
    if (++tephSeq.ifTries >= TEPH_IF_TRIES) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, " [QEV_MAIN] Get eth0 info error!!\n");
      tephRestart(0);
      return 0;
    }
    // The next try a second later, without holding the loop meanwhile.
    tephSeq.nextIfTick = tephSeq.mainTicks + tephDur.passTicks;
    return 0;
  }
  OAL_if_print(&qevEthIf);
  qevOwnIf.ipAddr = qevEthIf.ipAddr;
  qevOwnIf.gateway = qevEthIf.gateway;
  qevOwnIf.netmask = qevEthIf.netmask;
  memcpy(qevOwnIf.mac, qevEthIf.mac, sizeof qevOwnIf.mac);
  qevDspParaSetOwnAddr(qevEthIf.ipAddr, qevEthIf.netmask, qevEthIf.gateway);
  const uint8_t* m = qevOwnIf.mac;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [QEV_MAIN] mac addr : (%02x:%02x:%02x:%02x:%02x:%02x)", m[0], m[1], m[2], m[3],
       m[4], m[5]);
  cfgSendQevStartMsg();
  qevStartPhase = 0;
  return 1;
}

void tephMainCheck() {
  uint32_t seconds = ++qevSecondsCount;
  if (qevCardStartWaitGet()) {
    tephCardStartWaitPass();
    return;
  }
  if (seconds % 5 == 0) qevAliveCheck(seconds);
  // Parameter sets that came before the unit's address was read end the
  // wait early, but the device is only given the address once it is known.
  if (qevStartPhase.load()) return;
  if (!tephVoipPass()) return;
  if (!qevActivePending) return;
  if (qevIpcLinkDown != 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Waiting for connecting between IPCs !!!");
    return;
  }
  cfgSendQevActiveMsg();
  qevActivePending = 0;
}

int32_t dspMsgSendManager(SkPTmCbInfo*) {
  if (tephTimer == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dspMsgSendManager >> skPTm is NULL");
    return 0;
  }
  if (!voipReady.load()) return 1;
  dspDtmfSendSrv();
  if (tephSeq.sendTicks % 2 == 0) dspFoipSrv();
  ++tephSeq.sendTicks;
  return 1;
}

int dspFoipSrv() {
  uint8_t rec[QEV_FOIP_RECORD_LEN];
  int in = 0, out = 0;
  qevFoipIndexes(&in, &out);
  if (!qevFoipTake(rec)) return 1;
  int ch = rec[6] | rec[7] << 8;
  uint8_t type = rec[2];
  ULOG(ULOG_DEB3, ULOG_CAT_APP, " %s(): ch_no(%d), msgId(%d), foipInPtr(%d), foipOutPtr(%d)", "dspFoipSrv", ch, type,
       in, out);
  if (type == MGCP_FAX_START || type == MGCP_FAX_END) {
    ipcFaxProc(rec);
  } else if (type == MGCP_DLCX) {
    if (ch >= 0 && ch < QEV_CHANNEL_MAX && call_info[ch].fax_flag == 1) ipcFaxProc(rec);
  }
  return 1;
}
