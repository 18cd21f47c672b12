// The world's side of the poll and epoll back ends: creating them, waiting
// through them, and keeping them told of every sensor that starts or stops
// wanting its descriptor.
//
// A back end only waits.  Its ready records become the ready sets of a
// select pass, so dispatch (priority groups, budget, releases at the end of
// the pass, the descriptor map) is one and the same in every mode.  The
// ready sets have the large width in these modes.
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sk/SkSensorBackEnd.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

// In every choice between the two back ends below, this one is tested first. With both pointers
// null, the hooks at the end of the file find no entry and do nothing.
SkSensorDevPoll* SkWorld::sSensorDevPoll = nullptr;
SkSensorPoll* SkWorld::sSensorPoll = nullptr;
SkPollFdChangeFn SkWorld::sPollFdChangeFn = nullptr;
// Zero in both fields means no cap on the wait.
struct timeval SkWorld::sDevPollTimeout = {0, 0};

namespace {

// The wait array of poll mode, rebuilt each pass; it keeps its capacity.
std::vector<struct pollfd> skPollWait;

// Turns a timeval into the milliseconds poll takes. Null becomes -1, which poll reads as waiting
// without limit. Microseconds round down, so {1, 500000} gives 1500 and {0, 999} gives 0, a plain
// check without sleeping. Values past INT32_MAX are held there, because the int would overflow.
int skWaitMs(const struct timeval* wait) {
  if (wait == nullptr) return -1;
  int64_t ms = int64_t(wait->tv_sec) * 1000 + (wait->tv_usec > 0 ? wait->tv_usec / 1000 : 0);
  return ms > INT32_MAX ? INT32_MAX : int(ms);
}

// Returns the shorter of the wait and the cap, with null counting as endless. Under a cap of {2,
// 0}, a wait of {5, 0} or null yields {2, 0} and {1, 0} passes through. The caller's timeval is
// never written. The result may point into room, so room must outlive its use.
const struct timeval* skCappedWait(const struct timeval* wait, struct timeval* room) {
  const struct timeval& cap = SkWorld::sDevPollTimeout;
  if (cap.tv_sec == 0 && cap.tv_usec == 0) return wait;
  if (wait == nullptr || skTimevalGreater(wait, &cap)) {
    *room = cap;
    return room;
  }
  return wait;
}

// Marks what a ready descriptor may serve; the count of bits set.
int skMarkReady(int fd, bool in, bool out, SkSensorRW* rw, SkFdSet* rd, SkFdSet* wr) {
  // No entry means no sensor holds the descriptor any more, and one beyond the set width would
  // write outside the set. A descriptor ready both ways with both sensors present counts 2, the
  // way select counts bits.
  if (rw == nullptr || !skFdInWidth(fd)) return 0;
  int count = 0;
  if (in && rw->mSensorRd != nullptr) {
    skFdAdd(rd, fd);
    ++count;
  }
  if (out && rw->mSensorWr != nullptr) {
    skFdAdd(wr, fd);
    ++count;
  }
  return count;
}

int skWaitEpoll(SkSensorDevPoll* dev, SkFdSet* rd, SkFdSet* wr, const struct timeval* wait) {
  // The signal pipe has no sensor entry, so it is put into the epoll set here. Comparing with the
  // descriptor added last time picks up a pipe that was opened, replaced or closed since, and
  // costs no system call while it stays the same.
  if (dev->mSigFd != SkWorld::sSigPipeRd) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    if (dev->mSigFd >= 0) epoll_ctl(dev->mFd, EPOLL_CTL_DEL, dev->mSigFd, &ev);
    ev.events = EPOLLIN;
    ev.data.fd = SkWorld::sSigPipeRd;
    if (SkWorld::sSigPipeRd >= 0) epoll_ctl(dev->mFd, EPOLL_CTL_ADD, SkWorld::sSigPipeRd, &ev);
    dev->mSigFd = SkWorld::sSigPipeRd;
  }
  int n = dev->mWaitForEvents(wait);
  if (n < 0) return -1;
  // Cleared only after a successful wait; on failure the caller's sets keep what they held.
  skFdZero(rd);
  skFdZero(wr);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const int fd = dev->mPollFds[i].data.fd;
    const uint32_t e = dev->mPollFds[i].events;
    // Marked directly, since skMarkReady would find no entry for it. It is included in the count,
    // and the dispatch takes it off again when it drains the signals.
    if (fd == SkWorld::sSigPipeRd) {
      skFdAdd(rd, fd);
      ++count;
      continue;
    }
    // Errors and hang-ups show as readable and writable, as select has them.
    count += skMarkReady(fd, e & (EPOLLIN | EPOLLHUP | EPOLLERR), e & (EPOLLOUT | EPOLLHUP | EPOLLERR),
                         dev->mEntry(fd), rd, wr);
  }
  return count;
}

