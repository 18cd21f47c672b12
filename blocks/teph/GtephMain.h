// The media-gateway block program: its skeleton definition, the
// supervisor's start-up notification and the program entry.
#pragma once

#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"

constexpr const char* TEPH_BLK_NAME = "ETEPH";
constexpr const char* TEPH_VERSION_TEXT = "@(#) 2.2.0.3";
constexpr const char* TEPH_BUILD_TEXT = "Aug 11 201709:20:14";  // date and time joined, as stored

// Rows of the block's peer table, in the fixed order the block relies on.
constexpr int32_t TEPH_ROW_SELF = 0;
constexpr int32_t TEPH_ROW_SUPERVISOR = 1;
constexpr int32_t TEPH_ROW_RELAY = 2;
constexpr int32_t TEPH_ROW_DSP = 3;
constexpr int32_t TEPH_ROW_COUNT = 4;

constexpr uint32_t GTEPH_rqMsg = 0x06070001;
constexpr uint32_t GTEPH_rqMsg_FromHOLMA = 0x06070002;

// The block's skeleton definition (peer table, handler table, texts).
const CmBlockDef* tephBlockDef();

// 1 once the first OAMS_nfStartup has been served.
extern int tephStartupDone;

// OAMS_nfStartup: the first timer service, the connect rule and, on the
// first notification only, the service LED.  A repeated one opens and arms
// nothing twice: the supervisor sends it again after every reconnect.
void cb_nfStartup(CeMsg* msg, CeEntity* entity, CeConn* conn);

// The program.
int tephMain(int argc, char** argv);
