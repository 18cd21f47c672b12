/*
 * Supervises blocks with timers: starts them, checks that they survived, polls them with
 * heartbeats and stops those that go silent. A one-shot timer carries its block's indexes in a
 * message; CallBackTimer checks them and calls the handler of the kind, which clears its slot in
 * mTimer and may arm the next step. TM_ACT_INTERVAL leads to a start, a connection, a heartbeat
 * wait and TM_INIT_RUN_CHECK. The repeating cycle opens each round of requests, and an answer ends
 * the round. Later steps read the slots to see what is under way, so a fired or cancelled timer
 * must not stay in one.
 */
#include "DowkeTimer.h"

#include <csignal>
#include <cstring>

#include "DowkeConn.h"
#include "DowkeLoader.h"
#include "DowkeMsg.h"
#include "DowkeSig.h"
#include "DowkeState.h"
#include "DowkeUtil.h"
#include "ulog/ULog.h"

namespace {

// Heartbeat cycle period: eight waits of H seconds and two to spare.
int32_t dowkeCyclePeriod(int32_t heartbeat) { return 8 * heartbeat + 2; }

// The start line of each timer kind and its level; a kind without a name
// starts without a line.
struct DowkeTimerName {
  const char* name;
  uint32_t level;
};
// Indexed by kind, so the rows must keep the order of the TM_ values; otherwise a start is logged
// with the wrong name and level.
const DowkeTimerName DOWKE_TIMER_NAMES[TM_KIND_COUNT] = {
    {"TM_DOWNLOAD_WAIT", ULOG_MAJ},
    {nullptr, 0},  // the heartbeat cycle
    {"TM_INIT_RUN_CHECK", ULOG_MAJ},
    {"TM_ACT_INTERVAL", ULOG_MAJ},
    {"TM_HEARTBEAT_WAIT", ULOG_DEB3},
    {"TM_DACT_INTERVAL", ULOG_INFO},
    {"TM_ACTIVATE", ULOG_INFO},
    {"TM_DACTIVATE", ULOG_INFO},
    {nullptr, 0},
    {"TM_KILL", ULOG_INFO},
    {nullptr, 0},
};

void dowkeLogStart(int32_t i, int32_t k, int32_t sec, int32_t kind) {
  // Besides logging, this cancels a run check left over from an earlier start, so that only the
  // newest one judges the process.
  if (kind == TM_INIT_RUN_CHECK && blkEntry[i][k].mTimer[TM_INIT_RUN_CHECK] != 0) {
    CancelTimer(i, k, TM_INIT_RUN_CHECK);
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Cancel Pre Timer  i=%d,k=%d,%d sec,TM_INIT_RUN_CHECK", i, k, sec);
  }
  if (kind < 0 || kind >= TM_KIND_COUNT || DOWKE_TIMER_NAMES[kind].name == nullptr) return;
  const DowkeTimerName& t = DOWKE_TIMER_NAMES[kind];
  ULOG(t.level, ULOG_CAT_APP, "Start Timer  i=%d,k=%d,%d sec,%s", i, k, sec, t.name);
  // An armed start shows as STATUS_RUN, which gets no request from the heartbeat cycle;
  // dowkeOnActInterval moves it on to STATUS_CHECK, which does.
  if (kind == TM_ACT_INTERVAL) blkEntry[i][k].mStatus = STATUS_RUN;
}

bool dowkeCancellable(int32_t kind) { return (kind >= TM_INIT_RUN_CHECK && kind <= TM_DACTIVATE) || kind == TM_KILL; }

// Sends a heartbeat request with an empty body to the block.
void dowkeSendHeartbeat(int32_t i, int32_t k) {
  dowkeSendWords(OAMS_rqHeartbeat, dowkeLoad(i, k).blk.entityID, nullptr, 0);
}

// A failed start counts like an exit: the run count drops and the restart
// policy decides whether the block is tried again.
void dowkeStartFailed(int32_t i, int32_t k) {
  BlkEntry& e = blkEntry[i][k];
  e.mStatus = STATUS_DOWN;
  e.mBlkLoaded = 0;
  e.mLongTimeProc = 0;
  e.mPid = 0;
  CancelTimer(i, k, TM_ACTIVATE);
  e.mActCnt -= 1;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "INIT FAIL mActCnt %d %s", e.mActCnt, dowkeLoad(i, k).command);
  dowkeAfterBlockEnd(i, k, 0);
}

