/*
 * Sets up, runs and tears down a single-threaded event loop whose state is held in static members,
 * so a process has one world at a time. init creates the sensor arrays, the descriptor sets and
 * the signal pipe; term drops them, also when init fails halfway. A pass first lowers the timeout
 * to the nearest timer and builds the descriptor sets, then waits in select or a back end, and
 * last either dispatches what is ready or handles the failed wait.
 */
#include "sk/SkWorld.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gen/GenErr.h"
#include "sk/SkSignal.h"
#include "ulog/ULog.h"

const struct timeval SkWorld::SK_WAIT_FOREVER = {1000000, 999999};

SkWorld* SkWorld::sInstance = nullptr;
char* SkWorld::sProgName = nullptr;
int32_t SkWorld::sRunFlag = 0;
struct timeval SkWorld::sNow = {0, 0};
uint32_t SkWorld::sMaxEventsPerRound = 100;
int SkWorld::sUseStFd = 0;
int SkWorld::sProfileWait = 0;
SkPreWaitFn SkWorld::sPreWaitFn = nullptr;
SkPreWaitFn SkWorld::sPassEndFns[SK_PASS_END_FNS] = {};
int SkWorld::sPassEnding = 0;
int32_t SkWorld::sInvCount = 0;
int SkWorld::sInDispatch = 0;

SkWorld::TimerArray* SkWorld::sTimerArray = nullptr;
SkWorld::RdArray* SkWorld::sRdFdArray[2] = {nullptr, nullptr};
SkWorld::WrArray* SkWorld::sWrFdArray[2] = {nullptr, nullptr};
SkWorld::WrEnableArray* SkWorld::sWrFdEnableArray[2] = {nullptr, nullptr};
SkWorld::StArray* SkWorld::sStEnFdArray[2] = {nullptr, nullptr};
SkWorld::StArray* SkWorld::sStDiFdArray[2] = {nullptr, nullptr};
SkWorld::SigArray* SkWorld::sSigArray = nullptr;

SkFdSet SkWorld::sRdFdSet;
SkFdSet SkWorld::sWrFdSet;
SkFdSet SkWorld::sStFdSet;
int SkWorld::sRdFdSetChanged = 0;
int SkWorld::sWrFdSetChanged = 0;
int SkWorld::sStFdSetChanged = 0;
int32_t SkWorld::sMaxRdFd = -1;
int32_t SkWorld::sMaxWrFd = -1;
int32_t SkWorld::sMaxStFd = -1;
int32_t SkWorld::sRdFdIndex[2][SK_FD_SET_LARGE];
int SkWorld::sLargeFdSets = 0;

namespace {

constexpr uint32_t SK_SIG_ARRAY_SIZE = 65;
constexpr uint32_t SK_SIG_ARRAY_GROW = 10;

// Time spent building the sets, logged every 100000 passes.
struct SkWaitStat {
  uint32_t passes;
  struct timeval sum;
};
SkWaitStat skMakeSelTimeStat;
SkWaitStat skPrepareSelectStat;

void skWaitStatAdd(SkWaitStat* stat, const struct timeval* start, const struct timeval* end) {
  struct timeval spent;
  skUtilTimeSub(&spent, end, start);
  skUtilTimeAddTo(&stat->sum, &spent);
  // The test sees the count before this pass is added, so the line comes on the 100001st call and
  // prints that number. Only passes starts again at 0; sum keeps growing, so the line shows the
  // time since the program started.
  bool report = stat->passes == 100000;
  ++stat->passes;
  if (!report) return;
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "====MakeSelTime(%d) sumTime[%d.%06d]", int(stat->passes), int(stat->sum.tv_sec),
       int(stat->sum.tv_usec));
  stat->passes = 0;
}

template <typename Array>
bool skArrayOk(Array* array) {
  return array != nullptr && array->mIsValid;
}

}  // namespace

// The program name is the part after the last slash, "prog" for "/opt/bin/prog", and is copied so
// that it does not depend on argv. A missing argv[0] gives an empty text.
SkWorld::SkWorld(int argc, char** argv) {
  if (sInstance != nullptr) return;
  sInstance = this;
  const char* name = (argc > 0 && argv != nullptr && argv[0] != nullptr) ? argv[0] : "";
  const char* slash = std::strrchr(name, '/');
  sProgName = strdup(slash ? slash + 1 : name);
  sRunFlag = 0;
  sPreWaitFn = nullptr;
}

