#include "DowkeTimeZone.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "DowkeBody.h"
#include "DowkeState.h"
#include "DowkeUtil.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmUtilTime.h"
#include "gen/GenBoardPath.h"
#include "gen/GenFileMode.h"
#include "ulog/ULog.h"

namespace {

constexpr char DOWKE_TZ[] = "dowkeSetTimeZoneIdx";
constexpr char DOWKE_ZONE_DIR[] = "/usr/share/zoneinfo/";

// Points the board's /etc/localtime at target; 0, or the errno of the
// step that failed.
int dowkeLinkZone(const std::string& target) {
  std::string link = genBoardPathStr("/etc/localtime");
  if (link.empty()) return EINVAL;
  std::string fresh = link + ".new";
  unlink(fresh.c_str());
  if (symlink(target.c_str(), fresh.c_str()) != 0) return errno;
  if (rename(fresh.c_str(), link.c_str()) != 0) {
    int err = errno;
    unlink(fresh.c_str());
    return err;
  }
  return 0;
}

// Sets the board clock.  A unit simulated under a sandbox root has no clock
// of its own: the time goes into its /sim/clock file instead of the host's
// clock.  0 on success.
int dowkeSetClock(time_t now) {
  const char* root = getenv("KVR_ROOT");
  if (root == nullptr || root[0] == '\0') {
    struct timespec ts {
      now, 0
    };
    return clock_settime(CLOCK_REALTIME, &ts);
  }
  std::string path = genBoardPathStr("/sim/clock");
  FILE* f = path.empty() ? nullptr : genFopen(path.c_str(), "we");
  if (f == nullptr) return -1;
  int ok = fprintf(f, "%lld\n", static_cast<long long>(now)) > 0;
  return (fclose(f) == 0 && ok) ? 0 : -1;
}

}  // namespace

int dowkeSetTimeZoneIdx(int32_t index) {
  CmFuncTrace trace(DOWKE_TZ, __FILE__, __LINE__);
  int32_t old = dowkeTimeZoneIdx;
  if (index < 0 || index >= CM_TZ_ROW_COUNT || cmTimeZoneTable[index].zoneName[0] == '\0') {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Invalid Timezone Index[%d]", DOWKE_TZ, index);
    return DOWKE_TZ_INVALID;
  }
  std::string target = std::string(DOWKE_ZONE_DIR) + cmTimeZoneTable[index].zoneName;
  std::string command = "ln -sf " + target + " /etc/localtime";
  int err = dowkeLinkZone(target);
  if (err != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] System Command(%s) Fail(%d)", DOWKE_TZ, command.c_str(), err);
    return DOWKE_TZ_LINK_FAIL;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] System Command(%s) Success", DOWKE_TZ, command.c_str());
  if (!dowkeGetTimeZoneIdx()) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Get Time Zone Information Fail - Current TimeZoneIndex[%d]", DOWKE_TZ,
         dowkeTimeZoneIdx);
    return DOWKE_TZ_READ_FAIL;
  }
  if (dowkeTimeZoneIdx == old) return DOWKE_TZ_DONE;
  if (dowkeUpgrading) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Board could not be changed [board is upgrading]", DOWKE_TZ);
    return DOWKE_TZ_DONE;
  }
  RebootSystem(DOWKE_RESTART, "TimeZone Changed");
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[%s] Fail : reboot system", DOWKE_TZ);
  return DOWKE_TZ_DONE;
}

void dowkeApplyTimeChange(const void* body, uint32_t bodyLen, const char* caller) {
  DowkeBody b{static_cast<const uint8_t*>(body), body != nullptr ? bodyLen : 0};
  if (b.len == 12) {
    int32_t zone = int32_t(b.word(2));
    if (dowkeSetTimeZoneIdx(zone) == DOWKE_TZ_DONE)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] dowkeSetTimeZoneIdx(%d)", caller, zone);
    else
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] TimeZone does not set : dowkeSetTimeZoneIdx(%d) fail", caller, zone);
  }
  // The wire word is an unsigned count of seconds: it stays right after
  // 2038, where a signed one would turn negative.
  uint32_t now = b.word(1);
  if (b.len < 8) {  // no current time in the body: the clock stays
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Time does not set : stime(%u) fail", caller, now);
    return;
  }
  if (dowkeSetClock(time_t(now)) == 0)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] stme(%u)", caller, now);
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Time does not set : stime(%u) fail", caller, now);
}
