// The poll back end of the event world.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gen/GenErr.h"
#include "sk/SkSensorBackEnd.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// A read sensor alone gives POLLIN (0x1), both give 0x5, none gives 0. The type is that of
// pollfd's events field, so mApply can compare the two directly.
int16_t skPollMaskOf(const SkSensorRW* rw) { return int16_t((rw->mSensorRd ? POLLIN : 0) | (rw->mSensorWr ? POLLOUT : 0)); }

// Tells the hook, if one is set, about a descriptor's new events. The pollfd lives on this stack
// frame, so the hook must copy it if it wants to keep it.
void skPollChanged(int fd, int16_t events, SkSensorRW* rw) {
  if (SkWorld::sPollFdChangeFn == nullptr) return;
  struct pollfd p = {fd, events, 0};
  SkWorld::sPollFdChangeFn(&p, rw);
}

}  // namespace

// Keeps the wait array as large as the entry table. A descriptor with an entry has one pollfd, so
// mMaxEleNum places are enough.
void skSensorPollRWArrayGrowNotifyFn(SkSensorRWArray* array, uint32_t oldSize) {
  if (array == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<skSensorPollRWArrayGrowNotifyFn> Invalid NULL Input");
    return;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkSensorPoll::mRWArray Grow (%d) --> (%d). hold(%d)", int(oldSize),
       int(array->mMaxEleNum), int(array->mHoldEleNum));
  // The user value is the back end itself, passed as "this" when the constructor made the table.
  SkSensorPoll* poll = static_cast<SkSensorPoll*>(array->mUserVal);
  if (poll == nullptr) return;
  // The result goes into a separate pointer first: when realloc fails the old array is still valid
  // and stays in use. mPollCap then keeps its old value, and mAdd refuses descriptors beyond it.
  void* grown = realloc(poll->mPollFds, array->mMaxEleNum * sizeof(struct pollfd));
  if (grown == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "<skSensorPollRWArrayGrowNotifyFn> pfds = (struct pollfd *) realloc(mPollFds,%d) Fail. err(%d,%s)",
         int(array->mMaxEleNum * sizeof(struct pollfd)), errno, strerror(errno));
    return;
  }
  poll->mPollFds = static_cast<struct pollfd*>(grown);
  poll->mPollCap = array->mMaxEleNum;
}

// Makes the entry table and then the wait array, with one place per descriptor from 0 to maxFd.
// mPollCap and mIsValid are set only after both exist, so the caller can tell a failed
// construction by mIsValid being 0.
SkSensorPoll::SkSensorPoll(int maxFd) {
  const uint32_t size = uint32_t(maxFd) + 1;
  mRWArray = new SkSensorRWArray(size, size, nullptr, this, skSensorPollRWArrayGrowNotifyFn, 0);
  if (!mRWArray->mIsValid) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::SkSensorPoll> mRWArray = new SkSensorRWArray(%d,%d) Fail", int(size),
         int(size));
    return;
  }
  mPollFds = static_cast<struct pollfd*>(calloc(size, sizeof(struct pollfd)));
  if (mPollFds == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::SkSensorPoll> mPollFds = malloc(%d) Fail",
         int(size * sizeof(struct pollfd)));
    return;
  }
  mPollCap = size;
  mIsValid = 1;
}

// Frees the two arrays only; the sensors named in the entries are not deleted here, and the change
// hook is not called.
SkSensorPoll::~SkSensorPoll() {
  free(mPollFds);
  delete mRWArray;
}

// Null for a negative number, which must not reach the unsigned index, and for a descriptor with
// no entry.
SkSensorRW* SkSensorPoll::mEntry(int fd) {
  SkSensorRW* rw = nullptr;
  if (fd < 0 || mRWArray == nullptr || !mRWArray->mFind(uint32_t(fd), &rw)) return nullptr;
  return rw;
}

