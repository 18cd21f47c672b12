// The epoll back end of the event world.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gen/GenErr.h"
#include "sk/SkSensorBackEnd.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// A null sensor slot means that side is off. A read sensor alone gives EPOLLIN (0x1), both sensors
// give 0x5 and an empty entry gives 0, which mApply takes as "leave the kernel's set".
uint32_t skMaskOf(const SkSensorRW* rw) {
  return (rw->mSensorRd ? uint32_t(EPOLLIN) : 0u) | (rw->mSensorWr ? uint32_t(EPOLLOUT) : 0u);
}

// Stores the descriptor in ev.data.fd, which epoll hands back with a ready record, so a record can
// be led back to its entry. The memset also clears the rest of the data union, which is wider than
// the descriptor. Returns epoll_ctl's result with errno untouched, since the callers choose their
// fallback by errno.
int skEpollCtl(int epfd, int op, int fd, uint32_t mask) {
  struct epoll_event ev;
  memset(&ev, 0, sizeof ev);
  ev.events = mask;
  ev.data.fd = fd;
  return epoll_ctl(epfd, op, fd, &ev);
}

}  // namespace

// Reports the growth of the entry table and nothing more. The array of ready records is not
// resized here but in mWaitForEvents, just before it is needed.
void skSensorDevPollRWArrayGrowNotifyFn(SkSensorRWArray* array, uint32_t oldSize) {
  if (array == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<skSensorDevPollRWArrayGrowNotifyFn> Invalid NULL Input");
    return;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkSensorDevPoll::mRWArray Grow (%d) --> (%d). hold(%d)", int(oldSize),
       int(array->mMaxEleNum), int(array->mHoldEleNum));
}

// Builds the epoll descriptor, the entry table and the ready records in that order and sets
// mIsValid last, so a return on a failed step leaves it 0. The caller has to test mIsValid, as a
// constructor returns no result.
SkSensorDevPoll::SkSensorDevPoll(int maxFd) {
  // Entries are indexed by the descriptor itself, so a maxFd of 1023 needs 1024 places, for 0 to
  // 1023.
  const uint32_t size = uint32_t(maxFd) + 1;
  mFd = epoll_create1(EPOLL_CLOEXEC);
  if (mFd < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SkSensorDevPoll::SkSensorDevPoll> mFd = epoll_create(%d) Fail. err(%d,%s", maxFd,
         errno, strerror(errno));
    return;
  }
  mRWArray = new SkSensorRWArray(size, size, nullptr, this, skSensorDevPollRWArrayGrowNotifyFn, 0);
  if (!mRWArray->mIsValid) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::SkSensorDevPoll> mRWArray = new SkSensorRWArray(%d,%d) Fail",
         int(size), int(size));
    return;
  }
  // One record more than the table has entries, for the signal pipe that is watched beside the
  // sensors.
  mPollCap = size + 1;
  mPollFds = static_cast<struct epoll_event*>(calloc(mPollCap, sizeof(struct epoll_event)));
  if (mPollFds == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::SkSensorDevPoll> mPollFds = malloc(%d) Fail",
         int(mPollCap * sizeof(struct epoll_event)));
    mPollCap = 0;
    return;
  }
  mIsValid = 1;
}

// Closing the epoll descriptor ends the interest held through it, so no descriptor is taken out
// one by one. A half-built object passes through as well, since free and delete accept null. The
// sensors named in the entries are not deleted here.
SkSensorDevPoll::~SkSensorDevPoll() {
  if (mFd >= 0) close(mFd);
  mFd = -1;
  free(mPollFds);
  delete mRWArray;
}

// A negative number is refused before the cast, which would turn it into a huge index. The null
// test covers an object whose constructor stopped before it made the table.
SkSensorRW* SkSensorDevPoll::mEntry(int fd) {
  SkSensorRW* rw = nullptr;
  if (fd < 0 || mRWArray == nullptr || !mRWArray->mFind(uint32_t(fd), &rw)) return nullptr;
  return rw;
}

