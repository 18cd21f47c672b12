// The line-card block program: its skeleton definition, the start
// notification and the program entry.
#pragma once

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"

constexpr const char* VORN_BLK_NAME = "DEREZ";
constexpr const char* VORN_VERSION_TEXT = "@(#) 2.3.0.2";

// The block's skeleton definition (peer table, handler table, texts).
const CmBlockDef* vornBlockDef();

// OAMS_nfStartup: the first timer service, the relay link state (cleared
// only while no relay connection holds it), the connect rule and the
// block's timers.  A repeated one opens nothing twice.
void cb_nfStartup(CeMsg* msg, CeEntity* entity, CeConn* conn);

// The program.
int vornMain(int argc, char** argv);