int SkWorld::init(int installSignals, uint32_t initNum0, uint32_t grow0, uint32_t initNum1, uint32_t grow1,
                  uint32_t maxEventsPerRound, int useStFd, int profileWait, int epollMaxFd) {
  // The timer array doubles as the mark that a world exists: init creates it first and term sets
  // it back to null.
  if (sTimerArray != nullptr) term();
  sRunFlag = 1;

  sTimerArray = new TimerArray(initNum0, grow0, nullptr, nullptr, nullptr, 0);
  const uint32_t initNum[2] = {initNum0, initNum1};
  const uint32_t grow[2] = {grow0, grow1};
  for (int pri = 0; pri < 2; ++pri) {
    sRdFdArray[pri] = new RdArray(initNum[pri], grow[pri], nullptr, nullptr, nullptr, 0);
    sWrFdArray[pri] = new WrArray(initNum[pri], grow[pri], nullptr, nullptr, nullptr, 0);
    sWrFdEnableArray[pri] = new WrEnableArray(initNum[pri], grow[pri], nullptr, nullptr, nullptr, 0);
  }
  sSigArray = new SigArray(SK_SIG_ARRAY_SIZE, SK_SIG_ARRAY_GROW, nullptr, nullptr, nullptr, 0);
  sMaxRdFd = sMaxWrFd = sMaxStFd = -1;
  skFdZero(&sRdFdSet);
  skFdZero(&sWrFdSet);
  skFdZero(&sStFdSet);
  sRdFdSetChanged = sWrFdSetChanged = sStFdSetChanged = 0;
  sClearRdPending();

  sMaxEventsPerRound = maxEventsPerRound;
  skTimeNow(&sNow);
  if (ULOG_ON(ULOG_DEB3, ULOG_CAT_SK)) {
    char now[SK_TIME_STR_SIZE];
    uLogGen(ULOG_DEB3, __FILE__, __LINE__, "init eventTime(%s)", skUtilTimeToStr(now, &sNow, 0));
  }

  sUseStFd = useStFd ? 1 : 0;
  if (sUseStFd) {
    for (int pri = 0; pri < 2; ++pri) {
      sStEnFdArray[pri] = new StArray(initNum[pri], grow[pri], nullptr, nullptr, nullptr, 0);
      sStDiFdArray[pri] = new StArray(initNum[pri], grow[pri], nullptr, nullptr, nullptr, 0);
    }
  }
  sProfileWait = profileWait;

  // The back end has to come before the width, because sChooseSetWidth picks the large sets when
  // it finds a back end in place.
  if (epollMaxFd > 0) sInitDevPoll(epollMaxFd);
  sChooseSetWidth();
  // -1 has to be written out, since static storage starts as 0, which is a valid slot. term leaves
  // this table alone, so without the loop entries of a former world would point into the new
  // arrays.
  for (int pri = 0; pri < 2; ++pri)
    for (int fd = 0; fd < SK_FD_SET_LARGE; ++fd) sRdFdIndex[pri][fd] = -1;

  bool arraysOk = skArrayOk(sTimerArray) && skArrayOk(sSigArray);
  for (int pri = 0; pri < 2; ++pri) {
    arraysOk = arraysOk && skArrayOk(sRdFdArray[pri]) && skArrayOk(sWrFdArray[pri]) &&
               skArrayOk(sWrFdEnableArray[pri]);
    if (sUseStFd) arraysOk = arraysOk && skArrayOk(sStEnFdArray[pri]) && skArrayOk(sStDiFdArray[pri]);
  }
  // The arrays are checked together once all have been tried. term copes with a partial set,
  // because deleting a null pointer does nothing.
  if (!arraysOk) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkWorld::init sensor arrays could not get their memory");
    term();
    return 0;
  }
  if (!sOpenSigPipe()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkWorld::init signal pipe Fail. err(%s)", genErrText);
    term();
    return 0;
  }
  // The policy's handlers hand their signals to the pipe, so it comes last.
  if (installSignals) sInstallSignalPolicy();
  return 1;
}

void SkWorld::term() {
  // Held output goes before the world does; a new world starts with no
  // pass-end functions (each layer adds its own again when it holds some).
  sRunPassEndFns();
  for (SkPreWaitFn& fn : sPassEndFns) fn = nullptr;
  sTermBackEnds();
  // Every pointer is set to null after its delete, so a second term, or an init after it, does not
  // delete an array twice.
  delete sTimerArray;
  sTimerArray = nullptr;
  for (int pri = 0; pri < 2; ++pri) {
    delete sRdFdArray[pri];
    delete sWrFdArray[pri];
    delete sWrFdEnableArray[pri];
    delete sStEnFdArray[pri];
    delete sStDiFdArray[pri];
    sRdFdArray[pri] = nullptr;
    sWrFdArray[pri] = nullptr;
    sWrFdEnableArray[pri] = nullptr;
    sStEnFdArray[pri] = nullptr;
    sStDiFdArray[pri] = nullptr;
  }
  delete sSigArray;
  sSigArray = nullptr;
  sSigMask = 0;
  sCloseSigPipe();
  sReleaseSlots();  // forgets releases of a pass cut short: the arrays are gone
  sMaxRdFd = sMaxWrFd = sMaxStFd = -1;
  skFdZero(&sRdFdSet);
  skFdZero(&sWrFdSet);
  skFdZero(&sStFdSet);
  sClearRdPending();
  sUseStFd = 0;
}

