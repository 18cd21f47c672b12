// Registration of read, write, status and timer sensors.
#include "gen/GenErr.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// Why a descriptor sensor cannot be registered, in genErrText; 1 when it can.
int skCheckFdSensor(const void* sensor, const void* registry, int fd, unsigned pri) {
  // Null is tested first because the callers pass 0 for the descriptor and priority of a null
  // sensor, and both would look valid.
  if (sensor == nullptr) {
    genErrSet("Invalid NULL base ptr");
    return 0;
  }
  if (registry == nullptr) {
    genErrSet("no sensor registry (SkWorld::init not run)");
    return 0;
  }
  // The callers index two-element arrays with this number once the check has passed, so only 0 and
  // 1 may get through.
  if (pri > 1) {
    genErrSet("sensor pri(%d) Invalid", int(pri));
    return 0;
  }
  if (!skFdInWidth(fd)) {
    genErrSet("fd(%d) outside the select set (0..%d)", fd, skFdSetWidth - 1);
    return 0;
  }
  return 1;
}

// Why a stored sensor cannot be unregistered, in genErrText; 1 when it can.
template <typename Array, typename Sensor>
int skCheckStored(Array* array, const Sensor* sensor) {
  // A dropped sensor passes, so its owner can still free the slot. A released one is refused, so a
  // second unregister fails instead of releasing the slot twice.
  if (skSlotHolds(array, sensor) && sensor->mState != SK_SENSOR_RELEASED) return 1;
  // From here on the answer is no and the chain only picks the message. Its order matters: the
  // null tests come before the fields are read, and the range test before mArray is indexed by
  // mId.
  if (sensor == nullptr)
    genErrSet("Invalid NULL sensor");
  else if (array == nullptr)
    genErrSet("no sensor registry");
  else if (sensor->mId < 0 || uint32_t(sensor->mId) >= array->mMaxEleNum)
    genErrSet("Out of range idx(%d)/(%d)", int(sensor->mId), int(array->mMaxEleNum));
  else if (!array->mArray[sensor->mId]->mUsed || sensor->mState == SK_SENSOR_RELEASED)
    genErrSet("mArray[%d] is not used", int(sensor->mId));
  else
    genErrSet("cannot find obj for base");
  return 0;
}

int32_t skSlotOf(const void* sensor, int32_t id) { return sensor ? id : -1; }

}  // namespace

SkSensorRdFd* SkWorld::sRegisterRd(const SkSensorRdFd* sensor) {
  uint32_t slot = 0;
  SkSensorRdFd* s = nullptr;
  if (skCheckFdSensor(sensor, sRdFdArray[0], sensor ? sensor->mFd : 0, sensor ? sensor->mPri : 0))
    s = sRdFdArray[sensor->mPri]->mSet(sensor, nullptr, &slot);
  if (s == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorRdFd[%x,%d] sRegister err(%s)", 0, -1, genErrText);
    return nullptr;
  }
  s->mId = int32_t(slot);
  s->mState = SK_SENSOR_LIVE;
  s->mSensorRW = nullptr;
  // Raised even for a disabled sensor; the next rebuild in sMakeRdSet counts only the watched
  // ones.
  if (s->mFd > sMaxRdFd) sMaxRdFd = s->mFd;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorRdFd[%lx,%d] sRegister", skAddr(s), s->mId);
  if (s->mEnabled) skFdAdd(&sRdFdSet, s->mFd);
  if (s->mEnabled) skBackEndRdOn(s);
  // The index keeps one slot per priority and descriptor, the latest registered: with slots 3 and
  // 5 both on descriptor 7, it reads 5.
  sRdFdIndex[s->mPri][s->mFd] = s->mId;
  return s;
}

