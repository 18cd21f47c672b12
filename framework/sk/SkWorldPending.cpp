// Input that a read sensor's owner has already taken off its descriptor.
//
// An owner that reads ahead (several whole messages with one read call)
// holds input that select can no longer see.  It marks its descriptor as
// pending; while the mark stands the descriptor counts as ready in every
// pass, after the pass's due timers and within the read group and budget
// of its sensor, exactly as if the socket were still readable, and the wait
// only polls.  A mark of a descriptor that is not watched (its sensor
// disabled) is kept but not served; unregistering or dropping the sensor
// clears it.
#include <cstring>

#include "sk/SkWorld.h"

fd_set SkWorld::sRdPendingSet;
int32_t SkWorld::sRdPendingNum = 0;

namespace {

constexpr size_t SK_FD_WORDS = sizeof(fd_set) / sizeof(__fd_mask);

// The pending descriptors that the read set watches.
bool skPendingWatched(const fd_set* pending, const fd_set* watched, size_t word) {
  return (__FDS_BITS(pending)[word] & __FDS_BITS(watched)[word]) != 0;
}

}  // namespace

void SkWorld::sSetRdPending(const SkSensorRdFd* sensor, int pending) {
  if (sensor == nullptr || !skFdInWidth(sensor->mFd)) return;
  int fd = sensor->mFd;
  bool marked = FD_ISSET(fd, &sRdPendingSet);
  if (pending && !marked && sensor->mState == SK_SENSOR_LIVE) {
    FD_SET(fd, &sRdPendingSet);
    ++sRdPendingNum;
  } else if (!pending && marked) {
    FD_CLR(fd, &sRdPendingSet);
    --sRdPendingNum;
  }
}

int SkWorld::sRdPending(int fd) { return skFdInWidth(fd) && FD_ISSET(fd, &sRdPendingSet) ? 1 : 0; }

void SkWorld::sClearRdPending() {
  FD_ZERO(&sRdPendingSet);
  sRdPendingNum = 0;
}

void SkWorld::sPollIfRdPending(struct timeval* timeout) {
  if (sRdPendingNum == 0) return;
  for (size_t w = 0; w < SK_FD_WORDS; ++w) {
    if (!skPendingWatched(&sRdPendingSet, &sRdFdSet, w)) continue;
    *timeout = {0, 0};
    return;
  }
}

int SkWorld::sMergeRdPending(fd_set* rd) {
  if (sRdPendingNum == 0) return 0;
  int added = 0;
  for (size_t w = 0; w < SK_FD_WORDS; ++w) {
    __fd_mask fresh = __FDS_BITS(&sRdPendingSet)[w] & __FDS_BITS(&sRdFdSet)[w] & ~__FDS_BITS(rd)[w];
    if (fresh == 0) continue;
    added += __builtin_popcountl(static_cast<unsigned long>(fresh));
    __FDS_BITS(rd)[w] |= fresh;
  }
  return added;
}
