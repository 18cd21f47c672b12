// The default signal policy of a block, its signal names and the blocking
// pair around critical calls.
//
// HUP, INT, TERM and PIPE get a handler that only sends the signal to the
// loop (which then exits cleanly or logs the PIPE); the fatal signals get
// sMakeCore, which has to work inside the handler because the code that
// faulted cannot be trusted to reach the loop again.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "sk/SkSignal.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

constexpr int SK_SIG_LAST = 64;

const char* const SK_SIG_UNKNOWN = "UNKNOWN";
// Indexed by number; 0 and the unnamed ones are "UNKNOWN".
const char* const skSigNames[32] = {
    SK_SIG_UNKNOWN, "HUP",  "INT",  "QUIT", "ILL",  "TRAP",         "ABRT",   "BUS",  "FPE",   "KILL", "USR1",
    "SEGV",         "USR2", "PIPE", "ALRM", "TERM", SK_SIG_UNKNOWN, "CHLD",   "CONT", "STOP",  SK_SIG_UNKNOWN,
    "TTIN",         "TTOU", "URG",  "XCPU", SK_SIG_UNKNOWN,         "VTALRM", "PROF", "WINCH", "IO",   "PWR",
    "SYS",
};

enum class SkSigPolicy { NONE, CLEAN_UP, CORE, DEFAULT, IGNORE_ONCE };

// The policy is defined on the Linux numbers of the board.
SkSigPolicy skPolicyOf(int sigNo) {
  switch (sigNo) {
    case 1: case 2: case 9: case 15:
      return SkSigPolicy::CLEAN_UP;
    case 3: case 4: case 6: case 7: case 8: case 11: case 31:
      return SkSigPolicy::CORE;
    case 13:
      return SkSigPolicy::IGNORE_ONCE;
    case 5: case 14:
      return SkSigPolicy::DEFAULT;
    default:
      return (sigNo >= 17 && sigNo <= 30) ? SkSigPolicy::DEFAULT : SkSigPolicy::NONE;
  }
}

// Every other signal waits while a policy handler runs.  Refused numbers
// (KILL, STOP) are not looked at.
void skSetAction(int sigNo, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sigNo, &action, nullptr);
}

// Held back around critical calls by sBlockSignals.
const int skCriticalSet[] = {SIGHUP, SIGINT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD, SIGIO};
int skBlocked = 0;
sigset_t skSavedMask;

template <typename Array>
void skRunCleanUps(Array* array) {
  if (array == nullptr) return;
  for (uint32_t i = 0; i < array->mHighWaterId; ++i) {
    auto* ele = array->mArray[i];
    auto* s = &ele->mValue;
    if (ele->mUsed && s->mState == SK_SENSOR_LIVE && s->mCleanUpFn != nullptr) s->mCleanUpFn(s);
  }
}

}  // namespace

const char* skSignalName(int sigNo) { return (sigNo > 0 && sigNo < 32) ? skSigNames[sigNo] : SK_SIG_UNKNOWN; }

void SkWorld::sSignalName(int sigNo, char* buf) {
  if (buf == nullptr) return;
  const char* name = skSignalName(sigNo);
  memcpy(buf, name, strlen(name) + 1);
}

void SkWorld::useDefaultSignalHandler(int sigNo) {
  switch (skPolicyOf(sigNo)) {
    case SkSigPolicy::CLEAN_UP:
    case SkSigPolicy::IGNORE_ONCE:
      skSetAction(sigNo, sPolicyHandler);
      return;
    case SkSigPolicy::CORE:
      if (skSigFatalPaths() == nullptr) skSigFatalPrepare();
      skSetAction(sigNo, sMakeCore);
      return;
    case SkSigPolicy::DEFAULT:
      skSetAction(sigNo, SIG_DFL);
      return;
    case SkSigPolicy::NONE:
      ULOG(ULOG_DEB0, ULOG_CAT_SK, "SkWorld::useDefaultSignalHandler Unregister signal(%d)", sigNo);
      return;
  }
}

// The mask every policy handler runs under and what SIGSEGV had before the
// policy, so a log shows what the block started from.
static void skLogStartDispositions() {
  if (!ULOG_ON(ULOG_MIN, ULOG_CAT_APP)) return;
  sigset_t all;
  sigfillset(&all);
  unsigned long firstWord = 0;
  memcpy(&firstWord, &all, sizeof firstWord);
  uLogGen(ULOG_MIN, __FILE__, __LINE__, "SYSTEM DEF sa.sa_mask=0x%x", unsigned(firstWord));
  struct sigaction segv;
  if (sigaction(SIGSEGV, nullptr, &segv) != 0) return;
  unsigned long segvMask = 0;
  memcpy(&segvMask, &segv.sa_mask, sizeof segvMask);
  uLogGen(ULOG_MIN, __FILE__, __LINE__, "sa.sa_handler()=0x%lx sa.sa_sigaction()=0x%lx sa.sa_mask=0x%x sa.sa_flags=0x%x",
          skAddr(reinterpret_cast<const void*>(segv.sa_handler)),
          skAddr(reinterpret_cast<const void*>(segv.sa_sigaction)), unsigned(segvMask), unsigned(segv.sa_flags));
}

void SkWorld::sInstallSignalPolicy() {
  skLogStartDispositions();
  skSigFatalPrepare();
  for (int sigNo = 1; sigNo <= SK_SIG_LAST; ++sigNo) useDefaultSignalHandler(sigNo);
  sBlockSignals();
  sUnblockSignals();
}

void SkWorld::sPolicyHandler(int sigNo) {
  int savedErrno = errno;
  // Later SIGPIPEs are ignored from this moment on, not only once the loop
  // has logged the first.
  if (sigNo == SIGPIPE) skSetAction(SIGPIPE, SIG_IGN);
  // Without a world no sensor is left to clean up: end as the clean-up would.
  if (!sRecordDelivery(sigNo, 1) && sigNo != SIGPIPE) _exit(0);
  errno = savedErrno;
}

void SkWorld::sDoCleanUp(int sigNo) {
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkWorld::sDoCleanUp Caught Signal %s=%d", skSignalName(sigNo), sigNo);
  for (int pri = 0; pri < 2; ++pri) skRunCleanUps(sRdFdArray[pri]);
  for (int pri = 0; pri < 2; ++pri) skRunCleanUps(sWrFdArray[pri]);
  std::exit(0);
}

void SkWorld::sDoIgnore(int sigNo) {
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkWorld::sDoIgnore Caught Signal %s=%d", skSignalName(sigNo), sigNo);
  skSetAction(sigNo, SIG_IGN);
}

int SkWorld::sBlockSignals() {
  if (skBlocked) return 0;
  sigset_t set;
  sigemptyset(&set);
  for (int sigNo : skCriticalSet) sigaddset(&set, sigNo);
  if (pthread_sigmask(SIG_BLOCK, &set, &skSavedMask) != 0) return 0;
  skBlocked = 1;
  return 1;
}

int SkWorld::sUnblockSignals() {
  if (!skBlocked) return 0;
  pthread_sigmask(SIG_SETMASK, &skSavedMask, nullptr);
  skBlocked = 0;
  return 1;
}
