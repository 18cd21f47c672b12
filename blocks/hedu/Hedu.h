// The inter-unit relay block HEDU: its state, its link records and the
// operations its modules share.
//
// The relay runs once on every unit.  On an NPU (unit type 1 or 100) it
// listens for the links of the other units and binds each to one of its two
// link records by the link number of the unit's first link-init message; on
// every other unit it dials the primary NPU over record IPC_LINK_MAIN and,
// while that link is down, the secondary NPU over IPC_LINK_MAIN2.  Every
// message on a link is a 24-byte header in network order (the framing)
// followed by its body.  The local blocks (supervisor, line-card,
// media-gateway and maintenance blocks) hear the link state as
// IPCS_nfIpcStatus.
//
// Everything runs on the event-loop thread; no lock is taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "sk/SkPTm.h"
#include "sk/SkTCP.h"
#include "sk/SkTm.h"

constexpr const char* HEDU_BLK_NAME = "EHEDU";
constexpr const char* HEDU_VERSION_TEXT = "@(#) 2.3.0.2";
// Date and time of the build run together, as the version answer carries them.
extern const char* const HEDU_BUILD_TEXT;

// Rows of the local block table, in the fixed order the relay relies on.
enum : int32_t { HEDU_ROW_SELF = 0, HEDU_ROW_ZUV = 1, HEDU_ROW_VORN = 2, HEDU_ROW_TEPH = 3, HEDU_ROW_FAROX = 4 };
constexpr int32_t HEDU_ROW_COUNT = 5;

// Link-control and link-status messages.
constexpr uint32_t IPCS_rqIpcLinkInit = 0x01020010;
constexpr uint32_t IPCS_rsIpcLinkInit = 0x02020010;
constexpr uint32_t IPCS_rqGwuallIpaddr = 0x01020011;
constexpr uint32_t IPCS_rsGwuallIpaddr = 0x02020011;
constexpr uint32_t OAMS_nfNpuRestart = 0x03000014;
constexpr uint32_t HEDU_GWUALL_DEST = 0x64001000;  // system 100, block 0x0010

// The IPCS_nfIpcStatus body.
constexpr uint32_t HEDU_STATUS_ADDR_SIZE = 100;
struct HeduIpcStatus {
  uint32_t status;  // CM_IPC_LINK_UP / CM_IPC_LINK_DOWN
  uint32_t linkNum;
  char peerAddr[HEDU_STATUS_ADDR_SIZE];
};
static_assert(sizeof(HeduIpcStatus) == 108, "the link status body is 108 bytes");

// ---- link message format ----

constexpr uint32_t HEDU_HEAD_LEN = CM_RELAY_HEAD_LEN;
constexpr uint32_t HEDU_MAX_BODY = 65000;
// The header as six words in network order, written into `out` (24 bytes);
// the caller's header is never touched.
void heduHeadToWire(const GhedMsgHead& head, uint8_t* out);
// The header of 24 received bytes in host order.
void heduHeadFromWire(const uint8_t* in, GhedMsgHead* head);
// One link frame at the start of `data`: 1 with the header in host order
// when the header and the whole body it announces are there; 0 (length
// refused: a body above 65000 bytes, or the frame is incomplete) otherwise.
// *frameLen receives 24 + body length whenever a header is there.
int heduFrameDecode(const uint8_t* data, size_t len, GhedMsgHead* head, size_t* frameLen);

// ---- unit types and link numbers ----

enum : int32_t {
  HEDU_UNIT_NPU = 1,
  HEDU_UNIT_GWU = 2,
  HEDU_UNIT_ECU = 3,
  HEDU_UNIT_PRU1 = 4,
  HEDU_UNIT_PRU2 = 5,
  HEDU_UNIT_VPU = 6,
  HEDU_UNIT_NPU2 = 100,
  HEDU_UNIT_VPU2 = 110,
};
extern int32_t g_MySystemType;  // the own system id, taken as the unit type
extern int32_t heduOwnLinkType;
bool heduIsNpu();
// The unit's link number by its type (position files read fresh).
int32_t getLinkNum();

// ---- configuration and host names ----

