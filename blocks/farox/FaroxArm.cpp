/*
 * Turns two environment settings into timers on cmBlk.firstTimer, whose ticks run the temperature
 * and USB checks. An id of 0 means not armed: the temperature timer is cancelled and set anew on
 * each call, the USB one is set only while its id is 0. With a null firstTimer nothing is armed
 * and the calls still return 1.
 */
#include "FaroxArm.h"

#include <cstdlib>
#include <cstring>

#include "FaroxTemp.h"
#include "FaroxUsb.h"
#include "cm/CmBlock.h"
#include "sk/SkPTm.h"
#include "ulog/ULog.h"

namespace {

uint32_t faroxUsbTimerId = 0;

int32_t faroxCheckUsbTick(SkPTmCbInfo* info) { return cbCheckUSB(info); }
int32_t faroxCheckTempTick(SkPTmCbInfo* info) { return cbCheckTemperature(info); }

}  // namespace

bool faroxTempArmed() {
  const char* v = getenv("KVR_FAROX_TEMP");
  return v != nullptr && strcmp(v, "1") == 0;
}

int32_t faroxUsbPeriodSec() {
  const char* v = getenv("KVR_FAROX_USB_SEC");
  if (v == nullptr || *v == '\0') return 0;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  // The whole text must be a number: "10" gives 10, while "10s" leaves end on the "s" and is
  // refused. Overflowing text comes back from strtol as its largest or smallest value and fails
  // the range test.
  if (*end != '\0' || n < 1 || n >= long(SK_PTM_MAX_TICK)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[setTimer] KVR_FAROX_USB_SEC=%s: not 1..%u seconds, USB check off", v,
         SK_PTM_MAX_TICK - 1);
    return 0;
  }
  return int32_t(n);
}

int setTemperatureTimer() {
  if (!faroxTempArmed() || cmBlk.firstTimer == nullptr) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[setTemperatureTimer] skPTmSet() SUCCESS");
    return 1;
  }
  // Without this cancel the earlier timer would go on beside the new one, still at the old
  // interval.
  if (faroxTemp.timerId != 0) skPTmCancel(cmBlk.firstTimer, faroxTemp.timerId, nullptr);
  faroxTemp.timerId =
      skPTmSet(cmBlk.firstTimer, faroxTemp.limits.check_interval, 0, nullptr, nullptr, 0, faroxCheckTempTick, nullptr);
  if (faroxTemp.timerId == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[setTemperatureTimer] skPTmSet() Error");
    return 0;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[setTemperatureTimer] skPTmSet() SUCCESS");
  return 1;
}

int setTimer() {
  int ok = setTemperatureTimer();
  int32_t usbSec = faroxUsbPeriodSec();
  if (usbSec > 0 && faroxUsbTimerId == 0 && cmBlk.firstTimer != nullptr) {
    faroxUsbTimerId = skPTmSet(cmBlk.firstTimer, usbSec, 0, nullptr, nullptr, 0, faroxCheckUsbTick, nullptr);
    if (faroxUsbTimerId == 0) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "[setTimer] skPTmSet() Error");
      return 0;
    }
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[setTimer] skPTmSet() SUCCESS");
  return ok;
}

// No cancel goes out, so after this call setTimer would arm a second USB timer if the first still
// ran.
void faroxArmReset() {
  faroxUsbTimerId = 0;
  faroxTemp.timerId = 0;
}