// term runs first, so held output is written before the C library's exit handlers run. The std::
// is needed, as plain exit would name this member and recurse.
void SkWorld::exit(int status) {
  term();
  std::exit(status);
}

void SkWorld::sSetPreWaitFn(SkPreWaitFn fn) { sPreWaitFn = fn; }

// Places fill from the front and term empties them all together, so reaching a free place proves
// that fn is not further on. A null fn matches the first free place and returns 1 without adding
// anything.
int SkWorld::sAddPassEndFn(SkPreWaitFn fn) {
  for (SkPreWaitFn& at : sPassEndFns) {
    if (at == fn) return 1;
    if (at != nullptr) continue;
    at = fn;
    return 1;
  }
  return 0;
}

// In the order they were added: each layer writes its own output.
void SkWorld::sRunPassEndFns() {
  sPassEnding = 1;
  for (SkPreWaitFn fn : sPassEndFns)
    if (fn != nullptr) fn();
  sPassEnding = 0;
}

bool SkWorld::sWaitIsForever(const struct timeval* timeout) {
  return timeout->tv_sec == SK_WAIT_FOREVER.tv_sec && timeout->tv_usec == SK_WAIT_FOREVER.tv_usec;
}

// The flag is read between passes only: a call-back that sets it to another value ends the loop
// once the current pass is finished.
void SkWorld::sRun() {
  sRunFlag = 1;
  while (sRunFlag == 1) sPass();
}

void SkWorld::sPass() {
  SkFdSet rd, wr, ex;
  struct timeval timeout = SK_WAIT_FOREVER;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  sMakeSelTime(&rd, &wr, &ex, &timeout, 1);
  // The preset is still there when no timer lowered it. It then becomes a null timeout, with which
  // select blocks until a descriptor is ready or a signal comes.
  bool forever = sWaitIsForever(&timeout);
  int fdCount = sWaitFdCount();
  // The timeout is already fixed here, so a timer that this function registers does not shorten
  // the wait about to start.
  if (sPreWaitFn) sPreWaitFn();
  int ready = sWait(fdCount, &rd, &wr, &ex, forever ? nullptr : &timeout);
  if (ready < 0) {
    // errno is saved first, because the logging below may change it before it is compared with
    // EINTR.
    int err = errno;
    ULOG(ULOG_DEB3, ULOG_CAT_SK, "select rcvNum -1 (%d,%s)", err, strerror(err));
    // EINTR: a signal came; its record waits in the signal pipe, which the
    // next wait finds readable at once.
    if (err != EINTR) sHandleWaitError(&rd, &wr, &ex);
    return;
  }
  // Also runs with ready 0: the wait has then timed out, and the due timers still have to be
  // fired.
  sDispatch(&rd, &wr, &ex, &timeout, ready);
}

// sMakeRdSet has to come first, because with copy set it replaces the whole read set; status
// descriptors and the signal pipe added before it would be lost. The pipe must be in the set for a
// recorded signal to wake the wait.
void SkWorld::sBuildSets(SkFdSet* rd, SkFdSet* wr, int copy) {
  sMakeRdSet(rd, copy);
  sMakeWrSet(wr, copy);
  if (sUseStFd) sMakeStSet(rd);
  if (sSigPipeRd >= 0) skFdAdd(rd, sSigPipeRd);
}

void SkWorld::sMakeSelTime(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout, int copy) {
  (void)ex;  // the exception set is never filled
  sPrepareWait(timeout);
  struct timeval start, end;
  if (sProfileWait) gettimeofday(&start, nullptr);
  sBuildSets(rd, wr, copy);
  sPollIfRdPending(timeout);
  if (!sProfileWait) return;
  gettimeofday(&end, nullptr);
  skWaitStatAdd(&skMakeSelTimeStat, &start, &end);
}

// Takes the same steps as sMakeSelTime and differs only in the statistic it adds to, so a change
// to one belongs in the other too.
void SkWorld::sPrepareSelect(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout, int copy) {
  (void)ex;
  sPrepareWait(timeout);
  struct timeval start, end;
  if (sProfileWait) gettimeofday(&start, nullptr);
  sBuildSets(rd, wr, copy);
  sPollIfRdPending(timeout);
  if (!sProfileWait) return;
  gettimeofday(&end, nullptr);
  skWaitStatAdd(&skPrepareSelectStat, &start, &end);
}

