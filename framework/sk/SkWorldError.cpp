// Recovery from a failed select: a descriptor that was closed behind the
// loop's back makes every select fail until its sensors are gone.
//
// The bad descriptor is not closed here: it is not open (that is why select
// failed on it), and its number may already belong to a descriptor that
// another thread has just opened.  Its sensors are dropped, not freed: they
// keep their slots, marked SK_SENSOR_DROPPED, so the owner's pointer never
// comes to name another sensor, and the owner's next enable fails cleanly.
// The slot is freed when the owner unregisters the sensor.  A bad
// descriptor loses all its sensors at once, also those not watched at the
// time (a disabled write sensor), whose next enable would otherwise make
// every select fail again.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "gen/GenErr.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

bool skFdIsBad(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

void SkWorld::sDropRd(int fd) {
  for (int pri = 0; pri < 2; ++pri) {
    RdArray* readers = sRdFdArray[pri];
    for (uint32_t i = 0; i < readers->mHighWaterId; ++i) {
      RdArray::Ele* ele = readers->mArray[i];
      SkSensorRdFd* s = &ele->mValue;
      if (!ele->mUsed || s->mState != SK_SENSOR_LIVE || s->mFd != fd) continue;
      sSetRdPending(s, 0);
      s->mState = SK_SENSOR_DROPPED;
      if (sRdFdIndex[pri][fd] == s->mId) sRdFdIndex[pri][fd] = -1;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:selectError rd fd(%d)", fd);
    }
  }
}

void SkWorld::sDropWr(int fd) {
  for (int pri = 0; pri < 2; ++pri) {
    WrArray* writers = sWrFdArray[pri];
    for (uint32_t i = 0; i < writers->mHighWaterId; ++i) {
      WrArray::Ele* ele = writers->mArray[i];
      SkSensorWrFd* s = &ele->mValue;
      if (!ele->mUsed || s->mState != SK_SENSOR_LIVE || s->mFd != fd) continue;
      s->mState = SK_SENSOR_DROPPED;
      int32_t* entry = nullptr;
      if (s->mEnableId >= 0 && sWrFdEnableArray[pri]->mFind(uint32_t(s->mEnableId), &entry) && *entry == s->mId)
        sWrFdEnableArray[pri]->mReset(uint32_t(s->mEnableId));
      s->mEnableId = -1;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "selectError wr fd(%d)", fd);
    }
  }
}

void SkWorld::sDropSt(int fd) {
  for (int pri = 0; pri < 2; ++pri) {
    StArray* status = sStEnFdArray[pri];
    if (status == nullptr) continue;
    for (uint32_t i = 0; i < status->mHighWaterId; ++i) {
      StArray::Ele* ele = status->mArray[i];
      SkSensorStFd* s = &ele->mValue;
      if (!ele->mUsed || s->mState != SK_SENSOR_LIVE || s->mFd != fd) continue;
      s->mState = SK_SENSOR_DROPPED;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:selectError stRd fd(%d)", fd);
    }
  }
}

void SkWorld::sDropFd(int fd) {
  skBackEndDropFd(fd);
  sDropRd(fd);
  sDropWr(fd);
  if (sUseStFd) sDropSt(fd);
}

void SkWorld::sListSurvivors() {
  if (!ULOG_ON(ULOG_MAJ, ULOG_CAT_APP)) return;
  for (int pri = 0; pri < 2; ++pri) {
    RdArray* readers = sRdFdArray[pri];
    for (uint32_t i = 0; i < readers->mHighWaterId; ++i)
      if (readers->mArray[i]->mUsed && readers->mArray[i]->mValue.mState == SK_SENSOR_LIVE)
        ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:In valid  rd fd(%d)", readers->mArray[i]->mValue.mFd);
  }
  for (int pri = 0; pri < 2; ++pri) {
    WrArray* writers = sWrFdArray[pri];
    for (uint32_t i = 0; i < writers->mHighWaterId; ++i)
      if (writers->mArray[i]->mUsed && writers->mArray[i]->mValue.mState == SK_SENSOR_LIVE)
        ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:In valid  wr fd(%d)", writers->mArray[i]->mValue.mFd);
  }
  if (!sUseStFd) return;
  for (int pri = 0; pri < 2; ++pri) {
    StArray* status = sStEnFdArray[pri];
    for (uint32_t i = 0; i < status->mHighWaterId; ++i)
      if (status->mArray[i]->mUsed && status->mArray[i]->mValue.mState == SK_SENSOR_LIVE)
        ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR:In valid  stRd fd(%d)", status->mArray[i]->mValue.mFd);
  }
}

void SkWorld::selectError(SkFdSet* rd, SkFdSet* wr, SkFdSet* ex) {
  if (sRdFdArray[0] == nullptr) return;
  SkFdSetIter iter(rd);
  for (int fd = iter.mNext(); fd >= 0; fd = iter.mNext()) {
    if (!skFdIsBad(fd)) continue;
    if (fd == sSigPipeRd) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR: In selectError signal pipe fd(%d)", fd);
      // Forget the bad number rather than close it, as for sensors.
      int writeEnd = sSigPipeWr;
      sSigPipeWr = -1;
      sSigPipeRd = -1;
      if (writeEnd >= 0 && !skFdIsBad(writeEnd)) close(writeEnd);
      if (!sOpenSigPipe()) ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:signal pipe Fail. err(%s)", genErrText);
      continue;
    }
    // Status sensors watch their descriptors through the read set too.
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR: In selectError rd fd(%d)", fd);
    sDropFd(fd);
  }
  iter.mSet(wr);
  for (int fd = iter.mNext(); fd >= 0; fd = iter.mNext()) {
    if (!skFdIsBad(fd)) continue;
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ERROR: In selectError wr fd(%d)", fd);
    sDropFd(fd);
  }
  skFdZero(rd);
  skFdZero(wr);
  skFdZero(ex);
  sListSurvivors();
  sRdFdSetChanged = sWrFdSetChanged = sStFdSetChanged = 1;
}
