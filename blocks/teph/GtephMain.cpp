#include "GtephMain.h"

#include <cstdlib>

#include "GtephIpc.h"
#include "cli/cli_main.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmUtilOams.h"
#include "ipcw_main.h"
#include "svcled.h"
#include "teph_seq.h"
#include "ulog/ULog.h"

int tephStartupDone = 0;

namespace {

constexpr uint32_t TEPH_FIRST_TIMERS = 10;
constexpr uint32_t TEPH_LED_START_MS = 50;

const char* const TEPH_ROWS[TEPH_ROW_COUNT] = {"ETEPH", "EZUV", "EHEDU", "EYOSK"};
// The supervisor connects in; the rule decides for the relay and DSP blocks.
const int32_t TEPH_CONNECT_ROWS[] = {TEPH_ROW_RELAY, TEPH_ROW_DSP};

void cbSigUsr1(SkSensorSig*) { CmFuncTrace trace("cbSigUsr1", __FILE__, __LINE__); }
void cbSigUsr2(SkSensorSig*) { CmFuncTrace trace("cbSigUsr2", __FILE__, __LINE__); }

const CeMsgHandler TEPH_HANDLERS[] = {
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, cmUtilProcHeartbeat},
    {"OAMS_nfStartup", OAMS_nfStartup, 1, cb_nfStartup},
    {"OAMS_rqLogLevel", OAMS_rqLogLevel, 1, cmUtilProcRqLogLevel},
    {"OAMS_ctChgLogLev", OAMS_ctChgLogLev, 1, cmUtilProcChgLogLev},
    {"OAMS_rqSwVer", OAMS_rqSwVer, 1, cmBlockProcSwVer},
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, cb_rqMsgRelay},
    {"GTEPH_rqMsg", GTEPH_rqMsg, 1, qevBlockIpcMsgReceiver},
    {"GTEPH_rqMsg_FromHOLMA", GTEPH_rqMsg_FromHOLMA, 1, qevBlockYarlMsgReceiver},
    {"IPCS_nfIpcStatus", IPCS_nfIpcStatus, 1, qevBlockIpcStatusCheck},
    {nullptr, 0, 1, nullptr},
};

// Its start-up lines are log lines, its module names differ, and it has no
// loop-back connection.
const CmBlockVariant TEPH_VARIANT = {1, 1, "ETEPH Main", "ETEPH Main", "tephMain", "GtephMain", ULOG_INFO};

const CmBlockDef TEPH_DEF = {
    TEPH_BLK_NAME,
    "TephMain",
    "TephMain",
    TEPH_VERSION_TEXT,
    TEPH_BUILD_TEXT,
    TEPH_ROWS,
    TEPH_ROW_COUNT,
    TEPH_CONNECT_ROWS,
    int32_t(sizeof TEPH_CONNECT_ROWS / sizeof TEPH_CONNECT_ROWS[0]),
    TEPH_ROW_SUPERVISOR,
    TEPH_HANDLERS,
    cbSigUsr1,
    cbSigUsr2,
    0,
    nullptr,
    &TEPH_VARIANT,
};

}  // namespace

const CmBlockDef* tephBlockDef() { return &TEPH_DEF; }

void cb_nfStartup(CeMsg*, CeEntity*, CeConn*) {
  CmFuncTrace trace("cb_nfStartup", __FILE__, __LINE__);
  cmBlockOpenFirstTimer(SK_PTM_1MSEC, TEPH_FIRST_TIMERS, "[cb_nfStartup] skPTmOpen Error");
  cmBlockConnectPeers("cb_nfStartup");
  // The IPCW thread's card messages reach the relay through the loop.
  ipcwOutboxOpen();
  // The LED shows the start-up phase only once: later phases set their own
  // blink, which a reconnecting supervisor must not undo.
  if (tephStartupDone) return;
  tephStartupDone = 1;
  tephSvcLedBlink(TEPH_LED_START_MS, TEPH_LED_START_MS);
  cliServiceStartIfEnabled();
  if (!initTimer()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cb_nfStartup] initTimer() Error");
    exit(1);
  }
}

int tephMain(int argc, char** argv) { return cmBlockMain(&TEPH_DEF, argc, argv); }