void SkWorld::sUnregisterRd(SkSensorRdFd* s) {
  // A priority above 1 leaves readers null, so the bad number is not used as an index and the
  // check below reports the failure.
  RdArray* readers = (s != nullptr && s->mPri <= 1) ? sRdFdArray[s->mPri] : nullptr;
  if (!skCheckStored(readers, s)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorRdFd[%lx,%d] sUnregister err(%s)", skAddr(s),
         skSlotOf(s, s ? s->mId : -1), genErrText);
    return;
  }
  // Marks are kept per descriptor number, so one left behind would make the next sensor on a
  // reused number look ready without input.
  sSetRdPending(s, 0);
  s->mState = SK_SENSOR_RELEASED;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorRdFd[%lx,%d] sUnregister", skAddr(s), s->mId);
  // The bit is not cleared here because another read sensor may watch the same descriptor;
  // sMakeRdSet rebuilds the set from the sensors still live.
  sRdFdSetChanged = 1;
  skBackEndRdOff(s, 1);
  // Only the sensor that the index names may clear it. If the entry reads 5, removing slot 3 on
  // the same descriptor leaves it alone.
  if (skFdInWidth(s->mFd) && sRdFdIndex[s->mPri][s->mFd] == s->mId) sRdFdIndex[s->mPri][s->mFd] = -1;
  sReleaseSlot(SK_SLOT_RD, s->mPri, s->mId);
}

SkSensorWrFd* SkWorld::sRegisterWr(const SkSensorWrFd* sensor) {
  uint32_t slot = 0;
  SkSensorWrFd* s = nullptr;
  if (skCheckFdSensor(sensor, sWrFdArray[0], sensor ? sensor->mFd : 0, sensor ? sensor->mPri : 0))
    s = sWrFdArray[sensor->mPri]->mSet(sensor, nullptr, &slot);
  if (s == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorWrFd[%x,%d] sRegister err(%s)", 0, -1, genErrText);
    return nullptr;
  }
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorWrFd[%lx,%d] sRegister", skAddr(s), int(slot));
  s->mId = int32_t(slot);
  s->mState = SK_SENSOR_LIVE;
  s->mSensorRW = nullptr;
  // -1 stands for no entry in the enable list. It is set before the early return below, so that
  // unregistering a disabled sensor does not act on a number left over from the caller's struct.
  s->mEnableId = -1;
  if (s->mFd > sMaxWrFd) sMaxWrFd = s->mFd;
  if (!s->mEnabled) return s;
  // A new write sensor wants writing at once.
  skFdAdd(&sWrFdSet, s->mFd);
  uint32_t entry = 0;
  // The enable list stores slot numbers, and sMakeWrSet finds its sensors through it alone: a
  // sensor without an entry would lose its bit at the next rebuild.
  if (sWrFdEnableArray[s->mPri]->mSet(&s->mId, nullptr, &entry) == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkWorld::sWrFdEnableArray[%d]->mSet(%d)Fail. err(%s)", int(s->mPri), s->mId,
         genErrText);
    // Null tells the caller it has no sensor, so none may stay behind.
    s->mState = SK_SENSOR_RELEASED;
    // The bit was already added above and may be shared with another writer, so a rebuild has to
    // decide whether it stays.
    sWrFdSetChanged = 1;
    sReleaseSlot(SK_SLOT_WR, s->mPri, s->mId);
    return nullptr;
  }
  s->mEnableId = int32_t(entry);
  // Called only once the entry exists, so the failure path above has nothing to undo here.
  skBackEndWrOn(s);
  return s;
}

void SkWorld::sUnregisterWr(SkSensorWrFd* s) {
  WrArray* writers = (s != nullptr && s->mPri <= 1) ? sWrFdArray[s->mPri] : nullptr;
  if (!skCheckStored(writers, s)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorWrFd[%lx,%d] sUnregister err(%s)", skAddr(s),
         skSlotOf(s, s ? s->mId : -1), genErrText);
    return;
  }
  s->mState = SK_SENSOR_RELEASED;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorWrFd[%lx,%d] sUnregister", skAddr(s), s->mId);
  sWrFdSetChanged = 1;
  skBackEndWrOff(s, 1);
  // A sensor dropped by sDropWr has -1 here and no entry left to give back.
  if (s->mEnableId >= 0) {
    WrEnableArray* enable = sWrFdEnableArray[s->mPri];
    int32_t* entry = nullptr;
    // An entry that now belongs to another sensor is left alone.
    if (enable->mFind(uint32_t(s->mEnableId), &entry) && *entry == s->mId && !enable->mReset(uint32_t(s->mEnableId)))
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:sWrFdEnableArray[%d]->mReset(%d) Fail. err(%s)", int(s->mPri),
           s->mEnableId, genErrText);
    s->mEnableId = -1;
  }
  sReleaseSlot(SK_SLOT_WR, s->mPri, s->mId);
}

