// The event world: the single-threaded select loop of a block program.
//
// One thread waits in select on the descriptors of the registered read,
// write and status sensors, bounded by the nearest timer, then runs every
// due timer once and serves the ready descriptors group by group (write,
// read, status of priority 0, then of priority 1) within a budget of
// call-backs per pass.  All state is process-wide, held in static members.
//
// A program either calls sRun, which never returns, or runs its own wait
// around the step calls sPrepareSelect, its select, and sDispatch (or
// sHandleWaitError when the select failed).
//
// Sensors removed while a pass is dispatching are never called again in that
// pass, and their slots are only handed out again once the pass has ended,
// so a call-back may unregister its own sensor and go on reading it.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "gen/GenArray.h"
#include "sk/SkFdSet.h"
#include "sk/SkSensor.h"
#include "sk/SkSensorBackEnd.h"
#include "sk/SkTime.h"

constexpr size_t SK_SIG_NAME_SIZE = 8;  // "UNKNOWN" and its terminator

using SkPreWaitFn = void (*)();

class SkWorld {
 public:
  using RdArray = GenArray<SkSensorRdFd, SkSensorRdFdElem>;
  using WrArray = GenArray<SkSensorWrFd, SkSensorWrFdElem>;
  using WrEnableArray = GenArray<int32_t>;  // slots of write sensors that want writing
  using StArray = GenArray<SkSensorStFd, SkSensorStFdElem>;
  using SigArray = GenArray<SkSensorSig, SkSensorSigElem>;
  using TimerArray = GenArray<SkSensorTimer, SkSensorTimerElem>;

  // The first construction records the instance and the program name; later
  // ones change nothing.
  SkWorld(int argc, char** argv);

  // Creates the registries and reads the clock; 1, or 0 on failure.  A
  // second call first drops the registries of the first.
  static int init(int installSignals, uint32_t initNum0, uint32_t grow0, uint32_t initNum1, uint32_t grow1,
                  uint32_t maxEventsPerRound, int useStFd, int profileWait, int epollMaxFd);
  // Runs passes while sRunFlag is 1.
  static void sRun();
  // One pass: prepare, wait, dispatch (or recover from a failed wait).
  static void sPass();
  // Drops every registry; no registration may follow.
  static void term();
  [[noreturn]] static void exit(int status);
  static void sSetPreWaitFn(SkPreWaitFn fn);
  // Adds a function called when a dispatch is over (before the pass's
  // releases) and when the world is dropped: a layer that holds output back
  // within a pass writes it here.  Adding one that is there already does
  // nothing; 0 when all SK_PASS_END_FNS places are taken.  term() runs
  // them a last time and forgets them.
  static int sAddPassEndFn(SkPreWaitFn fn);
  // Whether a dispatch is running (a call-back is on the stack); 0 again
  // while the pass-end functions run, so that what they cause is written
  // at once rather than held for a pass that may wait for ever.
  static int sInPass() { return sInDispatch && !sPassEnding; }

  // The step calls.  timeout comes in preset to SK_WAIT_FOREVER; the call
  // lowers it to the nearest expiry.  copy non-zero replaces the caller's
  // read and write sets with the world's, zero merges them in.
  static void sMakeSelTime(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout, int copy);
  static void sPrepareSelect(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout, int copy);
  // One past the highest descriptor the prepared sets can hold.
  static int sWaitFdCount();
  // select; the ready count, or -1 with errno.
  static int sWait(int fdCount, SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout);
  // Runs the due timers and the ready sensors; returns the number of
  // descriptor call-backs.  ready -1 leaves the count open (only the budget
  // stops a group).
  static int sDispatch(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout, int ready);
  // After a failed wait (other than EINTR): drops the sensors of bad
  // descriptors.
  static void sHandleWaitError(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex);
  static bool sWaitIsForever(const struct timeval* timeout);

