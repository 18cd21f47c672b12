// System and load tables of the system information file SYS_INFO.ini.
//
// uSwcInit reads the systems, components, blocks, IP version and feature
// switches once at start-up and identifies the calling process: its system
// (found by the host name, or by KVR_HOSTNAME when that is set, so that a
// simulated unit runs under any host name), its block record, entity id and
// listening port.  uSwcSetSysName then reads the load tables and gives every
// block record the ID of the system that loads it.
//
// The tables come from "./SYS_INFO.ini" when it can be opened, else from
// "$QK_HOME/GW/config/SYS_INFO.ini" (QK_HOME "." when unset); the IP version
// and the feature switches always from the board path
// "/GW/config/SYS_INFO.ini".  Names compare without regard to case.
// Log lines: category APP, level CRIT unless stated.
//
// A broken load configuration (SYSLOAD_INFO missing or empty, a load
// section that exists but cannot be read, a load line naming a block that
// BLOCK_INFO lacks, a load line that is short or does not fit its table)
// ends the process; a missing load section is only logged.  A block program ends with exit
// status 1 after writing the start-up failure log (cmUtilInitFailLog); the
// supervisor, which calls uSwcSetSupervisor(1) first thing, ends with exit
// status 0 and writes no failure log.
#pragma once

#include <cstdint>

constexpr int SWC_SYS_NAME_SIZE = 32;
constexpr int SWC_COMP_FIELD_SIZE = 36;
constexpr int SWC_LOCATION_SIZE = 32;
constexpr int SWC_BLK_NAME_SIZE = 64;
constexpr int SWC_BLK_TEXT_SIZE = 256;
constexpr int SWC_MAX_PORT = 255;
constexpr int SWC_MAX_MEMBER = 12;
constexpr int SWC_INI_NAME_SIZE = 64;
constexpr int SWC_MAX_ITEM_VALUES = 254;
constexpr int SWC_MAX_SECTION = 20;
constexpr int SWC_MAX_LOAD_ENTRY = 255;
constexpr int SWC_CMD_SIZE = 256;
constexpr int SWC_OWN_BLK_NAME_SIZE = 32;

enum SwcCompKind { SWC_COMP_ALONE = 0, SWC_COMP_ACTSBY = 1, SWC_COMP_LOADSHARE = 2 };
enum SwcSeverity { SWC_SEV_NORM = 0, SWC_SEV_MAJ = 1, SWC_SEV_CRI = 2, SWC_SEV_ONES = 3 };
enum SwcIpVersion { SWC_IPV6 = 1, SWC_IPV4 = 2 };

// One line of a section as IN_GetSection returns it.
struct SwcIniItem {
  char section[SWC_INI_NAME_SIZE];
  char key[SWC_INI_NAME_SIZE];
  int32_t valueCount;
  char** values;  // own heap copies, in order
};

struct SwcBlkInfo {
  char blkName[SWC_BLK_NAME_SIZE];
  int32_t blkID;
  uint32_t entityID;  // system ID << 24 | block ID << 8 | instance
  char nameText[SWC_BLK_TEXT_SIZE];  // third column of the BLOCK_INFO line
  int32_t portCount;                 // per-system lists: instances loaded
  uint16_t ports[SWC_MAX_PORT];      // host byte order, one per instance
  char sysName[SWC_BLK_NAME_SIZE];   // the system that loads the block
};

struct SwcSysInfo {
  char sysName[SWC_SYS_NAME_SIZE];
  int32_t sysID;
  char compName[SWC_COMP_FIELD_SIZE];  // its own name when no component lists it
  char cimpLocation[SWC_LOCATION_SIZE];
  int32_t blkCount;
  SwcBlkInfo* blkList;  // built by uSwcBuildSysBlkList
  int32_t mru;
};

struct SwcCompInfo {
  char compName[SWC_SYS_NAME_SIZE];
  int32_t kind;  // SwcCompKind
  int32_t memberCount;
  uint8_t memberIDs[SWC_MAX_MEMBER];
};

// The SYSLOAD_INFO line last read.
struct SwcSysLoad {
  char sysName[SWC_SYS_NAME_SIZE];
  int32_t sysID;
  int32_t sectionCount;
  char sectionName[SWC_MAX_SECTION][SWC_INI_NAME_SIZE];
  int32_t numloadEntry[SWC_MAX_SECTION];
};

// One load line: block, severity, heartbeat value and command words.
struct SwcLoadInfo {
  SwcBlkInfo blk;  // the instance (second command word) in the id word's low byte
  int32_t severity;  // SwcSeverity
  int32_t heartbeat;
  char command[SWC_CMD_SIZE];  // every word followed by one blank
};

// ---- module state, filled by uSwcInit and the load-table reader ----
extern SwcSysInfo* swcSysTable;
extern int32_t swcSysCount;  // 0: not initialised
extern SwcCompInfo* swcCompTable;
extern int32_t swcCompCount;
extern SwcBlkInfo* swcBlkTable;
extern int32_t swcBlkCount;
extern char swcCurSysName[SWC_SYS_NAME_SIZE];
extern int32_t swcCurSysID;
extern char swcCurCompName[SWC_SYS_NAME_SIZE];
extern int32_t swcCurCompIdx;
extern char swcOwnBlkName[SWC_OWN_BLK_NAME_SIZE];
extern int32_t swcOwnBlkID;
extern int32_t swcOwnInstance;
extern uint32_t swcOwnEntityID;
extern uint16_t swcOwnPort;
extern int32_t swcIpVersion;  // SwcIpVersion
extern int32_t swcDwoEnable;
extern int32_t swcRvtEnable;
extern SwcBlkInfo* swcLastBlk;
extern SwcSysLoad swcSysLoad;
extern SwcLoadInfo swcLoadTable[SWC_MAX_SECTION][SWC_MAX_LOAD_ENTRY];

