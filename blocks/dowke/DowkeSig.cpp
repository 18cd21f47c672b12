/*
 * Handles the supervisor's signals and the end of its child processes. Sig_Handl, registered
 * through dowkeRegisterSig, sorts the deliveries: SIGINT and SIGQUIT exit, SIGUSR1 and SIGUSR2
 * work as a pair, SIGCHLD only collects a pid, and others are logged once and marked. Collected
 * pids wait in dowkeCaughtPids until the main loop calls FN_WaitChild, which passes them to
 * FN_SigChildHandle. That clears the block's entry, and dowkeAfterBlockEnd decides on reboot,
 * rerun or neither. FN_SigBlock and FN_SigUnblock must be called in pairs, and such pairs may
 * nest.
 */
#include "DowkeSig.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DowkeLoader.h"
#include "DowkeMsg.h"
#include "DowkeState.h"
#include "DowkeTimer.h"
#include "DowkeUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

constexpr int DOWKE_SIG_MAX = 64;
constexpr int DOWKE_FAILOVER_USR2 = 2;  // more SIGUSR2 than this before SIGUSR1: fail-over

int dowkeGuardDepth = 0;
sigset_t dowkeGuardSaved;

int dowkeChildHandling = 1;  // cleared on the way to an exit
int dowkeCaughtChild = 0;
// Children collected by SIGCHLD deliveries since the last pass of the main
// loop; several deliveries may come before that pass, and every pid collected
// must reach FN_SigChildHandle.
constexpr int DOWKE_CAUGHT_MAX = 64;
pid_t dowkeCaughtPids[DOWKE_CAUGHT_MAX];
int dowkeCaughtCount = 0;
int32_t dowkeUsr2Count = 0;
// Signals handled once and ignored from then on.  The sensor stays, so a
// delivery that was already on its way finds the mark instead of the
// event world's default policy.
bool dowkeIgnored[DOWKE_SIG_MAX + 1];

constexpr int DOWKE_RULE_LEN = 81;

// A line of 81 '=' or '-' characters.
const char* dowkeRule(char c) {
  static char equals[DOWKE_RULE_LEN + 1];
  static char dashes[DOWKE_RULE_LEN + 1];
  char* line = c == '=' ? equals : dashes;
  // An empty first character means the line has not been built yet; later calls reuse it.
  if (line[0] == '\0') {
    memset(line, c, DOWKE_RULE_LEN);
    line[DOWKE_RULE_LEN] = '\0';
  }
  return line;
}

const char* dowkeFlag(int32_t value) { return value != 0 ? "TRUE" : "FALSE"; }

void dowkePrnHeader() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", dowkeRule('='));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " BlockName       Version         Date            Time            Size");
  ULOG(ULOG_INFO, ULOG_CAT_APP, " VerExist        LevelChanged    LogLevelMask    Pid             CheckCnt");
  ULOG(ULOG_INFO, ULOG_CAT_APP, " ActCnt          ActByMmc");
  ULOG(ULOG_INFO, ULOG_CAT_APP, " Status          RemoteStatus    FirstLoad       LongTimeProc");
  ULOG(ULOG_INFO, ULOG_CAT_APP, " BlkLoaded");
}

void dowkePrnEntry(int32_t i, int32_t k) {
  const BlkEntry& e = blkEntry[i][k];
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", dowkeRule('-'));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " %-15s %-15s %-15s %-15s %-15d", dowkeLoad(i, k).blk.blkName, e.mVersion, e.mDate,
       e.mTime, e.mSize);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " %-15s %-15s %-15X %-15d %-15d", dowkeFlag(e.mVerExist), dowkeFlag(e.mLevelChanged),
       e.mLogLevelMask, e.mPid, e.mCheckCnt);
  ULOG(ULOG_INFO, ULOG_CAT_APP, " %-15d %-15s", e.mActCnt, dowkeFlag(e.mActByMmc));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " %-15d %-15d %-15s %-15s", e.mStatus, e.mRemoteStatus, dowkeFlag(e.mFirstLoad),
       dowkeFlag(e.mLongTimeProc));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " %-15s", dowkeFlag(e.mBlkLoaded));
}