int skWaitPoll(SkSensorPoll* back, SkFdSet* rd, SkFdSet* wr, const struct timeval* wait) {
  skPollWait.clear();
  // Entries with no wanted events are left out because poll reports hang-ups and errors even for
  // an empty mask. A disabled sensor's closed peer would otherwise end each wait at once.
  for (int i = 0; i < back->mPollIdx; ++i)
    if (back->mPollFds[i].events != 0) skPollWait.push_back({back->mPollFds[i].fd, back->mPollFds[i].events, 0});
  if (SkWorld::sSigPipeRd >= 0) skPollWait.push_back({SkWorld::sSigPipeRd, POLLIN, 0});
  int n = poll(skPollWait.data(), nfds_t(skPollWait.size()), skWaitMs(wait));
  if (n < 0) return -1;
  skFdZero(rd);
  skFdZero(wr);
  SkFdSet bad;
  skFdZero(&bad);
  bool anyBad = false;
  int count = 0;
  for (const struct pollfd& p : skPollWait) {
    if (p.revents == 0) continue;
    if (p.fd == SkWorld::sSigPipeRd) {
      skFdAdd(rd, p.fd);
      ++count;
      continue;
    }
    if ((p.revents & POLLNVAL) && skFdInWidth(p.fd)) {
      // Closed behind the loop's back: dropped as a failed select drops it.
      skFdAdd(&bad, p.fd);
      anyBad = true;
      continue;
    }
    count += skMarkReady(p.fd, p.revents & (POLLIN | POLLHUP | POLLERR), p.revents & (POLLOUT | POLLHUP | POLLERR),
                         back->mEntry(p.fd), rd, wr);
  }
  // Reported after the walk, in one call. These descriptors are not in the count, so a pass that
  // finds nothing else returns 0.
  if (anyBad) {
    SkFdSet none, ex;
    skFdZero(&none);
    skFdZero(&ex);
    SkWorld::selectError(&bad, &none, &ex);
  }
  return count;
}

}  // namespace

// Returns 1 even when creation fails; the failure shows as a null sSensorDevPoll, and the
// half-made object is deleted.
int SkWorld::sInitDevPoll(int maxFd) {
  sSensorDevPoll = new SkSensorDevPoll(maxFd);
  if (!sSensorDevPoll->mIsValid) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "sSensorDevPoll->mIsValid is uFalse. maxFd(%d)", maxFd);
    delete sSensorDevPoll;
    sSensorDevPoll = nullptr;
  }
  return 1;
}

// May be called twice: the pointers are nulled, and deleting null does nothing.
void SkWorld::sTermBackEnds() {
  delete sSensorDevPoll;
  sSensorDevPoll = nullptr;
  delete sSensorPoll;
  sSensorPoll = nullptr;
  sPollFdChangeFn = nullptr;
}

// Needs one back end to exist. The capped wait may live in room, which is why room is declared
// here and stays valid through the wait.
int SkWorld::sWaitBackEnd(SkFdSet* rd, SkFdSet* wr, struct timeval* timeout) {
  struct timeval room;
  const struct timeval* wait = skCappedWait(timeout, &room);
  if (sSensorDevPoll != nullptr) return skWaitEpoll(sSensorDevPoll, rd, wr, wait);
  return skWaitPoll(sSensorPoll, rd, wr, wait);
}

int SkWorld::initPoll(int installSignals, uint32_t initNum0, uint32_t grow0, uint32_t initNum1, uint32_t grow1,
                      uint32_t maxEventsPerRound, int useStFd, int profileWait, int maxFd, SkPollFdChangeFn fn) {
  (void)init(installSignals, initNum0, grow0, initNum1, grow1, maxEventsPerRound, useStFd, profileWait, 0);
  sPollFdChangeFn = fn;
  sSensorPoll = new SkSensorPoll(maxFd);
  if (!sSensorPoll->mIsValid) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "sSensorPoll->mIsValid is uFalse. maxFd(%d)", maxFd);
    delete sSensorPoll;
    sSensorPoll = nullptr;
  }
  // Runs last, when it is settled whether the back end exists.
  sChooseSetWidth();
  return 1;
}

void SkWorld::sRunPoll() { sRun(); }

// Appends the descriptors at *index for a caller that polls by itself. With *index 3, two entries
// and room enough, they take slots 3 and 4, and *index becomes 5. The start and the number placed
// are kept for sDispatchPoll. Entries beyond capacity are left out. An endless wait is given as
// 100 hours in milliseconds.
void SkWorld::sMakePollFds(struct pollfd* array, int capacity, int* index, int* waitMs) {
  struct timeval timeout = SK_WAIT_FOREVER;
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  // Called for the timeout; the sets it fills are not used here.
  sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  *waitMs = sWaitIsForever(&timeout) ? 360000000 : skWaitMs(&timeout);
  if (sSensorPoll == nullptr) return;
  sSensorPoll->mFirstIdx = *index;
  int placed = 0;
  for (int i = 0; i < sSensorPoll->mPollIdx && *index < capacity; ++i) {
    array[(*index)++] = sSensorPoll->mPollFds[i];
    ++placed;
  }
  sSensorPoll->mCountPlaced = placed;
}

