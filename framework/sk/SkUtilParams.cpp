// Options of the socket helpers read from the common system settings.
#include <cstdio>

#include "sk/SkUtil.h"
#include "ucfg/UCfg.h"
#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"

int32_t bSocketDelay = 0;

namespace {

constexpr size_t SK_UTIL_CFG_PATH_SIZE = 512;

}  // namespace

int skUtilInitParams() {
  char path[SK_UTIL_CFG_PATH_SIZE];
  int n = snprintf(path, sizeof path, "%s/BASE/config/COM/SYS_INFO.ini", uGetEnv("QK_HOME"));
  // snprintf returns the length the whole path needs, so 512 or more means it was cut. The file is
  // then not read and bSocketDelay keeps its value.
  if (n < 0 || size_t(n) >= sizeof path) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[skUtilInitParams] settings path longer than %d bytes", int(sizeof path) - 1);
  } else {
    int32_t delay = 0;
    // The local copy keeps bSocketDelay unchanged unless the lookup reports success.
    if (uCfgGetInt(path, "OPTIONS", "SocketDelay", &delay, " \t")) bSocketDelay = delay;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[skUtilInitParams] [OPTIONS] bSocketDelay = %d", bSocketDelay);
  return 1;
}
