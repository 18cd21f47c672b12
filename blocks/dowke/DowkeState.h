// The supervisor's process-wide values: the block table that runs parallel
// to the load tables, the timer service, the shared send buffer, the unit
// type and the flags that the other modules read.
//
// Everything here is used from the loop thread only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "sk/SkTm.h"
#include "uswc/USwc.h"

constexpr int MAX_SECTION = SWC_MAX_SECTION;
constexpr int MAX_LOAD_ENTRY = SWC_MAX_LOAD_ENTRY;

// Block status.
enum : int32_t {
  STATUS_DOWN = 0,    // no process, or its start failed
  STATUS_RUN = 1,     // start armed or process forked
  STATUS_CHECK = 2,   // being started, or found hung and being stopped
  STATUS_SYNC = 3,    // kept by a fork; nothing sets it
  STATUS_NORMAL = 4,  // the block answered a heartbeat
};

// Remote process state reported by the block.
constexpr int32_t REMOTE_STATUS_UP = 4;
constexpr int32_t REMOTE_STATUS_DOWN = 0;

// Timer kinds: the user value of a block timer and its slot in the record.
enum : int32_t {
  TM_DOWNLOAD_WAIT = 0,
  TM_HEARTBEAT_CYCLE = 1,
  TM_INIT_RUN_CHECK = 2,
  TM_ACT_INTERVAL = 3,
  TM_HEARTBEAT_WAIT = 4,
  TM_DACT_INTERVAL = 5,
  TM_ACTIVATE = 6,
  TM_DACTIVATE = 7,
  TM_KIND_8 = 8,
  TM_KILL = 9,
  TM_KIND_10 = 10,
};
constexpr int TM_KIND_COUNT = 11;

constexpr int32_t ACT_CNT_ONES = 1;
constexpr int32_t ACT_CNT_DEFAULT = 4;
constexpr uint32_t LOG_LEVEL_MASK_DEFAULT = 0x1F41;  // CRIT .. INFO, date, file
constexpr int32_t MAX_CHECK_COUNT = 7;

constexpr int DOWKE_DIR_SIZE = 1024;  // expanded directory, terminator included
constexpr int DOWKE_CMD_COPY_SIZE = 50;
constexpr int DOWKE_VER_SIZE = 50;
constexpr int DOWKE_TIME_SIZE = 10;
constexpr int DOWKE_TIME_TEXT_SIZE = 64;
constexpr int DOWKE_SERVICE_SLOTS = 12;
constexpr int DOWKE_UNIT_MASKS = 20;
constexpr int DOWKE_TZ_INDEX_START = 171;

// The run-time record of one load entry; [i][k] belongs to swcLoadTable[i][k].
struct BlkEntry {
  uint32_t mCheckCnt;             // heartbeat waits that expired unanswered in a row
  int32_t mStatus;                // STATUS_*
  int32_t mRemoteStatus;          // REMOTE_STATUS_*
  int32_t mTimer[TM_KIND_COUNT];  // armed timer id per kind, 0 for none, negative when arming failed
  int32_t mActCnt;                // starts still allowed
  int32_t mPid;                   // running block program, 0 for none
  uint32_t mRuns;                 // starts of the block so far: each run's connection lines go out anew
  int32_t mActByMmc;              // 1 once every block was stopped on command
  int32_t mFirstLoad;
  char mCmd[DOWKE_CMD_COPY_SIZE];  // the program word of the command text
  char mVersion[DOWKE_VER_SIZE];
  char mDate[DOWKE_VER_SIZE];
  char mTime[DOWKE_TIME_SIZE];
  int32_t mSize;
  int32_t mVerExist;
  int32_t mLevelChanged;
  uint32_t mLogLevelMask;
  int32_t mBlkLoaded;     // connection came up and start-up information sent, or data sync ended
  int32_t mLongTimeProc;  // the block announced long work: no heartbeat kill
  // The load entry's directory with its variables expanded; it may be longer
  // than the load entry's own field.
  char mDir[DOWKE_DIR_SIZE];
};

extern BlkEntry blkEntry[MAX_SECTION][MAX_LOAD_ENTRY];

class CeEntity;
struct CeMsgBuf;

// The messaging entity; replaced when it is set up again.
extern CeEntity* dowkeEntity;
// The one outgoing buffer of every send; a sender fills it just before.
extern CeMsgBuf* dowkeSendBuf;

// The timer service of every supervisor timer.
extern SkTmHandle dowkeTmHandle;
// Wall-clock seconds at the last time-change check.
extern time_t dowkePrevTime;
// The own system id when it is not 0 (the unit type codes of the system).
extern int32_t dowkeUnitType;
// 1 while the board is being upgraded: no reboot, restart or block restart.
extern int32_t dowkeUpgrading;
extern uint32_t dowkeServiceStatus[DOWKE_SERVICE_SLOTS];
extern uint32_t dowkeUnitLogMask[DOWKE_UNIT_MASKS];
// "-" until the first dispatching pass writes its local time.
extern char dowkeStartTime[DOWKE_TIME_TEXT_SIZE];
extern char dowkeSecondTime[DOWKE_TIME_TEXT_SIZE];
// The framework's current time-zone row.
extern int32_t dowkeTimeZoneIdx;

// The unit index of a unit type (per-unit log masks), -1 for none.
int dowkeUnitIndex(int32_t unitType);
// Whether the unit type is one of the NPU kinds.
bool dowkeIsNpu();
// Whether [i][k] names an existing load entry.
bool dowkeEntryExists(int32_t i, int32_t k);
// The load entry of [i][k]; the caller checked dowkeEntryExists.
SwcLoadInfo& dowkeLoad(int32_t i, int32_t k);
int32_t dowkeEntryCount(int32_t i);

// The HA mode text of a mode value ("UNKNOWN" for any other).
const char* FN_HaModeStr(uint32_t mode);
// The local time of the loop's clock as "%04d-%02d-%02d %02d:%02d:%02d".
void FN_CurTimeStr(char* out, size_t cap);

// Creates the messaging entity (listening on "localhost" and the own host
// name at the own port, with the supervisor's handler table) and resets the
// block table; sets the event world's run flag.  Returns 1; ends the process
// with status 1 when the handler table cannot be registered.
int FN_InitEntity(int argc, char** argv);
// The block table reset: every record zeroed, existing entries first-load
// and remotely up, every log mask 0x1F41.
void dowkeResetBlkTable();
