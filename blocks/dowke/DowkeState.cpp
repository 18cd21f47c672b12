/*
 * Holds the supervisor's shared state and the small helpers that read it. Most of the lookups rest
 * on the load tables swcSysLoad and swcLoadTable, whose indexes i and k also address blkEntry. The
 * load tables and dowkeUnitType must be filled before dowkeResetBlkTable runs, because it marks
 * the loaded entries and picks the unit's own log mask from them.
 */
#include "DowkeState.h"

#include <cstdio>
#include <cstring>

#include "cm/CmUtil.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

BlkEntry blkEntry[MAX_SECTION][MAX_LOAD_ENTRY];

CeEntity* dowkeEntity = nullptr;
CeMsgBuf* dowkeSendBuf = nullptr;
SkTmHandle dowkeTmHandle = nullptr;
time_t dowkePrevTime = 0;
int32_t dowkeUnitType = 0;
int32_t dowkeUpgrading = 0;
uint32_t dowkeServiceStatus[DOWKE_SERVICE_SLOTS];
uint32_t dowkeUnitLogMask[DOWKE_UNIT_MASKS];
char dowkeStartTime[DOWKE_TIME_TEXT_SIZE] = "-";
char dowkeSecondTime[DOWKE_TIME_TEXT_SIZE] = "-";
int32_t dowkeTimeZoneIdx = DOWKE_TZ_INDEX_START;

int dowkeUnitIndex(int32_t unitType) {
  switch (unitType) {
    case CM_UNIT_NPU:
      return 0;
    case CM_UNIT_GWU:
      return 1;
    case CM_UNIT_ECU:
      return 2;
    case CM_UNIT_PRU1:
      return 3;
    case CM_UNIT_PRU2:
      return 4;
    case CM_UNIT_VPU:
      return 5;
    case CM_UNIT_NPU2:
      return 6;
    case CM_UNIT_VPU2:
      return 7;
    default:
      return -1;
  }
}

bool dowkeIsNpu() { return dowkeUnitType == CM_UNIT_NPU || dowkeUnitType == CM_UNIT_NPU2; }

// A bad section or a negative count gives 0 and a count that is too large is cut to
// MAX_LOAD_ENTRY, so loops up to the result stay inside the tables.
int32_t dowkeEntryCount(int32_t i) {
  if (i < 0 || i >= MAX_SECTION) return 0;
  int32_t n = swcSysLoad.numloadEntry[i];
  if (n < 0) return 0;
  return n > MAX_LOAD_ENTRY ? MAX_LOAD_ENTRY : n;
}

bool dowkeEntryExists(int32_t i, int32_t k) { return k >= 0 && k < dowkeEntryCount(i); }

// Makes no range check; test doubtful indexes with dowkeEntryExists first.
SwcLoadInfo& dowkeLoad(int32_t i, int32_t k) { return swcLoadTable[i][k]; }

const char* FN_HaModeStr(uint32_t mode) {
  switch (mode) {
    case 1:
      return "ACTIVE";
    case 2:
      return "STANDBY";
    case 0x10000001:
      return "ACTIVE ALONE";
    case 0x10000002:
      return "STANDBY ALONE";
    default:
      return "UNKNOWN";
  }
}

void FN_CurTimeStr(char* out, size_t cap) {
  time_t now = SkWorld::sNow.tv_sec;
  struct tm t;
  localtime_r(&now, &t);
  snprintf(out, cap, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
           t.tm_sec);
}

void dowkeResetBlkTable() {
  for (int32_t i = 0; i < MAX_SECTION; ++i) {
    memset(blkEntry[i], 0, sizeof blkEntry[i]);
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) {
      blkEntry[i][k].mFirstLoad = 1;
      blkEntry[i][k].mRemoteStatus = REMOTE_STATUS_UP;
    }
    // Covers the unused slots as well, which the memset left with a mask of 0.
    for (int32_t k = 0; k < MAX_LOAD_ENTRY; ++k) blkEntry[i][k].mLogLevelMask = LOG_LEVEL_MASK_DEFAULT;
    dowkeUnitLogMask[i] = LOG_LEVEL_MASK_DEFAULT;
  }
  int idx = dowkeUnitIndex(dowkeUnitType);
  // Must follow the loop, which would otherwise put the default back.
  if (idx >= 0) dowkeUnitLogMask[idx] = uLogCtx.logLev;
}
