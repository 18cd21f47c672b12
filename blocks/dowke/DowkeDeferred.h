// Operations of the supervisor that this build does not carry out yet:
// the socket-buffer watch.  Each logs that it was asked and does nothing else, so a message
// that needs one is received, traced and otherwise left alone.
#pragma once

#include <cstdint>

class CeMsg;
class CeEntity;
class CeConn;

void ProcSocketBusy(CeMsg* msg, CeEntity* entity, CeConn* conn);
#include "DowkeLogLevel.h"
#include "DowkeRelay.h"
#include "DowkeService.h"
#include "DowkeTimeZone.h"
#include "DowkePriority.h"