void dowkeOnInitRunCheck(int32_t i, int32_t k) {
  BlkEntry& e = blkEntry[i][k];
  const SwcLoadInfo& load = dowkeLoad(i, k);
  e.mTimer[TM_INIT_RUN_CHECK] = 0;
  // A process that lived through the check gets its full start count back: 1 for SWC_SEV_ONES, 4
  // otherwise.
  if (e.mPid != 0 && dowkeProcessAlive(e.mPid)) {
    e.mActCnt = load.severity == SWC_SEV_ONES ? ACT_CNT_ONES : ACT_CNT_DEFAULT;
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "CALL BACK Timer  i=%d,k=%d ,%s TM_INIT_RUN_CHECK mActCnt %d", i, k, load.command,
         e.mActCnt);
  } else if (e.mStatus > STATUS_DOWN && e.mPid != 0) {
    FN_SigChildHandle(e.mPid);
  }
}

void dowkeOnActInterval(int32_t i, int32_t k) {
  BlkEntry& e = blkEntry[i][k];
  const SwcLoadInfo& load = dowkeLoad(i, k);
  e.mTimer[TM_ACT_INTERVAL] = 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "ReRun=%s cnt=%d %s", load.command, e.mActCnt, load.command);
  e.mStatus = STATUS_CHECK;
  if (!LD_RunEntry(i, k)) {
    dowkeStartFailed(i, k);
    return;
  }
  if (e.mPid <= 0) return;
  CreateConn(i, k);
  // With a heartbeat of 5 the process must still be alive after 15 seconds.
  e.mTimer[TM_INIT_RUN_CHECK] = StartTimer(i, k, 3 * load.heartbeat, TM_INIT_RUN_CHECK, 2);
}

void dowkeOnHeartbeatWait(int32_t i, int32_t k) {
  BlkEntry& e = blkEntry[i][k];
  const SwcLoadInfo& load = dowkeLoad(i, k);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "CheckCnt(%d) Block(%s)", e.mCheckCnt, load.command);
  // The timer has fired and its id is spent, so the slot is cleared before any return below.
  e.mTimer[TM_HEARTBEAT_WAIT] = 0;
  if (e.mPid == 0) {
    e.mStatus = STATUS_DOWN;
    e.mBlkLoaded = 0;
    e.mLongTimeProc = 0;
    return;
  }
  // Misses count only once the block's connection came up.
  if (e.mBlkLoaded == 1) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "BLOCK(%s) is Loaded", load.command);
    // After a cycle tick seven expiries raise the count from 0 to 7, and the eighth finds 7 > 6
    // and starts the stop. With a heartbeat of 5 that is 40 seconds after the tick, just before
    // the next tick at 42 would reset the count.
    if (e.mCheckCnt > MAX_CHECK_COUNT - 1) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "BLOCK(%s) CheckCount Exceed Max Count", load.command);
      e.mCheckCnt = 0;
      // No wait is armed on this path; the next cycle tick arms one.
      if (e.mLongTimeProc != 0) return;
      // A block that outlived its stop sequence's signals so far is not
      // stopped a second time: the slots hold that sequence's timers.
      if (e.mTimer[TM_DACTIVATE] > 0 || e.mTimer[TM_DACT_INTERVAL] > 0 || e.mTimer[TM_KILL] > 0) return;
      e.mStatus = STATUS_CHECK;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "KILL ALIVE  PROCESS");
      // TM_DACT_INTERVAL sends SIGILL after 1 second and TM_KILL sends SIGKILL 10 seconds later,
      // at 11. TM_DACTIVATE only keeps its slot taken until 21, so the test above bars a second
      // sequence while the first takes effect.
      e.mTimer[TM_DACTIVATE] = StartTimer(i, k, 21, TM_DACTIVATE, 2);
      e.mTimer[TM_DACT_INTERVAL] = StartTimer(i, k, 1, TM_DACT_INTERVAL, SIGILL);
      return;
    }
    e.mCheckCnt = e.mLongTimeProc == 1 ? 0 : e.mCheckCnt + 1;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "BLOCK[%s] CurrentCheckCount[%d] MaxCheckCount[%d] BlockStatus[%d]", load.command,
         e.mCheckCnt, MAX_CHECK_COUNT, e.mStatus);
  }
  // A block that is not loaded yet gets here uncounted, so it is asked again every heartbeat
  // seconds while its process is recorded.
  e.mTimer[TM_HEARTBEAT_WAIT] = StartTimer(i, k, load.heartbeat, TM_HEARTBEAT_WAIT, 2);
  dowkeSendHeartbeat(i, k);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "Resend OAMS_rqHeartbeat Dest %s", load.command);
}

void dowkeOnDactInterval(int32_t i, int32_t k, int32_t sigNo) {
  BlkEntry& e = blkEntry[i][k];
  e.mTimer[TM_DACT_INTERVAL] = 0;
  // Armed along with the first signal, so SIGKILL follows if the process does not end on it.
  e.mTimer[TM_KILL] = StartTimer(i, k, 10, TM_KILL, 2);
  FN_KillPid(e.mPid, uint8_t(sigNo));
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "CALL BACK Timer  i=%d,k=%d ,%s TM_DACT_INTERVAL pid %x", i, k, dowkeLoad(i, k).command,
       e.mPid);
}

