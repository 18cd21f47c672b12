// The cached descriptor sets: bits are set directly when a sensor starts to
// be watched, and a set is rebuilt from its registry, once, in the pass
// after a sensor stopped being watched.
#include "sk/SkWorld.h"

namespace {

// This only adds, so the caller clears the set and resets *maxFd to -1 first; -1 is also what
// remains when no sensor is watched.
template <typename Array>
void skAddWatched(Array* array, SkFdSet* set, int32_t* maxFd) {
  if (array == nullptr) return;
  for (uint32_t i = 0; i < array->mHighWaterId; ++i) {
    typename Array::Ele* ele = array->mArray[i];
    if (!ele->mUsed || ele->mValue.mState != SK_SENSOR_LIVE || !ele->mValue.mEnabled) continue;
    skFdAdd(set, ele->mValue.mFd);
    if (ele->mValue.mFd > *maxFd) *maxFd = ele->mValue.mFd;
  }
}

// A nonzero copy replaces what dst holds; otherwise the bits are merged into those already there.
void skPutSet(SkFdSet* dst, const SkFdSet* src, int copy) {
  if (copy)
    skFdCopy(dst, src);
  else
    skFdSetOr(dst, src);
}

}  // namespace

void SkWorld::sMakeRdSet(SkFdSet* set, int copy) {
  if (sRdFdSetChanged) {
    sRdFdSetChanged = 0;
    sMaxRdFd = -1;
    skFdZero(&sRdFdSet);
    for (int pri = 0; pri < 2; ++pri) skAddWatched(sRdFdArray[pri], &sRdFdSet, &sMaxRdFd);
    // Clearing the cached set also removed the status bits, so they are merged back. sMaxRdFd does
    // not count them: with readers on 4 and 9 and a status sensor on 12 it is 9, and 12 shows up
    // in sMaxStFd.
    if (sUseStFd) skFdSetOr(&sRdFdSet, &sStFdSet);
  }
  skPutSet(set, &sRdFdSet, copy);
}

void SkWorld::sMakeWrSet(SkFdSet* set, int copy) {
  if (sWrFdSetChanged) {
    sWrFdSetChanged = 0;
    sMaxWrFd = -1;
    skFdZero(&sWrFdSet);
    for (int pri = 0; pri < 2; ++pri) {
      WrEnableArray* enable = sWrFdEnableArray[pri];
      WrArray* writers = sWrFdArray[pri];
      if (enable == nullptr) continue;
      for (uint32_t i = 0; i < enable->mHighWaterId; ++i) {
        WrEnableArray::Ele* entry = enable->mArray[i];
        if (!entry->mUsed) continue;
        // An entry that does not name a used slot is skipped. The unsigned cast lets one
        // comparison catch negative numbers too, as -1 becomes 4294967295.
        uint32_t slot = uint32_t(entry->mValue);
        if (slot >= writers->mMaxEleNum || !writers->mArray[slot]->mUsed) continue;
        SkSensorWrFd* s = &writers->mArray[slot]->mValue;
        if (s->mState != SK_SENSOR_LIVE || !s->mEnabled) continue;
        skFdAdd(&sWrFdSet, s->mFd);
        if (s->mFd > sMaxWrFd) sMaxWrFd = s->mFd;
      }
    }
  }
  skPutSet(set, &sWrFdSet, copy);
}

void SkWorld::sMakeStSet(SkFdSet* rd) {
  if (sStFdSetChanged) {
    sStFdSetChanged = 0;
    sMaxStFd = -1;
    skFdZero(&sStFdSet);
    for (int pri = 0; pri < 2; ++pri) skAddWatched(sStEnFdArray[pri], &sStFdSet, &sMaxStFd);
  }
  // Merged rather than copied, since rd may already hold the bits of the read sensors.
  skFdSetOr(rd, &sStFdSet);
}
