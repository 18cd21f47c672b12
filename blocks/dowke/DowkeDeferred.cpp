/*
 * One helper writes the log line; a handler passes its own name and ignores its arguments.
 */
#include "DowkeDeferred.h"

#include "ulog/ULog.h"

namespace {

void dowkeNotBuilt(const char* name) { ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] not supported in this build", name); }

}  // namespace

void ProcSocketBusy(CeMsg*, CeEntity*, CeConn*) { dowkeNotBuilt("ProcSocketBusy"); }