struct GhedConfig {
  int32_t keepAlive;
  uint32_t warnTime;
  uint32_t deadTime;
  int32_t initDead;
  int32_t initTout;
  int32_t printStatInt;
};
extern GhedConfig g_GhedConfig;

constexpr size_t HEDU_HOST_SIZE = 32;
// The four fixed host names (IPC_CONFIG.ini section HOST may replace them).
constexpr const char* HEDU_NPU_HOST = "kvr-npu";
constexpr const char* HEDU_NPU2_HOST = "kvr-npu2";
constexpr const char* HEDU_GWUALL_HOST = "kvr-gwuall";
constexpr const char* HEDU_GWUALL2_HOST = "kvr-gwuall2";
struct HeduHosts {
  char npu[HEDU_HOST_SIZE];      // fixed name of the primary NPU
  char npu2[HEDU_HOST_SIZE];     // fixed name of the secondary NPU
  char gwuall[HEDU_HOST_SIZE];   // GWU-all name of IPC_LINK_MAIN
  char gwuall2[HEDU_HOST_SIZE];  // GWU-all name of IPC_LINK_MAIN2
  char primary[HEDU_HOST_SIZE];    // the name IPC_LINK_MAIN dials
  char secondary[HEDU_HOST_SIZE];  // the name IPC_LINK_MAIN2 dials
  uint8_t gwuallFlag[2];           // the link dials its GWU-all name
};
extern HeduHosts heduHosts;
// Copies a host name into a 32-byte field, cut to 31 characters.
void heduCopyHost(char* out, const char* in);

constexpr const char* HEDU_CONFIG_PATH = "/GW/config/IPC_CONFIG.ini";
constexpr const char* HEDU_HOSTS_PATH = "/etc/hosts";
constexpr size_t HEDU_HOSTS_TEXT_SIZE = 1024;

int gheduUtilReadConfig();
void gheduUtilPrintGhedConfig();
// The IPv4 address of a name: the board's hosts file first, then the
// system resolver; a dotted text is taken as it is.  1/0.
int heduResolve(const char* name, uint32_t* addrNet);
// The dotted text of a name's address into out (16 bytes); 1/0.
int heduResolveText(const char* name, char* out, size_t cap);
int isValidHost(const char* name);
// Host-name reset of a link: back to its NPU name when it dials its
// GWU-all name.
void heduHostReset(int32_t link);
// The rewrite of the hosts file with up to two GWU-all pairs (null: none);
// 1 when the file was replaced.
int FN_WriteGwuAllHosts(const char* addr0, const char* name0, const char* addr1, const char* name1);

// ---- link records ----

enum : int32_t { IPC_LINK_MAIN = 0, IPC_LINK_MAIN2 = 1, HEDU_LINKS = 2 };
enum : int32_t {
  GHED_TIMER_IDX_LINK_SETUP = 0,
  GHED_TIMER_IDX_LINK_INIT = 1,
  GHED_TIMER_IDX_LINK_CHECK = 2,
  GHED_TIMER_IDX_GWUALL_QUERY = 3,
  GHED_TIMER_COUNT = 4,
  GHED_GTIMER_IDX_PRINT_STAT = 4,
};
constexpr uint8_t HEDU_LINK_NEVER = 255;
constexpr size_t HEDU_PEER_ADDR_SIZE = 64;

struct GhedLinkInfo {
  int32_t link_num;
  int32_t systemType;
  uint8_t connected;  // 255 never up since reset, 0 down, 1 up
  SkTCPConn* tcp_conn;
  SkTCPConn* tcp_conn_fo;  // never filled
  char peer_addr[HEDU_PEER_ADDR_SIZE];
  int32_t init_dead;
  int32_t timer_id[GHED_TIMER_COUNT];
  uint32_t seq_tx;
  uint32_t seq_rx;
  uint32_t seq_rx_old;
  uint32_t seq_rx_check;
  uint32_t seq_rx_fail_cnt;
  int32_t fd;
};
extern GhedLinkInfo g_GhedLinkInfo[HEDU_LINKS];
extern uint8_t g_PrevNpu;
extern SkTmHandle heduTm;
extern SkTCPEntity* g_GhedTcpEntity;