[[noreturn]] void dowkeExitOnSignal(int sigNo) {
  DowkeTableGuard guard;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "SIG: exit signal=%d\n", sigNo);
  // From here dowkeOnChild ignores SIGCHLD, so the blocks killed next are not queued as ended
  // children.
  dowkeChildHandling = 0;
  FN_KillAllBlock();
  exit(1);
}

void dowkeOnUsr1() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "SIG: SIGUSR1 >> %d", dowkeUsr2Count);
  // Three SIGUSR2 before the SIGUSR1 are enough, since 3 > 2; with two or fewer the count starts
  // again at 0 and the block table is printed.
  if (dowkeUsr2Count > DOWKE_FAILOVER_USR2) {
    DowkeTableGuard guard;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "SIG: A-A Failover");
    dowkeChildHandling = 0;
    FN_KillAllBlock();
    exit(1);
  }
  dowkeUsr2Count = 0;
  FN_PrnBlkEntry();
}

void dowkeOnChild() {
  if (!dowkeChildHandling) return;
  dowkeCaughtChild = 1;
  if (dowkeCaughtCount == DOWKE_CAUGHT_MAX) return;  // FN_WaitChild collects the rest
  int status = 0;
  // WNOHANG keeps the call from waiting. One child is taken per delivery; those sharing a signal
  // are left to FN_WaitChild.
  pid_t pid = waitpid(-1, &status, WNOHANG);
  if (pid > 0) dowkeCaughtPids[dowkeCaughtCount++] = pid;
}

}  // namespace

int FN_SigBlock() {
  // Only the outermost call saves the mask; a nested one would overwrite it with the all-blocked
  // mask, and the last FN_SigUnblock could no longer restore the original.
  if (++dowkeGuardDepth != 1) return 0;
  sigset_t all;
  sigfillset(&all);
  if (sigprocmask(SIG_BLOCK, &all, &dowkeGuardSaved) != 0) ULOG(ULOG_CRIT, ULOG_CAT_APP, "sigprocmask SIG_BLOCK err");
  return 0;
}

int FN_SigUnblock() {
  // An unblock without a matching block changes nothing, so the depth cannot go below 0.
  if (dowkeGuardDepth <= 0) return 0;
  if (--dowkeGuardDepth == 0) sigprocmask(SIG_SETMASK, &dowkeGuardSaved, nullptr);
  return 0;
}

void FN_SigChildHandle(pid_t pid) {
  dowkeCaughtChild = 0;
  int32_t i = 0, k = 0;
  if (pid <= 0 || !FN_FindEntryByPid(pid, &i, &k)) return;
  DowkeTableGuard guard;
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "SIGCHILD :killed pid=%d", int(pid));
  FN_CloseBlockConn(i, k);
  BlkEntry& e = blkEntry[i][k];
  // Cleared so that the pid, which the system may give to another process, no longer leads to this
  // entry.
  e.mPid = 0;
  e.mActCnt -= 1;
  e.mStatus = STATUS_DOWN;
  e.mBlkLoaded = 0;
  e.mLongTimeProc = 0;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "KILLED mActCnt %d %s", e.mActCnt, dowkeLoad(i, k).command);
  // A block that the heartbeat was stopping ends its stop sequence here.
  if (e.mTimer[TM_DACTIVATE] > 0) FN_CancelAllTimer(i, k);
  dowkeAfterBlockEnd(i, k, 1);
}

// The order decides: an upgrade rules out everything, then a critical block restarts the board
// when unitRestart is set, and only after that is a rerun considered. If RebootSystem returns, the
// block is treated like any other.
void dowkeAfterBlockEnd(int32_t i, int32_t k, int unitRestart) {
  BlkEntry& e = blkEntry[i][k];
  SwcLoadInfo& load = dowkeLoad(i, k);
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be restarted [board is upgrading]", "FN_SigChildHandle");
    return;
  }
  if (unitRestart && load.severity == SWC_SEV_CRI) {
    // The fixed text takes 26 characters and the terminator one, so 32 extra bytes are enough for
    // a name shorter than SWC_BLK_NAME_SIZE.
    char reason[SWC_BLK_NAME_SIZE + 32];
    snprintf(reason, sizeof reason, "Critical Process (%s) killed", load.blk.blkName);
    RebootSystem(DOWKE_RESTART, reason);
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Fail : reboot system", "FN_SigChildHandle");
  }
  if (e.mActByMmc == 1 || load.severity == SWC_SEV_ONES) return;
  // FN_SigChildHandle has already taken one off: a count of 2 is 1 here and allows a rerun, a
  // count of 1 is 0 and does not.
  if (e.mActCnt < 1) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Process : ReRun 4 times Fail  %s", load.blk.blkName);
    return;
  }
  e.mTimer[TM_ACT_INTERVAL] = StartTimer(i, k, 1, TM_ACT_INTERVAL, 2);
}