// ---- reading and set-up ----

// The supervisor sets 1 before anything else; block programs leave it 0.
// It only decides how a broken load configuration ends the process.
void uSwcSetSupervisor(int on);
int uSwcIsSupervisor();

// Stores the block name and instance (the block name is what the start-up
// failure log is named after), reads the tables and sets the own identity.
// Fails for an instance without a port on the block's line, and for a block
// name longer than 31 characters, which is stored cut to 31.  1/0.
int uSwcInit(const char* blkName, int32_t instance);
int uSwcCurSysInfo();
int uSwcGetCurSysInfo(SwcSysInfo* out);
int GetBlkInfo_from_INI();

// The items of the first run of a section, as one heap array; null (count
// 0) when the section has none or cannot be read; null with the count
// untouched for a null or empty name.
SwcIniItem* IN_GetSection(const char* section, int32_t* count);
// As IN_GetSection, telling a section that cannot be read (0, with a log
// line: the file does not open, a line breaks a rule, memory runs out)
// from one that is missing or has no items (1 with a null array, count 0).
int uSwcReadSection(const char* section, SwcIniItem** items, int32_t* count);
int uSwcFreeSection(SwcIniItem* items, int32_t count);
int uSwcOpenIni();
void uSwcCloseIni();

// Hex value of a text as the boards' tables have always been read: blanks,
// tabs and line ends are skipped, "x" starts over at 0, a hex digit adds
// its value and any other character a zero digit, and every counted
// character but the text's last shifts the value by 4 bits ("0x1A" and
// "1A" give 26, "1G" 16).  0 for null.
int uSwcHexToInt(const char* text);
// uSwcHexToInt of a stored value, with a WARN line naming the field when
// the text is no plain hex number ("0x" and digits) or reads differently.
int uSwcHexField(const char* text, const char* field);
// Hex value of the key's first value in the section; 0 when missing.
int uSwcGetHexValue(const char* section, const char* key);
int uSwcFreeBlkTable();  // returns 0
int uSwcFreeSysTable();  // returns 0; frees the per-system block lists too

// ---- lookups (first match in table order) ----
int uSwcGetSysTable(SwcSysInfo** table);
int uSwcGetBlkTable(SwcBlkInfo** table);
// Name of the system / block with that ID ("" when unknown), for log texts;
// the text is the record's first field.
const char* uSwcSysID2Name(int32_t sysID);
const char* uSwcBlkID2Name(int32_t blkID);
// A component name stands for its first member system.  ID 0 / index -1
// when unknown.
int32_t uSwcSysName2ID(const char* name);
int32_t uSwcSysName2Index(const char* name);
int32_t uSwcBlkName2ID(const char* blkName);
int uSwcGetBlkInfo(const char* blkName, SwcBlkInfo* out);
int uSwcGetBlkInfoByInst(const char* blkName, SwcBlkInfo* out, int32_t portCount);
// The block's record in the table (also kept in swcLastBlk), or an empty
// record when unknown.
SwcBlkInfo* uSwcGetBlkPtr(const char* blkName);
int uSwcGetSysInfo(const char* sysName, SwcSysInfo* out);
int32_t uSwcSysName2CompIdx(const char* sysName);
// The name of the first component listing the system, else the argument.
const char* uSwcSysName2Comp(const char* sysName);
int32_t uSwcGetMateSysID(int32_t sysID);
int uSwcIsBlkInSys(const char* sysName, const char* blkName);
int uSwcGetSysBlkInfo(const char* sysName, const char* blkName, SwcBlkInfo* out);
int uSwcSetBlkIdWords(SwcBlkInfo* a, SwcBlkInfo* b, SwcBlkInfo* c);
int uSwcDummy();

// ---- load tables ----

// Reads SYSLOAD_INFO and the load sections of a system (or of the first
// member of a component) into swcSysLoad and swcLoadTable.  1; 1 with
// empty tables when the name has no SYSLOAD_INFO line; 0 when its line
// lists no section.  Ends the process on a broken load configuration.
int uSwcGetLoadInfo(const char* name);
// Called where a broken load configuration ends the process, with the exit
// status, before it ends.  A harness that feeds the load tables any text
// takes the end over here (by throwing); when the function returns, the
// process still ends.  Null: none.
typedef void (*USwcLoadEndFn)(int status, void* user);
void uSwcSetLoadEnd(USwcLoadEndFn fn, void* user);
// The load section of the current system that lists the block, into `out`
// (at least SWC_INI_NAME_SIZE bytes).  1/0.
int uSwcGetSysNameFromBlk(const char* blkName, char* out);
// Gives every block record the name and ID of the system that loads it.
// 0 at the first block that no load section lists.
int uSwcSetSysName();
// Block list of one system (null: of every system), the highest instance
// loaded + 1 in each record's portCount.  1.
int uSwcBuildSysBlkList(const char* sysName);
// Position in `list` of the block of load entry (section, entry); -1 when
// none (block ID 0 never matches).
int uSwcFindBlkIdx(int32_t count, const SwcBlkInfo* list, int32_t section, int32_t entry);