SkSensorStFd* SkWorld::sRegisterSt(const SkSensorStFd* sensor) {
  // A null sensor or a bad priority passes over this test and is reported by skCheckFdSensor
  // below; only a missing list ends here.
  if (sensor != nullptr && sensor->mPri <= 1 && (sensor->isEnable ? sStEnFdArray : sStDiFdArray)[sensor->mPri] == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL stFdArray[%d] isEnable(%d)", int(sensor->mPri), sensor->isEnable);
    return nullptr;
  }
  uint32_t slot = 0;
  SkSensorStFd* s = nullptr;
  if (skCheckFdSensor(sensor, sRdFdArray[0], sensor ? sensor->mFd : 0, sensor ? sensor->mPri : 0)) {
    StArray* list = (sensor->isEnable ? sStEnFdArray : sStDiFdArray)[sensor->mPri];
    s = list->mSet(sensor, nullptr, &slot);
  }
  if (s == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorStFd[%x,%d] sRegister err(%s)", 0, -1, genErrText);
    return nullptr;
  }
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorStFd[%lx,%d] sRegister", skAddr(s), int(slot));
  s->mId = int32_t(slot);
  s->mState = SK_SENSOR_LIVE;
  if (!s->isEnable) return s;  // parked in the disabled list, not watched
  // The descriptor is watched through the read set; sStFdSet records that a status sensor wants
  // it, so that sMakeRdSet can put it back after clearing the read set.
  skFdAdd(&sStFdSet, s->mFd);
  skFdAdd(&sRdFdSet, s->mFd);
  if (s->mFd > sMaxStFd) sMaxStFd = s->mFd;
  return s;
}

void SkWorld::sUnregisterSt(SkSensorStFd* s) {
  StArray* list = nullptr;
  if (s != nullptr && s->mPri <= 1) list = (s->isEnable ? sStEnFdArray : sStDiFdArray)[s->mPri];
  if (!skCheckStored(list, s)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorStFd[%lx,%d] sUnregister err(%s)", skAddr(s),
         skSlotOf(s, s ? s->mId : -1), genErrText);
    return;
  }
  s->mState = SK_SENSOR_RELEASED;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorStFd[%lx,%d] sUnregister", skAddr(s), s->mId);
  if (s->isEnable) {
    if (skFdInWidth(s->mFd)) {
      // sMakeRdSet merges sStFdSet into the rebuilt read set, so the bit has to leave sStFdSet too
      // or it would return. The rebuild requested below restores the read bit if a read sensor
      // watches the same descriptor.
      skFdDel(&sStFdSet, s->mFd);
      skFdDel(&sRdFdSet, s->mFd);
    }
    sRdFdSetChanged = 1;
  }
  sReleaseSlot(s->isEnable ? SK_SLOT_ST_EN : SK_SLOT_ST_DI, s->mPri, s->mId);
}