void gheduLinkInfoInit(GhedLinkInfo* link);  // null: both records from scratch
int32_t gheduTimerStart(GhedLinkInfo* link, int32_t index, int32_t seconds);
int32_t gheduTimerCancel(GhedLinkInfo* link, int32_t index);
int gheduTimerCancelAll(GhedLinkInfo* link, int keepSetup);
int32_t gheduTimerCallback(uintptr_t type, void* payload, int32_t length);
int32_t gheduTimerCallbackPrintStat(uintptr_t type, void* payload, int32_t length);
int gheduTimerInit();
int gheduUtilProcLinkStateChanged(GhedLinkInfo* link, int up);
int gheduUtilProcLinkInit(GhedLinkInfo* link, const GhedMsgHead* head);
int gheduUtilSendLinkInitToPeerNode(GhedLinkInfo* link);
int gheduUtilSendHeartbeatToPeerNode(GhedLinkInfo* link);
int gheduUtilStartLinkCheck(GhedLinkInfo* link);
int gheduUtilSendHeduLinkStatusToBlk(uint32_t row, uint32_t status, int32_t linkNum);
int gheduUtilSendRestartToZUV();
int gheduUtilSetLinkFailover(GhedLinkInfo* link);
void gheduUtilPrintGhedLinkInfo();
void gheduUtilPrintGhedNPULinkInfo();
// The entity id of the peer relay a link-control message goes to; 0 when
// the peer's type has none.
uint32_t heduPeerRelayEntId(const GhedLinkInfo* link);
// The link number a link-control message carries.
uint32_t heduCtlLinkNum(const GhedLinkInfo* link);
// Sends a header-only link-control message; the send result.
int heduSendCtl(GhedLinkInfo* link, uint32_t msgId, uint32_t dest, int mainOnly, const char* name);

// ---- link transport ----

int gheduTcpInit();
// Closes every link connection and the listener, and drops the entity.
void gheduTcpTerm();
int gheduTcpConnect(GhedLinkInfo* link);
void gheduTcpDisconnect(GhedLinkInfo* link);
int32_t gheduTcpHeadHandler(const void* head);
void gheduTcpMsgHandler(SkTCPEntity* entity, SkTCPConn* conn, SkTCPMsg* msg);
void gheduTcpHandleStateChanged(SkTCPEntity* entity, SkTCPConn* conn, int32_t state);
// Sends a link message: the header (host order, left unchanged) and the
// body; the sequence number is stamped into the wire copy.  1/0.
int gheduUtilSendMsgToGhedLink(GhedLinkInfo* link, const GhedMsgHead* head, const void* body, int mainOnly);
// The send itself, on a chosen connection (none: a failed send).
int heduSendOwn(GhedLinkInfo* link, const GhedMsgHead* head, const void* body, SkTCPConn* conn);
GhedLinkInfo* gheduUtilFindLinkInfo(SkTCPConn* conn);
int gheduUtilGetConnFd(GhedLinkInfo* link);
// A message of a link, its header in host order.
// `len` is 24 + the body length.
int gheduUtilProcGhedLinkRxMsg(GhedLinkInfo* link, const uint8_t* msg, uint32_t len, SkTCPConn* conn);
// The unbound accepted connections of the NPU side: closed when no
// link-init bound them within LINK_INIT_TOUT seconds.
void heduUnboundSweep();
// The address text of a connection's peer, for log lines and status.
const char* heduConnAddr(const SkTCPConn* conn);

// ---- relay of messages ----

