// The poll and epoll back ends of the event world: other ways than select to
// wait for the read and write sensors of the loop.
//
// A back end keeps one entry per descriptor (read and write sensor), indexed
// directly by the descriptor, and the kernel's interest in it.  It only
// waits: what is ready is handed to the world's own dispatch as ready sets,
// so the priority groups, the per-pass budget and the release of sensors at
// the end of a pass are those of the select loop in every mode.
//
// Interest is level-triggered in both back ends.  A descriptor whose
// sensors are all switched off stays in the back end's table but leaves the
// kernel's interest (epoll) or the wait array (poll), so a hung-up socket
// that nobody reads does not wake the loop on every pass.
#pragma once

#include <poll.h>
#include <sys/epoll.h>
#include <sys/time.h>

#include <cstdint>

#include "gen/GenArray.h"
#include "sk/SkSensor.h"

struct SkSensorRW {
  SkSensorRdFd* mSensorRd;
  SkSensorWrFd* mSensorWr;
  uint32_t mMask;  // interest now held by the kernel (epoll) or the wait array (poll)
};

using SkSensorRWArray = GenArray<SkSensorRW>;

// Poll interest of a descriptor changed: {fd, new events, 0} and its entry
// (null when the descriptor was dropped).
using SkPollFdChangeFn = void (*)(const struct pollfd* pfd, SkSensorRW* rw);

class SkSensorDevPoll {
 public:
  int mFd = -1;  // the epoll descriptor
  struct epoll_event* mPollFds = nullptr;
  uint32_t mPollCap = 0;  // records in mPollFds
  SkSensorRWArray* mRWArray = nullptr;
  int mIsValid = 0;
  int mSigFd = -1;  // the world's signal pipe, watched beside the sensors

  explicit SkSensorDevPoll(int maxFd);
  ~SkSensorDevPoll();
  SkSensorDevPoll(const SkSensorDevPoll&) = delete;
  SkSensorDevPoll& operator=(const SkSensorDevPoll&) = delete;

  SkSensorRW* mAdd(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr);
  int mDel(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr);
  int mForcedDel(int fd);
  SkSensorRW* mEnableSensor(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr);
  int mDisableSensor(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr);
  int mSetEvents(int fd, uint32_t mask);
  int mModifyEvents(int fd, uint32_t mask);
  int mResetEvents(int fd);
  // Ready records into mPollFds; -1 with errno.  wait null: no limit.
  int mWaitForEvents(const struct timeval* wait);
  // The entry of a descriptor in use, or null.
  SkSensorRW* mEntry(int fd);
  // Makes the kernel's interest match the entry's sensors.
  int mApply(int fd, SkSensorRW* rw);
};

class SkSensorPoll {
 public:
  int mFirstIdx = 0;     // where sMakePollFds last placed the entries
  int mCountPlaced = 0;  // and how many
  struct pollfd* mPollFds = nullptr;  // first mPollIdx in use, in order of addition
  uint32_t mPollCap = 0;
  int mPollIdx = 0;
  SkSensorRWArray* mRWArray = nullptr;
  int mIsValid = 0;

  explicit SkSensorPoll(int maxFd);
  ~SkSensorPoll();
  SkSensorPoll(const SkSensorPoll&) = delete;
  SkSensorPoll& operator=(const SkSensorPoll&) = delete;

  SkSensorRW* mAdd(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr);
  // events (may be null) receives the new requested events, 0 when dropped.
  int mDel(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr, int16_t* events);
  int mForcedDel(int fd);
  SkSensorRW* mEnableSensor(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr);
  int mDisableSensor(int fd, SkSensorRdFd* rd, SkSensorWrFd* wr);
  SkSensorRW* mEntry(int fd);
  // Index of fd's pollfd entry, -1 for none.
  int mIndexOf(int fd) const;
  // Puts the entry's mask into its pollfd entry and tells the change hook.
  int mApply(int fd, SkSensorRW* rw);
};

void skSensorPollRWArrayGrowNotifyFn(SkSensorRWArray* array, uint32_t oldSize);
void skSensorDevPollRWArrayGrowNotifyFn(SkSensorRWArray* array, uint32_t oldSize);

// The world's side: registrations and sensor switches tell the back end of
// the mode.  "drop" removes the descriptor once no sensor is left on it.
void skBackEndRdOn(SkSensorRdFd* s);
void skBackEndRdOff(SkSensorRdFd* s, int drop);
void skBackEndWrOn(SkSensorWrFd* s);
void skBackEndWrOff(SkSensorWrFd* s, int drop);
void skBackEndDropFd(int fd);
