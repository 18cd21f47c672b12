// Unit types, link types and port ids (CmUtilLink.cpp); the small readers
// of unit information (CmUtilUnit.cpp); the entity id of a block by name
// (CmUtilBlk.cpp); host and address texts (CmUtilAddr.cpp, CmUtilNetMask.cpp);
// text utilities (CmUtilText.cpp, CmUtilLang.cpp).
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

#include <sys/socket.h>
#include <sys/types.h>
#include <netinet/in.h>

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

// ---- host and address texts ----
//
// Dotted IPv4 texts are read strictly here: exactly four fields of one to
// three decimal digits, each 0 - 255, nothing before or after.  The texts
// that cmUtilGetSockAddr, cmUtilGetAddrStr and cmUtilSockAddrInToStr return
// lie in a buffer of each function's own (CM_ADDR_TEXT_SIZE bytes), which
// its next call overwrites: one thread, use the text before calling again.

constexpr int CM_ADDR_TEXT_SIZE = 46;
constexpr int CM_IP_TEXT_SIZE = 16;  // "255.255.255.255" and its NUL
// What cmUtilIpStrToU32 gives for a null or malformed text: outside the
// range of every address, so no address can be mistaken for it.
constexpr int64_t CM_IP_INVALID = -1000;

// The dotted text of a dotted text or of the first IPv4 address the host
// name resolves to; an empty host gives 0.0.0.0.  out holds at least
// CM_IP_TEXT_SIZE bytes; it is left as it was for a null host or a name
// that does not resolve (with a log line).
void cmUtilGetIpStrFromHost(const char* host, char* out);

// The net mask of the local interface that carries the own address (the
// address of the own system's component name), as dotted text; out holds
// at least CM_ADDR_TEXT_SIZE bytes and is left as it was when no interface
// carries the address or the address cannot be found.
void cmUtilGetNetMaskStr(char* out);

// 1 when the own address and the given one agree under the mask; 0 also
// when any of the three addresses is unknown or malformed.
int cmUtilIsSameSubnet(const char* addr, const char* mask);

// 1 when the host resolves to an address of the family (AF_INET or
// AF_INET6), else 0.
int cmUtil_IsValidAddr(uint16_t family, const char* host);

// The address of an IPv4 or IPv6 socket address as text; empty for a null
// address or another family.
const char* cmUtilGetSockAddr(const struct sockaddr* addr);

// The text of the first address the host resolves to: mode 1 IPv6, 2 IPv4,
// anything else either.  Empty when the host is null, empty or unknown.
const char* cmUtilGetAddrStr(const char* host, int mode);

// The dotted address of an IPv4 socket address (no port); empty for null.
const char* cmUtilSockAddrInToStr(const struct sockaddr_in* addr);

// The address of a dotted text in host order, the first field in the most
// significant byte; CM_IP_INVALID for a null or malformed text.
int64_t cmUtilIpStrToU32(const char* text);

// Two lower-case hex digits per byte and a NUL; out holds 2 x count + 1.
void cmUtilHexDump(const void* bytes, char* out, int count);

// ---- text utilities ----

// The bytes (NUL included) that cmUtilStrReplace needs for the same three
// texts; it may be more than needed when the replacement is shorter than
// the search text.  -1 when a text is null or the search text is empty.
int32_t cmUtilStrReplaceLen(const char* text, const char* search, const char* replacement);

// Writes the text into out with every occurrence of the search text
// (found from the left, never overlapping) replaced, and returns out, sized
// by cmUtilStrReplaceLen.  Null (out untouched) when a text is null or the
// search text is empty.
char* cmUtilStrReplace(char* out, const char* text, const char* search, const char* replacement);

// 1 for a dotted IPv4 text in the strict form above, else 0.
int cmUtilIsValidIpv4Str(const char* text);

// The board's language encoding from /var/KVR/lang_encoding: 0 UTF-8,
// 1 EUC-KR, 2 anything else or an unreadable file.
int GetLangEncoding();

// "TRUE" for a non-zero value or a non-null pointer, else "FALSE".
const char* cmUtilTrueFalseStr(int32_t value);
const char* cmUtilTrueFalseStr(const void* pointer);

// Reads 2 x n hex digits (upper or lower case) into n bytes followed by a
// NUL, so out holds n + 1 bytes.  0 (out untouched, with a log line) when
// the text is null, shorter than 2 x n or holds a character that is not a
// hex digit; else 1.
int cmUtilHexToBytes(const char* text, uint8_t* out, int n);

// The slot of a kind in group 0, 11 or 22: the group number plus the kind's
// place in the group's list, or the group's last slot for a kind not in
// the list.  -1 (with a log line) for any other group.
int32_t cmUtilGetKindIndex(int32_t group, int32_t kind);