// The wait array is in order of addition, not indexed by descriptor, so this scans the part in
// use. A removal shifts the later places down, so an index found here must not be kept across mDel
// or mForcedDel.
int SkSensorPoll::mIndexOf(int fd) const {
  for (int i = 0; i < mPollIdx; ++i)
    if (mPollFds[i].fd == fd) return i;
  return -1;
}

// Callers change the sensor slots first and then call this to carry the new mask over. Returns 0
// only if the descriptor has no place in the wait array. A mask of 0 leaves the pollfd where it
// is, with no events requested.
int SkSensorPoll::mApply(int fd, SkSensorRW* rw) {
  int i = mIndexOf(fd);
  if (i < 0) return 0;
  const int16_t mask = skPollMaskOf(rw);
  // Goes through uint16_t so that the signed value is not sign-extended into the upper half of
  // mMask.
  rw->mMask = uint32_t(uint16_t(mask));
  // The hook hears of real changes only: a write sensor joining a read one takes events from 0x1
  // to 0x5 and is told, setting the same sensor again is not.
  if (mPollFds[i].events == mask) return 1;
  mPollFds[i].events = mask;
  skPollChanged(fd, mask, rw);
  return 1;
}

// Merges into an existing entry, where a null rd or wr leaves that slot alone, or creates the
// entry together with its pollfd. The two are made and dropped as a pair, and mApply depends on
// that.
SkSensorRW* SkSensorPoll::mAdd(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mAdd> Invalid Negative fd(%d)", fd);
    return nullptr;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw != nullptr) {
    if (rd) rw->mSensorRd = rd;
    if (wr) rw->mSensorWr = wr;
    ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorPoll::mAdd>Find fd(%d) mPollIdx(%d)", fd, mPollIdx);
    mApply(fd, rw);
    return rw;
  }
  rw = mRWArray->mPreISet(uint32_t(fd), nullptr, 0);
  // A failed growth of the wait array leaves no room for the descriptor.
  if (rw != nullptr && uint32_t(mPollIdx) >= mPollCap) {
    // Gives the new entry back, so that no entry is left without a pollfd, and sets the error text
    // that the log line below prints.
    mRWArray->mReset(uint32_t(fd));
    genErrSet("no room in mPollFds(%d)", int(mPollCap));
    rw = nullptr;
  }
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mAdd> rw=mRWArray->mPreISet(%d) Fail. err(%s)", fd, genErrText);
    return nullptr;
  }
  *rw = SkSensorRW{rd, wr, 0};
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorPoll::mAdd> mRWArray->mPreISet(%d) OK. (%d)/(%d) mPollIdx(%d)", fd,
       int(mRWArray->mHoldEleNum), int(mRWArray->mMaxEleNum), mPollIdx);
  // Starts with no events, so that mApply sees a difference when a sensor is given and tells the
  // hook about the new descriptor.
  mPollFds[mPollIdx] = {fd, 0, 0};
  // Has to come before mApply, because mIndexOf searches only the places below mPollIdx.
  ++mPollIdx;
  mApply(fd, rw);
  return rw;
}

// Clears the slots that hold exactly the given sensors. If one is left the events are narrowed and
// the entry stays; otherwise the entry and its pollfd both go. *events is written only when 1 is
// returned.
int SkSensorPoll::mDel(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr, int16_t* events) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mDel> Invalid Negative fd(%d)", fd);
    return 0;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mDel> mRWArray->mFind(%d) Fail. err(%s)", fd, genErrText);
    return 0;
  }
  if (rw->mSensorRd == rd) rw->mSensorRd = nullptr;
  if (rw->mSensorWr == wr) rw->mSensorWr = nullptr;
  if (rw->mSensorRd || rw->mSensorWr) {
    if (!mApply(fd, rw)) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mDel> Modify isModify(%d,0x%x) Fail", fd, skPollMaskOf(rw));
      return 0;
    }
    if (events) *events = skPollMaskOf(rw);
    return 1;
  }
  // Looked up before the entry is released, so a failure here leaves the table unchanged.
  int i = mIndexOf(fd);
  if (i < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mDel> Reset(%d) isModify(%d) Fail", i, fd);
    return 0;
  }
  if (!mRWArray->mReset(uint32_t(fd))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mDel> mRWArray->mReset(%d) Fail err(%s)", fd, genErrText);
    return 0;
  }
  // Closes the gap and keeps the order of addition. With 5 places in use and i = 2, the 5 - 2 - 1
  // = 2 later ones move down; for the last place the count is 0. The ranges overlap, hence
  // memmove.
  memmove(&mPollFds[i], &mPollFds[i + 1], size_t(mPollIdx - i - 1) * sizeof(struct pollfd));
  --mPollIdx;
  if (events) *events = 0;
  // Told after both arrays are up to date; the null entry marks the descriptor as dropped.
  skPollChanged(fd, 0, nullptr);
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorPoll::mDel> mRWArray->mReset(%d) OK. (%d)/(%d)", fd,
       int(mRWArray->mHoldEleNum), int(mRWArray->mMaxEleNum));
  return 1;
}

