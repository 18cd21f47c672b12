// What blocks report about themselves besides heartbeat answers: long-time
// processing (no heartbeat kill meanwhile) and the end of their data
// synchronisation; and the queries on the block table that go with them.
#pragma once

#include <cstdint>

#include "ce/CeEntity.h"

void ProcBlockLongTimeProcessing(CeMsg* msg, CeEntity* entity, CeConn* conn);
// 1 when the end was recorded or every block was loaded already, else 0.
int dataSyncHandler(CeMsg* msg, CeEntity* entity, CeConn* conn);

// Status of the entry with that entity id and block name; 0 when none.
int32_t dowkeGetBlockStatus(const char* blkName, uint32_t entId);
// 1 when no entry of that severity is unloaded (verbose: the first
// unloaded one is logged).
int dowkeCheckCriBlockLoaded(int verbose);
int dowkeCheckMajBlockLoaded(int verbose);
int dowkeCheckAllBlockLoaded(int verbose);
// The first entry of each section with that entity id counts as answering.
int dowkeSetNormBlock(uint32_t entId);
