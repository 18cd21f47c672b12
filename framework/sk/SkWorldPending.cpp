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

SkFdSet SkWorld::sRdPendingSet;
int32_t SkWorld::sRdPendingNum = 0;

namespace {

int skCommonWords(const SkFdSet* a, const SkFdSet* b) { return a->mWords < b->mWords ? a->mWords : b->mWords; }

// The pending descriptors that the read set watches.
bool skPendingWatched(const SkFdSet* pending, const SkFdSet* watched, int word) {
  return (pending->mBits[word] & watched->mBits[word]) != 0;
}

}  // namespace

void SkWorld::sSetRdPending(const SkSensorRdFd* sensor, int pending) {
  if (sensor == nullptr || !skFdInWidth(sensor->mFd)) return;
  int fd = sensor->mFd;
  bool marked = skFdHas(&sRdPendingSet, fd);
  if (pending && !marked && sensor->mState == SK_SENSOR_LIVE) {
    skFdAdd(&sRdPendingSet, fd);
    ++sRdPendingNum;
  } else if (!pending && marked) {
    skFdDel(&sRdPendingSet, fd);
    --sRdPendingNum;
  }
}

int SkWorld::sRdPending(int fd) { return skFdInWidth(fd) && skFdHas(&sRdPendingSet, fd) ? 1 : 0; }

void SkWorld::sClearRdPending() {
  skFdZero(&sRdPendingSet);
  sRdPendingNum = 0;
}

void SkWorld::sPollIfRdPending(struct timeval* timeout) {
  if (sRdPendingNum == 0) return;
  const int words = skCommonWords(&sRdPendingSet, &sRdFdSet);
  for (int w = 0; w < words; ++w) {
    if (!skPendingWatched(&sRdPendingSet, &sRdFdSet, w)) continue;
    *timeout = {0, 0};
    return;
  }
}

int SkWorld::sMergeRdPending(SkFdSet* rd) {
  if (sRdPendingNum == 0) return 0;
  int added = 0;
  const int words = skCommonWords(&sRdPendingSet, &sRdFdSet);
  skFdExtend(rd, words);
  for (int w = 0; w < words; ++w) {
    __fd_mask fresh = sRdPendingSet.mBits[w] & sRdFdSet.mBits[w] & ~rd->mBits[w];
    if (fresh == 0) continue;
    added += __builtin_popcountl(static_cast<unsigned long>(fresh));
    rd->mBits[w] |= fresh;
  }
  return added;
}
