// Unit types, link types and port ids (CmUtilLink.cpp); the small readers
// of unit information (CmUtilUnit.cpp); the entity id of a block by name
// (CmUtilBlk.cpp).
//
// A unit numbers its own ports 0 to 63.  Card messages between the blocks
// carry a 16-bit port id in the system-wide form, in which every link type
// owns a window of 64 ids:
//
//   link type  unit                       window
//   0          GWU                        0x0A00 - 0x0A3F
//   1 - 6      ECU with ECU number 1 - 6  0x0A40 + 0x40 * (n - 1)
//   7 - 10     PRU with PRU number 1 - 4  0x0900 + 0x40 * (n - 1)
//   11         VPU                        0x0CC0 - 0x0CFF
//
// Ids 0x0BC0 to 0x0CBF and every id outside these windows belong to no link.
// Under LINK_ALL and LINK_NPU a port id is turned back into the local form.
//
// Log lines: category APP.  Nothing here keeps state between calls, so any
// thread may call these functions.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct SwcBlkInfo;

// Unit type codes: what a block passes to cmUtilGetLinkType (its own
// system id).
constexpr int32_t CM_UNIT_NPU = 1;
constexpr int32_t CM_UNIT_NPU2 = 100;
constexpr int32_t CM_UNIT_GWU = 2;
constexpr int32_t CM_UNIT_ECU = 3;
constexpr int32_t CM_UNIT_PRU1 = 4;
constexpr int32_t CM_UNIT_PRU2 = 5;
constexpr int32_t CM_UNIT_VPU = 6;
constexpr int32_t CM_UNIT_VPU2 = 110;
constexpr int32_t CM_UNIT_200 = 200;  // a type of its own, without a name

// Link types.
constexpr int32_t LINK_GWU = 0;
constexpr int32_t LINK_ECU1 = 1;  // ... LINK_ECU1 + 5 for ECU number 6
constexpr int32_t LINK_PRU1 = 7;  // ... LINK_PRU1 + 3 for PRU number 4
constexpr int32_t LINK_VPU = 11;
constexpr int32_t LINK_VPU2 = 12;  // has no window
constexpr int32_t LINK_ALL = 100;  // NPU, second kind: converts back to local ids
constexpr int32_t LINK_NPU = -1;   // NPU: converts back to local ids
constexpr int32_t LINK_200 = 200;  // has no window
// An ECU or PRU whose board position file is missing or out of range.  It
// is not the NPU: every port conversion under it is refused.
constexpr int32_t LINK_UNKNOWN = -2;

constexpr int32_t CM_ECU_NUM_MAX = 6;
constexpr int32_t CM_PRU_NUM_MAX = 4;
constexpr int32_t CM_CAPACITY_MAX = 5;
constexpr uint16_t CM_LOCAL_PORT_MAX = 63;
constexpr uint16_t CM_PORT_INVALID = 0xFFFF;

// ---- link types and port ids ----

// The link type of a unit type: -1 for the NPU and for an unknown unit
// type, LINK_UNKNOWN for an ECU or PRU without a valid board position.
int32_t cmUtilGetLinkType(int32_t unitType);

// Link types 0 - 11: a local id 0 - 63 into the link's window.  LINK_ALL
// and LINK_NPU: an id of any window back to its local id; under LINK_ALL a
// local id stays local to the GWU (id + 0x0A00).  Everything else, a local
// id above 63 included, gives CM_PORT_INVALID with a log line.
uint16_t cmUtilGetDestPort(int32_t linkType, uint16_t port);

// The link type whose window holds the id; 0 (with a log line) when none.
int32_t cmUtilGetDestLink(uint16_t port);

// ---- unit information ----

// The number on the first line of /GW/config/ecu_info, /GW/config/pru_info
// and /var/KVR/db_init_info; 0 when the file cannot be read.  The ECU and
// PRU numbers are not range-checked (the caller does); the capacity class
// is 1 - 5, anything else gives 0.
int32_t cmUtilGetEcuNum();
int32_t cmUtilGetPruNum();
int32_t cmUtilGetCapacity();

// The hex key of a shared-memory segment from section SHM_KEY of
// /GW/config/SYS_INFO.ini; 0 when it is not configured.
key_t GetShmKey(const char* shmName);

// ---- blocks ----

// The block's record from the block table (uSwcInit read it).  1/0.
int cmUtilLoadBlkInfo(const char* blkName, SwcBlkInfo* out);

// The entity id of one instance (0 - 255) of a block; 0 when the block is
// unknown or the instance does not fit the id's instance byte.
uint32_t cmUtilGetBlkEntID(const char* blkName, int32_t instance);
