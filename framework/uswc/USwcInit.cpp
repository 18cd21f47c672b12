#include <cstring>

#include "ulog/ULog.h"
#include "uswc/USwc.h"
#include "uswc/USwcText.h"

char swcOwnBlkName[SWC_OWN_BLK_NAME_SIZE];
int32_t swcOwnBlkID = 0;
int32_t swcOwnInstance = 0;
uint32_t swcOwnEntityID = 0;
uint16_t swcOwnPort = 0;

namespace {

int swcSupervisor = 0;

// The block name names the start-up failure log, so a name too long for
// its field is kept cut to fit rather than left empty; 0 when cut.
int swcStoreOwnBlkName(const char* blkName) {
  size_t len = strlen(blkName);
  size_t cap = sizeof swcOwnBlkName - 1;
  if (len <= cap) {
    memcpy(swcOwnBlkName, blkName, len + 1);
    return 1;
  }
  memcpy(swcOwnBlkName, blkName, cap);
  swcOwnBlkName[cap] = '\0';
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> block name(%.64s...) longer than %zu characters, cut to %s", blkName, cap,
       swcOwnBlkName);
  return 0;
}

}  // namespace

void uSwcSetSupervisor(int on) { swcSupervisor = (on != 0); }

int uSwcIsSupervisor() { return swcSupervisor; }

int uSwcInit(const char* blkName, int32_t instance) {
  ULOG(ULOG_MIN, ULOG_CAT_APP, "<SWC> GetSysConfigInit");
  // Stored first: a failure further on names its failure log after the block.
  if (blkName == nullptr) return 0;
  swcOwnInstance = instance;
  if (!swcStoreOwnBlkName(blkName)) return 0;

  int ret = uSwcCurSysInfo();
  if (!ret) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> uSwcCurSysInfo() fail: Ret(%d)", ret);
    return 0;
  }
  SwcSysInfo cur;
  if (!uSwcGetCurSysInfo(&cur)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> uSwcGetCurSysInfo() fail");
    return 0;
  }
  memcpy(swcCurSysName, cur.sysName, sizeof swcCurSysName);
  swcCurSysID = cur.sysID;
  swcCopyText(swcCurCompName, uSwcSysName2Comp(swcCurSysName), "component name");
  swcCurCompIdx = uSwcSysName2CompIdx(swcCurSysName);

  if (!GetBlkInfo_from_INI()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> GetBlkInfo_from_INI() fail");
    return 0;
  }
  SwcBlkInfo own;
  if (!uSwcGetBlkInfo(swcOwnBlkName, &own)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "No BlockInfo: blk(%s)", swcOwnBlkName);
    return 0;
  }
  // Each instance listens on its own port of the block's line.
  if (instance < 0 || instance >= own.portCount) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> blk(%s) instance(%d) has no port: ports(%d)", swcOwnBlkName,
         instance, own.portCount);
    return 0;
  }
  swcOwnBlkID = own.blkID;
  swcOwnEntityID = (static_cast<uint32_t>(swcCurSysID) << 24) | (static_cast<uint32_t>(own.blkID) << 8) |
                   static_cast<uint32_t>(instance);
  swcOwnPort = own.ports[instance];
  return 1;
}
