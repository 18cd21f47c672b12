// The relay block's program: start-up, the supervisor's start-up
// notification, the local blocks' connections and the senders to them.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Hedu.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmUtil.h"
#include "cm/CmUtilFailLog.h"
#include "cm/CmUtilOams.h"
#include "gen/GenBoardPath.h"
#include "sk/SkPTm.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"
#include "uswc/USwc.h"

// Raised by the first cb_nfStartup and lowered by heduReset, so the link side can start again only
// after a reset.
int heduStarted = 0;
const char* const HEDU_BUILD_TEXT = __DATE__ __TIME__;

namespace {

constexpr uint32_t HEDU_FIRST_TIMERS = 10;
constexpr uint16_t HEDU_TM_FIRST = 10;
constexpr uint16_t HEDU_TM_TICK = 10;
constexpr uint32_t HEDU_TM_NODES = 100;
constexpr uint32_t HEDU_TM_MSG = 1000;
// A destroyed client connection to a local block is asked for again after
// this delay, so a block that refuses at once is not dialled in a loop.
constexpr int32_t HEDU_RECONNECT_SEC = 1;
constexpr const char* HEDU_FAIL_TIMER = "Timer Initialize Fail";

// A name's position is its row number, which also indexes cmBlk.table, so the order must follow
// the HEDU_ROW_ constants.
const char* const HEDU_ROWS[HEDU_ROW_COUNT] = {"EHEDU", "EZUV", "DEREZ", "ETEPH", "EFAROX"};
const int32_t HEDU_CONNECT_ROWS[] = {HEDU_ROW_VORN, HEDU_ROW_TEPH, HEDU_ROW_FAROX};

void cbSigUsr1(SkSensorSig*) {
  CmFuncTrace trace("cbSigUsr1", __FILE__, __LINE__);
  gheduUtilPrintGhedConfig();
  gheduUtilPrintGhedLinkInfo();
}
void cbSigUsr2(SkSensorSig*) { CmFuncTrace trace("cbSigUsr2", __FILE__, __LINE__); }

void procSwVer(CeMsg* msg, CeEntity* entity, CeConn* conn) { cmBlockProcSwVer(msg, entity, conn); }

// Five of these ids share sendToSubBoard, which tells them apart again by msgId. An id added here
// for it also needs a case in its switch, or the message is logged as unknown and not forwarded.
// The table is handed over without a count, so the null row has to stay last.
const CeMsgHandler HEDU_HANDLERS[] = {
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, cmUtilProcHeartbeat},
    {"OAMS_nfStartup", OAMS_nfStartup, 1, cb_nfStartup},
    {"OAMS_rqLogLevel", OAMS_rqLogLevel, 1, cmUtilProcRqLogLevel},
    {"OAMS_ctChgLogLev", OAMS_ctChgLogLev, 1, cmUtilProcChgLogLev},
    {"OAMS_rqSwVer", OAMS_rqSwVer, 1, procSwVer},
    {"OAMS_rqRequestReboot", 0x0100000B, 1, sendToSubBoard},
    {"OAMS_nfNpuRestart", OAMS_nfNpuRestart, 1, sendToSubBoard},
    {"OAMS_nfTimeChange", 0x03000009, 1, sendToSubBoard},
    {"OAMS_setLogLevel", 0x03000020, 1, sendToSubBoard},
    {"OAMS_setServiceStatus", 0x03000022, 1, sendToSubBoard},
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, cb_rqIPCMsgRelay},
    {nullptr, 0, 1, nullptr},
};

const CmBlockVariant HEDU_VARIANT = {0, 1, "GheduMain", "GheduMain", "initEntity", "GheduMain", 0};

