/*
 * Records why a block program failed to start, in a file whose name and text both take the block
 * name from swcOwnBlkName, so uSwcInit should have run before.
 */
#include "cm/CmUtilFailLog.h"

#include <cstdio>
#include <string>

#include "gen/GenBoardPath.h"
#include "gen/GenFileMode.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

void cmUtilInitFailLog(const char* reason) {
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "<cmUtilInitFailLog()> Start");
  std::string path = genBoardPathStr((std::string("/GW/fail/") + swcOwnBlkName + "_FAIL.log").c_str());
  // Mode "w" empties an existing file, so only the latest reason is kept.
  FILE* fp = genFopen(path.c_str(), "w");
  if (fp == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "<cmUtilInitFailLog()> File[%s] Open error", path.c_str());
    return;
  }
  if (reason != nullptr) {
    fprintf(fp, "[%s.exe] %s\n", swcOwnBlkName, reason);
  } else {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<cmUtilInitFailLog()> initFailStr Is String");
    fprintf(fp, "[%s.exe] Unknown Fail Reason", swcOwnBlkName);
  }
  fclose(fp);
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "<cmUtilInitFailLog()> Finish");
}
