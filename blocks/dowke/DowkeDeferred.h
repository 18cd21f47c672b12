// Operations of the supervisor that this build does not carry out yet:
// block priorities and software versions, log-level distribution, service
// status, relayed control messages, time changes and the socket-buffer
// watch.  Each logs that it was asked and does nothing else, so a message
// that needs one is received, traced and otherwise left alone.
#pragma once

#include <cstdint>

class CeMsg;
class CeEntity;
class CeConn;

void dowkeGetBlockPriority();
void dowkeGetSwVer(int32_t i, int32_t k, const char* version, const char* date);
void dowkeSendLogLevelInfo();
void dowkeRecvLogLevelInfo(const void* body, uint32_t bodyLen);
void dowkeGetServiceStatusInfo();
void dowkeSetServiceStatusInfo(const void* body, uint32_t bodyLen);
void dowkeMsgRelayHandler(CeMsg* msg, CeEntity* entity, CeConn* conn);
void dowkeIpcStatusHandler(CeMsg* msg, CeEntity* entity, CeConn* conn);
void ProcSocketBusy(CeMsg* msg, CeEntity* entity, CeConn* conn);
void dowkeApplyTimeChange(const void* body, uint32_t bodyLen, const char* caller);