// Expects the array filled by the last sMakePollFds, with those entries still in place, since it
// reads them back by the remembered start and number. With nothing ready it still dispatches, so
// due timers fire.
int SkWorld::sDispatchPoll(struct pollfd* array, int n) {
  if (n < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkWorld::sDispatchPoll> Invalid Negative rcvNum(%d)", n);
    return 0;
  }
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  int count = 0;
  if (sSensorPoll != nullptr) {
    for (int i = 0; i < sSensorPoll->mCountPlaced; ++i) {
      const struct pollfd& p = array[sSensorPoll->mFirstIdx + i];
      if (p.revents == 0 || p.fd < 0) continue;
      count += skMarkReady(p.fd, p.revents & (POLLIN | POLLHUP | POLLERR), p.revents & (POLLOUT | POLLHUP | POLLERR),
                           sSensorPoll->mEntry(p.fd), &rd, &wr);
    }
  }
  struct timeval timeout = SK_WAIT_FOREVER;
  return sDispatch(&rd, &wr, &ex, &timeout, count);
}

// Passing 0, 0 removes the cap.
void SkWorld::sSetDevPollTimeout(int sec, int usec) { sDevPollTimeout = {time_t(sec), suseconds_t(usec)}; }

void SkWorld::sSetMaxFd(int n) {
  if (n < 1024) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "max_fd[%d] < 1024", n);
    return;
  }
  // Sets the soft and the hard limit together. A process without privilege cannot raise the hard
  // limit, nor restore it once lowered.
  struct rlimit lim = {rlim_t(n), rlim_t(n)};
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "max_fd[%d] setrlimit error(%s:%d)", n, strerror(errno), errno);
    return;
  }
  // Reached only after the limit was changed, so a refused request leaves the set width alone.
  sLargeFdSets = 1;
}

namespace {

SkSensorRW* skEntryOf(int fd) {
  if (SkWorld::sSensorDevPoll != nullptr) return SkWorld::sSensorDevPoll->mEntry(fd);
  if (SkWorld::sSensorPoll != nullptr) return SkWorld::sSensorPoll->mEntry(fd);
  return nullptr;
}

// A descriptor has one entry shared by its read and write sensors, and the side not concerned is
// passed as null. The first sensor adds the entry; a later one, or the same one enabled again,
// updates it.
void skBackEndOn(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr) {
  if (SkWorld::sSensorDevPoll != nullptr) {
    SkSensorDevPoll* dev = SkWorld::sSensorDevPoll;
    if (dev->mEntry(fd) != nullptr)
      dev->mEnableSensor(fd, rd, wr);
    else
      dev->mAdd(fd, rd, wr);
  } else if (SkWorld::sSensorPoll != nullptr) {
    SkSensorPoll* back = SkWorld::sSensorPoll;
    if (back->mEntry(fd) != nullptr)
      back->mEnableSensor(fd, rd, wr);
    else
      back->mAdd(fd, rd, wr);
  }
}

void skBackEndOff(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr, int drop) {
  // Covers a descriptor never added or already dropped. It also ensures that sSensorPoll is not
  // null in the branches below that use it.
  if (skEntryOf(fd) == nullptr) return;
  if (SkWorld::sSensorDevPoll != nullptr) {
    if (drop)
      SkWorld::sSensorDevPoll->mDel(fd, rd, wr);
    else
      SkWorld::sSensorDevPoll->mDisableSensor(fd, rd, wr);
  } else if (drop) {
    SkWorld::sSensorPoll->mDel(fd, rd, wr, nullptr);
  } else {
    SkWorld::sSensorPoll->mDisableSensor(fd, rd, wr);
  }
}

}  // namespace

void skBackEndRdOn(SkSensorRdFd* s) { skBackEndOn(s->mFd, s, nullptr); }
void skBackEndRdOff(SkSensorRdFd* s, int drop) { skBackEndOff(s->mFd, s, nullptr, drop); }
void skBackEndWrOn(SkSensorWrFd* s) { skBackEndOn(s->mFd, nullptr, s); }
void skBackEndWrOff(SkSensorWrFd* s, int drop) { skBackEndOff(s->mFd, nullptr, s, drop); }

// Removes the whole entry by descriptor alone, whichever sensors share it.
void skBackEndDropFd(int fd) {
  if (skEntryOf(fd) == nullptr) return;
  if (SkWorld::sSensorDevPoll != nullptr)
    SkWorld::sSensorDevPoll->mForcedDel(fd);
  else
    SkWorld::sSensorPoll->mForcedDel(fd);
}