const CmBlockDef HEDU_DEF = {
    HEDU_BLK_NAME,
    "GheduMain",
    "GheduMain",
    HEDU_VERSION_TEXT,
    HEDU_BUILD_TEXT,
    HEDU_ROWS,
    HEDU_ROW_COUNT,
    HEDU_CONNECT_ROWS,
    int32_t(sizeof HEDU_CONNECT_ROWS / sizeof HEDU_CONNECT_ROWS[0]),
    HEDU_ROW_ZUV,
    HEDU_HANDLERS,
    cbSigUsr1,
    cbSigUsr2,
    0,
    nullptr,
    &HEDU_VARIANT,
};

// A local block's connection as the relay requested it.
struct HeduDial {
  uint32_t entId;
  // An own copy of the name, because the entry is used a second after its connection was
  // destroyed.
  char host[CE_HOST_NAME_SIZE];
  uint16_t port;
};
// Connections waiting for heduRedialFire. The first entry arms the timer and later ones share it.
std::vector<HeduDial> heduRedial;

// The block ID sits in bits 8 to 23 of the entity ID: 0x00012305 gives 0x0123. The result is the
// row whose name matches, or -1 for a block that has no row here.
int32_t heduRowOfBlock(uint32_t entId) {
  const char* name = uSwcBlkID2Name(int32_t((entId >> 8) & 0xFFFF));
  for (int32_t row = 0; row < HEDU_ROW_COUNT; ++row)
    if (strcmp(name, HEDU_ROWS[row]) == 0) return row;
  return -1;
}

void heduDial(uint32_t entId, const char* host, uint16_t port, const char* rowName) {
  bool failed = false;
  cmBlockDial(cmBlockRowOf(entId), entId, host, port, CE_IPV_4, &failed);
  if (failed) ULOG(ULOG_WARN, ULOG_CAT_APP, "[cb_nfStartup] Request Connection Error (%s)", rowName);
}

int32_t heduRedialFire(uintptr_t, void*, int32_t) {
  std::vector<HeduDial> due;
  // The list is emptied before dialling, so a connection destroyed meanwhile enters a fresh list
  // and arms a new timer instead of changing the vector being walked.
  due.swap(heduRedial);
  for (const HeduDial& d : due) {
    heduDial(d.entId, d.host, d.port, uSwcBlkID2Name(int32_t((d.entId >> 8) & 0xFFFF)));
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[ceEntityStateChanged] Retry Request Connection");
  }
  return 1;
}

void heduConnected(CeConn* conn) {
  int32_t row = heduRowOfBlock(conn->remoteEntId);
  if (!cmBlockRowTake(row, conn)) return;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[ceEntityStateChanged] %s Connected", HEDU_ROWS[row]);
  if (row == HEDU_ROW_SELF) return;
  const GhedLinkInfo& main = g_GhedLinkInfo[IPC_LINK_MAIN];
  // The main link counts only while its state is exactly 1; otherwise MAIN2 is reported, whatever
  // its state. With main at 0 and MAIN2 at 1 the block is told "up" with MAIN2's number, with both
  // at 0 "down" with that same number. Any other state of MAIN2 sends nothing.
  const GhedLinkInfo& link = main.connected == 1 ? main : g_GhedLinkInfo[IPC_LINK_MAIN2];
  if (link.connected == 1)
    gheduUtilSendHeduLinkStatusToBlk(uint32_t(row), CM_IPC_LINK_UP, link.link_num);
  else if (link.connected == 0)
    gheduUtilSendHeduLinkStatusToBlk(uint32_t(row), CM_IPC_LINK_DOWN, link.link_num);
}