// Drops the descriptor whatever sensors it has. It ends like the last step of mDel, but reports
// the removal through the hook alone.
int SkSensorPoll::mForcedDel(int fd) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mForcedDel> Invalid Negative fd(%d)", fd);
    return 0;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mForcedDel> mRWArray->mFind(%d) Fail. err(%s)", fd, genErrText);
    return 0;
  }
  rw->mSensorRd = nullptr;
  rw->mSensorWr = nullptr;
  int i = mIndexOf(fd);
  if (i < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mForcedDel>Reset(%d)isModify(%d) Fail", i, fd);
    return 0;
  }
  if (!mRWArray->mReset(uint32_t(fd))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mForcedDel> mRWArray->mReset(%d) Fail err(%s)", fd, genErrText);
    return 0;
  }
  // The same closing of the gap as in mDel: the places after i move down by one, so the first
  // mPollIdx places stay without holes.
  memmove(&mPollFds[i], &mPollFds[i + 1], size_t(mPollIdx - i - 1) * sizeof(struct pollfd));
  --mPollIdx;
  skPollChanged(fd, 0, nullptr);
  ULOG(ULOG_DEB3, ULOG_CAT_SK, "<SkSensorPoll::mForcedDel> mRWArray->mReset%d) OK. (%d)/(%d)", fd,
       int(mRWArray->mHoldEleNum), int(mRWArray->mMaxEleNum));
  return 1;
}

// Needs an entry made by mAdd earlier and does not create one. A null argument leaves its slot
// unchanged, so one side can be switched on without touching the other.
SkSensorRW* SkSensorPoll::mEnableSensor(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mEnableSensor> Invalid Negative fd(%d)", fd);
    return nullptr;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mEnableSensor> mRWArray->mFind(%d) Fail. err(%s)", fd, genErrText);
    return nullptr;
  }
  if (rd) rw->mSensorRd = rd;
  if (wr) rw->mSensorWr = wr;
  if (!mApply(fd, rw)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mEnableSensor> Modify (%d) Fail", fd);
    return nullptr;
  }
  return rw;
}

// Switches off only the sensors that are given and still held. The entry and its pollfd remain
// even with both slots empty, so the descriptor keeps its place for a later mEnableSensor; mDel is
// what removes them.
int SkSensorPoll::mDisableSensor(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr) {
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mDisableSensor> Invalid Negative fd(%d)", fd);
    return 0;
  }
  SkSensorRW* rw = mEntry(fd);
  if (rw == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mDisableSensor> mRWArray->mFind(%d)Fail. err(%s)", fd, genErrText);
    return 0;
  }
  if (rd && rw->mSensorRd == rd) rw->mSensorRd = nullptr;
  if (wr && rw->mSensorWr == wr) rw->mSensorWr = nullptr;
  if (!mApply(fd, rw)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "<SkSensorPoll::mDisableSensor> Modify (%d,0x%x) Fail", fd, skPollMaskOf(rw));
    return 0;
  }
  return 1;
}
