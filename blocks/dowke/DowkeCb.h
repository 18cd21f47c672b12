// The hooks of the supervisor's messaging entity: what follows when a
// connection to a block comes up, overflows or is lost, the greeting of a
// block whose connection came up, and the dump of an unknown message.
#pragma once

#include <cstdint>

#include "ce/CeEntity.h"

void ceEntityStateChanged(CeEntity* entity, CeConn* conn, uint32_t state);
// OAMS_nfStartup, OAMS_rqSwVer and OAMS_rqLogLevel to block [i][k]; the
// result of the last send.
int FN_SendStartupInfo(int32_t i, int32_t k);
// A connection-check heartbeat to every block of status STATUS_NORMAL.
void FN_CheckConnHeartbeat();
void ceEntityHandleUnknownMsg(CeMsg* msg, CeEntity* entity, CeConn* conn);