void dowkeOnKill(int32_t i, int32_t k) {
  BlkEntry& e = blkEntry[i][k];
  e.mTimer[TM_KILL] = 0;
  if (e.mPid != 0 && dowkeProcessAlive(e.mPid)) FN_KillPid(e.mPid, SIGKILL);
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "CALL BACK Timer  i=%d,k=%d ,%s TM_KILL pid %x", i, k, dowkeLoad(i, k).command, e.mPid);
}

// The block of a timer message, or false (with the log line) when the
// message does not name an existing load entry.
bool dowkeTimerTarget(const void* msg, int32_t size, uintptr_t kind, int32_t* i, int32_t* k) {
  if (size != DOWKE_TM_MSG_SIZE || msg == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CallBackTimer msg 0x%x size 0x%x", unsigned(kind), unsigned(size));
    return false;
  }
  DowkeTmMsg m;
  memcpy(&m, msg, sizeof m);
  if (m.mI < 0 || m.mI >= MAX_SECTION) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CallBackTimer i >= MAX_SECTION");
    return false;
  }
  if (!dowkeEntryExists(m.mI, m.mK)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "CallBackTimer k >= numloadEntry");
    return false;
  }
  *i = m.mI;
  *k = m.mK;
  return true;
}

}  // namespace

int32_t StartTimer(int32_t i, int32_t k, int32_t sec, int32_t kind, int32_t extra) {
  DowkeTmMsg msg;
  memset(&msg, 0, sizeof msg);
  msg.mSec = sec;
  msg.mI = i;
  msg.mK = k;
  msg.mExtra = extra;
  // Must run before skTmSet: it may cancel the previous run check through the slot, which still
  // holds the old id.
  dowkeLogStart(i, k, sec, kind);
  int32_t id = skTmSet(dowkeTmHandle, sec, SK_TM_SEC, uintptr_t(kind), &msg, DOWKE_TM_MSG_SIZE, CallBackTimer);
  if (kind == TM_DACT_INTERVAL) ULOG(ULOG_INFO, ULOG_CAT_APP, "<StartTimer()> End");
  return id;
}

void CancelTimer(int32_t i, int32_t k, int32_t kind) {
  if (!dowkeCancellable(kind)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Cancel Timer ---> i=%d,k=%d ,Tsig %d", i, k, kind);
    return;
  }
  int32_t& slot = blkEntry[i][k].mTimer[kind];
  if (slot > 0) skTmKill(dowkeTmHandle, slot);
  slot = 0;
}

void FN_CancelAllTimer(int32_t i, int32_t k) {
  // The loop starts above the heartbeat cycle, which goes on running. CancelTimer refuses kinds 8
  // and 10, so their slots are cleared here.
  for (int32_t kind = TM_INIT_RUN_CHECK; kind < TM_KIND_COUNT; ++kind) {
    int32_t& slot = blkEntry[i][k].mTimer[kind];
    if (slot == 0) continue;
    CancelTimer(i, k, kind);
    slot = 0;
  }
}

int32_t CallBackTimer(uintptr_t kind, void* msg, int32_t size) {
  int32_t i = 0, k = 0;
  if (!dowkeTimerTarget(msg, size, kind, &i, &k)) return 1;
  DowkeTableGuard guard;
  switch (int32_t(kind)) {
    case TM_INIT_RUN_CHECK:
      dowkeOnInitRunCheck(i, k);
      break;
    case TM_ACT_INTERVAL:
      dowkeOnActInterval(i, k);
      break;
    case TM_HEARTBEAT_WAIT:
      dowkeOnHeartbeatWait(i, k);
      break;
    case TM_DACT_INTERVAL: {
      DowkeTmMsg m;
      memcpy(&m, msg, sizeof m);
      dowkeOnDactInterval(i, k, m.mExtra);
      break;
    }
    case TM_ACTIVATE:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "CALL BACK Timer  i=%d,k=%d ,%s TM_ACTIVATE", i, k, dowkeLoad(i, k).command);
      // Nothing else to do: the occupied slot itself told dowkeHeartbeatAnswer that a start was
      // under way.
      blkEntry[i][k].mTimer[TM_ACTIVATE] = 0;
      break;
    case TM_DACTIVATE:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "CALL BACK Timer  i=%d,k=%d ,%s TM_DACTIVATE", i, k, dowkeLoad(i, k).command);
      blkEntry[i][k].mTimer[TM_DACTIVATE] = 0;
      break;
    case TM_KILL:
      dowkeOnKill(i, k);
      break;
    default:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "Callback Timer ---> i=%d,k=%d ,Tsig %d", i, k, int32_t(kind));
      break;
  }
  return 1;
}