void FN_WaitChild() {
  // Taken over before the handling, so the list is empty again whatever
  // the handling does.
  pid_t caught[DOWKE_CAUGHT_MAX];
  int count = dowkeCaughtCount;
  memcpy(caught, dowkeCaughtPids, sizeof(pid_t) * size_t(count));
  dowkeCaughtCount = 0;
  for (int n = 0; n < count; ++n) FN_SigChildHandle(caught[n]);
  // Several children may end between two passes and share one SIGCHLD,
  // so the rest are collected here whether or not one was caught.
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    // 0 means children are left but none has ended; -1 is the usual answer when there are none.
    if (pid <= 0) break;
    int32_t i = 0, k = 0;
    // A program from dowkeSpawnService has no entry; waitpid has already reaped it and nothing
    // more is needed.
    if (!FN_FindEntryByPid(pid, &i, &k)) continue;
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Catch the SIGCLD in main loop wait3");
    FN_SigChildHandle(pid);
  }
  dowkeCaughtChild = 0;
}

void Sig_Handl(SkSensorSig* sensor) {
  int sigNo = sensor->mSigNo;
  if (sigNo > 0 && sigNo <= DOWKE_SIG_MAX && dowkeIgnored[sigNo]) return;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "Sig_Handl signal(%d) invoked", sigNo);
  switch (sigNo) {
    case SIGINT:
    case SIGQUIT:
      // Does not return, so control never runs on into the SIGUSR1 case.
      dowkeExitOnSignal(sigNo);
    case SIGUSR1:
      dowkeOnUsr1();
      return;
    case SIGUSR2:
      ++dowkeUsr2Count;
      ULOG(ULOG_INFO, ULOG_CAT_APP, "SIG: SIGUSR2 >> %d", dowkeUsr2Count);
      return;
    case SIGCHLD:
      dowkeOnChild();
      return;
    default: {
      DowkeTableGuard guard;
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "IGNORE SIG:  signal=%d\n", sigNo);
      if (sigNo > 0 && sigNo <= DOWKE_SIG_MAX) dowkeIgnored[sigNo] = true;
      return;
    }
  }
}

int dowkeRegisterSig(int sigNo) {
  if (sigNo <= 0 || sigNo > DOWKE_SIG_MAX) return 0;
  SkSensorSig sensor(Sig_Handl, sigNo, 0);
  return SkWorld::sRegisterSig(&sensor) != nullptr ? 1 : 0;
}

int FN_PrnBlkEntry() {
  int32_t printed = 0;
  for (int32_t i = 0; i < MAX_SECTION; ++i) {
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) {
      if (dowkeLoad(i, k).blk.blkName[0] == '\0') continue;
      // The column titles come before entries 0, 5, 10 and so on, counting only those printed.
      if (printed % 5 == 0) dowkePrnHeader();
      dowkePrnEntry(i, k);
      ++printed;
    }
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", dowkeRule('-'));
  ULOG(ULOG_INFO, ULOG_CAT_APP, " BLOCK COUNT : %d", printed);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", dowkeRule('='));
  return 1;
}

int32_t dowkeSigUsr2Count() { return dowkeUsr2Count; }

// A number outside 1 to DOWKE_SIG_MAX gives 0 and never reaches the array.
int dowkeSigIgnored(int sigNo) { return sigNo > 0 && sigNo <= DOWKE_SIG_MAX && dowkeIgnored[sigNo] ? 1 : 0; }
