// The maintenance block FAROX: upgrades the unit's software from a server,
// uploads its logs, and otherwise waits for its supervisor and relay.
//
// The block works with two blocks of its own unit, the supervisor GZUV
// and the relay block GHEDU; the configuration block WIRL of another unit
// reaches it through the relay.  Upgrades and backups run inside their
// message handler and hold the loop until they end, announced to the
// supervisor as long-time processing.
#pragma once

#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"

constexpr const char* FAROX_BLK_NAME = "GFAROX";
constexpr const char* FAROX_VERSION_TEXT = "@(#) 2.4.0.5";
constexpr const char* FAROX_BUILD_TEXT = "Feb 12 201908:52:51";

// Rows of the block's peer table, in the fixed order the block relies on.
constexpr int32_t FAROX_ROW_SELF = 0;
constexpr int32_t FAROX_ROW_SUPERVISOR = 1;
constexpr int32_t FAROX_ROW_RELAY = 2;
constexpr int32_t FAROX_ROW_COUNT = 3;

// Unit type codes the block tells apart.
constexpr int32_t FAROX_BT_NPU = 1;
constexpr int32_t FAROX_BT_GWU = 2;
constexpr int32_t FAROX_BT_ECU = 3;
constexpr int32_t FAROX_BT_PRU1 = 4;
constexpr int32_t FAROX_BT_PRU2 = 5;
constexpr int32_t FAROX_BT_VPU = 6;
constexpr int32_t FAROX_BT_NPU2 = 100;
constexpr int32_t FAROX_BT_VPU2 = 110;

// The own unit: its type (the own system id) and its slot position; set
// once at start-up by faroxInitBoard.
extern int32_t faroxBoardType;
extern int32_t faroxBoardPosition;

const CmBlockDef* faroxBlockDef();

// The slot number from the unit's position file (ecu_info, pru_info or
// vpu_info by board type); -1 for other types; 0, with a WARN line, when
// the file cannot be read.
int32_t GetBoardPosition(int32_t boardType);
// The board position of a unit type: 0 for the NPU and GWU kinds, the ECU
// number + 4, the slot of a PRU or VPU, else -1.
int32_t faroxPositionOf(int32_t boardType);
// Board type and position of the own unit.
void faroxInitBoard();

// The reboot marker: "/tmp/need_reboot" holding the boot id of the boot
// that wrote it.  A start that finds one of its own boot removes it and
// reboots; any other file there (a link, someone else's, one of an earlier
// boot) triggers nothing.
int faroxWriteRebootMarker();
// 1 when the marker was valid and the reboot ran.
int faroxRebootIfMarked();

void cb_nfStartup(CeMsg* msg, CeEntity* entity, CeConn* conn);

int faroxMain(int argc, char** argv);