int32_t CallBackHeartbeatTimer(uintptr_t userVal, void* msg, int32_t size) {
  int32_t i = 0, k = 0;
  if (!dowkeTimerTarget(msg, size, userVal, &i, &k)) return 1;
  const SwcLoadInfo& load = dowkeLoad(i, k);
  if (load.blk.entityID == 0) return 1;
  DowkeTableGuard guard;
  BlkEntry& e = blkEntry[i][k];
  // Handles a process that has ended while the record still shows it running. The pid is read
  // again on the next line, since the handling may have changed it.
  if (e.mStatus > STATUS_DOWN && e.mPid != 0 && !dowkeProcessAlive(e.mPid)) FN_SigChildHandle(e.mPid);
  if (e.mPid == 0) return 1;
  // STATUS_NORMAL begins a new round with the count at 0. STATUS_CHECK gets a wait only when none
  // is armed and keeps its count, so a start or stop under way is not disturbed. Other states get
  // no request.
  if (e.mStatus == STATUS_NORMAL) {
    e.mCheckCnt = 0;
    CancelTimer(i, k, TM_HEARTBEAT_WAIT);
    e.mTimer[TM_HEARTBEAT_WAIT] = StartTimer(i, k, load.heartbeat, TM_HEARTBEAT_WAIT, 2);
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "Send OAMS_rqHeartbeat Dest %s", load.command);
    dowkeSendHeartbeat(i, k);
  } else if (e.mStatus == STATUS_CHECK && e.mTimer[TM_HEARTBEAT_WAIT] <= 0) {
    e.mTimer[TM_HEARTBEAT_WAIT] = StartTimer(i, k, load.heartbeat, TM_HEARTBEAT_WAIT, 2);
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Send OAMS_rqHeartbeat Dest %s", load.command);
    dowkeSendHeartbeat(i, k);
  }
  return 1;
}

int32_t dowkeArmHeartbeatCycle(int32_t i, int32_t k) {
  DowkeTmMsg msg;
  memset(&msg, 0, sizeof msg);
  // A heartbeat of 10 gives 82 seconds. The period is worked out once, when the cycle is armed.
  msg.mSec = dowkeCyclePeriod(dowkeLoad(i, k).heartbeat);
  msg.mI = i;
  msg.mK = k;
  return skTmCycle(dowkeTmHandle, msg.mSec, SK_TM_SEC, 0, 0, 1, &msg, DOWKE_TM_MSG_SIZE, CallBackHeartbeatTimer);
}

void CreateConn(int32_t i, int32_t k) {
  const SwcLoadInfo& load = dowkeLoad(i, k);
  blkEntry[i][k].mTimer[TM_HEARTBEAT_WAIT] = StartTimer(i, k, load.heartbeat, TM_HEARTBEAT_WAIT, 2);
  dowkeConnectBlock(i, k);
}

void FN_CloseBlockConn(int32_t i, int32_t k) {
  // The wait goes first, or its expiry would send a request to a block whose connection was
  // closed.
  CancelTimer(i, k, TM_HEARTBEAT_WAIT);
  dowkeDisconnectBlock(i, k);
}

void dowkeHeartbeatAnswer(uint32_t remoteEntId) {
  // The system byte is replaced by the own one before the lookup: 0x01020304 with system id 5
  // becomes 0x05020304.
  uint32_t entId = (remoteEntId & 0x00FFFFFFu) | (uint32_t(swcCurSysID) << 24);
  int32_t i = 0, k = 0;
  if (!FN_FindEntryByEnt(entId, &i, &k)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Not In FN_FindEntryByEnt 0x%x", entId);
    return;
  }
  BlkEntry& e = blkEntry[i][k];
  CancelTimer(i, k, TM_HEARTBEAT_WAIT);
  e.mCheckCnt = 0;
  // Further answers stop here, so only a change to normal is reported. No wait is left armed; the
  // next cycle tick sends the next request.
  if (e.mStatus == STATUS_NORMAL) return;
  e.mStatus = STATUS_NORMAL;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "BLOCK[%s] BlockStatus[%d]", dowkeLoad(i, k).command, STATUS_NORMAL);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "Block[%s] Started Successfully", dowkeLoad(i, k).blk.blkName);
  StsChgLdngBlk("CHANGED TO NORMAL", i, k);
  PrnAlmBlk(0, i, k, 0);
  // The start phase is over: a run check still pending goes too, while the heartbeat cycle stays.
  if (e.mTimer[TM_ACTIVATE] > 0) FN_CancelAllTimer(i, k);
}