// Used by mApply when the entry's mMask is 0, that is when the kernel should not hold the
// descriptor yet. If it does hold it, ADD fails with EEXIST and the mask is put in place by MOD
// instead. Returns 1 on success and 0 on failure.
int SkSensorDevPoll::mSetEvents(int fd, uint32_t mask) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mSetEvents> Invalid fd(%d)", fd);
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mSetEvents> fd(%d) ev(0x%x) begin", fd, mask);
  int rc = skEpollCtl(mFd, EPOLL_CTL_ADD, fd, mask);
  if (rc != 0 && errno == EEXIST) rc = skEpollCtl(mFd, EPOLL_CTL_MOD, fd, mask);  // a number reused behind our back
  if (rc != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll:mSetEvents> epoll_ctl(mFd,EPOL_CTL_ADD) Fail. fd(%d) emask(0x%x) err(%d,%s)",
         fd, mask, errno, strerror(errno));
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mSetEvents> fd(%d) ev(0x%x) end", fd, mask);
  return 1;
}

// The counterpart of mSetEvents for an entry whose mMask is not 0: it tries MOD first and falls
// back to ADD on ENOENT. Between them the two methods reach the wanted mask whether or not the
// kernel still knows the descriptor.
int SkSensorDevPoll::mModifyEvents(int fd, uint32_t mask) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mModifyEvents> Invalid fd(%d)", fd);
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mModifyEvents> fd(%d) ev(0x%x) begin", fd, mask);
  int rc = skEpollCtl(mFd, EPOLL_CTL_MOD, fd, mask);
  // Closing a descriptor drops it from the set: a new one of that number
  // has to be added.
  if (rc != 0 && errno == ENOENT) rc = skEpollCtl(mFd, EPOLL_CTL_ADD, fd, mask);
  if (rc != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll:mSetEvents> epoll_ctl(mFd,EPOL_CTL_MOD) Fail. fd(%d) emask(0x%x) err(%d,%s)",
         fd, mask, errno, strerror(errno));
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mModifyEvents> fd(%d) ev(0x%x) end", fd, mask);
  return 1;
}

// Returns 1 even when the kernel refuses the removal, because a descriptor that was closed first
// is normally gone from the set already. mApply can then record a mask of 0 and the entry can be
// released. Only a negative descriptor gives 0.
int SkSensorDevPoll::mResetEvents(int fd) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mResetEvents> Invalid fd(%d)", fd);
    return 0;
  }
  // EPOLL_CTL_DEL does not use the record, so it is passed without being filled.
  struct epoll_event ev;
  if (epoll_ctl(mFd, EPOLL_CTL_DEL, fd, &ev) != 0)
    ULOG(ULOG_DEB3, ULOG_CAT_SK,
         "<SkSensorDevPoll::mResetEvents> epoll_ctl(mFd,EPOLL_CTL_DEL) Fail. fd(%d) err(%d,%s). The close of an fd will "
         "cause it to be removed from all epoll sets automatically. So this error event is ignored",
         fd, errno, strerror(errno));
  return 1;
}

// Compares the mask the sensors ask for with mMask, the one last handed to the kernel, and picks
// the call from the pair: to 0 removes, from 0 adds, anything else modifies. Adding a write sensor
// to a read one goes from 0x1 to 0x5 and so to mModifyEvents. Callers change the sensor slots
// first and then call this.
int SkSensorDevPoll::mApply(int fd, SkSensorRW* rw) {
  const uint32_t mask = skMaskOf(rw);
  // No system call when nothing changed. This relies on mMask following what the kernel holds, so
  // mMask must not be written elsewhere except for a new entry.
  if (mask == rw->mMask) return 1;
  int ok;
  if (mask == 0)
    ok = mResetEvents(fd);
  else if (rw->mMask == 0)
    ok = mSetEvents(fd, mask);
  else
    ok = mModifyEvents(fd, mask);
  // Recorded on success only: after a failure the masks still differ, and the next mApply tries
  // again.
  if (ok) rw->mMask = mask;
  return ok;
}

