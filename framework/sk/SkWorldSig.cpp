// Signal sensors and the self-pipe that carries signals into the loop.
//
// The handler does nothing but write the signal number into a non-blocking
// pipe whose read end the loop always watches, so a signal that arrives
// just before select still wakes it.  The loop reads the numbers at the
// start of its next dispatch and acts on each delivery, in the order the
// signals came, outside the handler: it calls the signal's sensors (a
// call-back may do whatever a loop call-back may), or, for a delivery to
// the default policy's handler, runs the clean-up exit or logs the PIPE.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "gen/GenErr.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

uint32_t SkWorld::sSigMask = 0;
int SkWorld::sSigPipeRd = -1;
volatile sig_atomic_t SkWorld::sSigPipeWr = -1;

namespace {

constexpr int SK_SIG_MAX = 64;
constexpr int SK_SIG_POLICY_BIT = 0x80;

// Deliveries that found the pipe full (or, for the policy, briefly
// missing), counted per kind (sensors, policy) and signal and handled after
// the ones in the pipe.
std::atomic<int> skSigOverflow[2][SK_SIG_MAX + 1];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler counts without locks");

int skSigUnregisterCount = 0;

// Signals the processor raises for the instruction at hand.
bool skIsFaultSignal(int sigNo) {
  return sigNo == SIGILL || sigNo == SIGTRAP || sigNo == SIGBUS || sigNo == SIGFPE || sigNo == SIGSEGV;
}

void skInstallHandler(int sigNo) {
  struct sigaction action = {};
  if (skIsFaultSignal(sigNo)) {
    action.sa_sigaction = SkWorld::sFaultHandler;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
  } else {
    action.sa_handler = SkWorld::sSignalHandler;
    action.sa_flags = SA_RESTART;
  }
  sigfillset(&action.sa_mask);
  sigaction(sigNo, &action, nullptr);  // refused numbers (KILL, STOP) are not looked at
}

}  // namespace

int SkWorld::sOpenSigPipe() {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    genErrSet("pipe2: %s", strerror(errno));
    return 0;
  }
  if (!skFdInWidth(ends[0])) {
    close(ends[0]);
    close(ends[1]);
    genErrSet("signal pipe fd(%d) outside the select set", ends[0]);
    return 0;
  }
  sSigPipeRd = ends[0];
  sSigPipeWr = ends[1];
  return 1;
}

void SkWorld::sCloseSigPipe() {
  int writeEnd = sSigPipeWr;
  sSigPipeWr = -1;  // the handler stops writing before the number is freed
  if (writeEnd >= 0) close(writeEnd);
  if (sSigPipeRd >= 0) close(sSigPipeRd);
  sSigPipeRd = -1;
}

int SkWorld::sSignalRecord(int sigNo) {
  if (sigNo <= 0 || sigNo > SK_SIG_MAX) return 0;
  sRecordDelivery(sigNo, 0);
  return 1;
}

// 1 when the loop will see the delivery.  Without a world there is no one to
// tell; a full pipe still has a reader, and so does a world whose pipe is
// being replaced.
int SkWorld::sRecordDelivery(int sigNo, int policy) {
  if (sigNo <= 0 || sigNo > SK_SIG_MAX) return 0;
  int savedErrno = errno;
  unsigned char code = static_cast<unsigned char>(sigNo | (policy ? SK_SIG_POLICY_BIT : 0));
  int writeEnd = sSigPipeWr;
  bool inPipe = writeEnd >= 0 && write(writeEnd, &code, 1) == 1;
  int told = 1;
  if (!inPipe) {
    if (writeEnd >= 0 || (policy && sSigArray != nullptr))
      skSigOverflow[policy ? 1 : 0][sigNo].fetch_add(1, std::memory_order_relaxed);
    else
      told = 0;
  }
  errno = savedErrno;
  return told;
}

void SkWorld::sSignalHandler(int sigNo) { sSignalRecord(sigNo); }

// A fault the processor raised would be raised again by the same
// instruction as soon as the handler returned: the process would spin for
// ever with its sensor called in vain.  Such a delivery gets the default
// action back and ends the process when the instruction runs again; one
// sent by a process (kill, si_code 0 or below) goes to the sensors.
void SkWorld::sFaultHandler(int sigNo, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code > 0) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sigNo, &dfl, nullptr);
    return;
  }
  sSignalRecord(sigNo);
}