// The redial is queued before the row is looked at, so a client connection is asked for again even
// if it has no row or its row was not ended by it. Connections the other side opened are not
// redialled.
void heduDestroyed(CeConn* conn) {
  if (conn->choice == CeClient) {
    HeduDial d = {conn->remoteEntId, {}, conn->portNum};
    snprintf(d.host, sizeof d.host, "%s", conn->hostName);
    // Tested before the push below: an empty list means no timer is pending. A second connection
    // lost 0.4 s after the first is therefore redialled about 0.6 s later, on the same timer.
    if (heduRedial.empty() && heduTm != nullptr)
      skTmSet(heduTm, HEDU_RECONNECT_SEC, SK_TM_SEC, 0, nullptr, 0, heduRedialFire);
    heduRedial.push_back(d);
  }
  int32_t row = heduRowOfBlock(conn->remoteEntId);
  if (row < 0 || !cmBlockRowConnEnded(row, conn)) return;
  ULOG(ULOG_WARN, ULOG_CAT_APP, "[ceEntityStateChanged] %s Conn DESTROYED ", HEDU_ROWS[row]);
}

}  // namespace

const CmBlockDef* heduBlockDef() { return &HEDU_DEF; }

// Clears pointers without closing what they point to. heduMaltroTerm closes its timer service
// through g_pMALTROTmEntity, so heduTerm has to come before this.
void heduReset() {
  heduStarted = 0;
  heduRedial.clear();
  g_PrevNpu = 0xFF;
  g_GhedTcpEntity = nullptr;
  heduTm = nullptr;
  g_pMALTROTmEntity = nullptr;
  memset(&heduMaltro, 0, sizeof heduMaltro);
  memset(&heduHosts, 0, sizeof heduHosts);
  heduLogForget();
}

void heduTerm() {
  gheduTcpTerm();
  heduMaltroTerm();
}

int sendMsgtoBlk(uint32_t index, const void* data, uint32_t len, uint32_t msgId) {
  static const char FN[] = "sendMsgtoBlk";
  // HEDU_ROWS names rows 0 to 4. The index is unsigned, so a negative argument turns into a large
  // number and is refused here too.
  if (index > 4) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[sendMsgtoBlk] Block ID(%d) is ERROR!!", int(index));
    return 0;
  }
  // No data with length 0 is allowed and sends a header alone.
  if (data == nullptr && len != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[sendMsgtoBlk] msg is null");
    return 0;
  }
  // One buffer serves every call, so calls must not overlap.
  static CeMsgBuf buf;
  // Must stay ahead of the memcpy below; this refusal writes no log line.
  if (len > sizeof buf.body) return 0;
  CeConn* conn = cmBlk.table[index].conn;
  if (conn == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] %s Conn is NULL", FN, HEDU_ROWS[index]);
    return 0;
  }
  memset(&buf.head, 0, sizeof buf.head);
  buf.head.bodyLen = len;
  buf.head.msgId = msgId;
  buf.head.src = swcOwnEntityID;
  buf.head.dest = conn->remoteEntId;
  if (len != 0) memcpy(buf.body, data, len);
  if (!conn->send(&buf)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Send Message to [%s:0x%08x] - error(%s) : msg_id=0x%08x", FN,
         HEDU_ROWS[index], cmBlk.table[index].info.entityID, strerror(errno), msgId);
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] Send Message to [%s:0x%08x] - success : msg_id=0x%08x", FN, HEDU_ROWS[index],
       cmBlk.table[index].info.entityID, msgId);
  return 1;
}

// Installed as the entity's hook by heduStartRest. The connected and destroyed states are handled
// here and do not reach cmBlockStateChanged.
void heduStateChanged(CeEntity* entity, CeConn* conn, uint32_t state) {
  if (conn == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[ceEntityStateChanged] Conn is NULL");
    return;
  }
  if (state == CeCONNECTED) {
    heduConnected(conn);
  } else if (state == CeDESTROYED) {
    heduDestroyed(conn);
  } else {
    // The skeleton's hook writes the trace line and judges other states.
    cmBlockStateChanged(entity, conn, state);
  }
}

