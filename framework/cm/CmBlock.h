// The block skeleton: how every block program except the supervisor starts,
// registers with the framework and reacts to its supervisor.
//
// A block describes itself once in a CmBlockDef (entity name, the names its
// start-up lines carry, version texts, peer table, handler table, signal
// handlers) and hands it to cmBlockMain, which runs the start-up order:
//
//   1. "-Ver" (version lines, failure log, status 1) and the argument
//      count (usage line, status 1, no failure log)
//   2. uLogOpen(entity name, instance)
//   3. uSwcInit(entity name, instance)
//   4. the START line; the link type of the own unit
//   5. uSwcSetSysName (its failure only logged)
//   6. the peer table (cmBlockInitSysBlkInfo)
//   7. the event world
//   8. the entity, its hooks and its two listeners (cmBlockInitEntity)
//   9. the handler table
//  10. the SIGUSR1 and SIGUSR2 sensors
//  11. the loop, until the signal policy ends it
//
// Every failing step writes the start-up failure log where the block
// table of failures asks for it and ends the program with status 1.
//
// On OAMS_nfStartup a block opens its first timer service
// (cmBlockOpenFirstTimer) and applies the connect rule (cmBlockConnectPeers):
// the loop-back connection, and a client connection to each peer row the
// block names whose entity id is lower than its own and which its own
// system loads.  Peers with a higher id, peers of other systems and the
// supervisor connect in.  Both steps are idempotent: the supervisor sends
// OAMS_nfStartup again after every reconnect.
//
// Everything runs on the event-loop thread.  Log lines: category APP.
#pragma once

#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "sk/SkPTm.h"
#include "sk/SkSensor.h"
#include "uswc/USwc.h"

constexpr int32_t CM_BLK_TABLE_MAX = 8;
constexpr int32_t CM_BLK_NAME_SIZE = 8;  // the process-wide block name field

// Entity parameters of the block programs.
constexpr uint32_t CM_BLK_QUEUE_LEN = 128000;
constexpr uint16_t CM_BLK_QUEUE_TTL = 3;
constexpr uint32_t CM_BLK_BUFF_LEN = 40080;
constexpr uint32_t CM_BLK_GROW_SIZE = 2048;

// The event world of the block programs.
constexpr uint32_t CM_BLK_SENSORS = 2050;
constexpr uint32_t CM_BLK_SENSOR_GROW = 10;
constexpr uint32_t CM_BLK_HANDLERS_PER_PASS = 100;

// Client and loop-back connections of the connect rule use IPv4.
constexpr uint32_t CM_BLK_CONNECT_IPV = CE_IPV_4;

// Messages of the skeleton.

// Fail-log reasons of the start-up table.
constexpr const char* CM_BLK_FAIL_VERSION = "Loading Version Infomation Fail";
constexpr const char* CM_BLK_FAIL_LOG_OPEN = "Log Open Fail";
constexpr const char* CM_BLK_FAIL_SWC_INIT = "SWC Init Fail";
constexpr const char* CM_BLK_FAIL_LINK_TYPE = "Get Link Type Fail";
constexpr const char* CM_BLK_FAIL_BLK_INFO = "Init System Block Infomation Fail";
constexpr const char* CM_BLK_FAIL_ENTITY = "init Entity Fail";
constexpr const char* CM_BLK_FAIL_HANDLER = "Register Message Handler Fail";

// One row of the block's peer table: the peer's record from the system
// tables and its connection (owned by the framework; null while none is up).
struct BlkTableEntry {
  SwcBlkInfo info;
  CeConn* conn;
  // 1 once the block asked for its own connection to the peer: from then
  // on only that connection is the row's and speaks for the peer.
  int dialled;
};

// Where a block's start-up differs from the line-card block's: the names
// some of its lines carry, and two rules.  Null texts and 0 values keep the
// line-card block's form.
struct CmBlockVariant {
  // "-Ver", the usage line and the log-open failure are log lines (which
  // reach no log, as none is open yet) instead of lines on standard output.
  int startLinesToLog;
  // The connect rule requests no loop-back connection to the own entity.
  int noLoopBack;
  const char* swcInitName;  // "<name>::uSwcInit() >> Error"; null: "<block name> main"
  const char* startName;    // "<name> >> (%s) START ..."; null: mainName
  const char* entityName;   // "<name>::initEntity >. serverInitialize() ..."; null: mainName
  const char* unknownName;  // "<<name>::ceEntityHandleUnknownMsg()> ..."; null: className
  uint32_t swVerLevel;      // level of the line of a sent software version; 0: DEB2
};