void SkWorld::sDeliver(int code) {
  int sigNo = code & ~SK_SIG_POLICY_BIT;
  if (code & SK_SIG_POLICY_BIT) {
    if (sigNo == SIGPIPE)
      sDoIgnore(sigNo);
    else
      sDoCleanUp(sigNo);
    return;
  }
  sCallSignalSensors(sigNo);
  sRearmSignal(sigNo);
}

// After a sensor delivery: the sensors' handler again while a registered
// sensor holds the signal, else the default policy.
void SkWorld::sRearmSignal(int sigNo) {
  if (sigNo < 32 && (sSigMask & (1u << sigNo)) != 0)
    skInstallHandler(sigNo);
  else
    useDefaultSignalHandler(sigNo);
}

void SkWorld::sCallSignalSensors(int sigNo) {
  SigArray* sensors = sSigArray;
  if (sensors == nullptr) return;
  for (uint32_t i = 0; i < sensors->mHighWaterId; ++i) {
    SigArray::Ele* ele = sensors->mArray[i];
    SkSensorSig* s = &ele->mValue;
    if (!ele->mUsed || s->mState != SK_SENSOR_LIVE || s->mSigNo != sigNo) continue;
    if (ULOG_ON(ULOG_INFO, ULOG_CAT_SK)) {
      uLogGen(ULOG_INFO, __FILE__, __LINE__, "SIG[%lx] Inv[%d]", skAddr(s), sInvCount);
      ++sInvCount;
    }
    if (s->mFn) s->mFn(s);
  }
}

int SkWorld::sDrainSignals() {
  int handled = 0;
  unsigned char numbers[256];
  while (sSigPipeRd >= 0) {
    ssize_t got = read(sSigPipeRd, numbers, sizeof numbers);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) sDeliver(numbers[i]);
    handled += int(got);
    if (size_t(got) < sizeof numbers) break;
  }
  for (int kind = 0; kind < 2; ++kind) {
    for (int sigNo = 1; sigNo <= SK_SIG_MAX; ++sigNo) {
      std::atomic<int>& count = skSigOverflow[kind][sigNo];
      if (count.load(std::memory_order_relaxed) == 0) continue;
      for (int n = count.exchange(0); n > 0; --n, ++handled) sDeliver(sigNo | (kind ? SK_SIG_POLICY_BIT : 0));
    }
  }
  return handled;
}

SkSensorSig* SkWorld::sRegisterSig(const SkSensorSig* sensor) {
  uint32_t slot = 0;
  SkSensorSig* s = nullptr;
  if (sensor == nullptr)
    genErrSet("Invalid NULL base ptr");
  else if (sSigArray == nullptr)
    genErrSet("no sensor registry (SkWorld::init not run)");
  else
    s = sSigArray->mSet(sensor, nullptr, &slot);
  if (s == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorSig[%x,%d] sRegister err(%s)", 0, -1, genErrText);
    return nullptr;
  }
  s->mId = int32_t(slot);
  s->mState = SK_SENSOR_LIVE;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorWrFd[%lx,%d] sRegister", skAddr(s), s->mId);
  uint32_t mask = 0;
  for (uint32_t i = 0; i < sSigArray->mHighWaterId; ++i) {
    SigArray::Ele* ele = sSigArray->mArray[i];
    if (!ele->mUsed || ele->mValue.mState != SK_SENSOR_LIVE) continue;
    int sigNo = ele->mValue.mSigNo;
    if (sigNo < 32) mask |= 1u << sigNo;
    skInstallHandler(sigNo);
  }
  sSigMask = mask;
  return s;
}

void SkWorld::sUnregisterSig(SkSensorSig* s) {
  ++skSigUnregisterCount;
  if (!skSlotHolds(sSigArray, s) || s->mState != SK_SENSOR_LIVE) {
    genErrSet("not a registered signal sensor");
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorSig sUnregister %d invoked err(%s)", skSigUnregisterCount,
         genErrText);
    return;
  }
  s->mState = SK_SENSOR_RELEASED;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorSig sUnregister %d invoked", skSigUnregisterCount);
  sReleaseSlot(SK_SLOT_SIG, 0, s->mId);
}
