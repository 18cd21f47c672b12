#include "DowkeWdog.h"

#include "cm/CmFuncTrace.h"
#include "hw/HwMem.h"
#include "ulog/ULog.h"

namespace {

HwWin dowkeWdogWin{nullptr, 0, 0, false};

}  // namespace

int FN_WdogInit() {
  if (!hwMemOpen()) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Failed to open /dev/mem to use CPLD");
    return -1;
  }
  if (!hwWinMap(&dowkeWdogWin, DOWKE_WDOG_PAGE, DOWKE_WDOG_PAGE_SIZE, false)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Failed to map CPLD to memory");
    return -1;
  }
  hwWinWrite(dowkeWdogWin, DOWKE_WDOG_CTRL, DOWKE_WDOG_ARM);
  hwWinWrite(dowkeWdogWin, DOWKE_WDOG_TIME, DOWKE_WDOG_PERIOD);
  if (hwWinRead(dowkeWdogWin, DOWKE_WDOG_TIME) != DOWKE_WDOG_PERIOD) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Failed to set wdog timer");
    return -1;
  }
  return 0;
}

bool dowkeWdogMapped() { return dowkeWdogWin.base != nullptr; }

int32_t cbClearWdog(uintptr_t, void*, int32_t) {
  CmFuncTrace trace("cbClearWdog", __FILE__, __LINE__);
  hwWinWrite(dowkeWdogWin, DOWKE_WDOG_CLEAR, DOWKE_WDOG_KICK);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[Watch Dog Cleared]");
  return 1;
}

// The board layer keeps its mappings for the life of the process; closing
// only forgets the page, so no later kick writes to it.
void FN_WdogClose() { dowkeWdogWin = HwWin{nullptr, 0, 0, false}; }