  // Registration.  Each register call copies the caller's record into a slot
  // and returns the stored copy, or null (with a log line) on failure; a
  // descriptor outside 0 .. skFdSetWidth - 1 or a priority above 1 is
  // refused.  Unregister calls take the stored copy.
  static SkSensorRdFd* sRegisterRd(const SkSensorRdFd* sensor);
  static void sUnregisterRd(SkSensorRdFd* sensor);
  static SkSensorWrFd* sRegisterWr(const SkSensorWrFd* sensor);
  static void sUnregisterWr(SkSensorWrFd* sensor);
  static SkSensorStFd* sRegisterSt(const SkSensorStFd* sensor);
  static void sUnregisterSt(SkSensorStFd* sensor);
  // Moves a status sensor to its other list under the same slot; returns
  // the copy in its new list, or null.
  static SkSensorStFd* sExchange(SkSensorStFd* sensor);
  static SkSensorTimer* sRegisterTimer(const SkSensorTimer* timer);
  static void sUnregisterTimer(SkSensorTimer* timer);
  static SkSensorSig* sRegisterSig(const SkSensorSig* sensor);
  static void sUnregisterSig(SkSensorSig* sensor);

  // The cached sets: rebuilt when changed, then copied (or merged) out.
  static void sMakeRdSet(SkFdSet* set, int copy);
  static void sMakeWrSet(SkFdSet* set, int copy);
  static void sMakeStSet(SkFdSet* rd);
  // Probes the descriptors of a failed wait's sets and drops the sensors of
  // the bad ones; the owners find them SK_SENSOR_DROPPED.
  static void selectError(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex);

  // Input the owner of a read sensor has already read off its descriptor
  // (whole messages read ahead): while pending, the descriptor counts as
  // ready in each pass's read group, after the due timers and within the
  // budget, and the wait only polls.  Marked per descriptor; unregistering
  // or dropping the sensor clears the mark.
  static void sSetRdPending(const SkSensorRdFd* sensor, int pending);
  // For a read call-back that holds further whole input it read ahead: 1
  // when it may hand out the next piece in the same call, which then counts
  // as one more call-back of the pass; 0 when that waits for a later pass
  // (the budget is spent, a timer is due, or no read call-back of the
  // dispatch is running).
  static int sServeAgain();
  static int sRdPending(int fd);

  // Signals.  The handler only records the delivery in a self-pipe that the
  // loop watches; the loop then calls the signal sensors, once per delivery
  // and in the order of delivery.
  static void sSignalHandler(int sigNo);
  // The sensors' handler of SIGILL, SIGTRAP, SIGBUS, SIGFPE and SIGSEGV.
  static void sFaultHandler(int sigNo, siginfo_t* info, void* context);
  // The record itself, async-signal-safe, for any handler that wants the
  // loop to act on a signal; 1, or 0 when sigNo is out of range.
  static int sSignalRecord(int sigNo);
  // Reads the recorded deliveries and calls their sensors; returns the
  // number of deliveries handled.
  static int sDrainSignals();
  // Calls every registered sensor of one signal, in slot order.
  static void sCallSignalSensors(int sigNo);

  // The default signal policy of one number (init applies it to 1 .. 64
  // when asked to install signals):
  //   HUP, INT, TERM        clean-up exit (sDoCleanUp, run from the loop)
  //   QUIT ILL ABRT BUS FPE SEGV SYS   stack record, then the default action
  //                         (sMakeCore, the handler itself)
  //   PIPE                  logged once from the loop, ignored from then on
  //   TRAP, ALRM, 17 .. 30  default action
  //   others                left as they are (a DEB0 line)
  // A signal sensor registered later replaces the policy of its signal.
  static void useDefaultSignalHandler(int sigNo);
  // Logs the signal, runs the clean-up functions of the live read sensors
  // (priority 0, then 1), then of the live write sensors, and exits with
  // status 0 through the C library's exit.  Loop context only.
  [[noreturn]] static void sDoCleanUp(int sigNo);
  // Logs the signal and ignores it from then on.  Loop context only.
  static void sDoIgnore(int sigNo);
  // The fatal-signal handler: logs, appends the output of the stack tool to
  // the critical-error file and ends the process by the signal's default
  // action.  Uses async-signal-safe calls only, on what the policy's
  // installation prepared (paths, the local-time offset).
  static void sMakeCore(int sigNo);
  // The short name ("SEGV"; "UNKNOWN" for unnamed numbers) with its
  // terminator, into a buffer of at least SK_SIG_NAME_SIZE bytes.
  static void sSignalName(int sigNo, char* buf);
  // Blocks HUP, INT, ABRT, USR1, USR2, PIPE, ALRM, CHLD and IO in the
  // calling thread around a critical call; 1, or 0 when they are blocked
  // already.  The pair does not nest: sUnblockSignals restores the mask
  // of the first block and returns 1, or 0 when nothing was blocked.
  static int sBlockSignals();
  static int sUnblockSignals();