// The generic destinations, instance 0, as the system tables give them.
enum : int32_t { HEDU_GEN_VORN = 0, HEDU_GEN_TEPH, HEDU_GEN_KALF, HEDU_GEN_ZUV, HEDU_GEN_HEDU, HEDU_GEN_COUNT };
extern uint32_t heduGenericDest[HEDU_GEN_COUNT];
void heduRelayInit();
// Rewrites a destination (host order) for the peer of a link.
void SetDstBlk(const GhedLinkInfo* link, uint32_t* dest);
void cb_rqIPCMsgRelay(CeMsg* msg, CeEntity* entity, CeConn* conn);
void sendToSubBoard(CeMsg* msg, CeEntity* entity, CeConn* conn);
// Sends a relay message of `len` bytes (header in host order, then the
// inner body) on a link as the relay's own sends do: sequence number,
// header to network order in place, the link's connection, the trace and
// the dump.  1/0.
int heduRelaySendOut(GhedLinkInfo* link, uint8_t* msg, uint32_t len);
// A link message for a local block: delivered as IPCS_rqMsgRelay.  1/0.
int heduDeliverToBlock(GhedLinkInfo* link, const GhedMsgHead* head, const uint8_t* msg, uint32_t len);
int gheduUtilSendMsgToEntity(CeConn* conn, uint32_t msgId, const void* data, uint32_t len);
int gheduUtilSendMsgToBlock(uint32_t row, uint32_t msgId, const void* data, uint32_t len);
void dumpHeduMsg(int ok, const void* msg, uint32_t len, uint32_t src, uint32_t dest);
// The block name of an entity id, for log lines.
const char* heduBlkName(uint32_t entId);
// Messages the relay dropped by cause (refused link numbers, link messages
// too long for their local connection, relay bodies their header does not
// match).
struct HeduRelayCounts {
  uint32_t badLinkNum;
  uint32_t tooLong;
  uint32_t refusedHead;
};
extern HeduRelayCounts heduRelayCounts;

// ---- lines a peer can repeat ----

// Whether a line of `kind` about `key` (an address, a block) at `level`
// goes out now: the first of a kind and key a minute does, repeats are
// counted and their count goes out before the next one.  0 as well when
// the level is not logged.
int heduLogPass(uint32_t level, const char* kind, const char* key);
// Writes the counts of the periods that ended (every LINK_SETUP tick).
void heduLogSweep();
void heduLogForget();

// ---- fault-injection test mode ----

struct HeduMaltro {
  int on;         // set once by the start-up notification
  int32_t txErr;  // IPC_TX_ERR
  int32_t rxErr;  // IPC_RX_ERR
  int32_t delay;  // IPC_DELAY, ticks of 100 ms
  uint32_t rand;  // the generator's state
};
extern HeduMaltro heduMaltro;
extern SkPTmEntity* g_pMALTROTmEntity;
// At the start-up notification: the mode, its 1-second read and its timer
// service.
void heduMaltroStart();
// Frees the timer service and every message still delayed.
void heduMaltroTerm();
int32_t FN_ReadMaltroIni(uintptr_t type, void* payload, int32_t length);
int32_t FN_Rand15();
// What a decision made of a message.
enum : int { HEDU_MALTRO_PASS = 0, HEDU_MALTRO_DROPPED, HEDU_MALTRO_DELAYED, HEDU_MALTRO_LOST };
// A local block's message on its way to a link (header in host order,
// destination rewritten).
int heduMaltroTxRelay(GhedLinkInfo* link, const uint8_t* msg, uint32_t len);
// One of the relay's own link messages; fo: the fail-over slot was chosen.
int heduMaltroTxOwn(GhedLinkInfo* link, const GhedMsgHead* head, const void* body, int fo);
// A message received from a link (header in host order).
int heduMaltroRx(GhedLinkInfo* link, const uint8_t* msg, uint32_t len, SkTCPConn* conn);

// ---- GWU-all ----

int gheduUtilSendGwuAllIpQueryToPeerNode(GhedLinkInfo* link);
int gheduUtilProcGwuIpQuery(GhedLinkInfo* link, const GhedMsgHead* head, const uint8_t* body);

// ---- the block ----

const CmBlockDef* heduBlockDef();
int heduMain(int argc, char** argv);
// After cmBlockStart: the link records, configuration and timers.  1/0.
int heduStartRest();
void cb_nfStartup(CeMsg* msg, CeEntity* entity, CeConn* conn);
void heduStateChanged(CeEntity* entity, CeConn* conn, uint32_t state);
int sendMsgtoBlk(uint32_t index, const void* data, uint32_t len, uint32_t msgId);
// Forgets the process-wide state (tests run the block in their process).
void heduReset();
// Closes the link transport and the timer services the start-up notification
// opened.
void heduTerm();
// Whether OAMS_nfStartup already started the link side.
extern int heduStarted;