void SkWorld::sPrepareWait(struct timeval* timeout) {
  skSigFatalRefresh();
  // sInvCount is 0 until the first dispatch, so up to then the clock is read here even when no
  // timer is held.
  if (sInvCount == 0) skTimeNow(&sNow);
  if (sTimerArray != nullptr && sTimerArray->mHoldEleNum > 0) sCheckTimeBack(timeout);
  // Waits below a millisecond would spin the loop through empty passes
  // until the timer is due.
  if (timeout->tv_sec == 0 && timeout->tv_usec >= 1 && timeout->tv_usec <= 999) timeout->tv_usec = 1000;
}

// Lowers the timeout to the nearest expiry of the enabled live timers and re-arms those that a
// clock set back has left too far ahead. Take an interval of 10 s, a back limit of 20 s and an
// expiry at 1000: if the clock falls to 400, the timer is 600 s ahead, so its expiry becomes 410
// and the wait at most 10 s. Before the first dispatch nothing is re-armed.
void SkWorld::sCheckTimeBack(struct timeval* timeout) {
  skTimeNow(&sNow);
  TimerArray* timers = sTimerArray;
  for (uint32_t i = 0; i < timers->mHighWaterId; ++i) {
    TimerArray::Ele* ele = timers->mArray[i];
    SkSensorTimer* t = &ele->mValue;
    if (!ele->mUsed || !t->mEnabled || t->mState != SK_SENSOR_LIVE) continue;
    // One overdue timer settles the matter, since no wait is shorter than zero; the timers after
    // it are not looked at in this call.
    if (skTimevalGreater(&sNow, &t->mNextTime)) {
      *timeout = {0, 0};
      return;
    }
    struct timeval ahead;
    skUtilTimeSub(&ahead, &t->mNextTime, &sNow);
    if (skTimevalGreater(&ahead, &t->mBackLimit) && sInvCount != 0) {
      // The clock went back: the old expiry lies too far ahead to wait for.
      struct timeval pre = t->mNextTime;
      skUtilTimeAdd(&t->mNextTime, &sNow, &t->mIntervalTime);
      t->mTimeAdjusted = 1;
      if (ULOG_ON(ULOG_DEB3, ULOG_CAT_SK)) {
        char preText[SK_TIME_STR_SIZE], posText[SK_TIME_STR_SIZE];
        uLogGen(ULOG_DEB3, __FILE__, __LINE__, "TimeBack, Pre(%s) Pos(%s)", skUtilTimeToStr(preText, &pre, 0),
                skUtilTimeToStr(posText, &t->mNextTime, 0));
      }
      // Measured again from the new expiry, or the old, far distance would be compared with the
      // timeout.
      skUtilTimeSub(&ahead, &t->mNextTime, &sNow);
    }
    if (skTimevalGreater(timeout, &ahead)) *timeout = ahead;
  }
}

// select wants the highest descriptor plus one: with read 7, write 9, no status sensor and the
// signal pipe at 4 the result is 10. A maximum of -1 means that kind has no descriptor and never
// wins.
int SkWorld::sWaitFdCount() {
  int top = sMaxRdFd;
  if (sMaxWrFd > top) top = sMaxWrFd;
  if (sMaxStFd > top) top = sMaxStFd;
  if (sSigPipeRd > top) top = sSigPipeRd;
  return top + 1;
}

int SkWorld::sWait(int fdCount, SkFdSet* rd, SkFdSet* wr, SkFdSet* ex, struct timeval* timeout) {
  // A back end gets no descriptor count and no exception set, so fdCount and ex matter to select
  // only.
  if (sSensorDevPoll != nullptr || sSensorPoll != nullptr) return sWaitBackEnd(rd, wr, timeout);
  // select reads and writes fdCount bits of each set.
  skFdCover(rd, fdCount);
  skFdCover(wr, fdCount);
  skFdCover(ex, fdCount);
  return select(fdCount, skFdSys(rd), skFdSys(wr), skFdSys(ex), timeout);
}

void SkWorld::sChooseSetWidth() {
  // Registration refuses descriptors at or above the width chosen here, so it has to be settled
  // before the first sensor is registered.
  bool large = sLargeFdSets || sSensorDevPoll != nullptr || sSensorPoll != nullptr;
  skFdSetWidth = large ? SK_FD_SET_LARGE : SK_FD_SET_SMALL;
}

void SkWorld::sHandleWaitError(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex) { selectError(rd, wr, ex); }