  // The poll and epoll back ends (SkSensorBackEnd.h).  The world is in
  // epoll mode while sSensorDevPoll is set (init with epollMaxFd above 0),
  // else in poll mode while sSensorPoll is set (initPoll), else in select
  // mode.  In the other modes sWait waits through the back end and hands
  // back ready sets, so the step calls and the dispatch stay the same;
  // status sensors are served in select mode only.
  static SkSensorDevPoll* sSensorDevPoll;
  static SkSensorPoll* sSensorPoll;
  static SkPollFdChangeFn sPollFdChangeFn;
  static struct timeval sDevPollTimeout;  // longest wait of a back end; {0, 0}: the timers' own
  static int initPoll(int installSignals, uint32_t initNum0, uint32_t grow0, uint32_t initNum1, uint32_t grow1,
                      uint32_t maxEventsPerRound, int useStFd, int profileWait, int maxFd, SkPollFdChangeFn fn);
  static void sRunPoll();
  // For a program that runs its own poll: places the poll back end's
  // entries into array from *index on (at most capacity in all) and gives
  // the wait in ms; sDispatchPoll then serves what that poll reported.
  static void sMakePollFds(struct pollfd* array, int capacity, int* index, int* waitMs);
  static int sDispatchPoll(struct pollfd* array, int n);
  static void sSetDevPollTimeout(int sec, int usec);
  // Sets the limit of open descriptors (soft and hard) to n, 1024 at
  // least, and on success chooses the large sets (SK_FD_SET_LARGE
  // descriptors) for the worlds that init makes from then on.
  static void sSetMaxFd(int n);
  static int sLargeFdSets;  // never cleared
  // The set width of the world being made: large with sLargeFdSets and in
  // the poll and epoll modes, whose waits are not bound by select's sets.
  static void sChooseSetWidth();
  static int sInitDevPoll(int maxFd);
  static void sTermBackEnds();
  static int sWaitBackEnd(SkFdSet* rd, SkFdSet* wr, struct timeval* timeout);

  // The wait that means "no timer": {1000000 s, 999999 us}.
  static const struct timeval SK_WAIT_FOREVER;

  static SkWorld* sInstance;
  static char* sProgName;
  static int32_t sRunFlag;
  static struct timeval sNow;  // the loop's clock, as it last read it
  static uint32_t sMaxEventsPerRound;
  static int sUseStFd;
  static int sProfileWait;
  static SkPreWaitFn sPreWaitFn;
  static constexpr int SK_PASS_END_FNS = 4;
  static SkPreWaitFn sPassEndFns[SK_PASS_END_FNS];
  static int sPassEnding;
  static void sRunPassEndFns();
  static int32_t sInvCount;  // 0 until the first dispatch, then counts trace lines

  static TimerArray* sTimerArray;
  static RdArray* sRdFdArray[2];
  static WrArray* sWrFdArray[2];
  static WrEnableArray* sWrFdEnableArray[2];
  static StArray* sStEnFdArray[2];
  static StArray* sStDiFdArray[2];
  static SigArray* sSigArray;