// Creates the entry on first use and otherwise merges into it: a null rd or wr leaves that slot as
// it is, so the read and write sensors of a descriptor can be registered by separate calls. A
// non-null one replaces the sensor held before.
SkSensorRW* SkSensorDevPoll::mAdd(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mAdd> Invalid Negative fd(%d)", fd);
    return nullptr;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mAdd> fd(%d) rw(0x%p,0x%p) begin", fd, static_cast<void*>(rd),
       static_cast<void*>(wr));
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    // The place obtained is filled with empty slots and a mMask of 0 before mApply reads it; the 0
    // is what makes mApply add the descriptor rather than modify it.
    rw = mRWArray->mPreISet(uint32_t(fd), nullptr, 0);
    if (rw == nullptr) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mAdd> rw=mRWArray->mPreISet(%d) Fail. err(%s)", fd, genErrText);
      return nullptr;
    }
    *rw = SkSensorRW{nullptr, nullptr, 0};
    ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mAdd> mRWArray->mPreISet(%d) OK. (%d)/(%d)", fd,
         int(mRWArray->mHoldEleNum), int(mRWArray->mMaxEleNum));
  }
  if (rd) rw->mSensorRd = rd;
  if (wr) rw->mSensorWr = wr;
  if (!mApply(fd, rw)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mAdd> mModifyEvents(%d,0x%x) Fail", fd, skMaskOf(rw));
    return nullptr;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mAdd> fd(%d) rw(0x%p,0x%p) end", fd,
       static_cast<void*>(rw->mSensorRd), static_cast<void*>(rw->mSensorWr));
  return rw;
}

// Takes the given sensors off the entry and releases the entry once both slots are empty. A
// descriptor without an entry is an error here and gives 0.
int SkSensorDevPoll::mDel(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mDel> Invalid Negative fd(%d)", fd);
    return 0;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mDel> mRWArray->mFind(%d) Fail. err(%s)", fd, genErrText);
    return 0;
  }
  // A slot is cleared only if it holds this very sensor, so a late call for a replaced sensor does
  // not remove its successor. A null argument can match only a slot that is already empty.
  if (rw->mSensorRd == rd) rw->mSensorRd = nullptr;
  if (rw->mSensorWr == wr) rw->mSensorWr = nullptr;
  // The kernel's interest is brought up to date while the entry still exists, since mApply reads
  // and writes its mMask.
  if (!mApply(fd, rw)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mDel> mModifyEvents(%d,0x%x) Fail", fd, skMaskOf(rw));
    return 0;
  }
  // The other side is still in use, so the entry stays, now with the smaller mask.
  if (rw->mSensorRd || rw->mSensorWr) return 1;
  if (!mRWArray->mReset(uint32_t(fd))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mDel> mRWArray->mReset(%d) Fail err(%s)", fd, genErrText);
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mDel> mRWArray->mReset(%d) OK. (%d)/(%d)", fd,
       int(mRWArray->mHoldEleNum), int(mRWArray->mMaxEleNum));
  return 1;
}

// Drops the descriptor whatever sensors are on it, without the caller having to name them.
int SkSensorDevPoll::mForcedDel(int fd) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mForcedDel> Invalid Negative fd(%d)", fd);
    return 0;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mForcedDel> mRWArray->mFind(%d) Fail. err(%s)", fd, genErrText);
    return 0;
  }
  rw->mSensorRd = nullptr;
  rw->mSensorWr = nullptr;
  // The result can be ignored: with both slots empty the mask is 0, so mApply either finds nothing
  // to do or goes through mResetEvents, which returns 1 for a descriptor that is not negative.
  mApply(fd, rw);
  if (!mRWArray->mReset(uint32_t(fd))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mForcedDel> mRWArray->mReset(%d) Fail err(%s)", fd, genErrText);
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorDevPoll::mForcedDel> mRWArray->mReset%d) OK. (%d)/(%d)", fd,
       int(mRWArray->mHoldEleNum), int(mRWArray->mMaxEleNum));
  return 1;
}