void cb_nfStartup(CeMsg*, CeEntity*, CeConn*) {
  static const char FN[] = "cb_nfStartup";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  // The supervisor greets again after every reconnect: the link side is
  // started once.
  if (heduStarted) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] repeated: the relay runs already", FN);
    return;
  }
  // Set before the work below, so a step that fails is not tried again at the next greeting.
  heduStarted = 1;
  cmBlockOpenFirstTimer(SK_PTM_1MSEC, HEDU_FIRST_TIMERS, "[cb_nfStartup] skPTmOpen() >> Error");
  for (int32_t row = HEDU_ROW_VORN; row < HEDU_ROW_COUNT; ++row) {
    const SwcBlkInfo& info = cmBlk.table[row].info;
    // Only blocks with a lower entity ID are dialled. When both ends keep this rule, each pair
    // gets one connection instead of two: with own ID 0x300, 0x200 is dialled and 0x400 is not.
    if (info.entityID >= swcOwnEntityID) continue;
    // The case of the system name does not matter; a block on this same system is reached through
    // localhost.
    const char* host = strcasecmp(info.sysName, swcCurSysName) == 0 ? "localhost" : info.sysName;
    heduDial(info.entityID, host, info.ports[0], HEDU_ROWS[row]);
  }
  heduCopyHost(heduHosts.primary, uSwcSysID2Name(1));
  if (heduHosts.primary[0] == '\0')
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] NPU name is blank", FN);
  else
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] NPU name is [%s]", FN, heduHosts.primary);
  heduCopyHost(heduHosts.secondary, heduHosts.npu2);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] NPU2 name is [%s]", FN, heduHosts.secondary);
  gheduTcpInit();
  // Needs heduTm, opened by heduStartRest, for reading its file every second.
  heduMaltroStart();
}

int heduStartRest() {
  g_MySystemType = swcCurSysID != 0 ? swcCurSysID : 0;
  heduOwnLinkType = cmUtilGetLinkType(swcCurSysID);
  gheduUtilReadConfig();
  gheduLinkInfoInit(nullptr);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Block ID >> TIKLO [%d], BRAFE [%d], GORZA [%d] ", "gheduDataInit",
       int(cmUtilGetBlkEntID("TIKLO", 0)), int(cmUtilGetBlkEntID("BRAFE", 0)), int(cmUtilGetBlkEntID("GORZA", 0)));
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Block ID >> NHEDU [%d]", "gheduDataInit", int(uSwcBlkName2ID("NHEDU")));
  // Looks up the generic IDs that SetDstBlk compares against, so it belongs before the first
  // relayed message.
  heduRelayInit();
  heduTm = skTmOpen(HEDU_TM_FIRST, HEDU_TM_TICK, HEDU_TM_NODES, HEDU_TM_MSG);
  if (heduTm == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] skTmOpen() >> Fail", "initTimer");
    cmUtilInitFailLog(HEDU_FAIL_TIMER);
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "GheduMain::initTimer() >> Fail");
    return 0;
  }
  if (!gheduTimerInit()) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] skTmCycle(GHED_GTIMER_IDX_PRINT_STAT) - error", "gheduTimerInit");
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] gheduTimerInit() >> Fail", "initTimer");
    cmUtilInitFailLog(HEDU_FAIL_TIMER);
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "GheduMain::initTimer() >> Fail");
    return 0;
  }
  // Needs the entity, so cmBlockStart must have run. It comes last, so a failed start leaves the
  // hook untouched.
  cmBlk.entity->stateChangedFn = heduStateChanged;
  return 1;
}

int heduMain(int argc, char** argv) {
  int32_t instance = 0;
  int status = cmBlockCheckArgs(&HEDU_DEF, argc, argv, &instance);
  // A status of 0 or more ends the program with that exit code; a negative one means start-up goes
  // on.
  if (status >= 0) return status;
  if (!cmBlockStart(&HEDU_DEF, argc, argv, instance)) return 1;
  if (!heduStartRest()) return 1;
  SkWorld::sRun();
  SkWorld::term();
  uLogClose();
  return 0;
}