  static SkFdSet sRdFdSet;
  static SkFdSet sWrFdSet;
  static SkFdSet sStFdSet;
  static int sRdFdSetChanged;
  static int sWrFdSetChanged;
  static int sStFdSetChanged;
  static int32_t sMaxRdFd;
  static int32_t sMaxWrFd;
  static int32_t sMaxStFd;
  static int32_t sRdFdIndex[2][SK_FD_SET_LARGE];  // read sensor slot by descriptor, -1 none

  static SkFdSet sRdPendingSet;  // descriptors with input read ahead
  static int32_t sRdPendingNum;
  // The earliest expiry of a live timer since the pass's timer phase: a
  // read-ahead owner is served again in the same pass only while the loop's
  // clock has not reached it.  Arming a timer moves it forward.
  static struct timeval sEarliestTimer;
  static void sNoteTimerArmed(const struct timeval* next);
  static uint32_t sSigMask;  // bit n: a sensor for signal n (n below 32)
  static int sSigPipeRd;
  static volatile sig_atomic_t sSigPipeWr;  // read by the signal handler

 private:
  // Which registry a slot whose release waits for the end of the pass is in.
  enum SkSlotKind : uint8_t { SK_SLOT_RD, SK_SLOT_WR, SK_SLOT_ST_EN, SK_SLOT_ST_DI, SK_SLOT_TIMER, SK_SLOT_SIG };
  static int sInDispatch;
  static void sReleaseSlot(SkSlotKind kind, uint8_t pri, int32_t slot);
  static void sReleaseSlots();

  // The dispatch proper; sDispatch wraps it so that releases wait for the
  // end of the pass.
  static int sDispatchSelect(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout, int ready);
  static void sDispatchTimers();
  static void sPrepareWait(struct timeval* timeout);
  static void sCheckTimeBack(struct timeval* timeout);
  static void sBuildSets(SkFdSet* rd, SkFdSet* wr, int copy);
  static int sDispatchWr(uint8_t pri, SkFdSet* wr, int ready);
  static int sDispatchRd(uint8_t pri, SkFdSet* rd, int ready, int passCount);
  static int sDispatchRdSet(uint8_t pri, SkFdSet* rd, int ready, int passCount);
  static int sDispatchSt(uint8_t pri, SkFdSet* rd, int ready);
  static int sServeRd(SkSensorRdFd* sensor, int groupCount, int passCount);
  static void sFireTimer(SkSensorTimer* timer);
  static void sClearRdPending();
  // A watched pending descriptor makes the wait a poll.
  static void sPollIfRdPending(struct timeval* timeout);
  // Adds the watched pending descriptors to a ready read set; returns how
  // many were not in it yet.
  static int sMergeRdPending(SkFdSet* rd);
  static int sOpenSigPipe();
  static void sCloseSigPipe();
  // Signals reach the loop as one byte each: the number, with
  // SK_SIG_POLICY_BIT set when the policy (not a sensor) is to act.
  static int sRecordDelivery(int sigNo, int policy);
  static void sDeliver(int code);
  static void sPolicyHandler(int sigNo);
  static void sRearmSignal(int sigNo);
  static void sInstallSignalPolicy();
  static void sDropFd(int fd);
  static void sDropRd(int fd);
  static void sDropWr(int fd);
  static void sDropSt(int fd);
  static void sListSurvivors();
};

// Sensor addresses in log lines: "%lx" of this.
inline unsigned long skAddr(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// Whether sensor is the copy stored in its own slot of array (and not, say,
// the caller's stack record or a slot that has been released).
template <typename Array, typename Sensor>
bool skSlotHolds(Array* array, const Sensor* sensor) {
  if (array == nullptr || sensor == nullptr || sensor->mId < 0) return false;
  uint32_t slot = uint32_t(sensor->mId);
  if (slot >= array->mMaxEleNum || !array->mArray[slot]->mUsed) return false;
  return &array->mArray[slot]->mValue == sensor;
}