struct CmBlockDef {
  const char* blkName;    // entity and log name, at most 7 characters
  const char* mainName;   // the module its start-up lines name ("VornMain")
  const char* className;  // the class its table and hook lines name ("AvornMain")
  const char* verText;    // "@(#) ..."
  const char* buildText;  // build date and time joined
  const char* const* rowNames;  // the peer table; row 0 is the block itself
  int32_t rowCount;             // 1 .. CM_BLK_TABLE_MAX
  const int32_t* connectRows;   // rows the connect rule may connect to
  int32_t connectRowCount;
  int32_t supervisorRow;  // the row of the supervisor
  const CeMsgHandler* handlers;
  SkSensorSigFn sigUsr1;  // null: no sensor
  SkSensorSigFn sigUsr2;
  // Non-zero: a unit whose link type gives its card messages no port
  // window (a missing or wrong unit-type file) cannot start.
  int needLinkType;
  // Called when a peer row is left without a connection; null: nothing.
  void (*rowDown)(int32_t row);
  const CmBlockVariant* variant;  // null: the line-card block's forms
};

// The block's variant, or the line-card block's forms.
const CmBlockVariant& cmBlockVariant();

// The process-wide state of the skeleton.
struct CmBlock {
  const CmBlockDef* def;
  char blkName[CM_BLK_NAME_SIZE];
  int32_t instance;
  int32_t linkType;
  SwcSysInfo ownSys;
  SwcBlkInfo ownBlk;
  BlkTableEntry table[CM_BLK_TABLE_MAX];
  CeEntity* entity;
  SkPTmEntity* firstTimer;  // opened by the first OAMS_nfStartup
};
extern CmBlock cmBlk;

// Number of the block's handlers in progress.  CmHandlerNest counts one in
// and out and logs when another one was already running.
extern uint32_t handlerNestCount;
class CmHandlerNest {
 public:
  // traceName null: the timers' line; else the line that names the handler.
  explicit CmHandlerNest(const char* traceName = nullptr);
  ~CmHandlerNest();
  CmHandlerNest(const CmHandlerNest&) = delete;
  CmHandlerNest& operator=(const CmHandlerNest&) = delete;
};

// The guard of a timer callback: 1 with its timer record, else 0 after the
// CRIT line "skPTm is NULL".
int cmBlockTimerInfoOk(const SkPTmCbInfo* info);
// A periodic timer's body run as one handler (counted by CmHandlerNest):
// 0 without its timer record (the body not run), else 1, so the timer goes on.
int32_t cmBlockTimerRun(const SkPTmCbInfo* info, void (*body)(void* user), void* user);

// ---- start-up ----

// The whole program: start-up, loop, clean end.  The exit status.
int cmBlockMain(const CmBlockDef* def, int argc, char** argv);
// Step 1: -1 when the arguments are good (the instance in *instance), else
// the exit status after the version or usage lines.
int cmBlockCheckArgs(const CmBlockDef* def, int argc, char** argv, int32_t* instance);
// Steps 2 to 10; 1, or 0 after the failure's log lines and failure log.
int cmBlockStart(const CmBlockDef* def, int argc, char** argv, int32_t instance);

// Resets the skeleton state for a block definition (the table empty, no
// connections).  cmBlockStart does it first.
void cmBlockReset(const CmBlockDef* def, int32_t instance);
// The skeleton as the process started with it: no block, link type 0, the
// table empty.  The entity and the first timer are closed by their owner
// before; this only drops the pointers.
void cmBlockForget();
// The link type of the own unit into cmBlk.linkType; 0 (with a CRIT line)
// when the block needs one and the unit has none with a port window.
int cmBlockInitLinkType();
// initSysBlkInfo: the own records and every row of the peer table.  1/0.
int cmBlockInitSysBlkInfo();
// initEntity: the entity, its hooks, listeners on "localhost" and on the
// own system name at the own port.  1/0.
int cmBlockInitEntity();

// ---- hooks ----

