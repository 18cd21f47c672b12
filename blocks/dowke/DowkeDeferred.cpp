#include "DowkeDeferred.h"

#include "ulog/ULog.h"

namespace {

void dowkeNotBuilt(const char* name) { ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] not supported in this build", name); }

}  // namespace

void dowkeGetBlockPriority() { dowkeNotBuilt("dowkeGetBlockPriority"); }

void dowkeGetSwVer(int32_t, int32_t, const char*, const char*) { dowkeNotBuilt("dowkeGetSwVer"); }

void dowkeSendLogLevelInfo() { dowkeNotBuilt("dowkeSendLogLevelInfo"); }

void dowkeRecvLogLevelInfo(const void*, uint32_t) { dowkeNotBuilt("dowkeRecvLogLevelInfo"); }

void dowkeGetServiceStatusInfo() { dowkeNotBuilt("dowkeGetServiceStatusInfo"); }

void dowkeSetServiceStatusInfo(const void*, uint32_t) { dowkeNotBuilt("dowkeSetServiceStatusInfo"); }

void dowkeMsgRelayHandler(CeMsg*, CeEntity*, CeConn*) { dowkeNotBuilt("dowkeMsgRelayHandler"); }

void dowkeIpcStatusHandler(CeMsg*, CeEntity*, CeConn*) { dowkeNotBuilt("dowkeIpcStatusHandler"); }

void ProcSocketBusy(CeMsg*, CeEntity*, CeConn*) { dowkeNotBuilt("ProcSocketBusy"); }

void dowkeApplyTimeChange(const void*, uint32_t, const char*) { dowkeNotBuilt("dowkeApplyTimeChange"); }