// Switches sensors on for a descriptor that is already registered. Unlike mAdd it never creates an
// entry; a missing one is logged and gives null.
SkSensorRW* SkSensorDevPoll::mEnableSensor(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mEnableSensor> Invalid Negative fd(%d)", fd);
    return nullptr;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mEnableSensor> mRWArray->mFind(%d) Fail. err(%s)", fd, genErrText);
    return nullptr;
  }
  if (rd) rw->mSensorRd = rd;
  if (wr) rw->mSensorWr = wr;
  if (!mApply(fd, rw)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mEnableSensor> mModifyEvents(%d,0x%x) Fail", fd, skMaskOf(rw));
    return nullptr;
  }
  return rw;
}

// Switches sensors off but, unlike mDel, keeps the entry even when both slots become empty, so
// mEnableSensor can find it again later.
int SkSensorDevPoll::mDisableSensor(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mDisableSensor> Invalid Negative fd(%d)", fd);
    return 0;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mDisableSensor> mRWArray->mFind(%d)Fail. err(%s)", fd, genErrText);
    return 0;
  }
  if (rd && rw->mSensorRd == rd) rw->mSensorRd = nullptr;
  if (wr && rw->mSensorWr == wr) rw->mSensorWr = nullptr;
  if (!mApply(fd, rw)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorDevPoll::mEnableSensor> mModifyEvents(%d,0x%x) Fail", fd, skMaskOf(rw));
    return 0;
  }
  return 1;
}

// Turns the wait into milliseconds, makes room for the ready records and waits. The result is
// epoll_wait's own: the number of records filled, 0 when the time ran out.
int SkSensorDevPoll::mWaitForEvents(const struct timeval* wait) {
  // epoll_wait takes -1 as no time limit.
  int ms = -1;
  if (wait != nullptr) {
    // Summed in 64 bits so that long waits do not overflow. The part below a millisecond is
    // dropped: 2 s and 350999 us become 2350.
    int64_t total = int64_t(wait->tv_sec) * 1000 + (wait->tv_usec > 0 ? wait->tv_usec / 1000 : 0);
    // epoll_wait takes an int, so a wait of 3000000 s, 3000000000 ms, is cut to 2147483647.
    ms = total > INT32_MAX ? INT32_MAX : int(total);
    ULOG(ULOG_INFO, ULOG_CAT_SK, "<mWaitForEvents> tv_sec(%u) msec(%u)", unsigned(wait->tv_sec), unsigned(ms));
  }
  // Room for every descriptor held and the signal pipe; never 0, so the
  // timers are served even with no descriptor.
  const uint32_t need = uint32_t(mRWArray->mHoldEleNum) + 2;
  // With a maxFd of 1023 the room starts at 1025 records: 1023 entries held need exactly 1025, and
  // the 1024th makes it grow to 1026. If realloc fails, the old array stays valid and the wait
  // goes on with it; as interest is level-triggered, descriptors that found no room are reported
  // by a later wait.
  if (need > mPollCap) {
    void* grown = realloc(mPollFds, need * sizeof(struct epoll_event));
    if (grown != nullptr) {
      mPollFds = static_cast<struct epoll_event*>(grown);
      mPollCap = need;
    } else {
      ULOG(ULOG_MAJ, ULOG_CAT_APP,
           "<skSensorDevPollRWArrayGrowNotifyFn> pfds = (struct pollfd *) realloc(mPollFds,%d) Fail. err(%d,%s)",
           int(need * sizeof(struct epoll_event)), errno, strerror(errno));
    }
  }
  return epoll_wait(mFd, mPollFds, int(mPollCap), ms);
}