void cmBlockStateChanged(CeEntity* entity, CeConn* conn, uint32_t state);
void cmBlockUnknownMsg(CeMsg* msg, CeEntity* entity, CeConn* conn);
// procSwVer: OAMS_rsSwVer with the block's version texts.
void cmBlockProcSwVer(CeMsg* msg, CeEntity* entity, CeConn* conn);

// ---- OAMS_nfStartup ----

// Opens the first timer service once; a later call keeps it.  When it
// cannot be opened: CRIT errLine and exit status 1.
SkPTmEntity* cmBlockOpenFirstTimer(SkPTmUnit unit, uint32_t maxTimers, const char* errLine);
// Whether the connect rule connects to a row: its entity id is lower than
// row 0's and the own system loads it.
bool cmBlockShouldConnect(int32_t row);
// The loop-back and the rule's client connections, each requested only
// when the entity has no connection of its own to that peer yet (each row
// asked for is marked dialled, cmBlockRowDialling).  Returns the number
// requested now.
int cmBlockConnectPeers(const char* traceName);
// isAllPeerBlkConnected: every row but row 0 holds a connection.
bool cmBlockAllPeersConnected();
// The row whose entity id is entId, or -1.
int32_t cmBlockRowOf(uint32_t entId);
// A connection of a row's peer has ended (it is already off the entity's
// list).  Only the connection the row holds is forgotten, and the row then
// takes the peer's other connection that is still up and counts
// (cmBlockRowAccepts).  1 when the row is left without any, 0 otherwise.
int cmBlockRowConnEnded(int32_t row, CeConn* conn);

// ---- the peers a block dials ----
//
// Whoever has the access code can be accepted under any entity id, and the
// newest connection of an id comes first in the entity's list.  Where the
// block dials a peer itself, only that connection speaks for the peer: a
// message on another connection presenting the peer's id is dropped before
// any handler, and the row and replies use the block's own.  A peer that
// dials the block (the supervisor, blocks of a higher id) is heard on the
// connection the block accepted from it.

// Asks for the block's own connection to a row's peer (from swcCurSysName)
// unless it has one, and marks the row dialled: only an own connection keeps
// the block from dialling, one that another program opened under the peer's
// id must not stand in for the peer.  1 when asked for now; 0 when it had
// one already or the request failed (*failed tells which, when given).
int cmBlockDial(int32_t row, uint32_t entId, const char* host, uint16_t port, uint32_t ipvMode, bool* failed);
// The block asks for its own connection to a row's peer: the row is marked
// dialled, and a connection it accepted under the peer's id leaves the row
// (rowDown when the row is left empty).
void cmBlockRowDialling(int32_t row);
// Whether conn may hold the row: it counts (cmBlockConnCounts), and a row
// the block dials takes none of the connections it accepted.
bool cmBlockRowAccepts(int32_t row, const CeConn* conn);
// A connection that has come up takes its row when the row accepts it.  1
// when taken.
int cmBlockRowTake(int32_t row, CeConn* conn);
// Whether conn speaks for its remote id: the block opened it, or the block
// neither has nor asked for a connection of its own to that id.
bool cmBlockConnCounts(const CeConn* conn);
// The skeleton's message gate (CeMsgGateFn): 0 for a message on a connection
// that does not count, with one MAJ line per sender and message id, then
// counted; 1 otherwise.
int cmBlockMsgGate(const CeMsg* msg, CeEntity* entity, CeConn* conn);
// The connection replies and sends to entId go out on: the entity's own
// connection to it when it has one (up or still dialling), else the first
// of that id; null without either.
CeConn* cmBlockPeerConn(CeEntity* entity, uint32_t entId);

// ---- senders ----

// sendMsgtoExt: the payload behind a relay header, in IPCS_rqMsgRelay, on
// the relay block's connection.  1 when the connection took it.
int cmBlockSendMsgtoExt(CeConn* conn, const void* payload, uint32_t length, uint32_t innerMsgId, uint32_t dstEntId);
// sendMsgtoBlk: a message on a row's connection.  1/0.
int cmBlockSendMsgtoBlk(int32_t row, const void* payload, uint32_t length, uint32_t msgId);
// OAMS_nfLongTimeProcessing with the flag to the supervisor row.  1/0.
int cmBlockSendLongTimeProc(uint32_t flag);
