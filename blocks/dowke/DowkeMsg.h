// The supervisor's message handling: its handler table, the one handler
// APP_RecvMsg that acts by message id, the sends to its blocks, the message
// trace, the block-table lookups and the hooks that do nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "ce/CeEntity.h"
#include "ce/CeMsg.h"

struct SwcLoadInfo;

// Framework messages of the supervisor beyond the framework's own ids
// (ce/CeMsg.h holds the heartbeat, software-version and log-level ones).
constexpr uint32_t OAMS_nfDataSyncStart = 0x03000003;
constexpr uint32_t OAMS_nfDataSyncEnd = 0x03000004;
constexpr uint32_t OAMS_nfProcChanged = 0x03000008;
constexpr uint32_t OAMS_nfTimeChange = 0x03000009;
constexpr uint32_t OAMS_nfLongTimeUsingSocketBuffer = 0x0300000D;
constexpr uint32_t OAMS_nfSocketBusy = 0x0300000E;
constexpr uint32_t OAMS_nfBlockDown = 0x03000013;
constexpr uint32_t OAMS_nfNpuRestart = 0x03000014;
constexpr uint32_t OAMS_nfGwUpgrade = 0x03000015;
constexpr uint32_t OAMS_setLogLevel = 0x03000020;
constexpr uint32_t OAMS_nfLogLevel = 0x03000021;
constexpr uint32_t OAMS_setServiceStatus = 0x03000022;
constexpr uint32_t OAMS_nfServiceStatus = 0x03000023;
constexpr uint32_t OAMS_rqRequestReboot = 0x0100000B;
constexpr uint32_t OAMS_rqRequestSysDown = 0x0100000C;
constexpr uint32_t OAMS_rqFactoryReset = 0x0100000D;
constexpr uint32_t OAMS_rqModeChange = 0x0100000E;

// Direction of a traced message.
constexpr int DOWKE_MSG_RX = 0;
constexpr int DOWKE_MSG_TX = 1;

// The handler table (19 rows and the end row), all rows to APP_RecvMsg.
extern const CeMsgHandler dowkeMsgHandlerTable[];

void APP_RecvMsg(CeMsg* msg, CeEntity* entity, CeConn* conn);
// Sends the message in buf (body already filled) to the block with that
// entity id over the supervisor's connection to it; 1 when accepted.
int FN_SendMsg(uint32_t msgId, CeMsgBuf* buf, uint32_t bodyLen, uint32_t destEntId);
int FN_BroadcastMsg(uint32_t msgId, CeMsgBuf* buf, uint32_t bodyLen);
int APP_SendMsg(uint32_t msgId, CeMsgBuf* buf, uint32_t bodyLen, const char* blkName);
// Fills the shared buffer's body with `count` 32-bit words in host order
// and sends it with FN_SendMsg.
int dowkeSendWords(uint32_t msgId, uint32_t destEntId, const uint32_t* words, uint32_t count);
void FN_TraceMsg(uint32_t msgId, uint32_t bodyLen, const void* body, int direction, const char* peer);

// Lookups over sections 0-19 and their entries in order; 1 and the
// outputs when found, else 0 (outputs untouched).
int FN_FindEntryByEnt(uint32_t entId, int32_t* i, int32_t* k);
int FN_FindEntryByPid(pid_t pid, int32_t* i, int32_t* k);
int FN_FindEntryByPidCfg(pid_t pid, SwcLoadInfo** load);
int FN_FindEntryByLoadId(int32_t blkId, int32_t* i, int32_t* k);
int FN_FindEntryByBlkId(uint32_t id, int32_t* i, int32_t* k);
int FN_FindEntryByBlkId(uint32_t id, SwcLoadInfo** load);
int FN_FindCriNotLoaded(int32_t* i, int32_t* k);
int FN_FindMajNotLoaded(int32_t* i, int32_t* k);

// Hooks that only trace their call.
void StsChgLdngBlk();
void StsChgLdngBlk(const char* status, int32_t i, int32_t k);
void PrnAlmBlk(int32_t kind, int32_t i, int32_t k, int32_t value);
void PrnAlmBlk_All();
void PrnAlmHa();
void PrnStatus(int32_t a, int32_t b, int32_t c, int32_t d);
void PrnFault(int32_t a, int32_t b, int32_t c, int32_t d);
int dowkeInsertQueueItem();
int dowkeDeleteQueueItem();
int dowkeQueueExpire();