// Moves a status sensor to the other list, enabled to disabled or back. After success the old
// pointer is stale and the caller must go on with the returned one.
SkSensorStFd* SkWorld::sExchange(SkSensorStFd* s) {
  if (s == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Invalid NULL Input for SkWorld::sExchange()");
    return nullptr;
  }
  if (s->mPri > 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "sensor pri(%d) Invalid", int(s->mPri));
    return nullptr;
  }
  const bool toEnabled = !s->isEnable;
  const char* srcName = toEnabled ? "sStDiFdArray" : "sStEnFdArray";
  const char* dstName = toEnabled ? "sStEnFdArray" : "sStDiFdArray";
  StArray* src = (toEnabled ? sStDiFdArray : sStEnFdArray)[s->mPri];
  StArray* dst = (toEnabled ? sStEnFdArray : sStDiFdArray)[s->mPri];
  int movable = skCheckStored(src, s);
  // A dropped sensor is still stored, so the check above lets it through; moving it could bring
  // its bad descriptor back into the select sets.
  if (movable && s->mState != SK_SENSOR_LIVE) {
    genErrSet("sensor dropped: fd(%d) went bad", s->mFd);
    movable = 0;
  }
  if (movable && dst == nullptr) {
    genErrSet("no status lists");
    movable = 0;
  }
  if (!movable) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "%s[%d]->mISet(%d) Fail. err(%s)", dstName, int(s->mPri), s->mId, genErrText);
    return nullptr;
  }
  const uint8_t pri = s->mPri;
  const int32_t slot = s->mId;
  // Inserted before the old slot is reset, so a failed insert leaves the sensor in its old list.
  // Slot 5 of one list becomes slot 5 of the other, which keeps mId valid.
  SkSensorStFd* moved = dst->mISet(s, uint32_t(slot), nullptr, 0);
  if (moved == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "%s[%d]->mISet(%d) Fail. err(%s)", dstName, int(pri), slot, genErrText);
    return nullptr;
  }
  ULOG(ULOG_INFO, ULOG_CAT_SK, "%s[%d]->mISet(%d) OK. hold(%d) max(%d)", dstName, int(pri), slot,
       int(dst->mHoldEleNum), int(dst->mHighWaterId));
  if (!src->mReset(uint32_t(slot))) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "srcFdArray->mReset(%d) Fail. err(%s)", slot, genErrText);
    return nullptr;
  }
  ULOG(ULOG_INFO, ULOG_CAT_SK, "%s[%d]->mReset(%d) OK. hold(%d) max(%d)", srcName, int(pri), slot,
       int(src->mHoldEleNum), int(src->mHighWaterId));
  // isEnable has to follow the move, because sUnregisterSt and the next exchange use it to choose
  // the list that holds the sensor.
  if (toEnabled) {
    moved->isEnable = 1;
    skFdAdd(&sRdFdSet, moved->mFd);
    skFdAdd(&sStFdSet, moved->mFd);
    if (moved->mFd > sMaxStFd) sMaxStFd = moved->mFd;
  } else {
    moved->isEnable = 0;
    skFdDel(&sRdFdSet, moved->mFd);
    skFdDel(&sStFdSet, moved->mFd);
  }
  return moved;
}

SkSensorTimer* SkWorld::sRegisterTimer(const SkSensorTimer* timer) {
  uint32_t slot = 0;
  SkSensorTimer* t = nullptr;
  if (timer == nullptr)
    genErrSet("Invalid NULL base ptr");
  else if (sTimerArray == nullptr)
    genErrSet("no sensor registry (SkWorld::init not run)");
  else
    t = sTimerArray->mSet(timer, nullptr, &slot);
  if (t == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorTimer[%x,%d] sRegister err(%s)", 0, -1, genErrText);
    return nullptr;
  }
  t->mId = int32_t(slot);
  t->mState = SK_SENSOR_LIVE;
  sNoteTimerArmed(&t->mNextTime);
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorTimer[%lx,%d] sRegister", skAddr(t), t->mId);
  return t;
}

void SkWorld::sUnregisterTimer(SkSensorTimer* t) {
  if (!skCheckStored(sTimerArray, t)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR:SkSensorTimer[%lx,%d] sUnregister err(%s)", skAddr(t),
         skSlotOf(t, t ? t->mId : -1), genErrText);
    return;
  }
  // Marked before the slot is handed over, so that a repeated unregister is refused even while the
  // element still counts as used.
  t->mState = SK_SENSOR_RELEASED;
  ULOG(ULOG_INFO, ULOG_CAT_SK, "SkSensorTimer[%lx,%d] sUnregister", skAddr(t), t->mId);
  sReleaseSlot(SK_SLOT_TIMER, 0, t->mId);
}
